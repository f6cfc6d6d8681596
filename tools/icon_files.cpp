// @file Build-time helper: the programs' picture as the desktop icons, kivo-N.png for every size
// the icon theme gets and kivo.svg, all from IconPicture through the VGA palette.
//
// Usage: icon_files OUTPUT_DIRECTORY SIDE...
//
// From 32 pixels up every picture pixel becomes a block of whole screen pixels (at 48 the blocks
// are 2 and 1 wide in turn, so each two-pixel stroke is 3 wide). Below 32 a block cannot be
// smaller than a pixel: nearest-pixel sampling there would drop every other column or every
// fourth one, and with them the thin frame corners and the crash between the trails. Each small
// pixel is instead the average of the picture area it covers, weighted by opacity, so every stroke
// still shows, at worst as a softer line, and the rounded corners fade out instead of jagging.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "host/icon.h"
#include "host/pngfile.h"

namespace {

using kivo::kIconClear;
using kivo::kIconSide;

struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
};

Rgba PicturePixel(int x, int y) {
    const std::uint8_t* pixel =
        kivo::IconRgba().data() + static_cast<std::ptrdiff_t>(y) * kivo::kIconRgbaRowBytes + x * 4;
    return {pixel[0], pixel[1], pixel[2], pixel[3]};
}

// The length of [a, a + side) and [b, b + kIconSide) in common: how much of picture pixel a / side
// wide falls into small pixel b / kIconSide wide, on a grid of side × kIconSide steps.
int Overlap(int pictureStart, int smallStart, int side) {
    const int start = std::max(pictureStart, smallStart);
    const int end = std::min(pictureStart + side, smallStart + kIconSide);
    return std::max(0, end - start);
}

int RoundedQuotient(std::int64_t numerator, std::int64_t denominator) {
    return static_cast<int>((numerator + denominator / 2) / denominator);
}

// The colour is averaged over the opaque part only, so clear pixels do not darken the edges.
Rgba AreaAverage(int x, int y, int side) {
    std::int64_t alpha = 0, red = 0, green = 0, blue = 0;
    for (int py = 0; py < kIconSide; ++py) {
        const int rows = Overlap(py * side, y * kIconSide, side);
        for (int px = 0; rows > 0 && px < kIconSide; ++px) {
            const int weight = rows * Overlap(px * side, x * kIconSide, side);
            const Rgba pixel = PicturePixel(px, py);
            const std::int64_t opacity = static_cast<std::int64_t>(weight) * pixel.a;
            alpha += opacity;
            red += opacity * pixel.r;
            green += opacity * pixel.g;
            blue += opacity * pixel.b;
        }
    }
    if (alpha == 0)
        return {};
    return {RoundedQuotient(red, alpha), RoundedQuotient(green, alpha),
            RoundedQuotient(blue, alpha), RoundedQuotient(alpha, kIconSide * kIconSide)};
}

kivo::RgbaPicture IconAt(int side) {
    kivo::RgbaPicture icon{side, side, {}};
    icon.pixels.reserve(static_cast<std::size_t>(side * side * 4));
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const Rgba pixel = side >= kIconSide
                                   ? PicturePixel(x * kIconSide / side, y * kIconSide / side)
                                   : AreaAverage(x, y, side);
            for (const int component : {pixel.r, pixel.g, pixel.b, pixel.a})
                icon.pixels.push_back(static_cast<std::uint8_t>(component));
        }
    }
    return icon;
}

std::string HexColour(const Rgba& pixel) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "#%02x%02x%02x", pixel.r, pixel.g, pixel.b);
    return text.data();
}

// One rectangle per run of equal pixels in a row: the same squares as the 32 px picture, kept
// sharp at any size by crispEdges.
std::string IconSvg() {
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" "
        "viewBox=\"0 0 32 32\" shape-rendering=\"crispEdges\">\n";
    const auto& picture = kivo::IconPicture();
    for (int y = 0; y < kIconSide; ++y) {
        for (int x = 0; x < kIconSide;) {
            const std::uint8_t index = picture[static_cast<std::size_t>(y * kIconSide + x)];
            int end = x + 1;
            while (end < kIconSide &&
                   picture[static_cast<std::size_t>(y * kIconSide + end)] == index)
                ++end;
            if (index != kIconClear) {
                svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
                       "\" width=\"" + std::to_string(end - x) + "\" height=\"1\" fill=\"" +
                       HexColour(PicturePixel(x, y)) + "\"/>\n";
            }
            x = end;
        }
    }
    return svg + "</svg>\n";
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

// A side in pixels from 1 to 1024, or 0 for anything else.
int SideFrom(const char* text) {
    int side = 0;
    const char* end = text + std::strlen(text);
    const auto [last, error] = std::from_chars(text, end, side);
    return error == std::errc{} && last == end && side >= 1 && side <= 1024 ? side : 0;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: icon_files OUTPUT_DIRECTORY SIDE...\n");
        return 2;
    }
    const std::string directory = argv[1];
    for (int i = 2; i < argc; ++i) {
        const int side = SideFrom(argv[i]);
        if (side == 0) {
            std::fprintf(stderr, "icon_files: not a side in pixels: %s\n", argv[i]);
            return 2;
        }
        const std::string path = directory + "/kivo-" + std::to_string(side) + ".png";
        if (!kivo::WriteRgbaPng(IconAt(side), path)) {
            std::fprintf(stderr, "icon_files: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    const std::string svgPath = directory + "/kivo.svg";
    if (!WriteText(svgPath, IconSvg())) {
        std::fprintf(stderr, "icon_files: cannot write %s\n", svgPath.c_str());
        return 1;
    }
    return 0;
}
