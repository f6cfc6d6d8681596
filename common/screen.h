// @file The 320 × 200 screen of palette indices and the drawing operations on it.
#pragma once

#include <array>
#include <cstdint>

namespace kivo {

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;

struct Screen {
    std::array<std::uint8_t, kScreenWidth * kScreenHeight> pixels{};
    // Grows with every drawing, so a host can tell whether a frame needs presenting.
    std::uint64_t changeCount = 0;

    std::uint8_t At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y * kScreenWidth + x)];
    }
};

// The screen every service draws on.
const Screen& CurrentScreen();

void SetGraphicsMode();
void ClearScreen();
// Every drawing clips to the screen; a colour is taken modulo 256.
void SetPixel(int x, int y, int colour);
void DrawLine(int x1, int y1, int x2, int y2, int colour);
void DrawBox(int x1, int y1, int x2, int y2, int colour);
void FillBox(int x1, int y1, int x2, int y2, int colour);
// An ellipse outline with horizontal radius r and vertical radius r × 213 / 256.
void DrawCircle(int x, int y, int r, int colour);

}  // namespace kivo
