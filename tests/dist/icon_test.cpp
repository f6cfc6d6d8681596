// @file The desktop icons the build draws: every PNG size from the programs' picture through the
// VGA palette, and the SVG's rectangles covering exactly the picture's pixels.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/icon.h"
#include "host/palette.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

struct Pixel {
    int r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
    return out << "(" << p.r << ", " << p.g << ", " << p.b << ", alpha " << p.a << ")";
}

struct Icon {
    int side = 0;
    bool storedWithColourAndAlpha = false;
    std::vector<std::uint8_t> rgba;

    Pixel At(int x, int y) const {
        const std::size_t i = static_cast<std::size_t>((y * side + x) * 4);
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

std::string IconPath(int side) {
    return std::string(KIVO_ICON_DIR) + "/kivo-" + std::to_string(side) + ".png";
}

Icon ReadIcon(int side) {
    Icon icon;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, IconPath(side).c_str()) == 0) {
        ADD_FAILURE() << IconPath(side) << ": " << image.message;
        return icon;
    }
    icon.storedWithColourAndAlpha =
        (image.format & PNG_FORMAT_FLAG_COLOR) != 0 && (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    EXPECT_EQ(image.width, image.height) << IconPath(side);
    icon.side = static_cast<int>(image.width);
    image.format = PNG_FORMAT_RGBA;
    icon.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr) == 0)
        ADD_FAILURE() << IconPath(side) << ": " << image.message;
    return icon;
}

// The picture's own pixel: its palette colour, opaque, or clear.
Pixel PicturePixel(int x, int y) {
    const std::uint8_t index = IconPicture()[static_cast<std::size_t>(y * kIconSide + x)];
    if (index == kIconClear)
        return {};
    const Rgb colour = VgaPalette8()[index];
    return {colour.r, colour.g, colour.b, 255};
}

// A clear pixel has no colour to keep: only its opacity counts.
bool SamePixel(const Pixel& actual, const Pixel& expected) {
    return expected.a == 0 ? actual.a == 0 : actual == expected;
}

void ExpectSamePixel(const Pixel& actual, const Pixel& expected, const std::string& where) {
    EXPECT_TRUE(SamePixel(actual, expected)) << where << ": " << actual << " for " << expected;
}

TEST(DesktopIcons, EverySizeIsASquareRgbaPicture) {
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        const Icon icon = ReadIcon(side);
        EXPECT_EQ(icon.side, side);
        EXPECT_TRUE(icon.storedWithColourAndAlpha) << side;
    }
}

TEST(DesktopIcons, ThirtyTwoPixelsShowThePictureThroughThePalette) {
    const Icon icon = ReadIcon(kIconSide);
    ASSERT_EQ(icon.side, kIconSide);
    int clear = 0;
    for (int y = 0; y < kIconSide; ++y) {
        for (int x = 0; x < kIconSide; ++x) {
            ExpectSamePixel(icon.At(x, y), PicturePixel(x, y),
                            "pixel " + std::to_string(x) + "," + std::to_string(y));
            clear += icon.At(x, y).a == 0 ? 1 : 0;
        }
    }
    // Each rounded corner: three pixels of the outer row, one of each of the next two rows.
    EXPECT_EQ(clear, 4 * (3 + 1 + 1));
}

// From 32 pixels up each picture pixel is a block of whole pixels: 2 × 2 at 64, 8 × 8 at 256,
// and at 48 blocks 2 and 1 wide in turn (picture pixel p covers 3p/2 up to 3(p+1)/2).
TEST(DesktopIcons, LargerSizesRepeatEachPicturePixelWithoutBlending) {
    for (const int side : {48, 64, 128, 256}) {
        const Icon icon = ReadIcon(side);
        ASSERT_EQ(icon.side, side);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const int px = x * kIconSide / side;
                const int py = y * kIconSide / side;
                if (!SamePixel(icon.At(x, y), PicturePixel(px, py))) {
                    ADD_FAILURE() << side << " px, pixel " << x << "," << y << ": " << icon.At(x, y)
                                  << " for " << PicturePixel(px, py);
                    return;
                }
            }
        }
    }
}

TEST(DesktopIcons, TwoHundredFiftySixPixelsAreThirtyTwoScaledEightTimes) {
    const Icon small = ReadIcon(32);
    const Icon large = ReadIcon(256);
    ASSERT_EQ(large.side, 256);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            if (large.At(x, y) != small.At(x / 8, y / 8)) {
                ADD_FAILURE() << "pixel " << x << "," << y;
                return;
            }
        }
    }
}

// Each 16 px pixel covers a 2 × 2 block: its opacity is the block's share of opaque pixels, its
// colour the mean of the opaque ones.
TEST(DesktopIcons, SixteenPixelsAverageEachTwoByTwoBlock) {
    const Icon icon = ReadIcon(16);
    ASSERT_EQ(icon.side, 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            int opaque = 0;
            std::array<int, 3> sum{};
            constexpr std::array<std::pair<int, int>, 4> kBlock = {
                {{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
            for (const auto& [dx, dy] : kBlock) {
                const Pixel p = PicturePixel(2 * x + dx, 2 * y + dy);
                if (p.a == 0)
                    continue;
                ++opaque;
                sum = {sum[0] + p.r, sum[1] + p.g, sum[2] + p.b};
            }
            const auto mean = [&](int total) {
                return static_cast<int>(std::lround(static_cast<double>(total) / opaque));
            };
            const Pixel expected = opaque == 0
                                       ? Pixel{}
                                       : Pixel{mean(sum[0]), mean(sum[1]), mean(sum[2]),
                                               static_cast<int>(std::lround(opaque * 255.0 / 4))};
            ExpectSamePixel(icon.At(x, y), expected,
                            "pixel " + std::to_string(x) + "," + std::to_string(y));
        }
    }
}

// At 24 px a pixel covers 4/3 × 4/3 = 16/9 picture pixels. Worked out by hand for the top left
// corner, where the frame's grey (palette 7) meets the clear corner and the black field: small
// pixel (0, 0) holds 1/3 × 1/3 of frame pixel (1, 1), an opacity of (1/9) / (16/9) = 1/16.
TEST(DesktopIcons, TwentyFourPixelsWeighThePicturePixelsByTheAreaTheyCover) {
    const Icon icon = ReadIcon(24);
    ASSERT_EQ(icon.side, 24);
    const Rgb grey = VgaPalette8()[7];
    const struct {
        int x = 0, y = 0;
        Pixel expected;
        const char* why = "";
    } cases[] = {
        {0, 0, {grey.r, grey.g, grey.b, 16}, "a sixteenth frame, the rest clear"},
        {1, 0, {grey.r, grey.g, grey.b, 64}, "2/3 + 2/3 of a third of a frame row: a quarter"},
        {0, 3, {grey.r, grey.g, grey.b, 255}, "frame only"},
        {1, 3, {grey.r / 2, grey.g / 2, grey.b / 2, 255}, "half frame, half black field"},
        {3, 3, {0, 0, 0, 255}, "black field only"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(icon.At(c.x, c.y), c.expected) << c.x << "," << c.y << ": " << c.why;
    // The picture's clear corners are symmetric, and so must their fading be.
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            ASSERT_EQ(icon.At(x, y).a, icon.At(23 - x, y).a) << x << "," << y;
            ASSERT_EQ(icon.At(x, y).a, icon.At(x, 23 - y).a) << x << "," << y;
        }
    }
}

TEST(DesktopIcons, TheSvgCoversEachOpaquePicturePixelOnceInItsColour) {
    const std::string svg = test::ReadFile(std::string(KIVO_ICON_DIR) + "/kivo.svg");
    EXPECT_NE(svg.find("viewBox=\"0 0 32 32\""), std::string::npos);
    EXPECT_NE(svg.find("shape-rendering=\"crispEdges\""), std::string::npos);

    std::array<std::string, kIconSide * kIconSide> painted{};
    std::istringstream lines(svg);
    std::string line;
    int others = 0;
    while (std::getline(lines, line)) {
        int x = 0, y = 0, width = 0, height = 0, end = 0;
        std::array<char, 7> colour{};
        if (std::sscanf(
                line.c_str(),
                "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#%6[0-9a-f]\"/>%n", &x,
                &y, &width, &height, colour.data(), &end) != 5 ||
            end != static_cast<int>(line.size())) {
            ++others;
            continue;
        }
        ASSERT_EQ(height, 1) << "a run of one row: " << line;
        ASSERT_TRUE(x >= 0 && y >= 0 && width > 0 && x + width <= kIconSide && y < kIconSide)
            << line;
        for (int i = x; i < x + width; ++i) {
            std::string& cell = painted[static_cast<std::size_t>(y * kIconSide + i)];
            ASSERT_TRUE(cell.empty()) << "pixel " << i << "," << y << " painted twice";
            cell = std::string("#") + colour.data();
        }
    }
    EXPECT_EQ(others, 3) << "the XML declaration, the svg element's start and its end";
    for (int y = 0; y < kIconSide; ++y) {
        for (int x = 0; x < kIconSide; ++x) {
            const Pixel p = PicturePixel(x, y);
            std::array<char, 8> hex{};
            std::snprintf(hex.data(), hex.size(), "#%02x%02x%02x", p.r, p.g, p.b);
            EXPECT_EQ(painted[static_cast<std::size_t>(y * kIconSide + x)],
                      p.a == 0 ? std::string() : std::string(hex.data()))
                << "pixel " << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace kivo
