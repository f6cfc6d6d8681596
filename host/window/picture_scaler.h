// @file The window host's CPU scaler: the screen fitted to an output, resampled row by row.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "host/frame_buffer.h"

namespace kivo::scaler {

// How the output pixels along one axis sample the screen. The picture is the screen enlarged by
// the smallest whole number k that covers the output, then filtered linearly down to the output:
// inside a block of k equal pixels the filter mixes a colour with itself, so only an output pixel
// that straddles two screen pixels mixes two colours.
struct Tap {
    std::uint16_t first = 0;   // the screen pixel
    std::uint16_t second = 0;  // the neighbour mixed in; first itself when weight is 0
    std::uint16_t weight = 0;  // second's share in 256ths, 0 … 255
    friend bool operator==(const Tap&, const Tap&) = default;
};

struct Axis {
    std::vector<Tap> taps;  // one per output pixel
    // Per screen pixel, the output pixels reading it: firstReader … lastReader, an empty range
    // where a shrinking filter passes the pixel over.
    std::vector<int> firstReader;
    std::vector<int> lastReader;
};

Axis BuildAxis(int screenSize, int outputSize);

// The output pixels reading any of the screen pixels first … last: begin … end - 1.
struct Span {
    int begin = 0;
    int end = 0;
};

Span Readers(const Axis& axis, int first, int last);

// a and b (0xAARRGGBB) mixed with b's share weight in 256ths, as 0xFFRRGGBB; red and blue share
// one multiply. Inline, as ResampleRow calls it for every pixel.
inline std::uint32_t Mix(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
    const std::uint32_t keep = 256 - weight;
    const std::uint32_t redBlue =
        (((a & 0xFF00FFu) * keep + (b & 0xFF00FFu) * weight + 0x800080u) >> 8) & 0xFF00FFu;
    const std::uint32_t green =
        (((a & 0xFF00u) * keep + (b & 0xFF00u) * weight + 0x8000u) >> 8) & 0xFF00u;
    return 0xFF000000u | redBlue | green;
}

// Four colours mixed as one linear filter does, rounding once.
inline std::uint32_t Mix(std::uint32_t topLeft, std::uint32_t topRight, std::uint32_t bottomLeft,
                         std::uint32_t bottomRight, std::uint32_t across, std::uint32_t down) {
    std::uint32_t out = 0xFF000000u;
    for (const int shift : {0, 8, 16}) {
        auto channel = [shift](std::uint32_t c) { return (c >> shift) & 0xFFu; };
        const std::uint32_t top = channel(topLeft) * (256 - across) + channel(topRight) * across;
        const std::uint32_t bottom =
            channel(bottomLeft) * (256 - across) + channel(bottomRight) * across;
        out |= ((top * (256 - down) + bottom * down + 0x8000u) >> 16) << shift;
    }
    return out;
}

// Output pixels begin … end - 1 of the output row sampling the screen as row says, as 0xFFRRGGBB;
// rgb holds the colour of each palette index.
void ResampleRow(const FrameBuffer& screen, const std::array<std::uint32_t, 256>& rgb,
                 const Axis& columns, Tap row, int begin, int end, std::uint32_t* out);

// A rectangle of screen pixels, inclusive.
struct ScreenArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const ScreenArea&, const ScreenArea&) = default;
};

// Changed rows at most this many unchanged rows apart share one area: redrawing a few unchanged
// rows costs less than another update rectangle.
inline constexpr int kAreaRowGap = 2;

// The areas where now differs from before (both whole screens): runs of changed rows, each as
// wide as its changes.
void ChangedAreas(const std::uint8_t* now, const std::uint8_t* before,
                  std::vector<ScreenArea>& areas);

// Where the picture goes in an output: x, y of its top left corner, its width and height.
struct PictureRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    friend bool operator==(const PictureRect&, const PictureRect&) = default;
};

// The picture keeps its aspect (4 : 3, or 16 : 10 with square pixels), centred, bars around.
PictureRect FitPicture(int outputWidth, int outputHeight, bool squarePixels);

}  // namespace kivo::scaler
