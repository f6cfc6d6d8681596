// @file The computer player's decisions on prepared fields with a known generator state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/game.h"
#include "services/random.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

// The generator's draws were worked out by hand from its formula, outside the code under test:
// Reseed(t) puts the exclusive-or of the two upper 16-bit words of the double t into bits 8..23
// and keeps the low byte; then state = (state * 16598013 + 12820163) mod 2^24 and a draw of n is
// floor(state / 2^24 * n) + 1.
//
// At 10:30:15.25 (t = 37815.25) the reseed gives 0x360A in bits 8..23, and with these low bytes
// the draw of 5000 is far above 9 (no random turn), followed by these draws of 2:
//   low byte 17: 1, 2     low byte 13: 2, 1     low byte 187: 2, 1
// Without the reseed (states 17, 13, 187 as set) the draws of 2 would be 2, 2 / 1, 1 / 1, 2.
constexpr ClockReading kSteadyClock{10, 30, 15, 25};
constexpr std::uint32_t kFirstDrawLeftOrUp = 17;
constexpr std::uint32_t kFirstDrawRightOrDown = 13;
constexpr std::uint32_t kRightThenUp = 187;
// At 10:30:16.25 (t = 37816.25) the reseed gives 0x37EA; with low byte 212 the draw of 5000 is 4,
// a random turn, and the draw of 4 is 1 (up), followed by a draw of 2 of 1.
constexpr ClockReading kTurningClock{10, 30, 16, 25};
constexpr std::uint32_t kTurnUpThenLeftOrUp = 212;

struct Spot {
    int x;
    int y;
    CellKind kind = kBlockedCell;
};

struct Case {
    std::string what;
    int x, y;
    std::int16_t dir;
    std::vector<Spot> field;
    std::uint32_t lowByte;
    std::int16_t dirAfter;
    std::int16_t walls = 1;
    ClockReading clock = kSteadyClock;
};

void Decide(const Case& c) {
    SCOPED_TRACE(c.what);
    test::StartHeadless("", "", c.clock);
    ResetGameState();
    game.Settings.Walls = c.walls;
    for (const Spot& spot : c.field)
        game.Playfield[spot.y][spot.x] = spot.kind;
    game.PlayerState[2].X = static_cast<std::int16_t>(c.x);
    game.PlayerState[2].Y = static_cast<std::int16_t>(c.y);
    game.PlayerState[2].Dir = c.dir;
    game.PlayerState[1] = {.X = 150, .Y = 50, .Dir = kDirRight};
    SetRandomState(c.lowByte);
    ComputerStep();
    EXPECT_EQ(game.PlayerState[2].Dir, c.dirAfter);
    EXPECT_EQ(game.PlayerState[1].Dir, kDirRight);
}

TEST(ComputerPlayerTest, KeepsGoingWhileTheCellAheadIsFree) {
    const Case cases[] = {
        {"up", 100, 50, kDirUp, {}, kFirstDrawLeftOrUp, kDirUp},
        {"down", 100, 50, kDirDown, {}, kFirstDrawLeftOrUp, kDirDown},
        {"left", 100, 50, kDirLeft, {}, kFirstDrawLeftOrUp, kDirLeft},
        {"right", 100, 50, kDirRight, {}, kFirstDrawLeftOrUp, kDirRight},
        {"finish ahead",
         100,
         50,
         kDirRight,
         {{101, 50, kFinishCell}},
         kFirstDrawLeftOrUp,
         kDirRight},
        {"marker ahead",
         100,
         50,
         kDirRight,
         {{101, 50, kStartMarkerCell}},
         kFirstDrawLeftOrUp,
         kDirRight},
        // Player 1's head stands on a free cell; where it heads plays no part.
        {"player 1 ahead", 149, 50, kDirRight, {}, kFirstDrawLeftOrUp, kDirRight},
    };
    for (const Case& c : cases)
        Decide(c);
}

TEST(ComputerPlayerTest, TurnsToARandomSideWhenTheCellAheadIsBlocked) {
    const Case cases[] = {
        {"up, draw 1", 100, 50, kDirUp, {{100, 49}}, kFirstDrawLeftOrUp, kDirLeft},
        {"up, draw 2", 100, 50, kDirUp, {{100, 49}}, kFirstDrawRightOrDown, kDirRight},
        {"down, draw 1", 100, 50, kDirDown, {{100, 51}}, kFirstDrawLeftOrUp, kDirLeft},
        {"down, draw 2", 100, 50, kDirDown, {{100, 51}}, kFirstDrawRightOrDown, kDirRight},
        {"left, draw 1", 100, 50, kDirLeft, {{99, 50}}, kFirstDrawLeftOrUp, kDirUp},
        {"left, draw 2", 100, 50, kDirLeft, {{99, 50}}, kFirstDrawRightOrDown, kDirDown},
        {"right, draw 1", 100, 50, kDirRight, {{101, 50}}, kFirstDrawLeftOrUp, kDirUp},
        {"right, draw 2", 100, 50, kDirRight, {{101, 50}}, kFirstDrawRightOrDown, kDirDown},
    };
    for (const Case& c : cases)
        Decide(c);
}

TEST(ComputerPlayerTest, SideChosenAfterABlockedCourseIsTestedOnlyFromVertical) {
    const Case cases[] = {
        // Right and up blocked: up is drawn and not tested again.
        {"right, up blocked too",
         100,
         50,
         kDirRight,
         {{101, 50}, {100, 49}},
         kFirstDrawLeftOrUp,
         kDirUp},
        // Up boxed in: right is drawn, found blocked, then up is drawn again, untested.
        {"up boxed in", 100, 50, kDirUp, {{100, 49}, {99, 50}, {101, 50}}, kRightThenUp, kDirUp},
        // Up boxed in: left is drawn and found blocked, then down, the trail it came from.
        {"up boxed in, down",
         100,
         50,
         kDirUp,
         {{100, 49}, {99, 50}, {101, 50}, {100, 51}},
         kFirstDrawLeftOrUp,
         kDirDown},
        // Up blocked, right free: right is drawn and kept; the left side is never looked at.
        {"up, right free",
         100,
         50,
         kDirUp,
         {{100, 49}, {99, 50}},
         kFirstDrawRightOrDown,
         kDirRight},
    };
    for (const Case& c : cases)
        Decide(c);
}

TEST(ComputerPlayerTest, LooksAheadWithoutTheMoveWrapAndSeesTheEdgeAsTheMoveWould) {
    const Case cases[] = {
        // Column 318 heading right looks at column 319, though the move would land on 0.
        {"318 right, walls off", 318, 50, kDirRight, {{319, 50}}, kFirstDrawLeftOrUp, kDirUp, 0},
        {"318 right, 0 blocked", 318, 50, kDirRight, {{0, 50}}, kFirstDrawLeftOrUp, kDirRight, 0},
        // On the border line heading out: with walls off the opposite line, else the edge.
        {"319 right, walls off", 319, 50, kDirRight, {{0, 50}}, kFirstDrawLeftOrUp, kDirUp, 0},
        {"319 right, free", 319, 50, kDirRight, {}, kFirstDrawLeftOrUp, kDirRight, 0},
        {"0 left, walls off", 0, 50, kDirLeft, {{319, 50}}, kFirstDrawRightOrDown, kDirDown, 0},
        {"row 0 up, walls off", 40, 0, kDirUp, {{40, 145}}, kFirstDrawLeftOrUp, kDirLeft, 0},
        {"row 145 down, free", 40, 145, kDirDown, {}, kFirstDrawLeftOrUp, kDirDown, 0},
        {"319 right, walls on", 319, 50, kDirRight, {}, kFirstDrawLeftOrUp, kDirUp, 1},
        {"row 145 down, walls 2", 40, 145, kDirDown, {}, kFirstDrawRightOrDown, kDirRight, 2},
    };
    for (const Case& c : cases)
        Decide(c);
}

TEST(ComputerPlayerTest, RandomTurnMayPickAnyDirectionBeforeTheTests) {
    const Case cases[] = {
        {"turn on a free field",
         100,
         50,
         kDirRight,
         {},
         kTurnUpThenLeftOrUp,
         kDirUp,
         1,
         kTurningClock},
        // The turn reverses the course onto the trail above; the up test then turns it left.
        {"turn onto the trail",
         100,
         50,
         kDirDown,
         {{100, 49}},
         kTurnUpThenLeftOrUp,
         kDirLeft,
         1,
         kTurningClock},
    };
    for (const Case& c : cases)
        Decide(c);
}

}  // namespace
}  // namespace kivo
