// The shared screen pieces: band layouts, the cleared middle, sliding texts and menu markers.
#include <gtest/gtest.h>

#include "host/textdump.h"
#include "services/decoration.h"
#include "services/screen.h"
#include "services/text.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

using test::RowColour;

class DecorationTest : public ::testing::Test {
  protected:
    // Keeps the host's address, since tests read its virtual clock through Telemetry.
    void SetUp() override { host_ = &test::StartHeadless(); }
    HeadlessHost* host_ = nullptr;
};

TEST_F(DecorationTest, BandLayoutsDrawTheirRowsInTheirColours) {
    // The whole screen is first filled with 200, a colour no band uses, so rows the layout leaves
    // alone still show 200 and a band one row too tall is caught.
    const auto expectRows = [](BandLayout layout, auto colourOf) {
        FillBox(0, 0, 319, 199, 200);
        GreyBands(layout);
        for (int y = 0; y < kScreenHeight; ++y)
            EXPECT_EQ(RowColour(y), colourOf(y)) << "row " << y;
    };
    // Screen layout: row y in colour y on 16 … 31; 168 … 183 white to dark.
    expectRows(BandLayout::kScreen, [](int y) {
        if (y >= 16 && y <= 31)
            return y;
        if (y >= 168 && y <= 183)
            return 199 - y;
        return 200;
    });
    expectRows(BandLayout::kScore, [](int y) {
        // Two rows higher than on the screen layout: row 14 has colour 16, row 29 colour 31.
        if (y >= 14 && y <= 29)
            return y + 2;
        if (y >= 168 && y <= 183)
            return 199 - y;
        return 200;
    });
    // Field layout: one ridge, dark at 153, white at 168, dark again at 183.
    expectRows(BandLayout::kField, [](int y) {
        if (y >= 153 && y <= 168)
            return y - 137;
        // Starts at 30, one below the 31 of row 168, so the brightest row is not repeated; row 183
        // ends at 16.
        if (y >= 169 && y <= 183)
            return 199 - y;
        return 200;
    });
}

TEST_F(DecorationTest, MiddleClearLeavesTheBands) {
    FillBox(0, 0, 319, 199, 9);
    MiddleClear();
    EXPECT_EQ(RowColour(31), 9);
    EXPECT_EQ(RowColour(32), 0);
    EXPECT_EQ(RowColour(167), 0);
    EXPECT_EQ(RowColour(168), 9);
}

TEST_F(DecorationTest, SlideInTextEndsOneColumnRightOfItsColumn) {
    // The marks lie in the path of the text, which has to blank the columns it leaves behind.
    SetTextCursor(11, 1);
    PrintText("#############", LineBreak::kNo);
    SetTextColour(34);
    const std::int64_t before = Telemetry(*host_).now;
    SlideInText(11, 13, "Begin");
    EXPECT_EQ(test::ScreenText(11, 1, 18), std::string(13, ' ') + "Begin");
    EXPECT_EQ(Telemetry(*host_).now - before, 13 * 200) << "13 steps of 200 counts";
}

TEST_F(DecorationTest, SlideInTextLeavesTheTailOfALongerOldText) {
    SlideInText(6, 2, "Longer old text");
    SlideInText(6, 2, "New");
    // The new text covers columns 3 to 5, so "Lon" becomes "New" and the remaining "ger old text"
    // stays.
    EXPECT_EQ(test::ScreenText(6, 1, 17), "  Newger old text");
}

TEST_F(DecorationTest, SlideToColumnZeroDrawsNothing) {
    const std::uint64_t before = CurrentScreen().changeCount;
    SlideInText(3, 0, "text");
    EXPECT_EQ(CurrentScreen().changeCount, before);
}

TEST_F(DecorationTest, MenuCursorMovesWithoutWrapping) {
    MenuCursor cursor{10, 11, 17, 2, 11};
    cursor.Draw();
    EXPECT_EQ(test::ScreenText(11, 10, 2), "->");
    const std::uint64_t before = CurrentScreen().changeCount;
    // True means the key was one of the cursor's own, even when there is no row to move to.
    EXPECT_TRUE(cursor.HandleKey(KeyText(keys::kUp)));
    EXPECT_EQ(cursor.currentRow, 11);
    EXPECT_EQ(CurrentScreen().changeCount, before) << "Up on the first row prints nothing";
    // Rows 11 to 17 in steps of 2: three presses reach 17, the other two leave it there.
    for (int press = 0; press < 5; ++press)
        cursor.HandleKey(KeyText(keys::kDown));
    EXPECT_EQ(cursor.currentRow, 17);
    EXPECT_EQ(test::ScreenText(11, 10, 2), "  ");
    EXPECT_EQ(test::ScreenText(17, 10, 2), "->");
    EXPECT_FALSE(cursor.HandleKey(KeyText(keys::kEnter)));
}

TEST_F(DecorationTest, MenuCursorOnAnEmptyListStaysPut) {
    // The last row, 6, lies above the first, 7, which is how a list without entries looks; neither
    // key may move the cursor off row 7.
    MenuCursor cursor{2, 7, 6, 1, 7};
    cursor.HandleKey(KeyText(keys::kDown));
    cursor.HandleKey(KeyText(keys::kUp));
    EXPECT_EQ(cursor.currentRow, 7);
}

}  // namespace
}  // namespace kivo
