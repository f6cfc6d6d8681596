// @file The standard VGA 256-colour palette, the only one the programs use.
#pragma once

#include <array>
#include <cstdint>

namespace kivo {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

// 6-bit components 0 … 63, as the VGA DAC holds them.
const std::array<Rgb, 256>& VgaPalette6();
// The same widened to 8 bits with (v << 2) | (v >> 4).
const std::array<Rgb, 256>& VgaPalette8();
// VgaPalette8 as opaque 32-bit pixels (alpha 255 in the top byte), in the two orders the hosts
// draw in: 0xAARRGGBB (SDL's ARGB8888 and XRGB8888) and 0xAABBGGRR (the bytes red, green, blue,
// alpha of a canvas's ImageData, read as a little-endian word).
const std::array<std::uint32_t, 256>& VgaPaletteArgb();
const std::array<std::uint32_t, 256>& VgaPaletteAbgr();

}  // namespace kivo
