// @file The race loop: moves, wraps and edges, crashes and their order in a tick, finishes, the
// timer under the field and the pauses of every player step.
#include <gtest/gtest.h>

#include <string>

#include "game/game.h"
#include "host/textdump.h"
#include "services/random.h"
#include "services/screen.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

using test::CellColour;
using test::ScreenText;

// The race drains 15 keys before its first tick, and with Settings.Delay 0 every later count
// is one keyboard poll: the first player step of tick 1 polls at count 16, the next step at 17.
constexpr int kFirstStepPoll = 16;

// A press `counts` after the script's previous step.
std::string KeyAt(int counts, const std::string& key) {
    return "wait " + std::to_string(counts) + "\npress " + key + "\n";
}

class RaceTest : public ::testing::Test {
  protected:
    void SetUp() override { Start(""); }

    // A fresh host with the given key script and a NORMAL round with no delay, for player 1
    // alone until a test says otherwise.
    void Start(const std::string& script) {
        host_ = &test::StartHeadless(script, "", {9, 0, 0, 0});
        ResetGameState();
        game.Settings.GameType = kGameNormal;
        game.Settings.Walls = 1;
        game.MovingPlayers = 1;
        Place(1, 100, 50, kDirRight, 76);
        Place(2, 200, 100, kDirLeft, 54);
    }

    static void Place(int player, int x, int y, std::int16_t dir, std::int16_t colour) {
        PlayerRecord& p = game.PlayerState[player];
        p.X = static_cast<std::int16_t>(x);
        p.Y = static_cast<std::int16_t>(y);
        p.Dir = dir;
        p.Colour = colour;
    }

    static void Block(int x, int y) { game.Playfield[y][x] = kBlockedCell; }

    std::int64_t Now() const { return Telemetry(*host_).now; }

    HeadlessHost* host_ = nullptr;
};

TEST_F(RaceTest, MovesStepWrapAndMeetTheEdges) {
    struct Case {
        int x, y;
        std::int16_t dir, walls;
        int toX, toY;
    };
    const Case cases[] = {
        {100, 50, kDirRight, 1, 101, 50},
        {100, 50, kDirLeft, 1, 99, 50},
        {100, 50, kDirUp, 1, 100, 49},
        {100, 50, kDirDown, 1, 100, 51},
        // Walls off: the border line ahead is skipped and the head lands on the opposite one.
        {318, 50, kDirRight, 0, 0, 50},
        {1, 50, kDirLeft, 0, 319, 50},
        {50, 1, kDirUp, 0, 50, 145},
        {50, 144, kDirDown, 0, 50, 0},
        // Walls off, already on a border line and heading out: the opposite line as well.
        {319, 50, kDirRight, 0, 0, 50},
        {0, 50, kDirLeft, 0, 319, 50},
        {50, 0, kDirUp, 0, 50, 145},
        {50, 145, kDirDown, 0, 50, 0},
        // Walls on: nothing wraps; stepping off the grid is a crash into its edge.
        {318, 50, kDirRight, 1, 319, 50},
        {1, 50, kDirLeft, 1, 0, 50},
        {319, 50, kDirRight, 1, 320, 50},
        {0, 50, kDirLeft, 1, -1, 50},
        {50, 0, kDirUp, 1, 50, -1},
        {50, 145, kDirDown, 2, 50, 146},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " dir " +
                     std::to_string(c.dir) + " walls " + std::to_string(c.walls));
        Start("");
        game.Settings.Walls = c.walls;
        Place(1, c.x, c.y, c.dir, 76);
        const bool inGrid = c.toX >= 0 && c.toX < 320 && c.toY >= 0 && c.toY < 146;
        // Only the expected cell stops the head at once.
        if (inGrid)
            Block(c.toX, c.toY);
        RaceLoop();
        EXPECT_EQ(game.RoundResult, 1);
        EXPECT_EQ(game.PlayerState[1].X, c.toX);
        EXPECT_EQ(game.PlayerState[1].Y, c.toY);
        EXPECT_EQ(game.Playfield[c.y][c.x], kBlockedCell) << "the cell left becomes trail";
        // One move: one head pixel, none at all for a move off the grid.
        int headPixels = 0;
        for (std::uint8_t pixel : CurrentScreen().pixels)
            headPixels += pixel == 76 ? 1 : 0;
        EXPECT_EQ(headPixels, inGrid ? 1 : 0);
        if (inGrid) {
            EXPECT_EQ(CurrentScreen().At(c.toX, c.toY), 76);
        }
    }
}

TEST_F(RaceTest, KeysTypedBeforeTheRoundAreDrainedAndTheTimerLabelIsShown) {
    Start("press w w w\n");
    Block(101, 50);
    RaceLoop();
    EXPECT_EQ(game.PlayerState[1].X, 101);
    EXPECT_EQ(game.PlayerState[1].Y, 50);
    EXPECT_EQ(Telemetry(*host_).beeps, 1);
    EXPECT_EQ(ScreenText(24, 1, 7), "Timer -");
    EXPECT_EQ(CellColour(24, 1), 45);
}

TEST_F(RaceTest, TimerCountGrowsAtTheStartOfEveryEleventhTick) {
    struct Case {
        int ticks;
        std::int16_t timerCount;
        std::string shown;  // the cell behind "Timer - "
    };
    const Case cases[] = {{10, 0, " "}, {11, 1, "1"}, {20, 1, "1"}, {21, 2, "2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ticks) + " ticks");
        Start("");
        Block(100 + c.ticks, 50);
        RaceLoop();
        EXPECT_EQ(game.PlayerState[1].X, 100 + c.ticks);
        EXPECT_EQ(game.TimerCount, c.timerCount);
        EXPECT_EQ(CellCharacter(CurrentScreen(), 24, 8), " ");
        EXPECT_EQ(CellCharacter(CurrentScreen(), 24, 9), c.shown);
        if (c.timerCount > 0) {
            EXPECT_EQ(CellColour(24, 9), 8);
        }
    }
}

TEST_F(RaceTest, EveryStepPausesByTheDelaySetting) {
    struct Case {
        std::int16_t gameType, majorDelay, movingPlayers;
        std::int32_t delay;
        int pausesPerTick;
    };
    const Case cases[] = {
        {kGameNormal, 0, 2, 1000, 2},   {kGameNormal, 1, 2, 1000, 10},
        {kGameObstacle, 0, 1, 1000, 2}, {kGameObstacle, 1, 1, 1000, 6},
        {kGameNormal, 0, 2, 70000, 2},  {kGameNormal, 0, 2, -1000, 0},
    };
    constexpr int kTicks = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE("game type " + std::to_string(c.gameType) + " major " +
                     std::to_string(c.majorDelay) + " delay " + std::to_string(c.delay));
        // The same round with no delay: the difference is the pauses alone.
        const auto runRound = [&](std::int32_t delay) {
            Start("");
            game.Settings.GameType = c.gameType;
            game.Settings.MajorDelay = c.majorDelay;
            game.Settings.Delay = delay;
            game.MovingPlayers = c.movingPlayers;
            Block(100 + kTicks, 50);
            RaceLoop();
            EXPECT_EQ(game.PlayerState[1].X, 100 + kTicks);
            return Now();
        };
        const std::int64_t undelayed = runRound(0);
        EXPECT_EQ(runRound(c.delay) - undelayed,
                  std::int64_t{kTicks} * c.pausesPerTick * (c.delay > 0 ? c.delay : 0));
    }
}

TEST_F(RaceTest, DelayKeyAppliesFromThePauseOfTheSameStep) {
    Start(KeyAt(kFirstStepPoll, "+"));
    game.Settings.Delay = 1000;
    Block(101, 50);
    RaceLoop();
    EXPECT_EQ(game.Settings.Delay, 2000);
    EXPECT_EQ(Now(), kFirstStepPoll + 2000);
}

TEST_F(RaceTest, LaterEventsOfATickOverwriteEarlierOnes) {
    struct Case {
        bool esc, player1Blocked, player2Blocked;
        std::int16_t result;
    };
    const Case cases[] = {
        {false, true, true, 2},  // both crash: player 2 counts
        {true, false, true, 2},  // Esc in player 1's step, then player 2 crashes
        {true, true, false, 1},
        {true, false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.esc ? "Esc" : "no Esc") +
                     (c.player1Blocked ? ", 1 blocked" : "") +
                     (c.player2Blocked ? ", 2 blocked" : ""));
        Start(c.esc ? KeyAt(kFirstStepPoll, "Esc") : "");
        game.MovingPlayers = 2;
        if (c.player1Blocked)
            Block(101, 50);
        if (c.player2Blocked)
            Block(199, 100);
        RaceLoop();
        EXPECT_EQ(game.RoundResult, c.result);
        // The tick is always played out by both players.
        EXPECT_EQ(game.PlayerState[1].X, 101);
        EXPECT_EQ(game.PlayerState[2].X, 199);
    }
}

TEST_F(RaceTest, HeadsSharingACellDoNotCrashUntilTheyRunIntoTrails) {
    game.MovingPlayers = 2;
    Place(2, 102, 50, kDirLeft, 54);
    RaceLoop();
    // Tick 1: both enter column 101. Tick 2: each runs into the cell the other left.
    EXPECT_EQ(game.RoundResult, 2);
    EXPECT_EQ(game.PlayerState[1].X, 102);
    EXPECT_EQ(game.PlayerState[2].X, 100);
}

// "w" read in player 2's step, then "a" in player 1's next one: both pass the reversal test
// against the current Dir, and player 1 turns back onto its own trail.
TEST_F(RaceTest, TwoKeysBetweenMovesTurnAHeadOntoItsTrail) {
    Start(KeyAt(kFirstStepPoll + 1, "w") + KeyAt(1, "a"));
    game.MovingPlayers = 2;
    RaceLoop();
    EXPECT_EQ(game.RoundResult, 1);
    EXPECT_EQ(game.PlayerState[1].Dir, kDirLeft);
    EXPECT_EQ(game.PlayerState[1].X, 100);
    EXPECT_EQ(game.PlayerState[1].Y, 50);
}

TEST_F(RaceTest, MarkersAreFreeAndAFinishEndsOnlyAnObstacleRun) {
    for (std::int16_t gameType : {kGameNormal, kGameObstacle}) {
        SCOPED_TRACE("game type " + std::to_string(gameType));
        Start("");
        game.Settings.GameType = gameType;
        game.Playfield[50][101] = kStartMarkerCell;
        game.Playfield[50][102] = kFinishCell;
        Block(103, 50);
        RaceLoop();
        const bool obstacle = gameType == kGameObstacle;
        EXPECT_EQ(game.RoundResult, 1);
        EXPECT_EQ(game.CourseFinished, obstacle ? 1 : 0);
        EXPECT_EQ(game.PlayerState[1].X, obstacle ? 102 : 103);
    }
}

TEST_F(RaceTest, ComputerSteersPlayer2OnlyInNormalRounds) {
    struct Case {
        std::int16_t gameType, computer, movingPlayers, result;
    };
    const Case cases[] = {
        {kGameNormal, 0, 2, 2},    // a human player 2 runs straight into the block
        {kGameNormal, 1, 2, 1},    // the computer turns away from it
        {kGameObstacle, 1, 1, 1},  // the computer is never asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("game type " + std::to_string(c.gameType) + " computer " +
                     std::to_string(c.computer));
        Start("");
        game.Settings.GameType = c.gameType;
        game.Settings.Player2IsComputer = c.computer;
        game.MovingPlayers = c.movingPlayers;
        Block(101, 50);
        Block(199, 100);
        RaceLoop();
        EXPECT_EQ(game.RoundResult, c.result);
        const std::int16_t dir2 = game.PlayerState[2].Dir;
        if (c.gameType == kGameNormal && c.computer == 1) {
            EXPECT_TRUE(dir2 == kDirUp || dir2 == kDirDown) << dir2;
        } else {
            EXPECT_EQ(dir2, kDirLeft);
        }
    }
}

// Worked out by hand from the generator's formula: the clock reads 9:00:00.00 (32400.0) in both
// steps, so each reseed puts 0xE4DF in bits 8..23 over the low byte left before it. From low byte
// 1 the first step draws 1529 of 5000 (no random turn) and 1 of 2; the second step, from low byte
// 0x83, draws 4586 and 2 of 2.
TEST_F(RaceTest, ComputerReconsidersBeforeEachPlayersMove) {
    game.Settings.Player2IsComputer = 1;
    game.MovingPlayers = 2;
    Place(1, 100, 49, kDirRight, 76);
    Place(2, 100, 50, kDirLeft, 54);
    Block(101, 49);
    Block(99, 50);
    SetRandomState(1);
    RaceLoop();
    // Before player 1 moves: left is blocked, up (player 1's cell, still free) is drawn. Before
    // player 2 moves: up is now player 1's trail, so right is drawn, and right is free.
    EXPECT_EQ(game.RoundResult, 1);
    EXPECT_EQ(game.PlayerState[2].Dir, kDirRight);
    EXPECT_EQ(game.PlayerState[2].X, 101);
    EXPECT_EQ(game.PlayerState[2].Y, 50);
}

TEST_F(RaceTest, HeadWithoutADirectionStandsStillUntilAKeyTurnsIt) {
    // "d" comes at count 40, in the poll of tick 25 (one poll per tick from count 16 on).
    Start(KeyAt(40, "d"));
    game.Settings.GameType = kGameObstacle;
    Place(1, 100, 50, 0, 76);
    Block(101, 50);
    RaceLoop();
    EXPECT_EQ(game.RoundResult, 1);
    EXPECT_EQ(game.PlayerState[1].X, 101);
    EXPECT_EQ(game.TimerCount, 2);
    EXPECT_EQ(CurrentScreen().At(100, 50), 0) << "standing still draws nothing";
}

TEST_F(RaceTest, TimerCountStopsAtItsLimitWhileAHeadStandsStill) {
    // 327 690 ticks of standing still, one poll each, then "d" runs the head into the block.
    Start(KeyAt(kFirstStepPoll + 327690, "d"));
    game.Settings.GameType = kGameObstacle;
    Place(1, 100, 50, 0, 76);
    Block(101, 50);
    RaceLoop();
    EXPECT_EQ(game.RoundResult, 1);
    EXPECT_EQ(game.TimerCount, 32767);
}

}  // namespace
}  // namespace kivo
