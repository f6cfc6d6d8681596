// @file The VGA default palette, built from its regular structure rather than stored as a table.
#include "host/palette.h"

#include <cstddef>

namespace kivo {
namespace {

using Palette = std::array<Rgb, 256>;

constexpr Rgb Make(int r, int g, int b) {
    return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
            static_cast<std::uint8_t>(b)};
}

constexpr Palette BuildPalette6() {
    Palette p{};

    constexpr std::array<Rgb, 16> kBase = {
        Make(0, 0, 0),    Make(0, 0, 42),   Make(0, 42, 0),   Make(0, 42, 42),
        Make(42, 0, 0),   Make(42, 0, 42),  Make(42, 21, 0),  Make(42, 42, 42),
        Make(21, 21, 21), Make(21, 21, 63), Make(21, 63, 21), Make(21, 63, 63),
        Make(63, 21, 21), Make(63, 21, 63), Make(63, 63, 21), Make(63, 63, 63),
    };
    for (int i = 0; i < 16; ++i) {
        p[i] = kBase[i];
    }

    constexpr std::array<int, 16> kGreys = {0,  5,  8,  11, 14, 17, 20, 24,
                                            28, 32, 36, 40, 45, 50, 56, 63};
    for (int i = 0; i < 16; ++i) {
        p[16 + i] = Make(kGreys[i], kGreys[i], kGreys[i]);
    }

    // Three saturations (full, half, pale) at three intensities; each row is v0 … v4.
    constexpr int kLevels[9][5] = {
        {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
        {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
        {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16},
    };
    // The colour wheel blue → magenta → red → yellow → green → cyan → blue as level indices
    // (R, G, B): one component ramps through the five levels while the other two hold.
    constexpr int kHues[24][3] = {
        {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
        {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
        {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
    };
    for (int g = 0; g < 9; ++g) {
        for (int h = 0; h < 24; ++h) {
            const int* v = kLevels[g];
            p[32 + 24 * g + h] = Make(v[kHues[h][0]], v[kHues[h][1]], v[kHues[h][2]]);
        }
    }

    // 248 … 255 stay black from the value initialisation.
    return p;
}

constexpr std::uint8_t Widen(std::uint8_t v) {
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

constexpr Palette BuildPalette8() {
    Palette p = BuildPalette6();
    for (Rgb& c : p) {
        c = {Widen(c.r), Widen(c.g), Widen(c.b)};
    }
    return p;
}

using Pixels = std::array<std::uint32_t, 256>;

// Opaque pixels with the components at the given shifts.
constexpr Pixels BuildPixels(const Palette& palette, int redShift, int blueShift) {
    Pixels pixels{};
    for (std::size_t i = 0; i < palette.size(); ++i) {
        pixels[i] = 0xFF000000u | (std::uint32_t{palette[i].r} << redShift) |
                    (std::uint32_t{palette[i].g} << 8) | (std::uint32_t{palette[i].b} << blueShift);
    }
    return pixels;
}

constexpr Palette kPalette6 = BuildPalette6();
constexpr Palette kPalette8 = BuildPalette8();
constexpr Pixels kArgb = BuildPixels(kPalette8, 16, 0);
constexpr Pixels kAbgr = BuildPixels(kPalette8, 0, 16);

}  // namespace

const std::array<Rgb, 256>& VgaPalette6() {
    return kPalette6;
}

const std::array<Rgb, 256>& VgaPalette8() {
    return kPalette8;
}

const std::array<std::uint32_t, 256>& VgaPaletteArgb() {
    return kArgb;
}

const std::array<std::uint32_t, 256>& VgaPaletteAbgr() {
    return kAbgr;
}

}  // namespace kivo
