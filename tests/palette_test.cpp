#include "palette.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

struct PaletteCase {
    int index;
    Rgb colour;
};

// The known entries of the VGA default palette, 6-bit components.
const PaletteCase kKnownEntries[] = {
    // The 16 text colours.
    {0, {0, 0, 0}},
    {1, {0, 0, 42}},
    {2, {0, 42, 0}},
    {3, {0, 42, 42}},
    {4, {42, 0, 0}},
    {5, {42, 0, 42}},
    {6, {42, 21, 0}},
    {7, {42, 42, 42}},
    {8, {21, 21, 21}},
    {9, {21, 21, 63}},
    {10, {21, 63, 21}},
    {11, {21, 63, 63}},
    {12, {63, 21, 21}},
    {13, {63, 21, 63}},
    {14, {63, 63, 21}},
    {15, {63, 63, 63}},
    // The grey ramp.
    {16, {0, 0, 0}},
    {17, {5, 5, 5}},
    {18, {8, 8, 8}},
    {19, {11, 11, 11}},
    {20, {14, 14, 14}},
    {21, {17, 17, 17}},
    {22, {20, 20, 20}},
    {23, {24, 24, 24}},
    {24, {28, 28, 28}},
    {25, {32, 32, 32}},
    {26, {36, 36, 36}},
    {27, {40, 40, 40}},
    {28, {45, 45, 45}},
    {29, {50, 50, 50}},
    {30, {56, 56, 56}},
    {31, {63, 63, 63}},
    // The colours the programs name.
    {34, {31, 0, 63}},
    {45, {47, 63, 0}},
    {54, {0, 31, 63}},
    {64, {63, 31, 31}},
    {76, {31, 63, 63}},
    {92, {63, 63, 45}},
    {95, {49, 63, 45}},
    {124, {0, 28, 28}},
    // Group and hue ends worked out from the levels: first hue of groups 0, 3, 6, 7, hue 11 of
    // group 4 and the last hue of group 8.
    {32, {0, 0, 63}},
    {104, {0, 0, 28}},
    {139, {28, 24, 14}},
    {176, {0, 0, 16}},
    {200, {8, 8, 16}},
    {247, {11, 12, 16}},
    // The unused tail.
    {248, {0, 0, 0}},
    {249, {0, 0, 0}},
    {250, {0, 0, 0}},
    {251, {0, 0, 0}},
    {252, {0, 0, 0}},
    {253, {0, 0, 0}},
    {254, {0, 0, 0}},
    {255, {0, 0, 0}},
};

TEST(Palette, KnownEntriesHaveTheirVgaColours) {
    for (const PaletteCase& c : kKnownEntries) {
        const Rgb& got = VgaPalette6()[c.index];
        EXPECT_EQ(got, c.colour) << "index " << c.index << " is (" << int{got.r} << ","
                                 << int{got.g} << "," << int{got.b} << ")";
    }
}

TEST(Palette, ComponentsAreSixBit) {
    for (int i = 0; i < 256; ++i) {
        const Rgb& c = VgaPalette6()[i];
        EXPECT_LE(c.r, 63) << i;
        EXPECT_LE(c.g, 63) << i;
        EXPECT_LE(c.b, 63) << i;
    }
}

TEST(Palette, EightBitFormWidensEachComponent) {
    // The DAC levels 0, 21, 42, 63 become 0, 85, 170, 255; 31 becomes 125.
    const PaletteCase kWidened[] = {
        {0, {0, 0, 0}},        {8, {85, 85, 85}}, {7, {170, 170, 170}},
        {15, {255, 255, 255}}, {6, {170, 85, 0}}, {34, {125, 0, 255}},
    };
    for (const PaletteCase& c : kWidened) {
        EXPECT_EQ(VgaPalette8()[c.index], c.colour) << "index " << c.index;
    }
}

}  // namespace
}  // namespace kivo
