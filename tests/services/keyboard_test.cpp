// The key queue, polling, waiting and line input, driven by headless scripts.
#include <gtest/gtest.h>

#include "host/textdump.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/text.h"
#include "services/timing.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

TEST(Keyboard, PollingAnEmptyQueueGivesTheEmptyText) {
    // The a is due at count 100, so the queue is still empty at the first poll.
    HeadlessHost& host = test::StartHeadless("wait 100\npress a");
    EXPECT_TRUE(PollKey().Empty());
    EXPECT_EQ(Telemetry(host).now, 1) << "one poll is one count of virtual time";
}

TEST(Keyboard, ExtendedKeysAreCharacterZeroAndTheScanCode) {
    test::StartHeadless("press Up Down Left Right PgUp PgDn Esc Enter Space Backspace W w");
    // The lengths are given because a text starting with character zero would otherwise be taken
    // as empty.
    const std::string_view expected[] = {{"\0H", 2}, {"\0P", 2}, {"\0K", 2}, {"\0M", 2},
                                         {"\0I", 2}, {"\0Q", 2}, "\x1b",     "\r",
                                         " ",        "\b",       "W",        "w"};
    for (std::string_view key : expected)
        EXPECT_EQ(PollKey(), key);
    EXPECT_TRUE(PollKey().Empty());
}

TEST(Keyboard, TheQueueKeepsFifteenKeysAndDropsTheRest) {
    test::StartHeadless("type abcdefghijklmnopqrst");
    Pause(1);  // all twenty presses arrive while the program is busy
    std::string read;
    for (KeyText key = PollKey(); !key.Empty(); key = PollKey())
        read += key.View();
    // The first fifteen are kept in order, a to o; p to t find the queue full and are lost.
    EXPECT_EQ(read, "abcdefghijklmno");
}

TEST(Keyboard, DrainKeysEmptiesAFullQueue) {
    test::StartHeadless("type abcdefghijklmnopqrst");
    Pause(1);
    DrainKeys();
    EXPECT_TRUE(PollKey().Empty());
}

TEST(Keyboard, WaitKeyNeedsANewPressAndLeavesItQueued) {
    HeadlessHost& host = test::StartHeadless("press a b\nwait 500\npress c\npress d");
    // Puts a and b in the queue before the wait starts; c still comes at 500, as the script's
    // waits do not shift with the pause.
    Pause(10);
    WaitKey();
    EXPECT_EQ(Telemetry(host).now, 500) << "the queued a and b did not end the wait";
    EXPECT_EQ(PollKey(), "a");
    EXPECT_EQ(PollKey(), "b");
    EXPECT_EQ(PollKey(), "c");
}

TEST(Keyboard, AShiftKeyAloneEndsAWaitButQueuesNothing) {
    test::StartHeadless("wait 5\npress Shift");
    WaitKey();
    EXPECT_TRUE(PollKey().Empty());
}

TEST(Keyboard, ReadLineEchoesAndHandlesBackspace) {
    test::StartHeadless("type abx\npress Backspace\ntype c d\npress Enter");
    SetTextColour(64);
    SetTextCursor(24, 11);
    // Backspace removes the x, so c takes its place in column 13.
    EXPECT_EQ(ReadLine(), "abc d");
    EXPECT_EQ(test::ScreenText(24, 11, 6), "abc d ");
    EXPECT_EQ(TextCursorRow(), 24);
    EXPECT_EQ(TextCursorColumn(), 16) << "the cursor stays behind the echo";
}

TEST(Keyboard, ReadLineStopsTakingCharactersAtTheEndOfTheRow) {
    // Columns 35 to 40 hold six characters, so 6 to 9 are refused; three Backspaces leave 012 and
    // xyz fills the row again. The script has 17 keys, more than the queue holds, so the waits let
    // ReadLine take one group before the next.
    test::StartHeadless(
        "type 0123456789\nwait 10\npress Backspace Backspace Backspace\nwait 10\ntype xyz\npress "
        "Enter");
    SetTextCursor(24, 35);
    EXPECT_EQ(ReadLine(), "012xyz");
    EXPECT_EQ(test::ScreenText(24, 35, 6), "012xyz");
}

TEST(Keyboard, ReadLineIgnoresExtendedKeysAndTakesKeysTypedAhead) {
    // Up and Left are character zero plus H and K; neither letter may end up in the line.
    test::StartHeadless("type hi\npress Up Left\npress Enter");
    Pause(5);
    EXPECT_EQ(ReadLine(), "hi");
}

}  // namespace
}  // namespace kivo
