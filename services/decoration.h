// @file The look both programs share: grey bands, the cleared middle, sliding texts, menu markers.
#pragma once

#include <string_view>

#include "services/keyboard.h"

namespace kivo {

enum class BandLayout {
    kScreen = 1,  // bands on pixel rows 16 … 31 and 168 … 183
    kScore = 2,   // the top band two rows higher, rows 14 … 29
    kField = 3,   // one ridge under the playfield, rows 153 … 183
};

void GreyBands(BandLayout layout);
// Erases the working area between the screen-layout bands (pixel rows 32 … 167).
void MiddleClear();
// Slides text in from the left edge until its first character stands in column column + 1.
void SlideInText(int row, int column, std::string_view text);

// The "->" marker of a menu: moves between firstRow and lastRow in steps, never wrapping.
struct MenuCursor {
    int column = 1;
    int firstRow = 1;
    int lastRow = 1;
    int step = 1;
    int currentRow = 1;

    // Prints the marker at the current row in the current text colour.
    void Draw() const;
    // Up and Down move the marker; returns whether the key was one of them.
    bool HandleKey(const KeyText& key);
};

}  // namespace kivo
