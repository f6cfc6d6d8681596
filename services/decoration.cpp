// @file Grey bands, the cleared middle, sliding texts and the menu marker.
#include "services/decoration.h"

#include "services/screen.h"
#include "services/text.h"
#include "services/timing.h"

namespace kivo {

namespace {

constexpr int kDarkestGrey = 16;
constexpr int kWhite = 31;

void FullWidthLine(int y, int colour) {
    DrawLine(0, y, kScreenWidth - 1, y, colour);
}

// Rows 168 … 183, white at the top to dark at the bottom; shared by every layout.
void LowerBand() {
    for (int k = kWhite; k >= kDarkestGrey; --k)
        FullWidthLine(199 - k, k);
}

}  // namespace

void GreyBands(BandLayout layout) {
    switch (layout) {
        case BandLayout::kScreen:
            for (int y = kDarkestGrey; y <= kWhite; ++y)
                FullWidthLine(y, y);
            break;
        case BandLayout::kScore:
            for (int k = kDarkestGrey; k <= kWhite; ++k)
                FullWidthLine(k - 2, k);
            break;
        case BandLayout::kField:
            for (int k = kDarkestGrey; k <= kWhite; ++k)
                FullWidthLine(k + 137, k);
            break;
    }
    LowerBand();
}

void MiddleClear() {
    FillBox(0, 32, kScreenWidth - 1, 167, 0);
}

void SlideInText(int row, int column, std::string_view text) {
    for (int a = 1; a <= column; ++a) {
        SetTextCursor(row, a);
        PrintText(" ", LineBreak::kNo);
        PrintText(text, LineBreak::kNo);
        Pause(200);
    }
}

void MenuCursor::Draw() const {
    SetTextCursor(currentRow, column);
    PrintText("->", LineBreak::kYes);
}

bool MenuCursor::HandleKey(const KeyText& key) {
    const bool up = key == keys::kUp;
    const bool down = key == keys::kDown;
    if (!up && !down)
        return false;
    // No wrap: the marker stops at either end (and a list without rows never moves).
    const int target = up ? currentRow - step : currentRow + step;
    if ((up && currentRow > firstRow) || (down && currentRow < lastRow)) {
        SetTextCursor(currentRow, column);
        PrintText("  ", LineBreak::kYes);
        currentRow = target;
        Draw();
    }
    return true;
}

}  // namespace kivo
