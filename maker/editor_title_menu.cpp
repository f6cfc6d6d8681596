// @file The editor's program start, its title screen and its menu: New Course, Load Course, Quit.
#include "maker/editor.h"
#include "services/decoration.h"
#include "services/keyboard.h"
#include "services/program.h"
#include "services/screen.h"
#include "services/text.h"
#include "services/textfile.h"

namespace kivo {

namespace {

constexpr int kHeadingColour = 34;
constexpr int kMessageColour = 64;

constexpr int kMarkerColumn = 10;
constexpr int kNewCourseRow = 11;
constexpr int kLoadCourseRow = 13;
constexpr int kQuitRow = 15;
constexpr int kMessageRow = 24;

bool IsSelectionKey(const KeyText& key) {
    return key == keys::kEnter || key == keys::kSpace;
}

// The key that dismisses the message is taken, so it does not act on the menu as well.
void ShowUntilNextKey(std::string_view message) {
    SetTextCursor(kMessageRow, 1);
    PrintText(message, LineBreak::kNo);
    while (PollKey().Empty()) {
    }
    SetTextCursor(kMessageRow, 1);
    PrintText(Blanks(message.size()), LineBreak::kNo);
}

bool ReadIntoEditor(const std::string& fileName) {
    // A course being loaded waits here until its whole file has been read, so that a file that
    // fails half-way leaves the course in the editor as it was.
    CourseStartRecord loadedStart;
    CellGrid loadedGrid{};
    try {
        ReadCourseFile(fileName, loadedStart, loadedGrid);
    } catch (const FileFailure& failure) {
        ShowUntilNextKey(failure.what());
        return false;
    }
    editor.CourseStart = loadedStart;
    editor.EditorGrid = loadedGrid;
    return true;
}

// Returns when the menu has to be drawn afresh, after an edit loop left with Q.
void RunMenuLoop(MenuCursor& cursor) {
    while (true) {
        const KeyText key = PollKey();
        if (cursor.HandleKey(key))
            continue;
        if (key == keys::kEsc)
            EndProgram();
        if (!IsSelectionKey(key))
            continue;
        if (cursor.currentRow == kNewCourseRow) {
            NewCourse();
            return;
        }
        if (cursor.currentRow == kLoadCourseRow && LoadCourse())
            return;
        if (cursor.currentRow == kQuitRow)
            EndProgram();
    }
}

}  // namespace

void RunEditor() {
    SetGraphicsMode();
    editor.EditCursor = {10, 10};
    EditorTitle();
    MiddleClear();
    EditorMenu();
}

void EditorTitle() {
    GreyBands(BandLayout::kScreen);
    SetTextColour(kHeadingColour);
    SlideInText(9, 6, "Kivo Obstacle Maker");
    SetTextColour(kMessageColour);
    SlideInText(11, 19, kCreditLine);
    WaitKey();
}

void EditorMenu() {
    while (true) {
        DrainKeys();
        SetTextColour(kHeadingColour);
        SlideInText(8, 12, "Kivo Make Menu");
        SlideInText(kNewCourseRow, 14, "New Course");
        SlideInText(kLoadCourseRow, 14, "Load Course");
        SlideInText(kQuitRow, 14, "Quit");
        MenuCursor cursor{kMarkerColumn, kNewCourseRow, kQuitRow, 2, kNewCourseRow};
        cursor.Draw();
        RunMenuLoop(cursor);
        ClearScreen();
        GreyBands(BandLayout::kScreen);
    }
}

void NewCourse() {
    SetTextColour(kMessageColour);
    SlideInText(17, 5, "Loading...");
    for (auto& row : editor.EditorGrid)
        row.fill(kEmptyCell);
    CourseEditor();
}

bool LoadCourse() {
    SetTextColour(kMessageColour);
    const std::string name = AskFileName();
    const bool loaded = !name.empty() && ReadIntoEditor(CourseFileName(name));
    if (loaded) {
        CourseEditor();
    } else {
        SetTextColour(kHeadingColour);  // the marker keeps its colour on the menu
    }
    return loaded;
}

}  // namespace kivo
