// @file The 8 × 8 code page 437 glyphs, generated at build time from a console font.
#pragma once

#include <array>
#include <cstdint>

namespace kivo {

// Row y of glyph c is byte c * 8 + y; bit 7 is the leftmost pixel.
using GlyphTable = std::array<std::uint8_t, 256 * 8>;
const GlyphTable& Glyphs();

}  // namespace kivo
