// The headless host's contract: script reading, virtual time, sync, shots and the end of a run.
#include <gtest/gtest.h>

#include "headless_script.h"
#include "keyboard.h"
#include "pngfile.h"
#include "screen.h"
#include "support/test_support.h"
#include "timing.h"

namespace kivo {
namespace {

TEST(HeadlessScript, RefusesLinesItCannotRead) {
    const struct {
        const char* script;
        int line;
    } cases[] = {
        {"press Enter\njump 3", 2},
        {"# comment\n\npress", 3},
        {"press Escape", 1},
        {"wait -5", 1},
        {"wait 10 20", 1},
        {"wait x", 1},
        {"sync now", 1},
        {"shot", 1},
        {"type", 1},
    };
    for (const auto& c : cases) {
        const ScriptParse parsed = ParseHeadlessScript(c.script);
        EXPECT_EQ(parsed.errorLine, c.line) << c.script;
        EXPECT_FALSE(parsed.error.empty());
    }
}

TEST(HeadlessScript, ReadsKeysTextsAndComments) {
    const ScriptParse parsed = ParseHeadlessScript(
        "  # setup\r\npress Esc w + Shift  # trailing comment\r\ntype a #b\nwait 7\nsync\nshot "
        "x.png\n");
    ASSERT_EQ(parsed.errorLine, 0) << parsed.error;
    const auto& steps = parsed.script.steps;
    std::vector<std::string> pressed;
    for (const auto& step : steps) {
        if (step.kind == ScriptStep::Kind::kPress)
            pressed.push_back(step.key);
    }
    EXPECT_EQ(pressed, (std::vector<std::string>{"\x1b", "w", "+", "", "a", " ", "#", "b"}));
    EXPECT_EQ(steps[steps.size() - 3].counts, 7);
    EXPECT_EQ(steps.back().path, "x.png");
}

TEST(HeadlessScript, ClockReadings) {
    const auto clock = ParseClock("23:59:58.07");
    ASSERT_TRUE(clock.has_value());
    EXPECT_EQ(clock->hours, 23);
    EXPECT_EQ(clock->hundredths, 7);
    for (const char* bad :
         {"24:00:00.00", "12:60:00.00", "12:00:00", "12:00:00.0x", "1:00:00.00"}) {
        EXPECT_FALSE(ParseClock(bad).has_value()) << bad;
    }
}

TEST(HeadlessHost, PressesArriveWhenVirtualTimeReachesThem) {
    HeadlessHost& host = test::StartHeadless("wait 1000\npress a");
    Pause(998);
    EXPECT_TRUE(PollKey().Empty()) << "polled at count 999";
    EXPECT_EQ(PollKey(), "a") << "polled at count 1000, when the press is due";
    EXPECT_EQ(Telemetry(host).now, 1000);
}

TEST(HeadlessHost, SyncHoldsTheRestUntilTheProgramBlocks) {
    HeadlessHost& host = test::StartHeadless("press x\nsync\nwait 3\npress Enter");
    Pause(5000);  // a slide-in, say: x arrives during it
    WaitKey();    // x does not end this wait; Enter, 3 counts after the block, does
    EXPECT_EQ(Telemetry(host).now, 5003);
    EXPECT_EQ(PollKey(), "x");
    EXPECT_EQ(PollKey(), "\r");
}

TEST(HeadlessHost, ASyncAfterThePressThatEndedAWaitWaitsForTheNextBlock) {
    HeadlessHost& host = test::StartHeadless("press a\nwait 10\nsync\npress b");
    WaitKey();
    Pause(100);
    EXPECT_EQ(PollKey(), "a");
    EXPECT_TRUE(PollKey().Empty()) << "b waits for the next block";
    const std::int64_t blockedAt = Telemetry(host).now;
    WaitKey();
    EXPECT_EQ(Telemetry(host).now, blockedAt);
    EXPECT_EQ(PollKey(), "b");
}

TEST(HeadlessHost, AKeyAfterALongPollingWaitIsStillRead) {
    test::StartHeadless("wait 20000\npress x");
    KeyText key;
    while ((key = PollKey()).Empty()) {
    }
    EXPECT_EQ(key, "x");
}

TEST(HeadlessHost, TimeOfDayFollowsTheVirtualClock) {
    test::StartHeadless("", "", {12, 34, 56, 78});
    EXPECT_FLOAT_EQ(TimeOfDay(), 45296.78f);
    Pause(100000);  // one second at 10 µs a count
    EXPECT_FLOAT_EQ(TimeOfDay(), 45297.78f);
}

TEST(HeadlessHost, TheClockWrapsAtMidnight) {
    test::StartHeadless("", "", {23, 59, 59, 99});
    Pause(1000);  // 10 ms
    EXPECT_FLOAT_EQ(TimeOfDay(), 0.0f);
}

TEST(HeadlessHost, ShotWritesTheScreenAtItsTime) {
    test::TempDir dir;
    const std::string shot = dir.File("at100.png");
    test::StartHeadless("wait 100\nshot " + shot);
    SetPixel(3, 4, 45);
    Pause(100);
    SetPixel(3, 4, 46);
    Pause(1);
    FrameBuffer read;
    ASSERT_TRUE(ReadScreenPng(shot, read));
    EXPECT_EQ(read.At(3, 4), 45);
    EXPECT_FALSE(test::ReadFile(dir.File("at100.txt")).empty());
}

TEST(HeadlessHost, RunEndsWhenTheScriptIsOutOfKeys) {
    {
        test::StartHeadless("press a");
        WaitKey();
        EXPECT_THROW(
            {
                try {
                    WaitKey();
                } catch (const ProgramExit& exit) {
                    EXPECT_EQ(exit.status, 124);
                    throw;
                }
            },
            ProgramExit);
    }
    {
        // A menu polling for a key that never comes.
        test::StartHeadless();
        int polls = 0;
        try {
            while (true) {
                PollKey();
                ++polls;
            }
        } catch (const ProgramExit& exit) {
            EXPECT_EQ(exit.status, 124);
        }
        EXPECT_EQ(polls, 9999);
    }
}

TEST(HeadlessHost, PausesKeepAPollingLoopAlive) {
    test::StartHeadless("wait 200000\npress Esc");
    KeyText key;
    int polls = 0;
    while ((key = PollKey()).Empty()) {
        Pause(0);
        ++polls;
    }
    EXPECT_EQ(key, "\x1b");
    EXPECT_EQ(polls, 200000 - 1);
}

}  // namespace
}  // namespace kivo
