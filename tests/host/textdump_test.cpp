/*
 * Draws glyphs and single pixels into a frame buffer, then checks the UTF-8 text that
 * CellCharacter and TextDump read back from the pixels alone. Painting and reading share the glyph
 * table from host/font.h, so a cell is readable when its lit pixels match one glyph below code 128
 * in a single colour over colour 0. A cell with nothing lit reads as a space, and other contents
 * give the replacement character. The tests rely on a new FrameBuffer starting out all colour 0.
 */
#include "host/textdump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "host/font.h"

namespace kivo {
namespace {

// Paints glyph `code` opaquely into text cell (row, column), both from 1, like a printed character.
void PaintGlyph(FrameBuffer& screen, int row, int column, int code, int colour) {
    // A glyph is eight consecutive bytes, top row first, with the leftmost pixel in the highest
    // bit. Unlit pixels are written as 0, so whatever the cell held before is gone.
    for (int y = 0; y < 8; ++y) {
        const std::uint8_t bits = Glyphs()[static_cast<std::size_t>(code * 8 + y)];
        for (int x = 0; x < 8; ++x) {
            const int px = (column - 1) * 8 + x;
            const int py = (row - 1) * 8 + y;
            const bool lit = (bits & (0x80 >> x)) != 0;
            screen.pixels[static_cast<std::size_t>(py * kScreenWidth + px)] =
                static_cast<std::uint8_t>(lit ? colour : 0);
        }
    }
}

// Takes pixel coordinates from 0, unlike PaintGlyph's cells from 1, and does no range check.
void Poke(FrameBuffer& screen, int x, int y, int colour) {
    screen.pixels[static_cast<std::size_t>(y * kScreenWidth + x)] =
        static_cast<std::uint8_t>(colour);
}

std::vector<std::uint8_t> GlyphRows(int code) {
    const auto first = Glyphs().begin() + code * 8;
    return {first, first + 8};
}

bool IsBlankGlyph(int code) {
    const std::vector<std::uint8_t> rows = GlyphRows(code);
    return std::all_of(rows.begin(), rows.end(), [](std::uint8_t b) { return b == 0; });
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the three bytes of "►"
// count as one.
std::size_t CodePoints(const std::string& utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// U+FFFD in UTF-8, expected wherever a cell can't be read.
const std::string kReplacement = "\xEF\xBF\xBD";

// Code page 437's pictures for codes 1 … 31.
const char* const kControlPictures[32] = {
    nullptr, "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►",     "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};

// Valid for codes 1 to 127 only: entry 0 of the table is null, and a byte above 127 alone is not
// UTF-8.
std::string ExpectedCharacter(int code) {
    if (code < 32) {
        return kControlPictures[code];
    }
    if (code == 127) {
        return "⌂";
    }
    return std::string(1, static_cast<char>(code));
}

TEST(TextDumpGlyphs, FontHasTheCodePage437ShapesThePrintsNeed) {
    EXPECT_FALSE(IsBlankGlyph('A'));
    EXPECT_TRUE(IsBlankGlyph(' '));
    EXPECT_NE(GlyphRows('A'), GlyphRows('B'));
    const int arrows[] = {16, 17, 24, 25};
    for (int a : arrows) {
        EXPECT_FALSE(IsBlankGlyph(a)) << a;
        for (int b : arrows) {
            if (a != b) {
                EXPECT_NE(GlyphRows(a), GlyphRows(b)) << a << " and " << b;
            }
        }
    }
}

// Passes only if no two of these glyphs share a shape, since identical pixels would read back as
// the same character.
TEST(TextDumpCell, EveryLowerHalfCodeReadsBackAsItsCharacter) {
    for (int code = 1; code < 128; ++code) {
        FrameBuffer screen;
        PaintGlyph(screen, 7, 12, code, 34);
        EXPECT_EQ(CellCharacter(screen, 7, 12), ExpectedCharacter(code)) << "code " << code;
    }
}

// Colour 0 paints 'A' invisibly, so that cell must read as a space. Cell (25, 40) is the last of
// the grid, pixels 312 to 319 across and 192 to 199 down.
TEST(TextDumpCell, ColourAndEmptyCells) {
    struct Case {
        int code;
        int colour;
        std::string expected;
    };
    const Case cases[] = {
        {'A', 34, "A"}, {'A', 255, "A"}, {'g', 1, "g"}, {16, 124, "►"}, {17, 124, "◄"},
        {24, 64, "↑"},  {25, 64, "↓"},   {0, 34, " "},  {' ', 34, " "}, {'A', 0, " "},
    };
    for (const Case& c : cases) {
        FrameBuffer screen;
        PaintGlyph(screen, 25, 40, c.code, c.colour);
        EXPECT_EQ(CellCharacter(screen, 25, 40), c.expected)
            << "code " << c.code << " colour " << c.colour;
    }
}

TEST(TextDumpCell, AnythingButOneGlyphInOneColourIsUnreadable) {
    FrameBuffer twoColours;
    PaintGlyph(twoColours, 1, 1, 'A', 34);
    PaintGlyph(twoColours, 1, 2, 'A', 34);
    // Recolour one lit pixel of the first cell only.
    for (int i = 0; i < 64; ++i) {
        if (twoColours.At(i % 8, i / 8) != 0) {
            Poke(twoColours, i % 8, i / 8, 35);
            // Stopping after one pixel leaves the shape whole, so only the second colour can make
            // the cell unreadable.
            break;
        }
    }
    EXPECT_EQ(CellCharacter(twoColours, 1, 1), kReplacement);
    EXPECT_EQ(CellCharacter(twoColours, 1, 2), "A");

    FrameBuffer stray;
    Poke(stray, 8 * 5 + 3, 8 * 2 + 4, 7);  // row 3, column 6
    EXPECT_EQ(CellCharacter(stray, 3, 6), kReplacement);
    EXPECT_EQ(CellCharacter(stray, 3, 5), " ");

    FrameBuffer extraPixel;
    PaintGlyph(extraPixel, 2, 2, '-', 34);
    // Were this corner already lit, the poke below would change nothing and the check would prove
    // nothing.
    ASSERT_EQ(extraPixel.At(8, 8), 0);  // the cell's top-left corner, unlit in '-'
    Poke(extraPixel, 8, 8, 34);
    EXPECT_EQ(CellCharacter(extraPixel, 2, 2), kReplacement);

    FrameBuffer overBackground;
    PaintGlyph(overBackground, 4, 4, 'A', 34);
    // Cell (4, 4) covers pixels 24 to 31 both ways. Filling its unlit pixels with 1 keeps the 'A'
    // visible but takes away the 0 background.
    for (int y = 24; y < 32; ++y) {
        for (int x = 24; x < 32; ++x) {
            if (overBackground.At(x, y) == 0) {
                Poke(overBackground, x, y, 1);
            }
        }
    }
    EXPECT_EQ(CellCharacter(overBackground, 4, 4), kReplacement);
}

TEST(TextDumpCell, UpperHalfGlyphsAreNotDecoded) {
    // Any code above 127 whose shape no lower-half code shares, e.g. a box-drawing piece.
    int upper = -1;
    for (int code = 128; code < 256 && upper < 0; ++code) {
        // A blank glyph counts as shared because it would read as a space.
        bool shared = IsBlankGlyph(code);
        for (int lower = 0; lower < 128 && !shared; ++lower) {
            shared = GlyphRows(code) == GlyphRows(lower);
        }
        if (!shared) {
            upper = code;
        }
    }
    ASSERT_GE(upper, 0);
    FrameBuffer screen;
    PaintGlyph(screen, 10, 20, upper, 34);
    EXPECT_EQ(CellCharacter(screen, 10, 20), kReplacement) << "code " << upper;
}

TEST(TextDump, IsTwentyFiveLinesOfFortyCharactersInGridOrder) {
    FrameBuffer screen;
    PaintGlyph(screen, 1, 1, 'K', 45);
    PaintGlyph(screen, 3, 39, 'O', 34);
    PaintGlyph(screen, 3, 40, 16, 34);
    PaintGlyph(screen, 25, 40, 'Z', 64);
    Poke(screen, 0, 199, 8);  // row 25, column 1

    std::istringstream dump(TextDump(screen));
    std::vector<std::string> lines;
    for (std::string line; std::getline(dump, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 25u);
    // getline gives the same 25 lines with or without a final newline, so that newline needs its
    // own check.
    EXPECT_EQ(TextDump(screen).back(), '\n');
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Bytes would not do here: the third line holds 40 characters in 42 bytes.
        EXPECT_EQ(CodePoints(lines[i]), 40u) << "line " << i + 1;
    }
    EXPECT_EQ(lines[0], "K" + std::string(39, ' '));
    EXPECT_EQ(lines[1], std::string(40, ' '));
    EXPECT_EQ(lines[2], std::string(38, ' ') + "O►");
    EXPECT_EQ(lines[24], kReplacement + std::string(38, ' ') + "Z");
}

}  // namespace
}  // namespace kivo
