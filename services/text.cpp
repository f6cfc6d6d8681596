// @file The text grid: 8 × 8 opaque cells printed at the cursor in the text colour.
#include "services/text.h"

#include <algorithm>
#include <cstring>

#include "host/font.h"
#include "services/services_state.h"

namespace kivo {

namespace {

// The whole screen moves up one text row; only a line break on the last row gets here.
void ScrollUp(detail::ServicesState& s) {
    auto& pixels = s.screen.pixels;
    const std::size_t rowBytes = static_cast<std::size_t>(kScreenWidth) * kCellSize;
    // Source and destination overlap, which memmove allows and memcpy does not. One text row is
    // 320 × 8 = 2560 bytes.
    std::memmove(pixels.data(), pixels.data() + rowBytes, pixels.size() - rowBytes);
    std::fill(pixels.end() - static_cast<std::ptrdiff_t>(rowBytes), pixels.end(), 0);
}

// On the last row the cursor stays there and the picture moves instead.
void NewLine(detail::ServicesState& s) {
    s.textColumn = 1;
    if (s.textRow < kTextRows) {
        ++s.textRow;
    } else {
        ScrollUp(s);
    }
}

// Row and column count from 1 and must lie in the grid, because PutPixel does not clip. Row 25,
// column 40 starts at pixel (312, 192) and just fits.
void DrawCell(detail::ServicesState& s, int row, int column, unsigned char code) {
    const GlyphTable& glyphs = Glyphs();
    const int left = (column - 1) * kCellSize;
    const int top = (row - 1) * kCellSize;
    for (int y = 0; y < kCellSize; ++y) {
        // Eight bytes per character code, one for each pixel row, with the top bit leftmost: code
        // 65 starts at byte 520.
        const unsigned bits = glyphs[static_cast<std::size_t>(code) * kCellSize + y];
        for (int x = 0; x < kCellSize; ++x) {
            const bool set = (bits & (0x80u >> x)) != 0;
            detail::PutPixel(s, left + x, top + y, set ? s.textColour : 0);
        }
    }
}

}  // namespace

void SetTextCursor(int row, int column) {
    detail::ServicesState& s = detail::Services();
    s.textRow = std::clamp(row, 1, kTextRows);
    // Clamped to 40, so only printing can leave the cursor at column 41.
    s.textColumn = std::clamp(column, 1, kTextColumns);
}

void SetTextColour(int colour) {
    detail::Services().textColour = colour & 0xFF;
}

int TextCursorRow() {
    return detail::Services().textRow;
}

int TextCursorColumn() {
    return detail::Services().textColumn;
}

int TextColour() {
    return detail::Services().textColour;
}

void PrintText(std::string_view text, LineBreak lineBreak) {
    detail::ServicesState& s = detail::Services();
    const int columnsLeft = kTextColumns + 1 - s.textColumn;
    // Text too long for the rest of the row moves to a new row whole, unless it already starts in
    // column 1. From column 38 three characters still fit; four go to the next row.
    if (static_cast<int>(text.size()) > columnsLeft && s.textColumn != 1)
        NewLine(s);
    for (char c : text) {
        // The wrap waits for the next character, so filling the last cell of row 25 does not
        // scroll by itself.
        if (s.textColumn > kTextColumns)
            NewLine(s);
        DrawCell(s, s.textRow, s.textColumn, static_cast<unsigned char>(c));
        ++s.textColumn;
    }
    if (lineBreak == LineBreak::kYes)
        NewLine(s);
    detail::Touch(s);
}

std::string_view Blanks(std::size_t count) {
    static constexpr std::string_view kRowOfBlanks = "                                        ";
    return kRowOfBlanks.substr(0, std::min(count, kRowOfBlanks.size()));
}

std::string NumberText(std::int32_t n) {
    // Widened first, because the lowest 32-bit value has no positive counterpart in 32 bits.
    long long magnitude = n;
    const bool negative = magnitude < 0;
    if (negative)
        magnitude = -magnitude;
    char digits[16];
    int count = 0;
    // Runs at least once, so 0 still yields a digit. Digits come out lowest first, 305 as 5, 0, 3,
    // and are appended in reverse below.
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    std::string text(1, negative ? '-' : ' ');
    while (count > 0)
        text += digits[--count];
    return text;
}

void PrintNumber(std::int32_t n, LineBreak lineBreak) {
    // The trailing blank is part of the text and counts when PrintText decides whether it fits: 12
    // needs four columns.
    PrintText(NumberText(n) + ' ', lineBreak);
}

}  // namespace kivo
