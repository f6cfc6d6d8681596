// @file Decoding text cells back into characters by matching them against the font's glyphs.
#include "host/textdump.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "host/font.h"

namespace kivo {
namespace {

constexpr int kRows = 25;
constexpr int kColumns = 40;
constexpr int kCell = 8;
constexpr const char* kBlank = " ";
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Code page 437 graphics for the control range 0 … 31 (0 is a blank); 127 is ⌂.
constexpr const char* kControlCharacters[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};
constexpr const char* kHouse = "⌂";

// Only the lower half: the font's upper half is a different code page.
constexpr int kDecodedCodes = 128;

std::string CodeCharacter(int code) {
    if (code < 32) {
        return kControlCharacters[code];
    }
    if (code == 127) {
        return kHouse;
    }
    return std::string(1, static_cast<char>(code));
}

// A glyph or cell as 64 bits: row y in bits 8 y … 8 y + 7, bit 7 of each row byte leftmost.
std::uint64_t GlyphBits(const GlyphTable& glyphs, int code) {
    std::uint64_t bits = 0;
    for (int y = 0; y < kCell; ++y) {
        bits |= static_cast<std::uint64_t>(glyphs[static_cast<std::size_t>(code * kCell + y)])
                << (8 * y);
    }
    return bits;
}

struct GlyphEntry {
    std::uint64_t bits;
    int rank;  // lower wins where codes share a glyph: printable ASCII first
    int code;
    friend bool operator<(const GlyphEntry& a, const GlyphEntry& b) {
        return std::tie(a.bits, a.rank, a.code) < std::tie(b.bits, b.rank, b.code);
    }
};

const std::vector<GlyphEntry>& GlyphLookup() {
    static const std::vector<GlyphEntry> lookup = [] {
        const GlyphTable& glyphs = Glyphs();
        std::vector<GlyphEntry> entries;
        entries.reserve(kDecodedCodes);
        // Code 0 is left out: an empty cell is a blank whatever the font draws there.
        for (int code = 1; code < kDecodedCodes; ++code) {
            const bool printable = code >= 32 && code <= 126;
            entries.push_back({GlyphBits(glyphs, code), printable ? 0 : 1, code});
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }();
    return lookup;
}

}  // namespace

std::string CellCharacter(const FrameBuffer& screen, int row, int column) {
    if (row < 1 || row > kRows || column < 1 || column > kColumns) {
        return {};
    }
    const int left = (column - 1) * kCell;
    const int top = (row - 1) * kCell;
    std::uint8_t colour = 0;
    std::uint64_t bits = 0;
    for (int y = 0; y < kCell; ++y) {
        for (int x = 0; x < kCell; ++x) {
            const std::uint8_t pixel = screen.At(left + x, top + y);
            if (pixel == 0) {
                continue;
            }
            if (colour != 0 && pixel != colour) {
                return kReplacement;
            }
            colour = pixel;
            bits |= std::uint64_t{0x80} >> x << (8 * y);
        }
    }
    if (bits == 0) {
        return kBlank;
    }
    const std::vector<GlyphEntry>& lookup = GlyphLookup();
    const auto found = std::lower_bound(lookup.begin(), lookup.end(), GlyphEntry{bits, 0, 0});
    if (found == lookup.end() || found->bits != bits) {
        return kReplacement;
    }
    return CodeCharacter(found->code);
}

std::string TextDump(const FrameBuffer& screen) {
    std::string dump;
    dump.reserve(kRows * (kColumns + 1));
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            dump += CellCharacter(screen, row, column);
        }
        dump += '\n';
    }
    return dump;
}

}  // namespace kivo
