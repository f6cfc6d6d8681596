/*
 * Checks that a 320 by 200 screen of palette indices survives the trip to a PNG file and back, and
 * that failed reads and writes leave nothing half done. A patterned screen goes through the
 * writer, then comes back either through plain libpng, so that a mistake shared by writer and
 * reader cannot hide, or through the project's own reader. Each test works in its own temporary
 * directory, and listing that directory shows whether stray files were left behind.
 */
#include "host/pngfile.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host/palette.h"
#include "host/textdump.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// The palette stays empty when the file has no PLTE chunk, and the pixels stay empty when rows are
// not one byte per pixel.
struct RawPng {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    std::vector<png_color> palette;
    std::vector<std::uint8_t> pixels;  // one byte per pixel, as stored
};

// Reads a file with plain libpng, independently of ReadScreenPng. No C++ object with a destructor
// lives in this frame, so libpng's longjmp skips nothing.
bool ReadRawPng(const char* path, RawPng* out) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here with a nonzero value, so this must be set
    // before the first read call; both the structs and the file are released on that path.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_get_IHDR(png, info, &out->width, &out->height, &out->bitDepth, &out->colourType, nullptr,
                 nullptr, nullptr);
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &palette, &entries) != 0) {
        // The entries belong to libpng's info struct, so they are copied before that struct is
        // destroyed below.
        out->palette.assign(palette, palette + entries);
    }
    // Rows are read only when each one fills exactly width bytes, which keeps png_read_row inside
    // the buffer. For other layouts the function still returns true with no pixels, so callers
    // check the header fields too.
    if (out->bitDepth == 8 && png_get_rowbytes(png, info) == out->width) {
        out->pixels.resize(static_cast<std::size_t>(out->width) * out->height);
        for (png_uint_32 y = 0; y < out->height; ++y) {
            png_read_row(png, out->pixels.data() + y * out->width, nullptr);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// Every index appears in every row; the pattern differs under any swap or flip of the axes.
FrameBuffer PatternScreen() {
    FrameBuffer screen;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            // The cast wraps modulo 256: x = 37, y = 0 gives 259, stored as 3. As 7 is odd, 256
            // neighbouring columns give 256 different indices.
            screen.pixels[static_cast<std::size_t>(y * kScreenWidth + x)] =
                static_cast<std::uint8_t>(x * 7 + y * 3);
        }
    }
    return screen;
}

// Lists one level only, with subdirectories counted as names. A set makes comparisons independent
// of the order in which the directory is walked.
std::set<std::string> FilesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(PngFile, WritesAnEightBitVgaPalettePngOfIndices) {
    test::TempDir dir;
    const std::string path = dir.File("screen.png");
    const FrameBuffer screen = PatternScreen();
    ASSERT_TRUE(WriteScreenPng(screen, path));

    RawPng raw;
    ASSERT_TRUE(ReadRawPng(path.c_str(), &raw));
    EXPECT_EQ(raw.width, 320u);
    EXPECT_EQ(raw.height, 200u);
    EXPECT_EQ(raw.bitDepth, 8);
    EXPECT_EQ(raw.colourType, PNG_COLOR_TYPE_PALETTE);
    // Fatal on a mismatch, because the loop below indexes 256 entries.
    ASSERT_EQ(raw.palette.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        const Rgb& want = VgaPalette8()[i];
        EXPECT_EQ(raw.palette[i].red, want.r) << i;
        EXPECT_EQ(raw.palette[i].green, want.g) << i;
        EXPECT_EQ(raw.palette[i].blue, want.b) << i;
    }
    // With both ends given, std::equal also compares lengths, so an empty pixel vector fails here.
    EXPECT_TRUE(std::equal(raw.pixels.begin(), raw.pixels.end(), screen.pixels.begin(),
                           screen.pixels.end()));
    // Only the finished file remains: nothing temporary beside it.
    EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{"screen.png"});
}

TEST(PngFile, RoundTripsEveryIndexAndReplacesAnOlderFile) {
    test::TempDir dir;
    const std::string path = dir.File("screen.png");
    FrameBuffer older;
    // A uniform 9 differs from the pattern, so an old file left in place would show up in the
    // final comparison.
    older.pixels.fill(9);
    ASSERT_TRUE(WriteScreenPng(older, path));

    const FrameBuffer screen = PatternScreen();
    ASSERT_TRUE(WriteScreenPng(screen, path));
    FrameBuffer back;
    back.pixels.fill(200);
    ASSERT_TRUE(ReadScreenPng(path, back));
    EXPECT_EQ(back.pixels, screen.pixels);
}

TEST(PngFile, ReadRejectsOtherFiles) {
    test::TempDir dir;
    // Sized for the largest image: 320 * 200 * 3 = 192000 bytes. The index value 3 is valid in
    // both the 16-entry and the 256-entry palette.
    std::vector<std::uint8_t> rgb(320 * 200 * 3, 40);
    std::vector<std::uint8_t> indices(320 * 200, 3);
    std::vector<std::uint8_t> colourMap(256 * 3, 90);

    // Written with libpng's simple API: an RGB image, a 16-colour (4-bit) palette image of the
    // right size, a 256-colour palette image of the wrong size.
    auto writeImage = [&](const std::string& name, png_uint_32 format, png_uint_32 width,
                          png_uint_32 height, const void* buffer, png_uint_32 entries) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = width;
        image.height = height;
        image.format = format;
        image.colormap_entries = entries;
        // A row stride of 0 tells libpng to work it out from width and format. The colour map is
        // passed only for palette formats, where entries is not 0.
        EXPECT_NE(png_image_write_to_file(&image, dir.File(name).c_str(), 0, buffer, 0,
                                          entries ? colourMap.data() : nullptr),
                  0)
            << name << ": " << image.message;
    };
    writeImage("rgb.png", PNG_FORMAT_RGB, 320, 200, rgb.data(), 0);
    writeImage("fourbit.png", PNG_FORMAT_RGB_COLORMAP, 320, 200, indices.data(), 16);
    writeImage("small.png", PNG_FORMAT_RGB_COLORMAP, 16, 16, indices.data(), 256);
    test::WriteFile(dir.File("text.png"), "not a picture\n");
    ASSERT_TRUE(WriteScreenPng(PatternScreen(), dir.File("whole.png")));
    const std::string whole = test::ReadFile(dir.File("whole.png"));
    // Half the file still holds the signature and header, so the reader gets past those checks
    // before the data runs out.
    test::WriteFile(dir.File("truncated.png"), whole.substr(0, whole.size() / 2));

    for (const char* name :
         {"rgb.png", "fourbit.png", "small.png", "text.png", "truncated.png", "missing.png"}) {
        FrameBuffer screen;
        // A known fill shows whether a failed read touched the caller's screen, even by a few
        // decoded rows.
        screen.pixels.fill(5);
        EXPECT_FALSE(ReadScreenPng(dir.File(name), screen)) << name;
        EXPECT_TRUE(std::all_of(screen.pixels.begin(), screen.pixels.end(),
                                [](std::uint8_t p) { return p == 5; }))
            << name << " changed the screen";
    }
}

TEST(PngFile, WriteFailsWhereNoFileCanBeMade) {
    test::TempDir dir;
    EXPECT_FALSE(WriteScreenPng(PatternScreen(), dir.File("no/such/dir/screen.png")));
    EXPECT_FALSE(WriteScreenshot(PatternScreen(), dir.File("no/such/dir/screen.png")));
    // Directories would be listed too, so this also shows that the missing parents were not
    // created.
    EXPECT_TRUE(FilesIn(dir.Path()).empty());

    // A directory in the way: the picture is complete but cannot be put in place.
    fs::create_directory(dir.Path() / "taken.png");
    EXPECT_FALSE(WriteScreenPng(PatternScreen(), dir.File("taken.png")));
    EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{"taken.png"});
    EXPECT_TRUE(fs::is_directory(dir.Path() / "taken.png"));
}

TEST(PngFile, ScreenshotPutsTheTextDumpBesideThePicture) {
    struct Case {
        const char* png;
        const char* dump;
    };
    // A final .png is replaced by .txt; without one, .txt is appended, even when .png stands in
    // the middle of the name.
    const Case cases[] = {
        {"shot.png", "shot.txt"},
        {"shot", "shot.txt"},
        {"shot.png.old", "shot.png.old.txt"},
    };
    FrameBuffer screen;
    screen.pixels[0] = 12;  // a stray pixel in the first cell
    for (const Case& c : cases) {
        // A fresh directory per case, since the first two share the name shot.txt and the listing
        // must hold exactly this case's two files.
        test::TempDir dir;
        EXPECT_EQ(ScreenshotDumpPath(dir.File(c.png)), dir.File(c.dump)) << c.png;
        ASSERT_TRUE(WriteScreenshot(screen, dir.File(c.png))) << c.png;
        EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{c.png, c.dump}));
        const std::string dump = test::ReadFile(dir.File(c.dump));
        EXPECT_EQ(dump, TextDump(screen)) << c.dump;
        // These bytes are U+FFFD in UTF-8, the replacement character, expected for the cell with
        // the stray pixel.
        EXPECT_EQ(dump.substr(0, 3), "\xEF\xBF\xBD") << c.dump;
        FrameBuffer back;
        ASSERT_TRUE(ReadScreenPng(dir.File(c.png), back));
        EXPECT_EQ(back.pixels, screen.pixels);
    }
}

}  // namespace
}  // namespace kivo
