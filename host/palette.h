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

}  // namespace kivo
