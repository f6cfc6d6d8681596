// @file Build-time converter: an 8 × 8 PSF1 or PSF2 console font (plain or gzip) into a C++
// source that defines kivo::Glyphs() with the first 256 glyphs.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kGlyphCount = 256;
constexpr std::size_t kGlyphBytes = 8;

// The whole (decompressed) file; gzread passes plain files through unchanged.
bool ReadWholeFile(const char* path, std::vector<std::uint8_t>& bytes, std::string& error) {
    gzFile file = gzopen(path, "rb");
    if (file == nullptr) {
        error = "cannot open font file";
        return false;
    }
    std::array<std::uint8_t, 16384> chunk{};
    for (;;) {
        const int n = gzread(file, chunk.data(), static_cast<unsigned>(chunk.size()));
        if (n < 0) {
            int code = 0;
            error = std::string("cannot read font file: ") + gzerror(file, &code);
            gzclose(file);
            return false;
        }
        if (n == 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
    gzclose(file);
    return true;
}

std::uint32_t LittleEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Finds where the glyph bitmaps start; every glyph must be 8 bytes of 8 pixels.
bool LocateGlyphs(const std::vector<std::uint8_t>& bytes, std::size_t& offset, std::size_t& count,
                  std::string& error) {
    if (bytes.size() >= 4 && bytes[0] == 0x36 && bytes[1] == 0x04) {
        const std::uint8_t mode = bytes[2];
        const std::uint8_t charSize = bytes[3];
        if (charSize != kGlyphBytes) {
            error = "PSF1 font is not 8 x 8 (glyph size " + std::to_string(charSize) + " bytes)";
            return false;
        }
        offset = 4;
        count = (mode & 0x01) != 0 ? 512 : 256;
    } else if (bytes.size() >= 32 && bytes[0] == 0x72 && bytes[1] == 0xb5 && bytes[2] == 0x4a &&
               bytes[3] == 0x86) {
        const std::uint32_t headerSize = LittleEndian32(bytes, 8);
        const std::uint32_t length = LittleEndian32(bytes, 16);
        const std::uint32_t charSize = LittleEndian32(bytes, 20);
        const std::uint32_t height = LittleEndian32(bytes, 24);
        const std::uint32_t width = LittleEndian32(bytes, 28);
        if (height != 8 || width != 8 || charSize != kGlyphBytes) {
            error = "PSF2 font is not 8 x 8 (" + std::to_string(width) + " x " +
                    std::to_string(height) + ")";
            return false;
        }
        offset = headerSize;
        count = length;
    } else {
        error = "not a PSF1 or PSF2 font";
        return false;
    }
    if (count < kGlyphCount) {
        error = "font has fewer than 256 glyphs";
        return false;
    }
    if (offset > bytes.size() || bytes.size() - offset < kGlyphCount * kGlyphBytes) {
        error = "font file is truncated";
        return false;
    }
    return true;
}

std::string GlyphSource(const std::uint8_t* glyphs, const char* fontPath) {
    std::string out;
    out += "// Generated at build time by psf_to_glyphs from ";
    out += fontPath;
    out += "; do not edit.\n";
    out += "#include \"host/font.h\"\n\nnamespace kivo {\n\nconst GlyphTable& Glyphs() {\n";
    out += "    static const GlyphTable table = {\n";
    char cell[8];
    for (std::size_t glyph = 0; glyph < kGlyphCount; ++glyph) {
        out += "        ";
        for (std::size_t row = 0; row < kGlyphBytes; ++row) {
            std::snprintf(cell, sizeof cell, "0x%02x,", glyphs[glyph * kGlyphBytes + row]);
            out += cell;
            if (row + 1 < kGlyphBytes) {
                out += ' ';
            }
        }
        out += "  // " + std::to_string(glyph) + "\n";
    }
    out += "    };\n    return table;\n}\n\n}  // namespace kivo\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: psf_to_glyphs <font.psf[.gz]> <out.cpp>\n");
        return 2;
    }
    const char* fontPath = argv[1];
    const char* outPath = argv[2];

    std::vector<std::uint8_t> bytes;
    std::string error;
    std::size_t offset = 0;
    std::size_t count = 0;
    if (!ReadWholeFile(fontPath, bytes, error) || !LocateGlyphs(bytes, offset, count, error)) {
        std::fprintf(stderr, "psf_to_glyphs: %s: %s\n", fontPath, error.c_str());
        return 1;
    }

    const std::string source = GlyphSource(bytes.data() + offset, fontPath);
    // Written under a temporary name so an interrupted build never leaves a half table behind.
    const std::string tempPath = std::string(outPath) + ".tmp";
    {
        std::ofstream out(tempPath, std::ios::binary | std::ios::trunc);
        out << source;
        out.close();
        if (!out) {
            std::fprintf(stderr, "psf_to_glyphs: cannot write %s\n", tempPath.c_str());
            std::remove(tempPath.c_str());
            return 1;
        }
    }
    if (std::rename(tempPath.c_str(), outPath) != 0) {
        std::fprintf(stderr, "psf_to_glyphs: cannot create %s\n", outPath);
        std::remove(tempPath.c_str());
        return 1;
    }
    return 0;
}
