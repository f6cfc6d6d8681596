// @file Round set-up and the race screen: barriers, dots, walls, loaded and restored courses, and
// what the frame, the playfield and the heads put on the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/game.h"
#include "services/random.h"
#include "services/screen.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

using test::RowColour;

struct Cell {
    int row;
    int column;
    CellKind kind;
};

// All four bounds are inclusive: rows 64 to 80 and columns 3 to 16 make a block of 17 by 14 cells.
bool Inside(int row, int column, int firstRow, int lastRow, int firstColumn, int lastColumn) {
    return row >= firstRow && row <= lastRow && column >= firstColumn && column <= lastColumn;
}

// The outermost lines of the field of 146 rows by 320 columns; the four corners belong to both a
// row and a column.
bool OnBorder(int row, int column) {
    return row == 0 || row == 145 || column == 0 || column == 319;
}

// A course file as the editor writes it: the start record, then " k ," for every cell.
std::string CourseText(const std::string& startRecord, const std::vector<Cell>& cells) {
    // Cells the caller does not list stay 0. The grid is flattened row by row, so row 5, column 7
    // lands at index 5 * 320 + 7 = 1607.
    std::vector<CellKind> kinds(146 * 320, 0);
    for (const Cell& cell : cells)
        kinds[static_cast<std::size_t>(cell.row * 320 + cell.column)] = cell.kind;
    std::string text = startRecord + "\r\n";
    // No line break separates the rows, and the last cell gets its comma too.
    for (CellKind kind : kinds)
        text += " " + std::to_string(kind) + " ,";
    return text;
}

// Every test starts from a reset NORMAL round with walls. The temporary directory is a member, so
// it exists before SetUp runs and lasts until the test is over.
class RoundSetupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock gives TimeOfDay 37815.25, the seed of the dots below.
        host_ = &test::StartHeadless("", "", {10, 30, 15, 25});
        // The game state is global and outlives a test, so without this reset one test's playfield
        // and settings would leak into the next.
        ResetGameState();
        game.Settings.GameType = kGameNormal;
        game.Settings.Walls = 1;
    }

    HeadlessHost* host_ = nullptr;
    test::InTempDirectory dir_;
};

TEST_F(RoundSetupTest, NormalFieldHoldsTheBarriersAndTheBorderOnlyWhenWalled) {
    // The passes share one game state without a reset. The value 2 runs straight after 1, so a
    // border left over from the walled pass would fail there.
    for (const std::int16_t walls : std::array<std::int16_t, 3>{0, 1, 2}) {
        SCOPED_TRACE("walls " + std::to_string(walls));
        game.Settings.Walls = walls;
        // Row 30, column 30 lies outside both barriers and the border, so the loop below expects
        // it empty again.
        game.Playfield[30][30] = kBlockedCell;  // a trail of the round before
        SetUpRound();
        for (int row = 0; row < 146; ++row) {
            for (int column = 0; column < 320; ++column) {
                // The barriers are not mirror images: the left one is 14 columns wide, the right
                // one 13. Only the value 1 adds the border.
                const bool blocked = Inside(row, column, 64, 80, 3, 16) ||
                                     Inside(row, column, 64, 80, 303, 315) ||
                                     (walls == 1 && OnBorder(row, column));
                ASSERT_EQ(game.Playfield[row][column], blocked ? kBlockedCell : kEmptyCell)
                    << "row " << row << " column " << column;
            }
        }
        // Both heads start on a barrier's edge facing the field, columns 16 and 303, in the middle
        // row of 64 to 80.
        EXPECT_EQ(game.PlayerState[1].X, 16);
        EXPECT_EQ(game.PlayerState[1].Y, 72);
        EXPECT_EQ(game.PlayerState[2].X, 303);
        EXPECT_EQ(game.PlayerState[2].Y, 72);
    }
}

// Reseed(37815.25) puts 0x360A into bits 8..23 over the low byte 0x5A: state 0x360A5A. Stepping
// state = (state * 16598013 + 12820163) mod 2^24 and taking floor(state / 2^24 * n) + 1 gives the
// draws 119, 227, 79, 160, 66, 181 for n = 144, 318, 144, 318, 144, 318: rows first.
TEST_F(RoundSetupTest, DotsAreDrawnRowFirstAfterReseedingWithTheClock) {
    // One round set-up with its dot settings, the cells that must be blocked and the generator
    // state expected afterwards.
    struct Case {
        std::int16_t dotsOn;
        std::int16_t dots;
        std::vector<Cell> expectedDots;
        std::uint32_t stateAfter;  // 0 when only the dots matter
    };
    const Case cases[] = {
        {1, 3, {{119, 227, 1}, {79, 160, 1}, {66, 181, 1}}, 0},
        {1, 0, {}, 0x360A5A},  // reseeded, though no dot is drawn
        {0, 3, {}, 0x5A},      // not even reseeded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("dotsOn " + std::to_string(c.dotsOn) + " dots " + std::to_string(c.dots));
        // Without walls, a blocked cell outside the barriers can only be a dot, which is what the
        // count below relies on.
        game.Settings.Walls = 0;
        game.Settings.DotsOn = c.dotsOn;
        game.Settings.Dots = c.dots;
        // The low byte survives a reseed, so it has to be fixed before each case for the draws to
        // be repeatable.
        SetRandomState(0x5A);
        SetUpRound();
        int outsideBarriers = 0;
        for (int row = 0; row < 146; ++row) {
            for (int column = 0; column < 320; ++column) {
                // A dot inside a barrier would go uncounted. Rows 79 and 66 do cross the barrier
                // rows, but columns 160 and 181 keep those dots clear of them.
                if (game.Playfield[row][column] == kBlockedCell &&
                    !Inside(row, column, 64, 80, 3, 16) && !Inside(row, column, 64, 80, 303, 315))
                    ++outsideBarriers;
            }
        }
        // The count rules out extra dots and the loop after it checks the places, so together they
        // pin the exact set.
        EXPECT_EQ(outsideBarriers, static_cast<int>(c.expectedDots.size()));
        for (const Cell& dot : c.expectedDots)
            EXPECT_EQ(game.Playfield[dot.row][dot.column], kBlockedCell)
                << dot.row << "," << dot.column;
        if (c.stateAfter != 0) {
            EXPECT_EQ(RandomState(), c.stateAfter);
        }
    }
}

TEST_F(RoundSetupTest, ObstacleLoadsTheCourseAndWallsOnlyThePlayfield) {
    // The list mixes inner cells, a kind without a name here (7) that must be kept as it is, and
    // two markers on the border, where course and walls compete.
    const std::vector<Cell> course = {
        {5, 7, kFinishCell}, {6, 8, kStartMarkerCell}, {7, 9, kBlockedCell},
        {8, 10, 7},          {0, 50, kFinishCell},     {145, 60, kStartMarkerCell},
    };
    test::WriteFile(dir_.File("ring.crs"), CourseText("10,20,4", course));
    for (const std::int16_t walls : std::array<std::int16_t, 2>{0, 1}) {
        SCOPED_TRACE("walls " + std::to_string(walls));
        game.Settings.GameType = kGameObstacle;
        game.Settings.Walls = walls;
        game.SelectedCourseFile = "ring.crs";
        // A wrong position on purpose: loading a course must still put player 2 at column 303.
        game.PlayerState[2].X = 5;
        SetUpRound();
        const PlayerRecord& p1 = game.PlayerState[1];
        EXPECT_EQ((std::vector<int>{p1.X, p1.Y, p1.Dir, p1.StartX, p1.StartY, p1.StartDir}),
                  (std::vector<int>{10, 20, 4, 10, 20, 4}));
        EXPECT_EQ(game.PlayerState[2].X, 303);
        EXPECT_EQ(game.PlayerState[2].Y, 72);
        CellGrid fileCells{};
        for (const Cell& cell : course)
            fileCells[cell.row][cell.column] = cell.kind;
        // The backup must equal the file even with walls on; the border goes into the playfield
        // alone.
        EXPECT_TRUE(game.CourseBackup == fileCells);
        for (int row = 0; row < 146; ++row) {
            for (int column = 0; column < 320; ++column) {
                // A wall wins over the course: with walls on, the finish cell at row 0, column 50
                // becomes blocked, and with walls off it stays a finish.
                const CellKind expected =
                    walls == 1 && OnBorder(row, column) ? kBlockedCell : fileCells[row][column];
                ASSERT_EQ(game.Playfield[row][column], expected) << row << "," << column;
            }
        }
    }
}

TEST_F(RoundSetupTest, CourseStartOutsideTheGridMovesToTheNearestCell) {
    struct Case {
        std::string record;
        int x, y, dir;
    };
    // X is held to 0..319 and Y to 0..145, so -5,200 becomes 0,145. The direction is taken as
    // written, even 9, and the last record shows that a corner inside the grid is left alone.
    const Case cases[] = {
        {"-5,200,2", 0, 145, 2},
        {"400,-3,9", 319, 0, 9},
        {"319,145,0", 319, 145, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        test::WriteFile(dir_.File("edge.crs"), CourseText(c.record, {}));
        game.Settings.GameType = kGameObstacle;
        game.SelectedCourseFile = "edge.crs";
        SetUpRound();
        const PlayerRecord& p1 = game.PlayerState[1];
        // The start fields must hold the corrected position too, because RestoreCourse puts the
        // head back from them.
        EXPECT_EQ((std::vector<int>{p1.X, p1.Y, p1.Dir, p1.StartX, p1.StartY, p1.StartDir}),
                  (std::vector<int>{c.x, c.y, c.dir, c.x, c.y, c.dir}));
    }
}

TEST_F(RoundSetupTest, RestoreCourseBringsBackTheCourseAsLoaded) {
    for (const std::int16_t walls : std::array<std::int16_t, 2>{0, 1}) {
        SCOPED_TRACE("walls " + std::to_string(walls));
        ResetGameState();
        game.Settings.GameType = kGameObstacle;
        game.Settings.Walls = walls;
        game.CourseBackup[40][40] = kFinishCell;
        game.CourseBackup[0][10] = kFinishCell;
        // The current position and direction differ from the start values, so the check after the
        // restore shows which set was used.
        game.PlayerState[1] = {
            .X = 90, .Y = 91, .Dir = 1, .StartX = 12, .StartY = 13, .StartDir = 2};
        game.PlayerState[2].X = 303;
        game.PlayerState[2].Y = 72;
        for (int column = 12; column < 90; ++column)
            game.Playfield[13][column] = kBlockedCell;  // the last attempt's trail
        RestoreCourse();
        const PlayerRecord& p1 = game.PlayerState[1];
        EXPECT_EQ((std::vector<int>{p1.X, p1.Y, p1.Dir}), (std::vector<int>{12, 13, 2}));
        EXPECT_EQ(game.PlayerState[2].X, 303);
        for (int row = 0; row < 146; ++row) {
            for (int column = 0; column < 320; ++column) {
                // The expectation is read from the backup after the restore, so this loop alone
                // would not notice a restore that changed the backup.
                const CellKind expected = walls == 1 && OnBorder(row, column)
                                              ? kBlockedCell
                                              : game.CourseBackup[row][column];
                ASSERT_EQ(game.Playfield[row][column], expected) << row << "," << column;
            }
        }
        // With walls on, a border written into the backup as well would replace this finish cell;
        // the loop above expects a wall there and would still pass.
        EXPECT_EQ(game.CourseBackup[0][10], kFinishCell);
    }
}

TEST_F(RoundSetupTest, FieldFrameIsTheOutlineOverOneGreyRidge) {
    // Colour 200 covers the whole screen first, so the black areas checked below must really be
    // painted by the frame.
    FillBox(0, 0, 319, 199, 200);
    DrawFieldFrame();
    const FrameBuffer& screen = CurrentScreen();
    for (int x = 0; x < 320; ++x) {
        ASSERT_EQ(screen.At(x, 0), 1);
        ASSERT_EQ(screen.At(x, 145), 1);
    }
    for (int y = 1; y < 145; ++y) {
        ASSERT_EQ(screen.At(0, y), 1);
        ASSERT_EQ(screen.At(319, y), 1);
        for (int x = 1; x < 319; ++x)
            ASSERT_EQ(screen.At(x, y), 0) << x << "," << y;
    }
    // The ridge climbs from 16 at row 153 to 31 at row 168 and falls back to 16 at row 183. Both
    // formulas give 31 at row 168, and the rows outside the ridge are black.
    for (int y = 146; y < 200; ++y) {
        int expected = 0;
        if (y >= 153 && y <= 168)
            expected = y - 137;  // dark to white
        if (y >= 168 && y <= 183)
            expected = 199 - y;  // white to dark
        EXPECT_EQ(RowColour(y), expected) << "row " << y;
    }
}

TEST_F(RoundSetupTest, PlayfieldDrawsTheInnerCellsByKind) {
    struct Case {
        Cell cell;
        int colour;
    };
    // The first two cells are opposite corners of the inner area. Kind 7 and cells on the border
    // lines must leave their pixels black.
    const Case cases[] = {
        {{1, 1, kBlockedCell}, 8},      {{144, 318, kStartMarkerCell}, 14},
        {{72, 160, kFinishCell}, 92},   {{50, 50, 7}, 0},
        {{0, 10, kBlockedCell}, 0},     {{145, 10, kFinishCell}, 0},
        {{10, 0, kStartMarkerCell}, 0}, {{10, 319, kBlockedCell}, 0},
    };
    ClearScreen();
    for (const Case& c : cases)
        game.Playfield[c.cell.row][c.cell.column] = c.cell.kind;
    DrawPlayfield();
    int drawn = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(CurrentScreen().At(c.cell.column, c.cell.row), c.colour)
            << c.cell.row << "," << c.cell.column;
        drawn += c.colour != 0 ? 1 : 0;
    }
    // Three of the cases have a colour, so exactly three pixels of the cleared screen may be set;
    // a stray pixel anywhere fails the comparison.
    int nonZero = 0;
    for (std::uint8_t pixel : CurrentScreen().pixels)
        nonZero += pixel != 0 ? 1 : 0;
    EXPECT_EQ(nonZero, drawn);
}

TEST_F(RoundSetupTest, HeadsAreDrawnOverTheFieldInTheirColours) {
    // The OBSTACLE player 2 has colour 0: it blanks the course cell it stands on.
    game.Playfield[72][303] = kBlockedCell;
    game.PlayerState[1] = {.X = 40, .Y = 50, .Colour = 76};
    game.PlayerState[2] = {.X = 303, .Y = 72, .Colour = 0};
    ClearScreen();
    DrawPlayfield();
    // The heads must come after the playfield: in the other order the blocked cell at column 303,
    // row 72 would show its colour 8 instead of the head's 0.
    DrawHeads();
    EXPECT_EQ(CurrentScreen().At(40, 50), 76);
    EXPECT_EQ(CurrentScreen().At(303, 72), 0);
}

}  // namespace
}  // namespace kivo
