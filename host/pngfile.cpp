// @file Screenshots as 8-bit palette PNG files, written with libpng.
#include "host/pngfile.h"

#include <png.h>
#include <unistd.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <string_view>

#include "host/palette.h"
#include "host/textdump.h"

namespace kivo {
namespace {

using PixelBuffer = std::array<std::uint8_t, kScreenWidth * kScreenHeight>;

// A failure is reported through the return value; libpng's own messages on stderr would only
// clutter the output of a program or a test that expects the failure.
[[noreturn]] void QuietError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void QuietWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp; these functions hold no C++ objects with destructors between
// the setjmp and the libpng calls, so the jump skips nothing.
bool EncodePng(std::FILE* file, const std::uint8_t* pixels) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    png_color palette[256];
    png_bytep rows[kScreenHeight];
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kScreenWidth, kScreenHeight, 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const std::array<Rgb, 256>& vga = VgaPalette8();
    for (int i = 0; i < 256; ++i) {
        palette[i] = {vga[i].r, vga[i].g, vga[i].b};
    }
    png_set_PLTE(png, info, palette, 256);
    for (int y = 0; y < kScreenHeight; ++y) {
        rows[y] = const_cast<png_bytep>(pixels + y * kScreenWidth);
    }
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// libpng's simplified interface keeps its errors in the image record instead of jumping.
bool EncodeRgbaPng(std::FILE* file, const RgbaPicture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGBA;
    const bool written =
        png_image_write_to_stdio(&image, file, 0, picture.pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return written;
}

bool DecodePng(std::FILE* file, std::uint8_t* pixels) {
    png_byte signature[8];
    if (std::fread(signature, 1, sizeof signature, file) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0) {
        return false;
    }
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    png_bytep rows[kScreenHeight];
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_sig_bytes(png, sizeof signature);
    png_read_info(png, info);
    const bool screenFormat = png_get_image_width(png, info) == kScreenWidth &&
                              png_get_image_height(png, info) == kScreenHeight &&
                              png_get_bit_depth(png, info) == 8 &&
                              png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
                              png_get_interlace_type(png, info) == PNG_INTERLACE_NONE;
    if (!screenFormat) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    for (int y = 0; y < kScreenHeight; ++y) {
        rows[y] = pixels + y * kScreenWidth;
    }
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// A name beside the target, unique to this process, so the target only ever appears complete.
std::string TemporaryPath(const std::string& path) {
    return path + ".tmp" + std::to_string(static_cast<long>(getpid()));
}

// Writes through write(file) into a temporary file and renames it over path once it is complete.
template <typename WriteFn>
bool WriteReplacing(const std::string& path, WriteFn write) {
    const std::string temp = TemporaryPath(path);
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = write(file);
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string ScreenshotDumpPath(const std::string& pngPath) {
    constexpr std::string_view kPng = ".png";
    if (std::string_view(pngPath).ends_with(kPng)) {
        return pngPath.substr(0, pngPath.size() - kPng.size()) + ".txt";
    }
    return pngPath + ".txt";
}

bool WriteScreenPng(const FrameBuffer& screen, const std::string& path) {
    return WriteReplacing(path,
                          [&](std::FILE* file) { return EncodePng(file, screen.pixels.data()); });
}

bool WriteRgbaPng(const RgbaPicture& picture, const std::string& path) {
    const std::size_t expected =
        static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4;
    if (picture.width <= 0 || picture.height <= 0 || picture.pixels.size() != expected)
        return false;
    return WriteReplacing(path, [&](std::FILE* file) { return EncodeRgbaPng(file, picture); });
}

bool ReadScreenPng(const std::string& path, FrameBuffer& screen) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    // Decoded aside so a broken file leaves the screen as it was.
    PixelBuffer pixels{};
    const bool decoded = DecodePng(file, pixels.data());
    std::fclose(file);
    if (!decoded) {
        return false;
    }
    screen.pixels = pixels;
    ++screen.changeCount;
    return true;
}

bool WriteScreenshot(const FrameBuffer& screen, const std::string& pngPath) {
    if (!WriteScreenPng(screen, pngPath)) {
        return false;
    }
    const std::string dump = TextDump(screen);
    return WriteReplacing(ScreenshotDumpPath(pngPath), [&](std::FILE* file) {
        return std::fwrite(dump.data(), 1, dump.size(), file) == dump.size();
    });
}

}  // namespace kivo
