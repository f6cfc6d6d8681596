// @file The editor's procedures, by the file that holds them. They work on the state in
// editor_state.h.
#pragma once

#include <string>
#include <string_view>

#include "maker/editor_state.h"

namespace kivo {

// editor_title_menu.cpp: the program after the services are up; never returns.
[[noreturn]] void RunEditor();
void EditorTitle();
[[noreturn]] void EditorMenu();
void NewCourse();
// Asks for a course file and edits it; returns whether the editing screen was opened.
bool LoadCourse();

// course_editor.cpp
void CourseEditor();
void DrawEditCursor();
void RedrawCell();
// Returns only when no name was typed; otherwise saves and ends the program.
void SaveCourse();
// Asks "File name?" on row 24 and erases the question and the answer again.
std::string AskFileName();
// The typed name with ".crs" behind it, unless it ends in ".crs" already (any case).
std::string CourseFileName(std::string_view typedName);
// The number the answer begins with, rounded half to even and limited to 16 bits; 0 if none.
Direction DirectionFromAnswer(std::string_view answer);

}  // namespace kivo
