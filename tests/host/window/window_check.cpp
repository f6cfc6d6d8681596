// @file Compares a grab of the window host's window with the headless host's screenshot of the
// same moment: each screen pixel must show as a square block of exactly its palette colour.
//
//   window_check GRAB.png SHOT.png    the grab (RGB, 320·k × 200·k) against the palette PNG
//   window_check --same A.png B.png   two palette PNGs holding the same indices
//
// Exit status 0 when they agree, 1 when they differ (the first differences on stderr), 2 when a
// file cannot be read or cannot serve as a reference.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/frame_buffer.h"
#include "host/palette.h"
#include "host/pngfile.h"

namespace {

constexpr int kReported = 10;

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    kivo::Rgb At(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

bool ReadRgbPng(const std::string& path, RgbImage& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        std::fprintf(stderr, "window_check: cannot read %s: %s\n", path.c_str(), image.message);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0) {
        std::fprintf(stderr, "window_check: cannot decode %s: %s\n", path.c_str(), image.message);
        return false;
    }
    return true;
}

bool ReadShot(const std::string& path, kivo::FrameBuffer& screen) {
    if (kivo::ReadScreenPng(path, screen))
        return true;
    std::fprintf(stderr, "window_check: cannot read the screenshot %s\n", path.c_str());
    return false;
}

// A reference of one colour would let a blank window pass.
bool UsableReference(const kivo::FrameBuffer& screen, const std::string& path) {
    const std::set<std::uint8_t> colours(screen.pixels.begin(), screen.pixels.end());
    if (colours.size() >= 2)
        return true;
    std::fprintf(stderr, "window_check: %s is a single colour, nothing to compare\n", path.c_str());
    return false;
}

int CompareGrab(const std::string& grabPath, const std::string& shotPath) {
    RgbImage grab;
    kivo::FrameBuffer shot;
    if (!ReadRgbPng(grabPath, grab) || !ReadShot(shotPath, shot))
        return 2;
    if (!UsableReference(shot, shotPath))
        return 2;
    const int block = grab.width / kivo::kScreenWidth;
    if (block < 1 || grab.width != block * kivo::kScreenWidth ||
        grab.height != block * kivo::kScreenHeight) {
        std::fprintf(stderr, "window_check: the grab is %d x %d, not a whole multiple of %d x %d\n",
                     grab.width, grab.height, kivo::kScreenWidth, kivo::kScreenHeight);
        return 1;
    }
    const auto& palette = kivo::VgaPalette8();
    int wrong = 0;
    for (int y = 0; y < kivo::kScreenHeight; ++y) {
        for (int x = 0; x < kivo::kScreenWidth; ++x) {
            const int index = shot.At(x, y);
            const kivo::Rgb want = palette[static_cast<std::size_t>(index)];
            // Every pixel of the block: a blurred or shifted edge shows on its border pixels.
            bool same = true;
            kivo::Rgb got{};
            for (int dy = 0; dy < block && same; ++dy) {
                for (int dx = 0; dx < block && same; ++dx) {
                    got = grab.At(x * block + dx, y * block + dy);
                    same = got == want;
                }
            }
            if (same)
                continue;
            if (++wrong <= kReported) {
                std::fprintf(stderr,
                             "window_check: screen pixel (%d, %d) index %d wants (%d, %d, %d), "
                             "the window shows (%d, %d, %d)\n",
                             x, y, index, want.r, want.g, want.b, got.r, got.g, got.b);
            }
        }
    }
    if (wrong == 0)
        return 0;
    std::fprintf(stderr, "window_check: %d of %d screen pixels differ between %s and %s\n", wrong,
                 kivo::kScreenWidth * kivo::kScreenHeight, grabPath.c_str(), shotPath.c_str());
    return 1;
}

int CompareShots(const std::string& firstPath, const std::string& secondPath) {
    kivo::FrameBuffer first;
    kivo::FrameBuffer second;
    if (!ReadShot(firstPath, first) || !ReadShot(secondPath, second))
        return 2;
    if (!UsableReference(second, secondPath))
        return 2;
    int wrong = 0;
    for (int y = 0; y < kivo::kScreenHeight; ++y) {
        for (int x = 0; x < kivo::kScreenWidth; ++x) {
            if (first.At(x, y) == second.At(x, y))
                continue;
            if (++wrong <= kReported) {
                std::fprintf(stderr, "window_check: pixel (%d, %d) is %d in %s, %d in %s\n", x, y,
                             first.At(x, y), firstPath.c_str(), second.At(x, y),
                             secondPath.c_str());
            }
        }
    }
    if (wrong == 0)
        return 0;
    std::fprintf(stderr, "window_check: %d pixels differ\n", wrong);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--same")
        return CompareShots(argv[2], argv[3]);
    if (argc == 3)
        return CompareGrab(argv[1], argv[2]);
    std::fprintf(stderr,
                 "usage: window_check GRAB.png SHOT.png | window_check --same A.png B.png\n");
    return 2;
}
