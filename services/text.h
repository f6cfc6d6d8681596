// @file The 40 × 25 text grid drawn over the screen: cursor, colour and printing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

inline constexpr int kTextRows = 25;
inline constexpr int kTextColumns = 40;
inline constexpr int kCellSize = 8;

enum class LineBreak { kNo, kYes };

// Out-of-range positions are clamped to the grid.
void SetTextCursor(int row, int column);
void SetTextColour(int colour);
int TextCursorRow();
int TextCursorColumn();
int TextColour();

// Each character is one opaque 8 × 8 cell: the glyph in the text colour over colour 0.
void PrintText(std::string_view text, LineBreak lineBreak);

// count blanks (at most a row's worth), for erasing what an earlier print left.
std::string_view Blanks(std::size_t count);

// A sign position (blank or "-") and the digits: 0 gives " 0", −12 gives "-12".
std::string NumberText(std::int32_t n);
// NumberText and one trailing blank, printed as PrintText would.
void PrintNumber(std::int32_t n, LineBreak lineBreak);

}  // namespace kivo
