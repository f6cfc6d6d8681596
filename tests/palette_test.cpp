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
    // Group 0 (levels 0, 16, 31, 47, 63), the whole hue wheel; 34, 45 and 54 are named colours.
    {32, {0, 0, 63}},
    {33, {16, 0, 63}},
    {34, {31, 0, 63}},
    {35, {47, 0, 63}},
    {36, {63, 0, 63}},
    {37, {63, 0, 47}},
    {38, {63, 0, 31}},
    {39, {63, 0, 16}},
    {40, {63, 0, 0}},
    {41, {63, 16, 0}},
    {42, {63, 31, 0}},
    {43, {63, 47, 0}},
    {44, {63, 63, 0}},
    {45, {47, 63, 0}},
    {46, {31, 63, 0}},
    {47, {16, 63, 0}},
    {48, {0, 63, 0}},
    {49, {0, 63, 16}},
    {50, {0, 63, 31}},
    {51, {0, 63, 47}},
    {52, {0, 63, 63}},
    {53, {0, 47, 63}},
    {54, {0, 31, 63}},
    {55, {0, 16, 63}},
    // Groups 1 … 8 at hues 1, 2, 3, which between them show all five levels of the group.
    {57, {39, 31, 63}},
    {58, {47, 31, 63}},
    {59, {55, 31, 63}},
    {81, {49, 45, 63}},
    {82, {54, 45, 63}},
    {83, {58, 45, 63}},
    {105, {7, 0, 28}},
    {106, {14, 0, 28}},
    {107, {21, 0, 28}},
    {129, {17, 14, 28}},
    {130, {21, 14, 28}},
    {131, {24, 14, 28}},
    {153, {22, 20, 28}},
    {154, {24, 20, 28}},
    {155, {26, 20, 28}},
    {177, {4, 0, 16}},
    {178, {8, 0, 16}},
    {179, {12, 0, 16}},
    {201, {10, 8, 16}},
    {202, {12, 8, 16}},
    {203, {14, 8, 16}},
    {225, {12, 11, 16}},
    {226, {13, 11, 16}},
    {227, {15, 11, 16}},
    // The other colours the programs name.
    {64, {63, 31, 31}},
    {76, {31, 63, 63}},
    {92, {63, 63, 45}},
    {95, {49, 63, 45}},
    {124, {0, 28, 28}},
    // Further hues worked out from the levels: hue 11 of group 4, the last hue of group 8.
    {139, {28, 24, 14}},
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
