// @file The edit loop: the cursor and pen, finish and start cells, and saving the course.
#include <algorithm>
#include <cctype>
#include <limits>

#include "maker/editor.h"
#include "services/decoration.h"
#include "services/keyboard.h"
#include "services/program.h"
#include "services/screen.h"
#include "services/sound.h"
#include "services/text.h"
#include "services/timing.h"

namespace kivo {

namespace {

constexpr int kOutlineColour = 1;
constexpr int kBlockedColour = 8;
constexpr int kStartMarkerColour = 14;
constexpr int kCursorColour = 64;
constexpr int kFinishColour = 95;

constexpr int kMessageRow = 24;
// The question lists the directions by their numbers, in the order up, down, left, right.
static_assert(kDirUp == 1 && kDirDown == 2 && kDirLeft == 3 && kDirRight == 4);
constexpr std::string_view kDirectionQuestion = "Direction [1,2,3,4] - ";
constexpr std::string_view kFileNameQuestion = "File name?";
// Covers the question and the first 8 characters of the answer; a longer answer's end stays.
constexpr std::size_t kDirectionEraseWidth = 30;

CellKind& CellUnderCursor() {
    return editor.EditorGrid[editor.EditCursor.Y][editor.EditCursor.X];
}

int CellColour(CellKind kind) {
    switch (kind) {
        case kBlockedCell:
            return kBlockedColour;
        case kStartMarkerCell:
            return kStartMarkerColour;
        case kFinishCell:
            return kFinishColour;
        default:
            return 0;
    }
}

void PrintMessage(std::string_view text) {
    SetTextCursor(kMessageRow, 1);
    PrintText(text, LineBreak::kNo);
}

// Letters are compared in upper case; every other key exactly.
KeyText UpperCase(const KeyText& key) {
    if (key.Size() != 1 || key[0] < 'a' || key[0] > 'z')
        return key;
    const char upper = static_cast<char>(key[0] - 'a' + 'A');
    return KeyText(std::string_view(&upper, 1));
}

// The cell the arrow key leads to; false for any other key and for a step off the grid.
bool ArrowTarget(const KeyText& key, std::int16_t& x, std::int16_t& y) {
    x = editor.EditCursor.X;
    y = editor.EditCursor.Y;
    if (key == keys::kUp) {
        --y;
    } else if (key == keys::kDown) {
        ++y;
    } else if (key == keys::kLeft) {
        --x;
    } else if (key == keys::kRight) {
        ++x;
    } else {
        return false;
    }
    return x >= 0 && x < kFieldColumns && y >= 0 && y < kFieldRows;
}

// A move that would leave the grid is ignored on purpose, pen or no pen.
void MoveCursor(std::int16_t x, std::int16_t y, int penDown) {
    if (penDown == 1)
        CellUnderCursor() = kBlockedCell;
    RedrawCell();
    editor.EditCursor = {x, y};
    DrawEditCursor();
}

void RecordStart() {
    editor.CourseStart.X = editor.EditCursor.X;
    editor.CourseStart.Y = editor.EditCursor.Y;
    PrintMessage(kDirectionQuestion);
    editor.CourseStart.Dir = DirectionFromAnswer(ReadLine());
    PrintMessage(Blanks(kDirectionEraseWidth));
    SetPixel(editor.EditCursor.X, editor.EditCursor.Y, kStartMarkerColour);
    CellUnderCursor() = kStartMarkerCell;
}

void TogglePen(int& penDown) {
    Beep();
    penDown = penDown == 1 ? 0 : 1;
}

// A and Z change only the grid: the cursor pixel hides the new value until the cursor moves on.
void ApplyEditKey(const KeyText& key, int& penDown) {
    std::int16_t x = 0;
    std::int16_t y = 0;
    if (key == keys::kSpace) {
        TogglePen(penDown);
    } else if (key == "A") {
        CellUnderCursor() = kEmptyCell;
    } else if (key == "Z") {
        CellUnderCursor() = kFinishCell;
    } else if (ArrowTarget(key, x, y)) {
        MoveCursor(x, y, penDown);
    } else if (key == "E") {
        RecordStart();
    } else if (key == keys::kEsc) {
        EndProgram();
    }
}

// The cells of a loaded course; a new course is empty, so nothing shows.
void DrawCourseCells() {
    for (int row = 0; row < kFieldRows; ++row) {
        for (int column = 0; column < kFieldColumns; ++column) {
            const int colour = CellColour(editor.EditorGrid[row][column]);
            if (colour != 0)
                SetPixel(column, row, colour);
        }
    }
}

void DrawEditorScreen() {
    ClearScreen();
    DrawBox(0, 0, kFieldColumns - 1, kFieldRows - 1, kOutlineColour);
    GreyBands(BandLayout::kField);
    DrawCourseCells();
}

bool EndsWithCourseExtension(std::string_view name) {
    constexpr std::string_view kExtension = ".crs";
    if (name.size() < kExtension.size())
        return false;
    const std::string_view tail = name.substr(name.size() - kExtension.size());
    return std::equal(tail.begin(), tail.end(), kExtension.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The decimal number an answer begins with, as far as rounding it needs.
struct LeadingNumber {
    bool found = false;
    bool negative = false;
    std::int32_t whole = 0;  // held at a ceiling far beyond 16 bits
    int firstDecimal = 0;
    bool laterDecimalsNonZero = false;  // tells an exact half from more
};

LeadingNumber ReadLeadingNumber(std::string_view answer) {
    constexpr std::int32_t kCeiling = 100000;
    LeadingNumber number;
    std::size_t i = std::min(answer.find_first_not_of(' '), answer.size());
    if (i < answer.size() && (answer[i] == '-' || answer[i] == '+'))
        number.negative = answer[i++] == '-';
    for (; i < answer.size() && IsDigit(answer[i]); ++i) {
        number.whole = std::min(number.whole * 10 + (answer[i] - '0'), kCeiling);
        number.found = true;
    }
    if (i >= answer.size() || answer[i] != '.')
        return number;
    for (std::size_t first = ++i; i < answer.size() && IsDigit(answer[i]); ++i) {
        number.found = true;
        if (i == first) {
            number.firstDecimal = answer[i] - '0';
        } else if (answer[i] != '0') {
            number.laterDecimalsNonZero = true;
        }
    }
    return number;
}

}  // namespace

void CourseEditor() {
    DrawEditorScreen();
    while (true) {
        DrawEditCursor();
        int penDown = 0;
        KeyText key;
        do {
            key = UpperCase(PollKey());
            ApplyEditKey(key, penDown);
        } while (!(key == "S") && !(key == "Q"));
        if (key == "Q")
            return;
        SaveCourse();
    }
}

void DrawEditCursor() {
    SetPixel(editor.EditCursor.X, editor.EditCursor.Y, kCursorColour);
}

void RedrawCell() {
    SetPixel(editor.EditCursor.X, editor.EditCursor.Y, CellColour(CellUnderCursor()));
}

void SaveCourse() {
    const std::string name = AskFileName();
    if (name.empty())
        return;
    PrintMessage("Saving...");
    WriteCourseFile(CourseFileName(name), editor.CourseStart, editor.EditorGrid);
    PrintMessage("Done        ");
    EndProgram();
}

std::string AskFileName() {
    PrintMessage(kFileNameQuestion);
    std::string name = ReadLine();
    PrintMessage(Blanks(kFileNameQuestion.size()));
    PrintText(Blanks(name.size()), LineBreak::kNo);
    return name;
}

std::string CourseFileName(std::string_view typedName) {
    std::string fileName(typedName);
    if (!EndsWithCourseExtension(typedName))
        fileName += ".crs";
    return fileName;
}

Direction DirectionFromAnswer(std::string_view answer) {
    const LeadingNumber number = ReadLeadingNumber(answer);
    if (!number.found)
        return 0;
    std::int32_t whole = number.whole;
    const bool halfOrMore = number.firstDecimal >= 5;
    const bool exactHalf = number.firstDecimal == 5 && !number.laterDecimalsNonZero;
    if (halfOrMore && !(exactHalf && whole % 2 == 0))
        ++whole;
    const std::int32_t value = number.negative ? -whole : whole;
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(
        value, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

}  // namespace kivo
