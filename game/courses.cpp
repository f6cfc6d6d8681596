// @file The two screens of an obstacle run: the course list and the result of a finished run.
#include <cstddef>
#include <string_view>

#include "game/game.h"
#include "game/row_text.h"
#include "services/decoration.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/text.h"

namespace kivo {

namespace {

constexpr int kHeadingColour = 45;
constexpr int kNameColour = 64;
constexpr int kMarkerColour = 124;
constexpr int kNameColumn = 5;
constexpr int kMarkerColumn = 2;
constexpr int kFirstCourseRow = 7;  // course k is listed on row k + 6

// A name too long for its row is cut at the row's end, never wrapped onto the next course.
void ShowCourseName(int k, const CourseIndexEntry& entry) {
    SetTextColour(kNameColour);
    SetTextCursor(k + kFirstCourseRow - 1, kNameColumn);
    RowText name;
    PrintText(name.Add(entry.Name).FromColumn(kNameColumn), LineBreak::kYes);
    SetTextColour(kMarkerColour);
}

// Runs the marker until Enter picks a course (true) or Esc leaves the list (false).
bool ChooseRow(MenuCursor& cursor) {
    cursor.Draw();
    while (true) {
        const KeyText key = PollKey();
        if (key == keys::kEsc)
            return false;
        if (cursor.HandleKey(key))
            continue;
        // An empty list has nothing to choose.
        if (key == keys::kEnter && game.CourseCount > 0)
            return true;
    }
}

}  // namespace

void CourseSelection() {
    ClearScreen();
    GreyBands(BandLayout::kScreen);
    SetTextColour(kHeadingColour);
    SlideInText(5, 9, "Chose your speed coarse!");
    game.CourseCount = static_cast<std::int16_t>(ReadCourseIndex(game.CourseIndex, ShowCourseName));

    // The marker takes the colour the list left: 124, or the heading's 45 when nothing is listed.
    MenuCursor cursor{.column = kMarkerColumn,
                      .firstRow = kFirstCourseRow,
                      .lastRow = game.CourseCount + kFirstCourseRow - 1,
                      .step = 1,
                      .currentRow = kFirstCourseRow};
    if (!ChooseRow(cursor)) {
        game.QuitCourseSelection = kFlagSet;
        return;
    }
    game.SelectedCourse = static_cast<std::int16_t>(cursor.currentRow - (kFirstCourseRow - 1));
    game.SelectedCourseFile =
        game.CourseIndex[static_cast<std::size_t>(game.SelectedCourse)].FileName;
    SlideInText(15, 20, "Loading...");
    game.RoundResult = kRoundRunning;
}

// Both lines keep the text colour the race left.
void CourseResult() {
    ClearScreen();
    GreyBands(BandLayout::kScreen);
    const CourseIndexEntry& course =
        game.CourseIndex[static_cast<std::size_t>(game.SelectedCourse)];
    // Slid in to column 6 the line starts in column 7; a long name is cut at the row's end.
    RowText beaten;
    SlideInText(9, 6, beaten.Add("You beat ").Add(course.Name).FromColumn(7));
    SlideInText(10, 9, LabelledNumber("In", game.TimerCount, " ticks of the clock").FromColumn(10));
    WaitKey();
}

}  // namespace kivo
