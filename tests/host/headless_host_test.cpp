// The headless host's contract: script reading, virtual time, sync, shots and the end of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/headless/headless_script.h"
#include "host/pngfile.h"
#include "services/keyboard.h"
#include "services/program.h"
#include "services/screen.h"
#include "services/timing.h"
#include "tests/support/test_support.h"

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
        {"type ", 1},  // the blank behind type is no text of its own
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
        // The characters of type become press steps of their own, so one list holds the keys of
        // both directives. Shift gives an empty key, which still takes its place in the list.
        if (step.kind == ScriptStep::Kind::kPress)
            pressed.emplace_back(step.key.View());
    }
    EXPECT_EQ(pressed, (std::vector<std::string>{"\x1b", "w", "+", "", "a", " ", "#", "b"}));
    // The last three steps are the wait, the sync and the shot, so the wait is third from the end.
    EXPECT_EQ(steps[steps.size() - 3].counts, 7);
    // A shot step does not hold its path, only its place in shotPaths.
    EXPECT_EQ(parsed.script.shotPaths.at(steps.back().shot), "x.png");
}

// The text runs to the end of the line, trailing blanks included.
TEST(HeadlessScript, TypeTypesEveryCharacterAfterTheBlankBehindIt) {
    // Only the first blank or tab after type separates. In the first case three blanks follow it,
    // so two are typed. The carriage return of a line end is not part of the text.
    const struct {
        const char* script;
        std::vector<std::string> keys;
    } cases[] = {
        {"type   ", {" ", " "}},
        {"type  a  \r\n", {" ", "a", " ", " "}},
        {"\ttype\tb ", {"b", " "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        test::StartHeadless(c.script);
        // Moves the clock past count 0, where these presses are due, so that they are all queued
        // before the first poll.
        Pause(1);
        for (const std::string& key : c.keys)
            EXPECT_EQ(PollKey(), key);
        // Shows that nothing more was typed, such as the carriage return.
        EXPECT_TRUE(PollKey().Empty());
    }
}

// Each field needs its two digits and the hundredths may not be left out, so 1:00:00.00 and
// 12:00:00 are both refused. Hours end at 23 and minutes at 59.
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

// A poll costs one count. After the pause of 998 the first poll therefore looks at count 999 and
// the second at 1000, where the clock then stands.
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
    // WaitKey only waits and takes no key from the queue, so both presses are still there, in the
    // order they arrived.
    EXPECT_EQ(PollKey(), "x");
    EXPECT_EQ(PollKey(), "\r");
}

// The sync must not be satisfied by the wait that a has already ended. It is reached 10 counts
// later, while the program pauses, and neither a pause nor a poll counts as a block.
TEST(HeadlessHost, ASyncAfterThePressThatEndedAWaitWaitsForTheNextBlock) {
    HeadlessHost& host = test::StartHeadless("press a\nwait 10\nsync\npress b");
    WaitKey();
    Pause(100);
    EXPECT_EQ(PollKey(), "a");
    EXPECT_TRUE(PollKey().Empty()) << "b waits for the next block";
    // No wait stands between the sync and b, so b is due at the very count where the program
    // blocks, and the clock must not move during the wait.
    const std::int64_t blockedAt = Telemetry(host).now;
    WaitKey();
    EXPECT_EQ(Telemetry(host).now, blockedAt);
    EXPECT_EQ(PollKey(), "b");
}

// The key is due at count 20000, well past the 9999 empty polls that a run survives when no key is
// to come. A key still ahead must keep the run going, however many polls it takes.
TEST(HeadlessHost, AKeyAfterALongPollingWaitIsStillRead) {
    test::StartHeadless("wait 20000\npress x");
    KeyText key;
    while ((key = PollKey()).Empty()) {
    }
    EXPECT_EQ(key, "x");
}

// 12:34:56.78 is 12 × 3600 + 34 × 60 + 56.78 = 45296.78 seconds after midnight.
TEST(HeadlessHost, TimeOfDayFollowsTheVirtualClock) {
    test::StartHeadless("", "", {12, 34, 56, 78});
    EXPECT_FLOAT_EQ(TimeOfDay(), 45296.78f);
    Pause(100000);  // one second at 10 µs a count
    EXPECT_FLOAT_EQ(TimeOfDay(), 45297.78f);
}

TEST(HeadlessHost, TheClockWrapsAtMidnight) {
    test::StartHeadless("", "", {23, 59, 59, 99});
    Pause(1000);  // 10 ms
    // The seconds start again from 0 and never read 86400.
    EXPECT_FLOAT_EQ(TimeOfDay(), 0.0f);
}

// A wait that takes script time to the last count a 64-bit number holds, or a number too large to
// hold, is forever: what follows never comes, and virtual time does not jump there.
TEST(HeadlessHost, AWaitPastTheLastCountIsForever) {
    // The first wait is the largest number itself, the second pair passes it only when added up,
    // and the third does not fit at all. In the last, the program's block must not release the
    // sync, because the wait before it never ends.
    for (const char* script :
         {"wait 9223372036854775807\npress a", "wait 9223372036854775000\nwait 1000\npress a",
          "wait 99999999999999999999\npress a", "wait 9223372036854775807\nsync\npress a"}) {
        SCOPED_TRACE(script);
        HeadlessHost& host = test::StartHeadless(script);
        // 124 is the status of a run that ends because no key can come any more.
        EXPECT_EQ(test::ExitStatusOf([] { WaitKey(); }), 124);
        EXPECT_EQ(Telemetry(host).now, 0);
    }
    // A menu polling for the key: ended as when the script has run out.
    test::StartHeadless("wait 9223372036854775807\npress a");
    // Counted outside the lambda so that the number is still known after the exit cuts the loop
    // short. The bound of 20000 ends the loop should the host not do so.
    int polls = 0;
    EXPECT_EQ(test::ExitStatusOf([&polls] {
                  for (; polls < 20000; ++polls)
                      PollKey();
              }),
              124);
    EXPECT_EQ(polls, 9999);
}

// Virtual time stops at the last count: a program's Pause that would go past it ends the run.
TEST(HeadlessHost, VirtualTimeEndsAtTheLastCount) {
    // The longest wait that still comes to an end is one count shorter than this, which is why the
    // script below ends in 806.
    constexpr std::int64_t kLastCount = 9223372036854775807;
    HeadlessHost& host = test::StartHeadless("wait 9223372036854775806\npress a");
    WaitKey();
    EXPECT_EQ(Telemetry(host).now, kLastCount - 1);
    // Only one count is left, so the clock goes to the last count and stays there instead of
    // overflowing by the other 199.
    EXPECT_EQ(test::ExitStatusOf([] { Pause(200); }), 124);
    EXPECT_EQ(Telemetry(host).now, kLastCount);

    // Here the sum of 5 and the pause overflows, though each fits alone. The key that falls due at
    // count 1000 on the way does not save the run.
    HeadlessHost& pausing = test::StartHeadless("wait 1000\npress a");
    Pause(5);
    EXPECT_EQ(test::ExitStatusOf([] { Pause(kLastCount); }), 124);
    EXPECT_EQ(Telemetry(pausing).now, kLastCount);
}

// 9 × 10^18 counts of 10 µs are 9 × 10^13 s: 1 041 666 666 days and 57 600 s, which from noon
// is 04:00:00.00 the next day.
TEST(HeadlessHost, TheTimeOfDayFollowsTheClockFarAhead) {
    test::StartHeadless("wait 9000000000000000000\npress a");
    WaitKey();
    // 57 600 s are 16 hours; from noon that is hour 28, or hour 4 of the next day, and 4 × 3600 is
    // 14400.
    EXPECT_FLOAT_EQ(TimeOfDay(), 14400.0f);
}

// The pixel has colour 45 up to count 100 and 46 afterwards. Reading 45 back shows that the shot
// was taken when it was due, not when the program next moved on or ended.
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
    // A shot also leaves a text file beside the picture, with the same name but for the ending.
    EXPECT_FALSE(test::ReadFile(dir.File("at100.txt")).empty());
}

TEST(HeadlessHost, RunEndsWhenTheScriptIsOutOfKeys) {
    {
        test::StartHeadless("press a");
        WaitKey();
        // The inner handler checks the status and throws again, because EXPECT_THROW itself only
        // looks at the type.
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
        // The tenth thousand poll in a row does not return, so it is not counted.
        EXPECT_EQ(polls, 9999);
    }
    {
        // A program that paces itself: it runs on 1 000 000 000 counts after the last key.
        test::StartHeadless("press a");
        WaitKey();
        // The key came at count 0, so this pause stops one count short of the limit and returns.
        // The single count after it reaches the limit and ends the run.
        EXPECT_EQ(test::ExitStatusOf([] { Pause(999999999); }), test::kReturned);
        EXPECT_EQ(test::ExitStatusOf([] { Pause(1); }), 124);
    }
}

// A pause of 0 counts adds no time, so each round costs the one count of its poll. The key is read
// at count 200000, after 199999 empty polls; a clock that skipped ahead to the key would give
// fewer.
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

TEST(HeadlessScript, AnErrorShowsTheWholeWordItCannotRead) {
    using namespace std::string_literals;
    const struct {
        // A string rather than a character pointer, together with the s suffix below, keeps the
        // zero byte and what follows it. The message must then show the whole word, with
        // unprintable bytes in hexadecimal.
        std::string script;
        std::string error;
    } cases[] = {
        {"press a\0b"s, "unknown key 'a\\x00b'"},
        {"press Up\x1b"s, "unknown key 'Up\\x1b'"},
        {"pre\0ss a"s, "unknown directive 'pre\\x00ss'"},
    };
    for (const auto& c : cases) {
        const ScriptParse parsed = ParseHeadlessScript(c.script);
        EXPECT_EQ(parsed.errorLine, 1);
        EXPECT_EQ(parsed.error, c.error);
    }
}

// The headless settings from the environment, each case with only its own variables set.
class HeadlessSettings : public ::testing::Test {
  protected:
    static constexpr const char* kVariables[] = {"KIVO_KEYS", "KIVO_SHOT", "KIVO_LOG",
                                                 "KIVO_CLOCK"};

    // Each value is copied before the variable is cleared, as the pointer from getenv may not
    // outlast that. Variables that were not set get no entry, so TearDown can tell them from empty
    // ones.
    void SetUp() override {
        for (const char* name : kVariables) {
            if (const char* value = std::getenv(name))
                saved_[name] = value;
            unsetenv(name);
        }
    }
    // Clears first and then restores, so variables that a test set itself and left behind are gone
    // as well. This runs even when an ASSERT has ended the test early.
    void TearDown() override {
        for (const char* name : kVariables) {
            unsetenv(name);
            if (const auto found = saved_.find(name); found != saved_.end())
                setenv(name, found->second.c_str(), 1);
        }
    }

    // The refusal of a host set up from these variables, or nothing when the host starts.
    static std::optional<ProgramExit> RefusalOf(const std::map<std::string, std::string>& env) {
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        std::optional<ProgramExit> refusal;
        try {
            // The host is dropped as soon as it is made; only whether it could be set up matters
            // here.
            MakeHeadlessHost(HeadlessConfigFromEnvironment(10000));
        } catch (const ProgramExit& exit) {
            refusal = exit;
        }
        for (const auto& [name, value] : env)
            unsetenv(name.c_str());
        return refusal;
    }

    test::TempDir dir_;
    std::map<std::string, std::string> saved_;
};

// A missing directory, or a directory in the file's place, stops the superuser too, so these cases
// need no change of user. A shot named in the script is reported with the script's path and line,
// the others with their variable.
TEST_F(HeadlessSettings, FilesThatCannotBeUsedAreRefused) {
    const std::string dir = dir_.Path().string();
    const std::string missing = dir_.File("missing/out.png");
    const std::string keys = dir_.File("keys.txt");
    const struct {
        const char* what;
        std::map<std::string, std::string> env;
        std::string script;
        std::string message;
    } cases[] = {
        {"keys from a directory", {{"KIVO_KEYS", dir}}, "", "KIVO_KEYS: cannot read " + dir},
        {"log in a missing directory",
         {{"KIVO_LOG", missing}},
         "",
         "KIVO_LOG: cannot write " + missing},
        {"log that is a directory", {{"KIVO_LOG", dir}}, "", "KIVO_LOG: cannot write " + dir},
        {"final shot in a missing directory",
         {{"KIVO_SHOT", missing}},
         "",
         "KIVO_SHOT: cannot write " + missing},
        {"final shot that is a directory",
         {{"KIVO_SHOT", dir}},
         "",
         "KIVO_SHOT: cannot write " + dir},
        {"script shot in a missing directory",
         {{"KIVO_KEYS", keys}},
         "press a\nwait 5\nshot " + missing + "\n",
         keys + ":3: cannot write " + missing},
        {"script shot that is a directory",
         {{"KIVO_KEYS", keys}},
         "shot " + dir,
         keys + ":1: cannot write " + dir},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFile(keys, c.script);
        const auto refusal = RefusalOf(c.env);
        // Must be an ASSERT, since the lines below read the refusal.
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->status, 2);
        EXPECT_EQ(refusal->message, c.message);
    }
}

// Reading stops one byte past the limit, whatever the file holds, so a huge one costs no memory.
TEST_F(HeadlessSettings, AScriptIsReadUpToItsSizeLimit) {
    const std::string keys = dir_.File("keys.txt");
    const struct {
        const char* what;
        // The scripts are valid apart from their size, so a refusal can only come from the limit.
        // Exactly kMaxScriptBytes is still accepted.
        std::string script;
        bool refused;
    } cases[] = {
        {"blank lines up to the limit", std::string(kMaxScriptBytes, '\n'), false},
        {"one byte more", std::string(kMaxScriptBytes + 1, '\n'), true},
        {"one long line", "type " + std::string(2 * kMaxScriptBytes, 'a'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFile(keys, c.script);
        const auto refusal = RefusalOf({{"KIVO_KEYS", keys}});
        ASSERT_EQ(refusal.has_value(), c.refused);
        if (c.refused) {
            EXPECT_EQ(refusal->status, 2);
            // The number is written out here, so this text has to follow any change of
            // kMaxScriptBytes.
            EXPECT_EQ(refusal->message, "KIVO_KEYS: " + keys +
                                            " holds more than 1048576 bytes, the most a key "
                                            "script may");
        }
    }
}

TEST_F(HeadlessSettings, WritableFilesAreLeftAsTheyWere) {
    const std::string keys = dir_.File("keys.txt");
    const std::string kept = dir_.File("kept.png");
    test::WriteFile(keys, "shot " + dir_.File("later.png") + "\n");
    test::WriteFile(kept, "old");
    EXPECT_FALSE(
        RefusalOf({{"KIVO_KEYS", keys}, {"KIVO_SHOT", kept}, {"KIVO_LOG", dir_.File("log.txt")}})
            .has_value());
    // Setting up the host tests whether the file can be written, but must not empty one that is
    // already there.
    EXPECT_EQ(test::ReadFile(kept), "old");
    // The log is there from the start, while the shot named in the script is not, as its time
    // never came.
    EXPECT_EQ(test::FileNames(dir_.Path()),
              (std::vector<std::string>{"kept.png", "keys.txt", "log.txt"}))
        << "no shot written yet, no probe left behind";
}

// Whole runs of the probe: the refusal ends the program before it starts, with status 2.
TEST_F(HeadlessSettings, ARefusedRunEndsWithStatusTwoAndTheReason) {
    using namespace std::string_literals;
    const std::string keys = dir_.File("keys.txt");
    const std::string missing = dir_.File("missing/final.png");
    const struct {
        const char* what;
        std::map<std::string, std::string> env;
        std::string script;
        std::string err;
    } cases[] = {
        {"keys from a directory",
         {{"KIVO_KEYS", dir_.Path().string()}},
         "",
         "KIVO_KEYS: cannot read " + dir_.Path().string() + "\n"},
        {"final shot in a missing directory",
         {{"KIVO_SHOT", missing}},
         "",
         "KIVO_SHOT: cannot write " + missing + "\n"},
        {"a NUL in a key",
         {{"KIVO_KEYS", keys}},
         "sync\npress Enter a\0b\n"s,
         keys + ":2: unknown key 'a\\x00b'\n"},
        {"a script past the size limit",
         {{"KIVO_KEYS", keys}},
         std::string(kMaxScriptBytes + 1, '\n'),
         "KIVO_KEYS: " + keys + " holds more than 1048576 bytes, the most a key script may\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFile(keys, c.script);
        std::map<std::string, std::string> env = c.env;
        env["KIVO_HOST"] = "headless";
        // A real process, so the status and the text on stderr are those a user meets, with a line
        // end after the message.
        const auto result = test::RunProgram(KIVO_PROBE_PATH, {}, env, dir_.Path().string());
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, c.err);
    }
}

// Root may write anywhere: the program runs as nobody for a directory it may not write.
TEST_F(HeadlessSettings, AShotInADirectoryWithoutWritePermissionIsRefused) {
    if (!test::CanDropPrivileges())
        GTEST_SKIP() << "running the program as nobody needs the superuser and setpriv";
    const std::filesystem::path shots = dir_.Path() / "shots";
    std::filesystem::create_directory(shots);
    // Nobody must be able to pass through the outer directory. Otherwise the refusal would come
    // from there and not from the missing write permission on shots, which belongs to the
    // superuser.
    std::filesystem::permissions(dir_.Path(), std::filesystem::perms(0755));
    std::filesystem::permissions(shots, std::filesystem::perms(0755));
    const std::string shot = (shots / "final.png").string();
    const auto result =
        test::RunUnprivileged(KIVO_PROBE_PATH, {}, {{"KIVO_HOST", "headless"}, {"KIVO_SHOT", shot}},
                              dir_.Path().string());
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.err, "KIVO_SHOT: cannot write " + shot + "\n");
    EXPECT_FALSE(std::filesystem::exists(shot));
}

// A shot that could be written at the start but not when it is due is said on stderr; the run
// goes on.
TEST_F(HeadlessSettings, AShotThatCannotBeWrittenWhenDueIsReported) {
    const std::filesystem::path shots = dir_.Path() / "shots";
    std::filesystem::create_directory(shots);
    const std::string keys = dir_.File("keys.txt");
    const std::string atOne = (shots / "at1.png").string();
    const std::string final = (shots / "final.png").string();
    test::WriteFile(keys, "wait 1\nshot " + atOne + "\nwait 5\npress a\n");
    // Set by hand because the host has to stay alive here, which RefusalOf does not allow.
    // TearDown clears both variables.
    setenv("KIVO_KEYS", keys.c_str(), 1);
    setenv("KIVO_SHOT", final.c_str(), 1);
    auto host = MakeHeadlessHost(HeadlessConfigFromEnvironment(10000));
    StartServices(*host, "", {"TEST", "Test"});
    // Only an empty directory can be removed this way, so it also matters that the checks at the
    // start left nothing in it.
    std::filesystem::remove(shots);
    testing::internal::CaptureStderr();
    // Passes count 1, where the script's shot is due. The key comes only at count 6, so the empty
    // poll that follows shows a run that still goes on.
    Pause(2);
    EXPECT_TRUE(PollKey().Empty());
    // The final shot is tried when the run ends, so its message comes second and names the
    // variable instead of a script line.
    host->End(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              keys + ":2: cannot write " + atOne + "\nKIVO_SHOT: cannot write " + final + "\n");
    test::StartHeadless();  // the services leave this test's host before it goes
}

}  // namespace
}  // namespace kivo
