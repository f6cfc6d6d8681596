// @file Load Course: a course file read back into the editor, edited and saved again, and the
// files that cannot be read, which leave the course in the editor as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/pngfile.h"
#include "tests/maker/editor_test_support.h"

namespace kivo {
namespace {

// Down to Load Course once the menu is up, and Enter: the file name question follows.
constexpr std::string_view kToTheQuestion = "sync\npress Enter\nwait 12000\npress Down Enter\n";

// Goes through the title and menu in each test, since loading starts from the menu and not from
// the edit loop.
class LoadCourseTest : public test::EditorTest {};

TEST_F(LoadCourseTest, ALoadedCourseIsDrawnEditedAndSavedAgain) {
    auto grid = std::make_unique<CellGrid>();
    (*grid)[10][11] = kBlockedCell;
    (*grid)[100][200] = kBlockedCell;
    (*grid)[30][20] = kStartMarkerCell;
    (*grid)[140][300] = kFinishCell;
    (*grid)[50][50] = 7;  // not a kind the editor writes: kept, but not drawn
    // X is 20 and Y is 30, the cell marked as start above; the grid takes the row first.
    const CourseStartRecord start{20, 30, 4};
    const std::string original = test::CourseBytes(start, *grid);
    test::WriteFile(dir_.File("orig.crs"), original);

    // The cursor starts at (10, 10), so one Right reaches the blocked cell (11, 10) and the a
    // empties it. The second Right uncovers it, so that the last check can see its colour.
    EXPECT_EQ(RunWholeEditor(std::string(kToTheQuestion) +
                             "wait 20\ntype orig\npress Enter\nwait 20\nshot loaded.png\n"
                             "press Right a Right s\nwait 20\ntype copy\npress Enter"),
              0);
    FrameBuffer loaded;
    ASSERT_TRUE(ReadScreenPng(dir_.File("loaded.png"), loaded));
    EXPECT_EQ(loaded.At(11, 10), 8);
    EXPECT_EQ(loaded.At(200, 100), 8);
    EXPECT_EQ(loaded.At(20, 30), 14);
    EXPECT_EQ(loaded.At(300, 140), 95);
    EXPECT_EQ(loaded.At(50, 50), 0);
    EXPECT_EQ(loaded.At(10, 10), 64) << "the cursor where it was";
    EXPECT_EQ(loaded.At(0, 0), 1) << "the outline";

    (*grid)[10][11] = kEmptyCell;
    // The copy must differ from the original in that one cell only. The comparison also covers the
    // 7 at (50, 50), which has to survive both reading and writing.
    EXPECT_EQ(Read("copy.crs"), test::CourseBytes(start, *grid));
    EXPECT_EQ(Read("orig.crs"), original);
    EXPECT_EQ(Pixel(11, 10), 0) << "the emptied cell, drawn once the cursor moved on";
}

TEST_F(LoadCourseTest, AFileThatCannotBeReadLeavesTheCourseAsItWas) {
    auto blocked = std::make_unique<CellGrid>();
    (*blocked)[0][0] = kBlockedCell;
    // Cell (0, 0) is blocked as a telltale: it comes first in the file, so a reader that filled
    // the editor's grid directly would have set it before the short file ran out.
    const std::string wholeFile = test::CourseBytes({1, 2, 4}, *blocked);
    struct Case {
        const char* what;
        std::string bytes;  // empty: no file at all
        std::string message;
    };
    // Each empty cell takes 4 bytes, so cutting 4 removes exactly the last one. The start record
    // "1,2,4" with its line end is 7 bytes, which is where the cells of the third case begin;
    // 40000 is over the 16-bit limit of 32767.
    const std::vector<Case> cases = {
        {"missing", "", "File not found"},
        {"one cell short", wholeFile.substr(0, wholeFile.size() - 4), "Input past end of file"},
        {"a start beyond 16 bits", "1,2,40000\r\n" + wholeFile.substr(7), "Overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing a file that is not there is no error, so the first case passes through here
        // too.
        std::filesystem::remove(dir_.File("bad.crs"));
        if (!c.bytes.empty())
            test::WriteFile(dir_.File("bad.crs"), c.bytes);
        ResetEditorState();
        // A start and a finish cell that differ from those in the file show whether the failed
        // load touched either.
        editor.CourseStart = {5, 6, 3};
        editor.EditorGrid[7][8] = kFinishCell;
        // The x only dismisses the message. The next Enter opens the question again from the menu,
        // and the one after it answers with an empty name, which leads back to the menu for Esc.
        const std::string script = std::string(kToTheQuestion) +
                                   "wait 20\ntype bad.crs\npress Enter\nwait 20\nshot failed.png\n"
                                   "wait 20\npress x\nwait 20\nshot dismissed.png\n"
                                   "press Enter\nwait 20\nshot asked.png\npress Enter\nwait 20\n"
                                   "press Esc";
        EXPECT_EQ(RunWholeEditor(script), 0) << "the program goes on after the failure";
        // The padding to 40 columns checks that nothing of the question or the typed name is left
        // after the message.
        EXPECT_EQ(test::DumpRow(dir_.File("failed.txt"), 24),
                  c.message + std::string(40 - c.message.size(), ' '));
        EXPECT_EQ(test::DumpRow(dir_.File("dismissed.txt"), 24), std::string(40, ' '));
        EXPECT_EQ(test::DumpRow(dir_.File("asked.txt"), 24).substr(0, 10), "File name?")
            << "the marker stayed on Load Course";
        EXPECT_EQ(test::ScreenText(13, 10, 2), "->");
        EXPECT_EQ(editor.CourseStart.X, 5);
        EXPECT_EQ(editor.CourseStart.Y, 6);
        EXPECT_EQ(editor.CourseStart.Dir, 3);
        EXPECT_EQ(editor.EditorGrid[7][8], kFinishCell);
        EXPECT_EQ(editor.EditorGrid[0][0], kEmptyCell);
    }
}

TEST_F(LoadCourseTest, AnEmptyNameReturnsToTheMenu) {
    // The empty answer leaves the marker on Load Course, so a single Up reaches New Course.
    EXPECT_EQ(RunWholeEditor(std::string(kToTheQuestion) +
                             "wait 20\npress Enter\nwait 20\npress Up Enter\nwait 5000\n"
                             "shot field.png\npress Esc"),
              0);
    EXPECT_EQ(test::DumpRow(dir_.File("field.txt"), 24), std::string(40, ' '));
    FrameBuffer field;
    ASSERT_TRUE(ReadScreenPng(dir_.File("field.png"), field));
    EXPECT_EQ(field.At(10, 10), 64) << "Up from Load Course reached New Course";
}

}  // namespace
}  // namespace kivo
