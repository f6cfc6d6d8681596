#include "host/palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace kivo {
namespace {

// The hue groups: 9 groups of 24 hues from index 32, in rows of three saturations (full, medium,
// low) at three intensities (full, medium, low).
constexpr int kFirstHue = 32;
constexpr int kHues = 24;
constexpr int kGroups = 9;

const Rgb& At(int index) {
    return VgaPalette6()[index];
}
const Rgb& Hue(int group, int hue) {
    return At(kFirstHue + kHues * group + hue);
}

int Peak(const Rgb& c) {
    return std::max({c.r, c.g, c.b});
}
int Floor(const Rgb& c) {
    return std::min({c.r, c.g, c.b});
}

// Which components are above, level with or below which: the shape of a hue, whatever its levels.
std::array<int, 3> Order(const Rgb& c) {
    auto sign = [](int a, int b) { return (a > b) - (a < b); };
    return {sign(c.r, c.g), sign(c.g, c.b), sign(c.r, c.b)};
}

std::string Show(int index) {
    const Rgb& c = At(index);
    return "index " + std::to_string(index) + " is (" + std::to_string(c.r) + "," +
           std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

struct PaletteCase {
    int index = 0;
    Rgb colour;
};

TEST(Palette, TextColoursAreTheCgaColours) {
    // Index bits 2, 1, 0 turn red, green, blue on at 42 and bit 3 lifts all three by 21; brown (6)
    // is the one exception, its green at 21.
    for (int i = 0; i < 16; ++i) {
        const int bright = (i & 8) ? 21 : 0;
        Rgb want{static_cast<std::uint8_t>(((i & 4) ? 42 : 0) + bright),
                 static_cast<std::uint8_t>(((i & 2) ? 42 : 0) + bright),
                 static_cast<std::uint8_t>(((i & 1) ? 42 : 0) + bright)};
        if (i == 6) {
            want.g = 21;
        }
        EXPECT_EQ(At(i), want) << Show(i);
    }
}

TEST(Palette, GreyRampRisesFromBlackToWhite) {
    EXPECT_EQ(At(16), (Rgb{0, 0, 0}));
    EXPECT_EQ(At(31), (Rgb{63, 63, 63}));
    for (int i = 16; i < 32; ++i) {
        EXPECT_TRUE(At(i).r == At(i).g && At(i).g == At(i).b) << Show(i);
        if (i > 16) {
            EXPECT_LT(At(i - 1).r, At(i).r) << Show(i);
        }
    }
}

TEST(Palette, NamedColoursLookAsTheProgramsSay) {
    struct Look {
        int index;
        const char* name;
        bool (*fits)(const Rgb&);
    };
    const Look kLooks[] = {
        {34, "violet", [](const Rgb& c) { return c.g == 0 && c.r > 0 && c.b > c.r; }},
        {45, "yellow-green",
         [](const Rgb& c) { return c.b == 0 && c.g == 63 && c.r > c.g / 2 && c.r < c.g; }},
        {54, "light blue",
         [](const Rgb& c) { return c.r == 0 && c.b == 63 && c.g > 0 && c.g < c.b; }},
        // Light: the other two components at about half; pale: well over half.
        {64, "light red",
         [](const Rgb& c) { return c.r == 63 && c.g == c.b && c.g > 25 && c.g < 38; }},
        {76, "light cyan",
         [](const Rgb& c) { return c.g == 63 && c.b == 63 && c.r > 25 && c.r < 38; }},
        {92, "pale yellow",
         [](const Rgb& c) { return c.r == 63 && c.g == 63 && c.b > 38 && c.b < 63; }},
        {95, "pale green",
         [](const Rgb& c) { return c.g == 63 && Floor(c) > 38 && c.r < 63 && c.b < 63; }},
        // Dark: at about half intensity.
        {124, "dark cyan",
         [](const Rgb& c) { return c.r == 0 && c.g == c.b && c.g > 25 && c.g < 38; }},
    };
    for (const Look& look : kLooks) {
        EXPECT_TRUE(look.fits(At(look.index))) << Show(look.index) << ", not " << look.name;
    }

    // 37 … 44 run from pink through red and orange to yellow: red stays full while blue drains
    // away and then green fills in.
    EXPECT_TRUE(At(37).b > 0 && At(37).g == 0) << Show(37) << ", not pink";
    EXPECT_EQ(At(44), (Rgb{63, 63, 0})) << Show(44);
    for (int i = 37; i <= 44; ++i) {
        EXPECT_EQ(At(i).r, 63) << Show(i);
        if (i > 37) {
            EXPECT_GE(At(i).g, At(i - 1).g) << Show(i);
            EXPECT_LE(At(i).b, At(i - 1).b) << Show(i);
        }
    }

    // The last eight entries, still within a player's colour range, are left black.
    for (int i = 248; i < 256; ++i) {
        EXPECT_EQ(At(i), (Rgb{0, 0, 0})) << Show(i);
    }
}

TEST(Palette, EveryHueGroupIsTheSameWheel) {
    for (int g = 0; g < kGroups; ++g) {
        int smallestStep = 63, largestStep = 0;
        std::set<int> levels;
        for (int h = 0; h < kHues; ++h) {
            const int i = kFirstHue + kHues * g + h;
            const Rgb& c = Hue(g, h);
            levels.insert({c.r, c.g, c.b});
            // Every hue spans the group's whole range, so the group shows one saturation.
            EXPECT_EQ(Peak(c), Peak(Hue(g, 0))) << Show(i);
            EXPECT_EQ(Floor(c), Floor(Hue(g, 0))) << Show(i);
            // Around the wheel one component moves per hue, in even steps ...
            const Rgb& next = Hue(g, (h + 1) % kHues);
            EXPECT_EQ((c.r != next.r) + (c.g != next.g) + (c.b != next.b), 1) << Show(i);
            const int step =
                std::abs(c.r - next.r) + std::abs(c.g - next.g) + std::abs(c.b - next.b);
            smallestStep = std::min(smallestStep, step);
            largestStep = std::max(largestStep, step);
            // ... and each hue has the same shape as in group 0.
            if (g > 0) {
                EXPECT_EQ(Order(c), Order(Hue(0, h))) << Show(i);
            }
        }
        EXPECT_LE(largestStep - smallestStep, 1) << "group " << g;
        // Four steps between neighbouring corners: all the components share five levels.
        EXPECT_EQ(levels.size(), 5u) << "group " << g;
    }
}

TEST(Palette, HueGroupsComeInThreeSaturationsAtThreeIntensities) {
    const int kPeaks[] = {63, 28, 16};
    // The full-intensity row, from full saturation to low: the faintest component at 0, then
    // about half, then about two thirds of the way up.
    const int kTopFloors[] = {0, 31, 45};
    for (int row = 0; row < 3; ++row) {
        for (int saturation = 0; saturation < 3; ++saturation) {
            const int g = 3 * row + saturation;
            EXPECT_EQ(Peak(Hue(g, 0)), kPeaks[row]) << "group " << g;
            if (saturation == 0) {
                EXPECT_EQ(Floor(Hue(g, 0)), 0) << "group " << g;
                continue;
            }
            // Lower saturation is the same hue washed out toward white: nothing gets darker.
            for (int h = 0; h < kHues; ++h) {
                const Rgb& c = Hue(g, h);
                const Rgb& more = Hue(g - 1, h);
                EXPECT_TRUE(c.r >= more.r && c.g >= more.g && c.b >= more.b)
                    << Show(kFirstHue + kHues * g + h);
            }
        }
    }
    for (int saturation = 0; saturation < 3; ++saturation) {
        EXPECT_EQ(Floor(Hue(saturation, 0)), kTopFloors[saturation]) << "group " << saturation;
        // The lower rows are the top row dimmed to 28/63 and 16/63, each level rounded to within
        // one.
        for (int row = 1; row < 3; ++row) {
            const int g = 3 * row + saturation;
            const double scale = kPeaks[row] / 63.0;
            for (int h = 0; h < kHues; ++h) {
                const Rgb& c = Hue(g, h);
                const Rgb& top = Hue(saturation, h);
                const int i = kFirstHue + kHues * g + h;
                EXPECT_NEAR(c.r, top.r * scale, 1.0) << Show(i);
                EXPECT_NEAR(c.g, top.g * scale, 1.0) << Show(i);
                EXPECT_NEAR(c.b, top.b * scale, 1.0) << Show(i);
            }
        }
    }
}

TEST(Palette, HuesHaveTheirVgaColours) {
    const PaletteCase kHueCases[] = {
        // Every fourth hue of group 0 is a primary or secondary at full strength.
        {32, {0, 0, 63}},    // blue
        {36, {63, 0, 63}},   // magenta
        {40, {63, 0, 0}},    // red
        {44, {63, 63, 0}},   // yellow
        {48, {0, 63, 0}},    // green
        {52, {0, 63, 63}},   // cyan
        {34, {31, 0, 63}},   // group 0 hue 2: red halfway up from blue to magenta
        {64, {63, 31, 31}},  // group 1 (levels 31 … 63) hue 8: red
        {95,
         {49, 63,
          45}},  // group 2 (levels 45, 49, 54, 58, 63) hue 15: red one level above the floor
        {110, {28, 0, 14}},   // group 3 (levels 0, 7, 14, 21, 28) hue 6: blue halfway down
        {170, {20, 28, 24}},  // group 5 (levels 20, 22, 24, 26, 28) hue 18: blue halfway up
        {215,
         {10, 16, 8}},  // group 7 (levels 8, 10, 12, 14, 16) hue 15: red one level above the floor
    };
    for (const PaletteCase& c : kHueCases) {
        EXPECT_EQ(At(c.index), c.colour) << Show(c.index);
    }
}

TEST(Palette, EightBitFormWidensEachComponent) {
    // 0, 21, 42, 63 become 0, 85, 170, 255; 28 becomes 113, its top bits filling the low ones.
    const PaletteCase kWidened[] = {
        {0, {0, 0, 0}},    {8, {85, 85, 85}},     {7, {170, 170, 170}},
        {6, {170, 85, 0}}, {15, {255, 255, 255}}, {124, {0, 113, 113}},
    };
    for (const PaletteCase& c : kWidened) {
        EXPECT_EQ(VgaPalette8()[c.index], c.colour) << "index " << c.index;
    }
}

TEST(Palette, PixelFormsPutTheComponentsInTheirOrder) {
    struct PixelCase {
        int index;
        std::uint32_t argb;
        std::uint32_t abgr;
    };
    const PixelCase kPixels[] = {
        {0, 0xFF000000u, 0xFF000000u},   // black, still opaque
        {6, 0xFFAA5500u, 0xFF0055AAu},   // brown (170, 85, 0)
        {54, 0xFF007DFFu, 0xFFFF7D00u},  // light blue (0, 125, 255)
        {76, 0xFF7DFFFFu, 0xFFFFFF7Du},  // light cyan (125, 255, 255)
    };
    for (const PixelCase& c : kPixels) {
        EXPECT_EQ(VgaPaletteArgb()[c.index], c.argb) << "index " << c.index;
        EXPECT_EQ(VgaPaletteAbgr()[c.index], c.abgr) << "index " << c.index;
    }
}

}  // namespace
}  // namespace kivo
