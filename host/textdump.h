// @file Reading the screen back as text: one character per text cell.
#pragma once

#include <string>

#include "host/frame_buffer.h"

namespace kivo {

// The character a text cell shows, as UTF-8: a single glyph in one colour over colour 0 gives its
// code page 437 character (a blank for an empty cell); anything else gives U+FFFD. Row and
// column count from 1; a cell off the grid gives "".
std::string CellCharacter(const FrameBuffer& screen, int row, int column);
// 25 lines of 40 characters, each line ended by "\n".
std::string TextDump(const FrameBuffer& screen);

}  // namespace kivo
