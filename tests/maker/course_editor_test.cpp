// @file The edit loop: moving the cursor and pen, A, Z and E with their drawing, and saving.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/pngfile.h"
#include "host/textdump.h"
#include "tests/maker/editor_test_support.h"

namespace kivo {
namespace {

// Plays keys, waits and shots into the edit loop on a headless host, then checks what is left in
// the grid, the cursor, the start record, the screen and the temporary directory. Edit() puts the
// cursor at (10, 10) unless a test passes another cell, and returns kNoExit when the loop goes
// back to its caller instead of ending the program. The editor's state is global: the fixture
// resets it before each test, and loops over cases reset it again themselves. A moment that later
// drawing would hide is kept in a shot and its text dump. The last two tests call plain functions
// and need no host.
constexpr int kCursorColour = 64;
constexpr int kBlockedColour = 8;
constexpr int kStartColour = 14;
constexpr int kFinishColour = 95;

class CourseEditorTest : public test::EditorTest {};

TEST_F(CourseEditorTest, OpensOnTheOutlinedFieldWithTheCursorAtItsCell) {
    EXPECT_EQ(Edit("press q"), test::kNoExit);
    // The field is 320 by 146 cells, one pixel to a cell, so x ends at 319 and y at 145. The
    // points are the four corners and one more on the top and left edges.
    const std::vector<std::pair<int, int>> outline = {{0, 0},     {319, 0}, {0, 145},
                                                      {319, 145}, {160, 0}, {0, 70}};
    for (const auto& [x, y] : outline)
        EXPECT_EQ(Pixel(x, y), 1) << x << "," << y;
    EXPECT_EQ(Pixel(1, 1), 0);
    EXPECT_EQ(Pixel(10, 10), kCursorColour);
    EXPECT_EQ(Pixel(5, 153), 16) << "the field band's dark top";
    EXPECT_EQ(Pixel(5, 168), 31) << "the field band's white ridge";
}

TEST_F(CourseEditorTest, PenDownBlocksEveryCellTheCursorLeaves) {
    // Space lowers the pen at (10, 10). A cell is blocked when the cursor leaves it, so three
    // moves block 10, 11 and 12, while 13 stays empty under the cursor.
    EXPECT_EQ(Edit("press Space Right Right Right q"), test::kNoExit);
    for (int x = 10; x <= 12; ++x) {
        EXPECT_EQ(Cell(x, 10), kBlockedCell) << x;
        EXPECT_EQ(Pixel(x, 10), kBlockedColour) << x;
    }
    EXPECT_EQ(Cell(13, 10), kEmptyCell);
    EXPECT_EQ(Pixel(13, 10), kCursorColour);
    EXPECT_EQ(editor.EditCursor.X, 13);
    EXPECT_EQ(editor.EditCursor.Y, 10);
}

TEST_F(CourseEditorTest, PenUpMovesLeaveTheGridAlone) {
    // The path goes down to (10, 12), left to (9, 12), up to (9, 11) and right to (11, 11).
    EXPECT_EQ(Edit("press Down Down Left Up Right Right q"), test::kNoExit);
    for (const auto& row : editor.EditorGrid)
        for (const CellKind cell : row)
            ASSERT_EQ(cell, kEmptyCell);
    EXPECT_EQ(editor.EditCursor.X, 11);
    EXPECT_EQ(editor.EditCursor.Y, 11);
    EXPECT_EQ(Pixel(10, 10), 0) << "the cell left behind is drawn again";
    EXPECT_EQ(Pixel(11, 11), kCursorColour);
}

TEST_F(CourseEditorTest, SpaceTwiceBeepsTwiceAndChangesNoCell) {
    EXPECT_EQ(Edit("press Space Space Right q"), test::kNoExit);
    // Lowering and lifting the pen beep alike, one beep for each Space.
    EXPECT_EQ(Telemetry(*host_).beeps, 2);
    EXPECT_EQ(Cell(10, 10), kEmptyCell) << "the pen was up again when the cursor moved";
}

TEST_F(CourseEditorTest, EmptyAndFinishShowOnlyOnceTheCursorMovesOn) {
    struct Case {
        const char* key;
        CellKind kind;
        int colour;
    };
    for (const Case& c : {Case{"a", kEmptyCell, 0}, Case{"z", kFinishCell, kFinishColour}}) {
        SCOPED_TRACE(c.key);
        // Edit() itself sets only the cursor, so the previous case's grid is cleared here.
        ResetEditorState();
        // The cell at column 10 is blocked first; the cursor then comes back onto it.
        const std::string keys = std::string("press Space Right Space Left ") + c.key;
        // The shot is taken while the cursor still covers the changed cell. The Right after it
        // makes the loop draw the cell in its own colour.
        EXPECT_EQ(Edit(keys + "\nwait 10\nshot before.png\nwait 5\npress Right q"), test::kNoExit);
        EXPECT_EQ(Cell(10, 10), c.kind);
        EXPECT_EQ(Pixel(10, 10), c.colour);
        FrameBuffer before;
        ASSERT_TRUE(ReadScreenPng(dir_.File("before.png"), before));
        EXPECT_EQ(before.At(10, 10), kCursorColour);
    }
}

TEST_F(CourseEditorTest, StartAsksForTheDirectionAndMarksTheCell) {
    EXPECT_EQ(Edit("press e\ntype 2\nwait 10\nshot asked.png\npress Enter\nwait 10\n"
                   "shot after.png\nwait 5\npress q"),
              test::kNoExit);
    EXPECT_EQ(editor.CourseStart.X, 10);
    EXPECT_EQ(editor.CourseStart.Y, 10);
    EXPECT_EQ(editor.CourseStart.Dir, 2);
    EXPECT_EQ(Cell(10, 10), kStartMarkerCell);
    // The prompt fills 22 columns with its last space, so the typed 2 stands in column 23.
    EXPECT_EQ(test::DumpRow(dir_.File("asked.txt"), 24).substr(0, 23), "Direction [1,2,3,4] - 2");
    EXPECT_EQ(test::ScreenText(24, 1, 40), std::string(40, ' '));
    FrameBuffer after;
    ASSERT_TRUE(ReadScreenPng(dir_.File("after.png"), after));
    EXPECT_EQ(after.At(10, 10), kStartColour) << "drawn over the cursor at once";
}

TEST_F(CourseEditorTest, ALongDirectionAnswerLeavesItsEndStanding) {
    EXPECT_EQ(Edit("press e\ntype 123456789AB\npress Enter\nwait 5\npress q"), test::kNoExit);
    // The answer starts in column 23, which puts its ninth character in column 31. Clearing
    // reaches only column 30, so 9AB stays in columns 31 to 33.
    EXPECT_EQ(test::ScreenText(24, 1, 34), std::string(30, ' ') + "9AB ");
    // The letters end the number, and 123456789 is held at the 16-bit maximum.
    EXPECT_EQ(editor.CourseStart.Dir, 32767);
}

TEST_F(CourseEditorTest, EachStartStaysMarkedAndTheLastIsRecorded) {
    // The first start goes on (10, 10). Two moves right and one down lead to (12, 11) for the
    // second, which replaces the record but not the first cell's marker.
    EXPECT_EQ(Edit("press e 3 Enter Right Right Down e 4 Enter Right q"), test::kNoExit);
    EXPECT_EQ(Cell(10, 10), kStartMarkerCell);
    EXPECT_EQ(Cell(12, 11), kStartMarkerCell);
    EXPECT_EQ(Pixel(10, 10), kStartColour);
    EXPECT_EQ(Pixel(12, 11), kStartColour);
    EXPECT_EQ(editor.CourseStart.X, 12);
    EXPECT_EQ(editor.CourseStart.Y, 11);
    EXPECT_EQ(editor.CourseStart.Dir, 4);
}

TEST_F(CourseEditorTest, StartOverAFinishThenThePenBlocksIt) {
    // The start replaces the finish on the same cell, then leaving with the pen down replaces the
    // start. Only the cell changes: the record still points at (10, 10).
    EXPECT_EQ(Edit("press z e 1 Enter Space Right Space q"), test::kNoExit);
    EXPECT_EQ(Cell(10, 10), kBlockedCell);
    EXPECT_EQ(Pixel(10, 10), kBlockedColour);
    EXPECT_EQ(editor.CourseStart.X, 10);
    EXPECT_EQ(editor.CourseStart.Y, 10);
    EXPECT_EQ(editor.CourseStart.Dir, 1);
}

TEST_F(CourseEditorTest, TheCursorStaysOnTheGrid) {
    struct Case {
        std::int16_t x, y;
        const char* outward;  // arrows that would leave the grid from this corner
        const char* inward;
    };
    const std::vector<Case> cases = {{0, 0, "Up Left", "Right"},
                                     {319, 0, "Up Right", "Left"},
                                     {0, 145, "Down Left", "Up"},
                                     {319, 145, "Down Right", "Up"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        ResetEditorState();
        // The outward arrows are played twice with the pen down, so a refused move that counted as
        // leaving the cell would block the corner.
        const std::string script = std::string("press Space ") + c.outward + " " + c.outward;
        EXPECT_EQ(Edit(script + "\nwait 5\npress q", c.x, c.y), test::kNoExit);
        EXPECT_EQ(editor.EditCursor.X, c.x);
        EXPECT_EQ(editor.EditCursor.Y, c.y);
        EXPECT_EQ(Cell(c.x, c.y), kEmptyCell) << "a refused move marks nothing";
        EXPECT_EQ(Pixel(c.x, c.y), kCursorColour);

        // The second run plays the whole script again from a fresh state and adds one move that
        // the grid allows.
        ResetEditorState();
        EXPECT_EQ(Edit(script + " " + c.inward + "\nwait 5\npress q", c.x, c.y), test::kNoExit);
        EXPECT_EQ(Cell(c.x, c.y), kBlockedCell) << "the first real move marks the corner";
    }
}

TEST_F(CourseEditorTest, LowerCaseLettersActLikeCapitals) {
    // Finish at (10, 10), start at (11, 10) heading left, a pen line over (11, 11) and (12, 11),
    // and A on (13, 9), which was empty anyway.
    auto expected = std::make_unique<CellGrid>();
    (*expected)[10][10] = kFinishCell;
    (*expected)[10][11] = kStartMarkerCell;
    (*expected)[11][11] = kBlockedCell;
    (*expected)[11][12] = kBlockedCell;
    // Comparing the whole grid, not just the four marked cells, also catches a letter that marks a
    // cell it should not. The path ends with Up Up from (13, 11) to (13, 9), then Left to (12, 9).
    for (const char* keys :
         {"press z Right e 3 Enter Down Space Right Right Space Up Up a Left q",
          "press Z Right E 3 Enter Down Space Right Right Space Up Up A Left Q"}) {
        SCOPED_TRACE(keys);
        ResetEditorState();
        EXPECT_EQ(Edit(keys), test::kNoExit);
        EXPECT_EQ(editor.EditorGrid, *expected);
        EXPECT_EQ(editor.CourseStart.X, 11);
        EXPECT_EQ(editor.CourseStart.Y, 10);
        EXPECT_EQ(editor.CourseStart.Dir, 3);
        EXPECT_EQ(editor.EditCursor.X, 12);
        EXPECT_EQ(editor.EditCursor.Y, 9);
    }
}

TEST_F(CourseEditorTest, OtherKeysDoNothing) {
    EXPECT_EQ(Edit("press x 1 Enter Tab PgUp PgDn Backspace W\nwait 5\npress q"), test::kNoExit);
    EXPECT_EQ(Cell(10, 10), kEmptyCell);
    EXPECT_EQ(editor.EditCursor.X, 10);
    EXPECT_EQ(editor.EditCursor.Y, 10);
    // Without a question open, the 1 and the Enter are not taken as a direction.
    EXPECT_EQ(editor.CourseStart.Dir, 0);
    EXPECT_EQ(Telemetry(*host_).blocks, 0) << "no question was asked";
}

TEST_F(CourseEditorTest, EscAndQuitLeaveWithoutWriting) {
    // Esc ends the program with status 0, while q only returns from the loop.
    EXPECT_EQ(Edit("press Space Right Esc"), 0);
    EXPECT_EQ(Edit("press Space Right q"), test::kNoExit);
    EXPECT_TRUE(DirectoryIsEmpty());
}

TEST_F(CourseEditorTest, AnEmptyFileNameGoesOnEditingWithThePenUp) {
    EXPECT_EQ(Edit("press Space Right s\nwait 10\nshot asked.png\npress Enter\nwait 10\n"
                   "shot after.png\npress Right Right q"),
              test::kNoExit);
    EXPECT_EQ(test::DumpRow(dir_.File("asked.txt"), 24).substr(0, 10), "File name?");
    EXPECT_EQ(test::DumpRow(dir_.File("after.txt"), 24), std::string(40, ' '));
    EXPECT_EQ(Cell(10, 10), kBlockedCell);
    EXPECT_EQ(Cell(11, 10), kEmptyCell) << "the pen was lifted by the question";
    EXPECT_EQ(editor.EditCursor.X, 13);
    // The one beep is from Space; the question lifts the pen silently.
    EXPECT_EQ(Telemetry(*host_).beeps, 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 4)
        << "only the two shots and their text dumps";
}

TEST_F(CourseEditorTest, SavingWritesTheCourseAndEnds) {
    // The pen blocks 10 to 12 and is lifted at (13, 10), which becomes the finish. The start goes
    // one row below, and a completed save ends the program with status 0.
    EXPECT_EQ(Edit("press Space Right Right Right Space z Down e 4 Enter s\nwait 20\n"
                   "type track\npress Enter"),
              0);
    auto expected = std::make_unique<CellGrid>();
    for (int x = 10; x <= 12; ++x)
        (*expected)[10][x] = kBlockedCell;
    (*expected)[10][13] = kFinishCell;
    (*expected)[11][13] = kStartMarkerCell;
    EXPECT_EQ(Read("track.crs"), test::CourseBytes({13, 11, 4}, *expected));
    // "Done" covers only the four columns of "File", so the blanks after it show that the rest of
    // the question was cleared.
    EXPECT_EQ(test::ScreenText(24, 1, 13), "Done" + std::string(9, ' '));
}

TEST_F(CourseEditorTest, ACourseWithoutAStartRecordsZeros) {
    EXPECT_EQ(Edit("press s\ntype plain\npress Enter"), 0);
    const std::string bytes = Read("plain.crs");
    EXPECT_EQ(bytes.substr(0, 7), "0,0,0\r\n");
    // The start record is 7 bytes with its line end. Each of the 320 * 146 = 46720 empty cells is
    // written as " 0 ,", 4 bytes, which gives 186887 in all.
    EXPECT_EQ(bytes.size(), 7u + 46720u * 4u);
}

TEST_F(CourseEditorTest, TheExtensionIsAddedOnlyWhenMissing) {
    // The extension is matched whatever its case, and the name keeps the case it was typed in.
    EXPECT_EQ(Edit("press s\ntype Loop.CRS\npress Enter"), 0);
    EXPECT_TRUE(Exists("Loop.CRS"));
    EXPECT_FALSE(Exists("Loop.CRS.crs"));
}

TEST_F(CourseEditorTest, ASaveThatCannotBeWrittenEndsWithTheReport) {
    // The directory "missing" does not exist and is not created; the program ends with status 1
    // and the report on the screen.
    EXPECT_EQ(Edit("press s\ntype missing/track\npress Enter"), 1);
    EXPECT_NE(TextDump(CurrentScreen()).find("Path not found"), std::string::npos);
    EXPECT_TRUE(DirectoryIsEmpty());
}

TEST(CourseFileNameTest, AddsTheExtensionUnlessItIsThere) {
    // Only a ".crs" at the very end counts, dot included: "a.crsx" and "crs" both get one added,
    // while ".crs" alone is already complete.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"track", "track.crs"},       {"Track.CRS", "Track.CRS"},
        {"a.Crs", "a.Crs"},           {"a.crsx", "a.crsx.crs"},
        {"crs", "crs.crs"},           {".crs", ".crs"},
        {"sub/loop", "sub/loop.crs"}, {"two words", "two words.crs"},
    };
    for (const auto& [typed, file] : cases)
        EXPECT_EQ(CourseFileName(typed), file) << typed;
}

TEST(DirectionFromAnswerTest, RoundsTheLeadingNumberHalfToEven) {
    // Ties go to the even neighbour: 2.5 and -2.5 give 2 and -2, 3.5 gives 4. Text after the
    // leading number is ignored, so "1.2.3" is read as 1.2, and text without a number gives 0.
    // Results are held within 16 bits, so 32767.5 stays 32767 instead of rounding up to 32768.
    const std::vector<std::pair<std::string, int>> cases = {
        {"4", 4},
        {"2.5", 2},
        {"3.5", 4},
        {"north", 0},
        {"7", 7},
        {"", 0},
        {"   1", 1},
        {"2.4", 2},
        {"2.6", 3},
        {"2.50001", 3},
        {"-1.5", -2},
        {"-2.5", -2},
        {"-0.4", 0},
        {"+3", 3},
        {"3 4", 3},
        {"4abc", 4},
        {"1.2.3", 1},
        {"-", 0},
        {"0.5", 0},
        {"1.5", 2},
        {"32767", 32767},
        {"32767.5", 32767},
        {"99999999", 32767},
        {"-32768", -32768},
        {"-40000.7", -32768},
    };
    for (const auto& [answer, dir] : cases)
        EXPECT_EQ(DirectionFromAnswer(answer), dir) << '"' << answer << '"';
}

}  // namespace
}  // namespace kivo
