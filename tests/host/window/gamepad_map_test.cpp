// @file Game controllers as keys without SDL events: the button and direction map, the stick's
// crossings and the player slots.
#include "host/window/gamepad_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace kivo {
namespace {

using Pace = ProgramPace;
using Slot = PlayerSlot;

// Feeds tables of inputs and short event sequences to ButtonPress, DirectionKey, StickDirection
// and PlayerSlots and compares what comes back with written-out values. The key map is asked with
// a button or direction, a player slot and a pace. "No key" has two forms there: ButtonPress gives
// an empty optional, DirectionKey an empty text. StickDirection and PlayerSlots carry state from
// one call to the next, so the order of the steps in their tests is part of what is tested, and
// each sequence starts on a fresh object.
TEST(GamepadMap, ButtonsOfEveryController) {
    const struct {
        PadButton button;
        std::string_view key;
    } cases[] = {
        {PadButton::kA, keys::kEnter},
        {PadButton::kStart, keys::kEnter},
        {PadButton::kB, keys::kEsc},
        {PadButton::kLeftShoulder, "-"},
        {PadButton::kRightShoulder, "+"},
        // The rest end a wait for a key and queue nothing.
        {PadButton::kX, keys::kShiftAlone},
        {PadButton::kY, keys::kShiftAlone},
        {PadButton::kBack, keys::kShiftAlone},
        {PadButton::kLeftStick, keys::kShiftAlone},
    };
    for (const auto& c : cases) {
        // Nine buttons by three slots by two paces make 54 checks: these buttons answer alike for
        // both players, for a controller without a slot, and in either pace.
        for (const Slot slot : {Slot::kPlayer1, Slot::kPlayer2, Slot::kNone}) {
            for (const Pace pace : {Pace::kWaiting, Pace::kRacing}) {
                const std::optional<KeyText> press = ButtonPress(c.button, slot, pace);
                EXPECT_EQ(test::ShownPress(press), test::ShownPress(KeyText(c.key)))
                    << "button " << static_cast<int>(c.button) << " slot "
                    << static_cast<int>(slot);
            }
        }
    }
}

// In a race the first controller steers player 1 and the second player 2; waiting for a key, both
// give the arrows the menus read, as player 2's keys would have turned both heads in a race.
TEST(GamepadMap, DirectionsByPlayerAndPace) {
    const struct {
        PadButton button;
        PadDirection direction;
        std::string_view racing1;
        std::string_view arrow;
    } cases[] = {
        {PadButton::kDpadUp, PadDirection::kUp, "w", keys::kUp},
        {PadButton::kDpadDown, PadDirection::kDown, "s", keys::kDown},
        {PadButton::kDpadLeft, PadDirection::kLeft, "a", keys::kLeft},
        {PadButton::kDpadRight, PadDirection::kRight, "d", keys::kRight},
    };
    for (const auto& c : cases) {
        const std::pair<Slot, Pace> ways[] = {{Slot::kPlayer1, Pace::kRacing},
                                              {Slot::kPlayer1, Pace::kWaiting},
                                              {Slot::kPlayer2, Pace::kRacing},
                                              {Slot::kPlayer2, Pace::kWaiting}};
        for (const auto& [slot, pace] : ways) {
            // Player 1 in a race is the one combination of the four with a letter. For up, that
            // gives "w" once and keys::kUp three times.
            const std::string_view want =
                slot == Slot::kPlayer1 && pace == Pace::kRacing ? c.racing1 : c.arrow;
            EXPECT_EQ(test::ShownPress(ButtonPress(c.button, slot, pace)),
                      test::ShownPress(KeyText(want)))
                << "button " << static_cast<int>(c.button);
            // The same expected key serves the D-pad button and the bare direction, so the two
            // routes cannot drift apart.
            EXPECT_EQ(DirectionKey(c.direction, slot, pace), want);
        }
        // A controller beyond the two players steers nobody.
        EXPECT_EQ(ButtonPress(c.button, Slot::kNone, Pace::kRacing), std::nullopt);
        EXPECT_TRUE(DirectionKey(c.direction, Slot::kNone, Pace::kWaiting).Empty());
    }
    // PadDirection::kNone is also what StickDirection::Move returns when nothing was crossed. It
    // must give no key even for a slot and pace that do steer.
    EXPECT_TRUE(DirectionKey(PadDirection::kNone, Slot::kPlayer1, Pace::kRacing).Empty());
}

// Each step moves one axis to a value; the directions the stick crossed into along the way.
struct StickCase {
    const char* name;
    // Applied in order to one stick; an axis keeps its last value until a later move names it
    // again.
    std::vector<std::pair<PadAxis, int>> moves;
    std::vector<PadDirection> crossings;
};

constexpr auto kX = PadAxis::kLeftX;
constexpr auto kY = PadAxis::kLeftY;

TEST(StickDirection, OnePressPerCrossingIntoADirection) {
    using D = PadDirection;
    // The values pin two thresholds: 16000 presses while 15999 does not, and 9999 releases while
    // 15000 still holds. Between them nothing changes, so 20000, 9000, 11000 stays one press. On
    // the diagonal the first direction holds, even at y 25000 against x 24500. A flick from 30000
    // to -30000 gives both directions without a reading at the centre.
    const StickCase cases[] = {
        {"pushed right and held", {{kX, 8000}, {kX, 20000}, {kX, 32767}, {kX, 30000}}, {D::kRight}},
        {"each way",
         {{kY, -32768}, {kY, 0}, {kY, 32767}, {kY, 0}, {kX, -20000}},
         {D::kUp, D::kDown, D::kLeft}},
        {"back to the centre gives nothing", {{kX, 32767}, {kX, 0}, {kY, 0}}, {D::kRight}},
        {"just short of the press", {{kX, 15999}, {kY, -15999}}, {}},
        {"noise about the press threshold",
         {{kX, 16500}, {kX, 15500}, {kX, 16500}, {kX, 15000}, {kX, 17000}},
         {D::kRight}},
        {"noise about the release threshold",
         {{kX, 20000}, {kX, 9000}, {kX, 11000}, {kX, 9000}, {kX, 11000}},
         {D::kRight}},
        {"released, then pushed again",
         {{kX, 20000}, {kX, 9999}, {kX, 16000}},
         {D::kRight, D::kRight}},
        {"flicked straight across", {{kX, 30000}, {kX, -30000}}, {D::kRight, D::kLeft}},
        {"held on the diagonal",
         {{kX, 23000}, {kY, 23000}, {kY, 24000}, {kX, 24500}, {kY, 25000}},
         {D::kRight}},
        {"turned round to the other axis",
         {{kX, 25000}, {kY, -25000}, {kX, 18000}, {kX, 0}},
         {D::kRight, D::kUp}},
        {"other axes are not the stick", {{PadAxis::kOther, 32767}, {PadAxis::kOther, 32767}}, {}},
    };
    for (const StickCase& c : cases) {
        // A new stick for each case, as a direction still held from the case before would swallow
        // the first crossing.
        StickDirection stick;
        std::vector<PadDirection> crossings;
        for (const auto& [axis, value] : c.moves) {
            if (const PadDirection crossed = stick.Move(axis, value); crossed != D::kNone)
                crossings.push_back(crossed);
        }
        EXPECT_EQ(crossings, c.crossings) << c.name;
    }
}

TEST(PlayerSlots, InPluggingOrderAndAFreedSlotGoesToTheNextPlugged) {
    PlayerSlots slots;
    // Ids 7 and then 3 show that the order of plugging decides the slot, not the size of the id.
    EXPECT_EQ(slots.Plug(7), Slot::kPlayer1);
    EXPECT_EQ(slots.Plug(3), Slot::kPlayer2);
    EXPECT_EQ(slots.Plug(9), Slot::kNone) << "a third steers nobody";
    EXPECT_EQ(slots.Plug(7), Slot::kPlayer1) << "announced again, it keeps its slot";

    slots.Unplug(7);
    EXPECT_EQ(slots.SlotOf(7), Slot::kNone);
    EXPECT_EQ(slots.SlotOf(3), Slot::kPlayer2) << "the other keeps its slot";
    EXPECT_EQ(slots.SlotOf(9), Slot::kNone) << "the spare does not move up";
    EXPECT_EQ(slots.Plug(12), Slot::kPlayer1);

    slots.Unplug(3);
    slots.Unplug(12);
    slots.Unplug(44);  // never plugged: nothing changes
    // Both slots are free here, player 2's having been freed first, yet the next controller gets
    // player 1: the lower slot is filled first.
    EXPECT_EQ(slots.Plug(5), Slot::kPlayer1);
    EXPECT_EQ(slots.Plug(6), Slot::kPlayer2);
}

// A share's guest: its controllers are the sharing machine's second and on.
TEST(PlayerSlots, FromPlayerTwoTheFirstSteersPlayerTwoAndAnyMoreNobody) {
    // Starting at player 2 takes player 1 out of the choice, so the second controller gets kNone
    // although nobody holds player 1.
    PlayerSlots slots(Slot::kPlayer2);
    EXPECT_EQ(slots.Plug(0), Slot::kPlayer2);
    EXPECT_EQ(slots.Plug(1), Slot::kNone);
    slots.Unplug(0);
    EXPECT_EQ(slots.SlotOf(1), Slot::kNone) << "the spare does not move up";
    EXPECT_EQ(slots.Plug(2), Slot::kPlayer2) << "the freed slot goes to the next plugged";
}

}  // namespace
}  // namespace kivo
