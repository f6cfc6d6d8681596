// @file The end of a crashed round: points, the score screen's texts, the crash circles, the
// game-over lines and the waits that only a new key press ends.
#include <gtest/gtest.h>

#include <string>

#include "game/game.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/text.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

using test::CellColour;

// Lets the screen's closing wait end with a fresh key press.
constexpr const char* kKeyAfterWait = "sync\npress z\n";

// A text row as the screen shows it, without the blanks at its end.
std::string RowText(int row) {
    const std::string text = test::ScreenText(row, 1, kTextColumns);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

void StartWith(const std::string& script) {
    test::StartHeadless(script);
    ResetGameState();
}

TEST(RoundEndTest, WinnerGetsThePointsOfTheRoundLengthUpToTheScoreLimit) {
    struct Case {
        std::int16_t crashed, timerCount, scoreBefore, scoreAfter;
    };
    const Case cases[] = {
        {1, 0, 0, 18},        {1, 1, 0, 31},        {1, 2, 0, 45},       {2, 3, 0, 58},
        {2, 10, 0, 151},      {1, 100, 0, 1351},    {2, 2000, 0, 26685}, {1, 100, 32000, 32767},
        {2, 0, 32767, 32767}, {1, 32767, 0, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("crashed " + std::to_string(c.crashed) + " timer " +
                     std::to_string(c.timerCount));
        StartWith(kKeyAfterWait);
        const int winner = c.crashed == 1 ? 2 : 1;
        game.RoundResult = c.crashed;
        game.TimerCount = c.timerCount;
        game.RoundsTotal = 10;
        game.Settings.Rounds = 4;
        game.PlayerState[winner].Score = c.scoreBefore;
        game.PlayerState[c.crashed].Score = 7;
        RoundOverScreen();
        EXPECT_EQ(game.PlayerState[winner].Score, c.scoreAfter);
        EXPECT_EQ(game.PlayerState[c.crashed].Score, 7);
        EXPECT_EQ(game.Settings.Rounds, 3);
        EXPECT_EQ(game.RoundResult, c.crashed);
    }
}

TEST(RoundEndTest, ScoreScreenShowsTheMatchInItsRowsAndColumns) {
    struct Case {
        std::string what;
        std::int16_t total, roundsBefore, crashed, timerCount, score1, score2;
        std::string rows[7];  // text rows 5, 6, 7, 11, 12, 15, 17
    };
    const Case cases[] = {
        {"round 3 of 10",
         10,
         8,
         2,
         1,
         100,
         200,
         {" Rounds : Played - 3", "          Left   - 7", "          Total  - 10",
          " Scores : Player 1 - 131", "          Player 2 - 200",
          "          Player 1 won that round", "          Player 2 is winning"}},
        {"last round",
         5,
         1,
         1,
         0,
         40,
         30,
         {" Rounds : Played - 5", "          Left   - 0", "          Total  - 5",
          " Scores : Player 1 - 40", "          Player 2 - 48", "          Player 2 won that round",
          "          Player 2 is winning"}},
        {"level scores",
         10,
         10,
         2,
         0,
         0,
         18,
         {" Rounds : Played - 1", "          Left   - 9", "          Total  - 10",
          " Scores : Player 1 - 18", "          Player 2 - 18", "          Player 1 won that round",
          ""}},
        {"player 1 ahead",
         3,
         2,
         1,
         0,
         500,
         0,
         {" Rounds : Played - 2", "          Left   - 1", "          Total  - 3",
          " Scores : Player 1 - 500", "          Player 2 - 18",
          "          Player 2 won that round", "          Player 1 is winning"}},
    };
    const int rowNumbers[7] = {5, 6, 7, 11, 12, 15, 17};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartWith(kKeyAfterWait);
        SetPixel(100, 100, 5);
        game.RoundsTotal = c.total;
        game.Settings.Rounds = c.roundsBefore;
        game.RoundResult = c.crashed;
        game.TimerCount = c.timerCount;
        game.PlayerState[1].Score = c.score1;
        game.PlayerState[2].Score = c.score2;
        RoundOverScreen();
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(RowText(rowNumbers[i]), c.rows[i]) << "row " << rowNumbers[i];
        EXPECT_EQ(CellColour(5, 2), 34);
        EXPECT_EQ(CellColour(15, 11), 34);
    }
    // The score layout of the bands, over a cleared screen.
    const FrameBuffer& screen = CurrentScreen();
    EXPECT_EQ(screen.At(0, 14), 16);
    EXPECT_EQ(screen.At(319, 29), 31);
    EXPECT_EQ(screen.At(0, 30), 0);
    EXPECT_EQ(screen.At(0, 168), 31);
    EXPECT_EQ(screen.At(0, 183), 16);
    EXPECT_EQ(screen.At(100, 100), 0);
}

TEST(RoundEndTest, GameOverScreenNamesTheWinnerOfTheMatch) {
    struct Case {
        std::int16_t score1, score2;
        std::string winnerLine;
    };
    const Case cases[] = {
        {151, 150, "  Player 1 won, give the man his money."},
        {18, 1351, "  Player 2 won, slap his back."},
        {58, 58, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.score1) + ":" + std::to_string(c.score2));
        StartWith(kKeyAfterWait);
        game.PlayerState[1].Score = c.score1;
        game.PlayerState[2].Score = c.score2;
        SetPixel(100, 100, 5);
        // The colour the score screen leaves; the game-over screen does not set its own.
        SetTextColour(77);
        GameOverScreen();
        EXPECT_EQ(RowText(9), "          The game has finished!");
        EXPECT_EQ(RowText(13), c.winnerLine);
        EXPECT_EQ(CellColour(9, 11), 77);
    }
    const FrameBuffer& screen = CurrentScreen();
    EXPECT_EQ(screen.At(0, 14), 0);
    EXPECT_EQ(screen.At(0, 16), 16);
    EXPECT_EQ(screen.At(319, 31), 31);
    EXPECT_EQ(screen.At(0, 168), 31);
    EXPECT_EQ(screen.At(0, 183), 16);
    EXPECT_EQ(screen.At(100, 100), 0);
}

TEST(RoundEndTest, CrashCirclesShrinkOntoTheCrashedHead) {
    struct Case {
        std::int16_t crashed;
        int x, y;
    };
    // The head on the corner of the field: the circles are clipped at the screen edges.
    const Case cases[] = {{2, 200, 60}, {1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("player " + std::to_string(c.crashed));
        StartWith(kKeyAfterWait);
        const int other = c.crashed == 1 ? 2 : 1;
        game.RoundResult = c.crashed;
        game.PlayerState[c.crashed].X = static_cast<std::int16_t>(c.x);
        game.PlayerState[c.crashed].Y = static_cast<std::int16_t>(c.y);
        game.PlayerState[other].X = 100;
        game.PlayerState[other].Y = 100;
        CrashEffect();
        // Radius r is drawn in colour 37 + r; its rightmost pixel lies r to the right.
        for (int r = 0; r <= 7; ++r)
            EXPECT_EQ(CurrentScreen().At(c.x + r, c.y), 37 + r) << "radius " << r;
        EXPECT_EQ(CurrentScreen().At(107, 100), 0) << "no circles at the other head";
    }
}

TEST(RoundEndTest, WaitsNeedAKeyPressedAfterTheScreenIsUp) {
    const auto endsWaitingForAKey = [](void (*screen)()) {
        StartWith("press a b c\n");
        game.RoundResult = 1;
        // 124: the script ran out while the screen waited.
        return test::ExitStatusOf(screen) == 124;
    };
    EXPECT_TRUE(endsWaitingForAKey(CrashEffect));
    EXPECT_TRUE(endsWaitingForAKey(RoundOverScreen));
    EXPECT_TRUE(endsWaitingForAKey(GameOverScreen));
}

TEST(RoundEndTest, ScreensDropTheirShareOfTheKeysTypedBefore) {
    struct Case {
        std::string name;
        void (*screen)();
        std::string nextKey;  // what the keyboard holds first afterwards
    };
    const Case cases[] = {
        {"crash effect", CrashEffect, "9"},    // eight keys read with the circles
        {"round over", RoundOverScreen, "z"},  // all typed keys drained; the new one stays
        {"game over", GameOverScreen, "1"},    // nothing drained
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartWith(std::string("press 1 2 3 4 5 6 7 8 9 0\n") + kKeyAfterWait);
        game.RoundResult = 2;
        c.screen();
        EXPECT_EQ(PollKey().View(), c.nextKey);
    }
}

}  // namespace
}  // namespace kivo
