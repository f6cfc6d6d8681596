// @file The programs' picture: window icon, desktop icon and package icon alike.
#pragma once

#include <array>
#include <cstdint>

namespace kivo {

inline constexpr int kIconSide = 32;

// kIconSide rows of kIconSide palette indexes, top row first; the corners outside the rounded
// frame are kIconClear.
inline constexpr std::uint8_t kIconClear = 255;
const std::array<std::uint8_t, kIconSide * kIconSide>& IconPicture();

// The same picture as bytes R, G, B, A, row by row: colours through the VGA palette, kIconClear
// as fully transparent black.
inline constexpr int kIconRgbaRowBytes = kIconSide * 4;
const std::array<std::uint8_t, kIconSide * kIconRgbaRowBytes>& IconRgba();

}  // namespace kivo
