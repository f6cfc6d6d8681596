// @file The editor's one program-wide state: the course being edited, the cursor and the start.
#pragma once

#include <cstdint>

#include "coursefile/coursefile.h"

namespace kivo {

struct EditCursorRecord {
    std::int16_t X = 0;  // column 0 … 319
    std::int16_t Y = 0;  // row 0 … 145
};

struct EditorState {
    CellGrid EditorGrid{};  // cell (row Y, column X) is the screen pixel (X, Y)
    EditCursorRecord EditCursor{};
    CourseStartRecord CourseStart{};  // the start recorded by the last E
};

// Created at program start with every number 0; lives until the program ends. Program-wide by
// design: the editor's operations all work on this one state.
extern EditorState editor;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Back to the program-start state (tests).
void ResetEditorState();

}  // namespace kivo
