// @file The editor's start: the title, the menu and its marker, Quit, Esc, and New Course and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/pngfile.h"
#include "tests/maker/editor_test_support.h"

namespace kivo {
namespace {

// The title is left by the first key after it has slid in; the menu is up 12000 counts later.
constexpr std::string_view kToTheMenu = "sync\npress Enter\nwait 12000\n";

// Runs the whole program by script and reads the screen it leaves behind. Text rows and columns
// count from 1 and a text cell is 8 by 8 pixels, so row 9, column 7 covers y 64 to 71 and x 48 to
// 55.
class EditorMenuTest : public test::EditorTest {
  protected:
    // The one colour of the glyph pixels in a text cell, or -1 if there are none or several.
    int TextColour(int row, int column) const {
        // 0 is both the background and "no glyph pixel seen yet", so a glyph drawn in colour 0
        // would count as none.
        int colour = 0;
        for (int y = (row - 1) * 8; y < row * 8; ++y) {
            for (int x = (column - 1) * 8; x < column * 8; ++x) {
                const int pixel = Pixel(x, y);
                if (pixel != 0 && colour != 0 && pixel != colour)
                    return -1;
                colour = pixel != 0 ? pixel : colour;
            }
        }
        return colour == 0 ? -1 : colour;
    }
    // Gives the row of the only "->", 0 if there is none and -1 if there is more than one. A menu
    // row without the marker must be blank in those two columns, so a marker left half erased
    // fails here too.
    int MarkerRow() const {
        int row = 0;
        for (const int r : {11, 13, 15}) {
            const std::string cells = test::ScreenText(r, 10, 2);
            if (cells == "->")
                row = row == 0 ? r : -1;
            else
                EXPECT_EQ(cells, "  ") << "row " << r;
        }
        return row;
    }
};

TEST_F(EditorMenuTest, TheTitleWaitsForAKey) {
    // With no keys to play, the title never gets the key it waits for, and the headless run ends
    // with status 124.
    EXPECT_EQ(RunWholeEditor(""), 124) << "the script ran out while the title waited";
    EXPECT_EQ(test::ScreenText(9, 1, 25), std::string(6, ' ') + "Kivo Obstacle Maker");
    EXPECT_EQ(test::ScreenText(11, 1, 35), std::string(19, ' ') + "By the Kivo team");
    EXPECT_EQ(TextColour(9, 7), 34);
    EXPECT_EQ(TextColour(11, 20), 64);
    // The two bands mirror each other: each is darkest, 16, on its outer edge and lightest, 31, on
    // the edge towards the text.
    EXPECT_EQ(Pixel(0, 16), 16);
    EXPECT_EQ(Pixel(0, 31), 31);
    EXPECT_EQ(Pixel(0, 168), 31);
    EXPECT_EQ(Pixel(0, 183), 16);
}

TEST_F(EditorMenuTest, TheMenuReplacesTheTitleBetweenTheBands) {
    EXPECT_EQ(RunWholeEditor(std::string(kToTheMenu) + "press Esc"), 0);
    EXPECT_EQ(test::ScreenText(8, 1, 26), std::string(12, ' ') + "Kivo Make Menu");
    EXPECT_EQ(test::ScreenText(9, 1, 40), std::string(40, ' ')) << "the title is gone";
    EXPECT_EQ(test::ScreenText(11, 15, 10), "New Course");
    EXPECT_EQ(test::ScreenText(13, 15, 11), "Load Course");
    EXPECT_EQ(test::ScreenText(15, 15, 4), "Quit");
    EXPECT_EQ(MarkerRow(), 11);
    for (const int column : {13, 15})
        EXPECT_EQ(TextColour(8, column), 34);
    EXPECT_EQ(TextColour(11, 10), 34) << "the marker";
    EXPECT_EQ(Pixel(0, 16), 16) << "the bands stay";
    EXPECT_EQ(Pixel(0, 183), 16);
}

TEST_F(EditorMenuTest, TheMarkerMovesWithoutWrapping) {
    struct Case {
        const char* what;
        std::string script;
        int row;
    };
    // The menu rows are 11, 13 and 15. In the first case Down only dismisses the title and the
    // marker stays on 11; in the second it arrives after the title is gone and moves the marker to
    // 13. "Down and back" goes 11, 13, 15, 13.
    const std::vector<Case> cases = {
        {"the key that ends the title is drained", "sync\npress Down\nwait 12000\npress Esc", 11},
        {"a key typed while the menu slides in is kept",
         "sync\npress Enter\nwait 100\npress Down\nwait 12000\npress Esc", 13},
        {"Up on New Course", std::string(kToTheMenu) + "press Up Esc", 11},
        {"Down on Quit", std::string(kToTheMenu) + "press Down Down Down Esc", 15},
        {"down and back", std::string(kToTheMenu) + "press Down Down Up Esc", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunWholeEditor(c.script), 0);
        EXPECT_EQ(MarkerRow(), c.row);
    }
}

TEST_F(EditorMenuTest, QuitEndsTheProgramWithEitherSelectionKey) {
    for (const char* key : {"Enter", "Space"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(RunWholeEditor(std::string(kToTheMenu) + "press Down Down " + key), 0);
        EXPECT_EQ(MarkerRow(), 15);
    }
    EXPECT_TRUE(DirectoryIsEmpty());
}

TEST_F(EditorMenuTest, NewCourseSlidesInLoadingThenOpensTheField) {
    EXPECT_EQ(RunWholeEditor(std::string(kToTheMenu) +
                             "press Space\nwait 600\nshot loading.png\nwait 5000\nshot field.png\n"
                             "press Esc"),
              0);
    // The text is caught in mid-slide, so its column is searched for instead of fixed. The index
    // counts from 0 and gives the pixel column directly when multiplied by 8.
    const std::size_t column = test::DumpRow(dir_.File("loading.txt"), 17).find("Loading...");
    ASSERT_NE(column, std::string::npos) << "sliding in on row 17";
    FrameBuffer loading;
    ASSERT_TRUE(ReadScreenPng(dir_.File("loading.png"), loading));
    int colour = 0;
    // Takes the highest colour in the cell of the "L", since its background pixels are 0. Row 17
    // covers y 128 to 135.
    for (int x = static_cast<int>(column) * 8; x < static_cast<int>(column) * 8 + 8; ++x)
        for (int y = 128; y < 136; ++y)
            colour = std::max<int>(colour, loading.At(x, y));
    EXPECT_EQ(colour, 64);
    FrameBuffer field;
    ASSERT_TRUE(ReadScreenPng(dir_.File("field.png"), field));
    EXPECT_EQ(field.At(0, 0), 1);
    EXPECT_EQ(field.At(10, 10), 64) << "the cursor";
    // This pixel lies in text row 17, where "Loading..." slid in.
    EXPECT_EQ(field.At(40, 130), 0) << "no text left on the field";
}

TEST_F(EditorMenuTest, QuitFromTheFieldKeepsCursorAndStartButEmptiesTheGrid) {
    // The first course puts a start on (12, 10), then leaves it with the pen down, which blocks
    // that cell and moves the cursor to (13, 10). The second course is saved without an edit, so
    // its file shows just what was carried over.
    const std::string script = std::string(kToTheMenu) +
                               "press Enter\nwait 5000\n"
                               "press Right Right e 2 Enter Space Right q\nwait 12000\n"
                               "shot menu.png\npress Enter\nwait 5000\nshot field.png\n"
                               "press s\nwait 20\ntype second\npress Enter";
    EXPECT_EQ(RunWholeEditor(script), 0);
    EXPECT_EQ(test::DumpRow(dir_.File("menu.txt"), 11).substr(9, 2), "->");
    EXPECT_EQ(test::DumpRow(dir_.File("menu.txt"), 17), std::string(40, ' '))
        << "the menu comes back on a cleared screen";
    FrameBuffer field;
    ASSERT_TRUE(ReadScreenPng(dir_.File("field.png"), field));
    EXPECT_EQ(field.At(13, 10), 64) << "the cursor where the first course left it";
    EXPECT_EQ(field.At(12, 10), 0);
    // The temporary grid lives until the end of the whole expression, so the reference passed to
    // CourseBytes stays valid while the bytes are built.
    EXPECT_EQ(Read("second.crs"), test::CourseBytes({12, 10, 2}, *std::make_unique<CellGrid>()));
}

}  // namespace
}  // namespace kivo
