// @file The programs' picture, drawn in the game's own colours: player 1's trail (light cyan)
// running into player 2's (blue) on a walled field, with the crash between them.
#include "host/icon.h"

#include <string_view>

#include "host/palette.h"

namespace kivo {
namespace {

// One character per pixel: ' ' outside the frame, '#' wall, '.' field, 'a' and 'b' the two
// trails, 'A' and 'B' their heads, 'x' and 'o' the crash.
// clang-format off
constexpr std::array<std::string_view, kIconSide> kRows = {
    "   ##########################   ",
    " ############################## ",
    " ###........................### ",
    "###..........................###",
    "##............................##",
    "##............................##",
    "##....................BB......##",
    "##..................xxBB......##",
    "##...........aaaaaAAxobb......##",
    "##...........aaaaaAAxobb......##",
    "##...........aa.....xxbb......##",
    "##...........aa.......bb......##",
    "##...........aa.......bb......##",
    "##...........aa.......bb......##",
    "##...........aa.......bb......##",
    "##...........aa.......bb......##",
    "##...........aa.......bb......##",
    "##...........aa.......bb......##",
    "##...........aa.......bb......##",
    "##...........aa.......bb......##",
    "##...........aa.......bb......##",
    "##...........aa.......bb......##",
    "##...aaaaaaaaaa.......bb......##",
    "##...aaaaaaaaaa.......bb......##",
    "##....................bbbbb...##",
    "##....................bbbbb...##",
    "##............................##",
    "##............................##",
    "###..........................###",
    " ###........................### ",
    " ############################## ",
    "   ##########################   ",
};
// clang-format on

constexpr std::uint8_t PaletteIndexOf(char pixel) {
    // The indices follow the palette's layout, 32 + 24 × group + hue. For 'a', 76 is group 1, hue
    // 20, levels (0, 4, 4): light cyan. For 'b', 54 is group 0, hue 22, levels (0, 2, 4): blue.
    switch (pixel) {
        case '#':
            return 7;
        case 'a':
            return 76;
        case 'b':
            return 54;
        case 'A':
        case 'B':
            return 15;
        case 'x':
            return 40;
        case 'o':
            return 44;
        case ' ':
            return kIconClear;
        // The field '.' lands here as black, and so would a mistyped character in kRows.
        default:
            return 0;
    }
}

// Flattens kRows row by row, so pixel (x, y) sits at y × 32 + x: the 'B' at x 22, y 6 becomes
// entry 214 with index 15.
constexpr std::array<std::uint8_t, kIconSide * kIconSide> BuildPicture() {
    std::array<std::uint8_t, kIconSide * kIconSide> picture{};
    for (int y = 0; y < kIconSide; ++y) {
        for (int x = 0; x < kIconSide; ++x)
            picture[static_cast<std::size_t>(y * kIconSide + x)] =
                PaletteIndexOf(kRows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]);
    }
    return picture;
}

}  // namespace

const std::array<std::uint8_t, kIconSide * kIconSide>& IconPicture() {
    // Computed at compile time and static, so the returned reference stays valid for the whole
    // run.
    static constexpr auto kPicture = BuildPicture();
    return kPicture;
}

const std::array<std::uint8_t, kIconSide * kIconRgbaRowBytes>& IconRgba() {
    // Converted once, on the first call; later calls return the same array.
    static const auto kRgba = [] {
        // Zero-filled, which already makes every pixel the loop skips transparent black.
        std::array<std::uint8_t, kIconSide * kIconRgbaRowBytes> rgba{};
        const auto& palette = VgaPalette8();
        for (std::size_t i = 0; i < IconPicture().size(); ++i) {
            const std::uint8_t index = IconPicture()[i];
            // Must come before the palette lookup: 255 is also a valid palette entry, an opaque
            // black, and the corners would show as black.
            if (index == kIconClear)
                continue;
            const Rgb colour = palette[index];
            // Four bytes a pixel: entry 214 fills bytes 856 to 859. A trail pixel of index 76 has
            // 6-bit components (31, 63, 63), widened to (125, 255, 255).
            rgba[i * 4] = colour.r;
            rgba[i * 4 + 1] = colour.g;
            rgba[i * 4 + 2] = colour.b;
            // Everything inside the frame is opaque, the black field included; only alpha tells it
            // from the corners.
            rgba[i * 4 + 3] = 255;
        }
        return rgba;
    }();
    return kRgba;
}

}  // namespace kivo
