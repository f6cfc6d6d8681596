// @file The browser's game controllers: the standard mapping's buttons and axes on the window
// host's map, the axes' scale against its thresholds, and the player slots by the page's index.
#include "host/web/browser_gamepads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/test_support.h"

namespace kivo {
namespace {

// Each button goes down twice on pad 0, once per pace. In these cases only the d-pad, 12 to 15,
// depends on the pace: arrow keys while the program waits, and w, s, a and d in a race, since the
// first controller announced steers player 1. The indices 17 and -1, outside the mapping, give the
// same press as X.
TEST(BrowserGamepads, StandardButtonsGiveTheWindowHostsPresses) {
    // The standard mapping's indices: 0 A, 1 B, 2 X, 3 Y, 4 and 5 the shoulders, 6 and 7 the
    // triggers, 8 Back, 9 Start, 10 and 11 the sticks, 12 … 15 the d-pad, 16 the guide button.
    const struct {
        int index;
        std::string_view waiting;
        std::string_view racing;
    } cases[] = {
        {0, keys::kEnter, keys::kEnter},
        {9, keys::kEnter, keys::kEnter},
        {1, keys::kEsc, keys::kEsc},
        {4, "-", "-"},
        {5, "+", "+"},
        {12, keys::kUp, "w"},
        {13, keys::kDown, "s"},
        {14, keys::kLeft, "a"},
        {15, keys::kRight, "d"},
        {2, keys::kShiftAlone, keys::kShiftAlone},
        {6, keys::kShiftAlone, keys::kShiftAlone},
        {16, keys::kShiftAlone, keys::kShiftAlone},
        {17, keys::kShiftAlone, keys::kShiftAlone},
        {-1, keys::kShiftAlone, keys::kShiftAlone},
    };
    BrowserGamepads pads;
    // Announcing the pad has to come first: without it ButtonDown answers with no press at all, as
    // pad 1 shows below the loop.
    pads.Connected(0);
    for (const auto& c : cases) {
        EXPECT_EQ(test::ShownPress(pads.ButtonDown(0, c.index, ProgramPace::kWaiting)),
                  test::ShownPress(KeyText(c.waiting)))
            << "button " << c.index;
        EXPECT_EQ(test::ShownPress(pads.ButtonDown(0, c.index, ProgramPace::kRacing)),
                  test::ShownPress(KeyText(c.racing)))
            << "button " << c.index;
    }
    // No value is not the same as an empty key. An empty key still counts as a press, though it
    // queues nothing; nullopt means that nothing was pressed.
    EXPECT_EQ(pads.ButtonDown(1, 0, ProgramPace::kWaiting), std::nullopt)
        << "a controller the page never announced";
}

// The value is scaled by 32767, rounded and then held to the 16-bit range: 0.5 gives 16383.5 and
// so 16384. The order shows at the lower end, where -1.0 gives -32767 but -3.0 stops at -32768.
// NaN counts as centred.
TEST(BrowserGamepads, AxesOnTheWindowHostsScale) {
    EXPECT_EQ(AxisValue(0.0), 0);
    EXPECT_EQ(AxisValue(1.0), 32767);
    EXPECT_EQ(AxisValue(-1.0), -32767);
    EXPECT_EQ(AxisValue(0.5), 16384);
    EXPECT_EQ(AxisValue(3.0), 32767);
    EXPECT_EQ(AxisValue(-3.0), -32768);
    EXPECT_EQ(AxisValue(std::nan("")), 0);
    EXPECT_EQ(StandardAxis(0), PadAxis::kLeftX);
    EXPECT_EQ(StandardAxis(1), PadAxis::kLeftY);
    EXPECT_EQ(StandardAxis(2), PadAxis::kOther);
}

// The window host presses at 16000 of 32767 (0.4883) and lets go below 10000 (0.3052).
TEST(BrowserGamepads, StickCrossingsWithTheWindowHostsThresholds) {
    BrowserGamepads pads;
    pads.Connected(2);
    // Gives the key's text for a movement of pad 2, or an empty string when the movement presses
    // nothing.
    const auto move = [&pads](int axis, double value, bool pressing = true) {
        return std::string(pads.AxisMoved(2, axis, value, ProgramPace::kWaiting, pressing).View());
    };
    // On the host's scale 0.48 is 15728, short of 16000, and 0.49 is 16056, past it. On the way
    // back 0.31 is 10158, still held, and 0.30 is 9830, let go. The gap keeps a stick resting near
    // one threshold from pressing again and again.
    EXPECT_EQ(move(1, 0.48), "");
    EXPECT_EQ(move(1, 0.49), std::string(keys::kDown));
    EXPECT_EQ(move(1, 1.0), "") << "held there";
    EXPECT_EQ(move(1, 0.31), "") << "not yet let go";
    EXPECT_EQ(move(1, 0.49), "") << "still held";
    EXPECT_EQ(move(1, 0.30), "") << "let go";
    EXPECT_EQ(move(1, 0.49), std::string(keys::kDown)) << "pushed again";
    EXPECT_EQ(move(1, 0.0), "");
    EXPECT_EQ(move(3, -1.0), "") << "the right stick steers nothing";
    // Followed while paused: the crossing is taken, and gives no press afterwards either.
    EXPECT_EQ(move(0, -1.0, false), "");
    EXPECT_EQ(move(0, -0.9), "");
    // The stick must come back below the lower threshold before the same direction can press
    // again.
    EXPECT_EQ(move(0, 0.0), "");
    EXPECT_EQ(move(0, -0.9), std::string(keys::kLeft));
    EXPECT_EQ(std::string(pads.AxisMoved(5, 0, 1.0, ProgramPace::kWaiting).View()), "")
        << "a controller the page never announced";
}

// A page's events of every kind, as the browser host and the share hand them over.
TEST(BrowserGamepads, EventsOfEachKind) {
    // One object takes all the events in order, so each case builds on the state the earlier ones
    // left. Moving or reordering a case changes what the later ones should give.
    BrowserGamepads pads;
    const struct {
        const char* what;
        int kind;
        // The button for button events and the axis for axis events; the controller itself is
        // always pad 4.
        int index;
        double value;
        std::string expected;
    } cases[] = {
        {"a button before the controller is announced", kPadButtonDown, 0, 0, "no press"},
        {"connected", kPadConnected, 0, 0, "no press"},
        {"A", kPadButtonDown, 0, 0, "'\r'"},
        {"X, a press that queues nothing", kPadButtonDown, 2, 0, "''"},
        {"the stick followed past the threshold", kPadAxisFollowed, 0, 1.0, "no press"},
        {"then further: already held", kPadAxisMoved, 0, 0.9, "no press"},
        {"back to the centre", kPadAxisMoved, 0, 0, "no press"},
        {"moved right", kPadAxisMoved, 0, 0.9, "'\\0M'"},
        {"a kind of no event", 9, 0, 0, "no press"},
        {"disconnected", kPadDisconnected, 0, 0, "no press"},
        {"a button once it is gone", kPadButtonDown, 0, 0, "no press"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::ShownPress(pads.Event(c.kind, 4, c.index, c.value, ProgramPace::kWaiting)),
                  c.expected)
            << c.what;
    }
}

// Two slots steer, and they are filled in the order of announcement, not by the page's index: pad
// 3 comes first and gets player 1. Button 12 in a race tells the slots apart, as it gives w for
// player 1 and Up for player 2.
TEST(BrowserGamepads, PlayerSlotsByThePagesIndex) {
    BrowserGamepads pads;
    const auto racingUp = [&pads](int pad) {
        return test::ShownPress(pads.ButtonDown(pad, 12, ProgramPace::kRacing));
    };
    pads.Connected(3);
    pads.Connected(0);
    pads.Connected(1);
    EXPECT_EQ(racingUp(3), test::ShownPress(KeyText("w"))) << "the first announced steers player 1";
    EXPECT_EQ(racingUp(0), test::ShownPress(KeyText(keys::kUp))) << "the second player 2";
    EXPECT_EQ(racingUp(1), "no press") << "a third steers nobody";
    pads.Disconnected(3);
    EXPECT_EQ(racingUp(3), "no press") << "gone";
    // A freed slot does not fall to a spare, even one announced again; it waits for a controller
    // that is not yet known, here pad 2.
    pads.Connected(1);
    EXPECT_EQ(racingUp(1), "no press") << "announced again, a spare stays a spare";
    pads.Connected(2);
    EXPECT_EQ(racingUp(2), test::ShownPress(KeyText("w")))
        << "the freed slot goes to the next announced";
    EXPECT_EQ(racingUp(0), test::ShownPress(KeyText(keys::kUp))) << "the other keeps its slot";
}

}  // namespace
}  // namespace kivo
