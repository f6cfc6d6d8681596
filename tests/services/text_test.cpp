// The text grid: number forms, opaque cells, wrapping, line breaks and scrolling.
#include <gtest/gtest.h>

#include <climits>

#include "host/font.h"
#include "host/textdump.h"
#include "services/screen.h"
#include "services/text.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

class TextTest : public ::testing::Test {
  protected:
    void SetUp() override { test::StartHeadless(); }
};

TEST_F(TextTest, NumberTextHasASignPositionAndNoLeadingZeros) {
    // A blank takes the place of the minus sign. INT32_MIN is in the list because its magnitude
    // does not fit a signed 32-bit integer, so simply negating it would not do.
    const struct {
        std::int32_t n;
        const char* text;
    } cases[] = {{0, " 0"},
                 {-12, "-12"},
                 {255, " 255"},
                 {-5, "-5"},
                 {10000, " 10000"},
                 {INT32_MAX, " 2147483647"},
                 {INT32_MIN, "-2147483648"}};
    for (const auto& c : cases)
        EXPECT_EQ(NumberText(c.n), c.text);
}

TEST_F(TextTest, PrintNumberAddsOneBlank) {
    const struct {
        std::int32_t n;
        const char* cells;
    } cases[] = {{0, " 0 "}, {-5, "-5 "}, {100, " 100 "}};
    for (const auto& c : cases) {
        SetTextCursor(3, 4);
        PrintNumber(c.n, LineBreak::kNo);
        // For 100 the cells are the sign position, three digits and the added blank, 5 in all,
        // which takes the cursor from column 4 to 9.
        const int width = static_cast<int>(std::string(c.cells).size());
        EXPECT_EQ(test::ScreenText(3, 4, width), c.cells);
        EXPECT_EQ(TextCursorColumn(), 4 + width);
    }
}

TEST_F(TextTest, CellsAreOpaqueGlyphsInTheTextColour) {
    // The ground is filled with 9 first, so that a cell painted with background 0 differs from one
    // that was left alone.
    FillBox(0, 0, 319, 199, 9);
    SetTextColour(34);
    // Rows and columns count from 1 and cells are 8 by 8 pixels: row 2, column 3 starts at pixel
    // (16, 8), and the A after the blank at (24, 8).
    SetTextCursor(2, 3);
    PrintText(" A", LineBreak::kNo);
    const FrameBuffer& screen = CurrentScreen();
    const GlyphTable& glyphs = Glyphs();
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(screen.At(16 + x, 8 + y), 0) << "a printed blank erases its cell";
            // The table holds 8 bytes for a character, top row first, with the highest bit
            // leftmost: x = 0 tests 0x80 and x = 7 tests 0x01.
            const bool set = glyphs['A' * 8 + y] & (0x80 >> x);
            EXPECT_EQ(screen.At(24 + x, 8 + y), set ? 34 : 0);
        }
    }
    EXPECT_EQ(screen.At(32, 8), 9) << "the next cell is untouched";
}

TEST_F(TextTest, CursorFollowsTheLineBreakRule) {
    SetTextCursor(5, 10);
    PrintText("abc", LineBreak::kNo);
    EXPECT_EQ(TextCursorRow(), 5);
    EXPECT_EQ(TextCursorColumn(), 13);
    PrintText("de", LineBreak::kYes);
    EXPECT_EQ(TextCursorRow(), 6);
    EXPECT_EQ(TextCursorColumn(), 1);
    EXPECT_EQ(test::ScreenText(5, 10, 5), "abcde");
}

TEST_F(TextTest, TextTooLongForTheRestOfTheRowStartsOnTheNextRow) {
    // Columns 35 to 40 leave 6 cells for 10 characters, so the text moves to row 4 whole and the 6
    // cells stay blank.
    SetTextCursor(3, 35);
    PrintText("0123456789", LineBreak::kNo);
    EXPECT_EQ(test::ScreenText(3, 35, 6), "      ");
    EXPECT_EQ(test::ScreenText(4, 1, 10), "0123456789");
    // From column 1 a long text fills the row and goes on in column 1 of the next.
    SetTextCursor(10, 1);
    // Of the 42 characters 40 fill row 10 and two land on row 11, which leaves the cursor in
    // column 3.
    PrintText(std::string(40, 'x') + "yz", LineBreak::kNo);
    EXPECT_EQ(test::ScreenText(10, 39, 2), "xx");
    EXPECT_EQ(test::ScreenText(11, 1, 2), "yz");
    EXPECT_EQ(TextCursorColumn(), 3);
}

TEST_F(TextTest, FillingARowExactlyThenBreakingMovesDownOneRow) {
    // Ten characters end exactly in column 40. The full row and the line break together must count
    // as one step down, or an empty row would follow.
    SetTextCursor(7, 31);
    PrintText("0123456789", LineBreak::kYes);
    EXPECT_EQ(TextCursorRow(), 8);
    EXPECT_EQ(TextCursorColumn(), 1);
}

TEST_F(TextTest, CursorPositionsAreClamped) {
    SetTextCursor(0, 0);
    EXPECT_EQ(TextCursorRow(), 1);
    EXPECT_EQ(TextCursorColumn(), 1);
    SetTextCursor(99, 99);
    EXPECT_EQ(TextCursorRow(), 25);
    EXPECT_EQ(TextCursorColumn(), 40);
}

TEST_F(TextTest, ALineBreakOnTheLastRowScrollsTheScreenUp) {
    SetTextCursor(24, 1);
    PrintText("upper", LineBreak::kNo);
    SetTextCursor(25, 1);
    // There is no row 26 to go to: row 24 moves to 23, row 25 to 24, and the cursor stays on the
    // emptied row 25.
    PrintText("lower", LineBreak::kYes);
    EXPECT_EQ(test::ScreenText(23, 1, 5), "upper");
    EXPECT_EQ(test::ScreenText(24, 1, 5), "lower");
    EXPECT_EQ(test::ScreenText(25, 1, 5), "     ");
    EXPECT_EQ(TextCursorRow(), 25);
}

}  // namespace
}  // namespace kivo
