// @file The race's keyboard step: steering with the no-reversal rule, the delay keys with their
// bounds and beeps, and Esc.
#include <gtest/gtest.h>

#include <string>

#include "game/game.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

// One ReadControls on a fresh host whose script presses `key` (empty: no key at all).
HeadlessTelemetry ReadOneKey(const std::string& key) {
    // An empty key gives an empty script, not a press without a name. The host is new each time,
    // so the beeps returned belong to this one call.
    HeadlessHost& host = test::StartHeadless(key.empty() ? "" : "press " + key + "\n");
    ReadControls();
    return Telemetry(host);
}

// The reset has to come first, or it would wipe out the values set here. It also supplies the
// RoundResult of 0 that the steering test expects to find unchanged. Players are counted from 1.
void ResetWith(std::int16_t dir1, std::int16_t dir2, std::int16_t computer, std::int32_t delay) {
    ResetGameState();
    game.PlayerState[1].Dir = dir1;
    game.PlayerState[2].Dir = dir2;
    game.Settings.Player2IsComputer = computer;
    game.Settings.Delay = delay;
}

TEST(ControlsTest, DirectionKeysTurnButNeverStraightBack) {
    struct Case {
        std::string key;  // as the key script names it
        // Both directions are given before and after, so a key that turns the wrong player fails
        // as well as one that does not turn its own.
        std::int16_t computer, dir1, dir2, dir1After, dir2After;
    };
    // The steering keys are tried on a direction they may turn and on the opposite one, which must
    // stay: w turns right into up but leaves down alone. The digits 8, 2, 4 and 6 steer player 2
    // as the arrows do.
    const Case cases[] = {
        {"w", 0, kDirRight, kDirLeft, kDirUp, kDirLeft},
        {"w", 0, kDirDown, kDirLeft, kDirDown, kDirLeft},
        {"s", 0, kDirLeft, kDirLeft, kDirDown, kDirLeft},
        {"s", 0, kDirUp, kDirLeft, kDirUp, kDirLeft},
        {"a", 0, kDirUp, kDirUp, kDirLeft, kDirUp},
        {"a", 0, kDirRight, kDirUp, kDirRight, kDirUp},
        {"d", 0, kDirDown, kDirUp, kDirRight, kDirUp},
        {"d", 0, kDirLeft, kDirUp, kDirLeft, kDirUp},
        {"W", 0, kDirRight, kDirLeft, kDirRight, kDirLeft},  // letters are case-sensitive
        {"Up", 0, kDirRight, kDirLeft, kDirRight, kDirUp},
        {"Up", 0, kDirRight, kDirDown, kDirRight, kDirDown},
        {"Down", 0, kDirRight, kDirRight, kDirRight, kDirDown},
        {"Down", 0, kDirRight, kDirUp, kDirRight, kDirUp},
        {"Left", 0, kDirRight, kDirUp, kDirRight, kDirLeft},
        {"Left", 0, kDirRight, kDirRight, kDirRight, kDirRight},
        {"Right", 0, kDirRight, kDirDown, kDirRight, kDirRight},
        {"Right", 0, kDirRight, kDirLeft, kDirRight, kDirLeft},
        {"8", 0, kDirRight, kDirLeft, kDirRight, kDirUp},
        {"8", 0, kDirRight, kDirDown, kDirRight, kDirDown},
        {"2", 0, kDirRight, kDirLeft, kDirRight, kDirDown},
        {"4", 0, kDirRight, kDirUp, kDirRight, kDirLeft},
        {"6", 0, kDirRight, kDirUp, kDirRight, kDirRight},
        {"6", 0, kDirRight, kDirLeft, kDirRight, kDirLeft},
        {"H", 0, kDirRight, kDirLeft, kDirRight, kDirLeft},  // the letter, not the arrow
        // With the computer steering, player 2's keys are read and dropped.
        {"Up", 1, kDirRight, kDirLeft, kDirRight, kDirLeft},
        {"8", 1, kDirRight, kDirLeft, kDirRight, kDirLeft},
        {"w", 1, kDirRight, kDirLeft, kDirUp, kDirLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " computer " + std::to_string(c.computer) + " dirs " +
                     std::to_string(c.dir1) + "," + std::to_string(c.dir2));
        // 5000 lies between the delay bounds, so a key wrongly taken as a delay key would change
        // it and beep.
        ResetWith(c.dir1, c.dir2, c.computer, 5000);
        const HeadlessTelemetry after = ReadOneKey(c.key);
        EXPECT_EQ(game.PlayerState[1].Dir, c.dir1After);
        EXPECT_EQ(game.PlayerState[2].Dir, c.dir2After);
        EXPECT_EQ(game.Settings.Delay, 5000);
        EXPECT_EQ(game.RoundResult, 0);
        EXPECT_EQ(after.beeps, 0);
    }
}

TEST(ControlsTest, DelayKeysStepByAThousandWithinTheirBoundsAndBeepOnChange) {
    struct Case {
        std::string key;
        std::int32_t delay, delayAfter;
        int beeps;
    };
    // The bound is tested on the old delay, not on the result. At 1500 the minus key still steps,
    // to 500, while at 1000 it is refused; at 9500 the step up gives 10500, while at 10000 it is
    // refused. A refused step is silent.
    const Case cases[] = {
        {"-", 5000, 4000, 1},   {"-", 1500, 500, 1},    {"-", 1000, 1000, 0},
        {"-", 0, 0, 0},         {"+", 5000, 6000, 1},   {"=", 9500, 10500, 1},
        {"+", 10000, 10000, 0}, {"=", 20000, 20000, 0}, {"", 5000, 5000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.key + "' at " + std::to_string(c.delay));
        ResetWith(kDirRight, kDirLeft, 0, c.delay);
        // The key is read inside this check, so the ones below see the state after it and must
        // stay behind it.
        EXPECT_EQ(ReadOneKey(c.key).beeps, c.beeps);
        EXPECT_EQ(game.Settings.Delay, c.delayAfter);
        EXPECT_EQ(game.PlayerState[1].Dir, kDirRight);
        EXPECT_EQ(game.PlayerState[2].Dir, kDirLeft);
    }
}

// The directions and the delay are compared with what ResetWith set, so Esc may touch nothing but
// the round's result.
TEST(ControlsTest, EscAbortsTheRoundAndOnlyThat) {
    ResetWith(kDirRight, kDirLeft, 0, 5000);
    ReadOneKey("Esc");
    EXPECT_EQ(game.RoundResult, kRoundEscaped);
    EXPECT_EQ(game.PlayerState[1].Dir, kDirRight);
    EXPECT_EQ(game.PlayerState[2].Dir, kDirLeft);
    EXPECT_EQ(game.Settings.Delay, 5000);
}

TEST(ControlsTest, EachCallTakesOneKey) {
    // Both keys are in one script on one host. ReadOneKey would not do here, because it starts a
    // new host for each key and nothing could stay queued between the calls.
    HeadlessHost& host = test::StartHeadless("press w d\n");
    ResetWith(kDirRight, kDirLeft, 0, 5000);
    ReadControls();
    // This check between the two calls is needed: w turns right into up and d turns it back to
    // right, so the final direction alone equals the starting one and would prove nothing.
    EXPECT_EQ(game.PlayerState[1].Dir, kDirUp);
    ReadControls();
    EXPECT_EQ(game.PlayerState[1].Dir, kDirRight);
    EXPECT_EQ(Telemetry(host).beeps, 0);
}

}  // namespace
}  // namespace kivo
