// @file The CPU scaler: taps per axis, the colour mixes, resampled rows and the changed areas.
#include "host/window/picture_scaler.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kivo::scaler {

// Scales a palette-indexed screen to an output of another size, working out the sampling of each
// axis once so that rows can be resampled piecemeal. BuildAxis turns a pair of sizes into taps
// plus the reverse lookup from screen pixel to output pixels. ChangedAreas finds what differs
// between two screens, Readers turns an inclusive range of screen pixels into the output pixels it
// affects, and ResampleRow computes such a stretch of one output row. FitPicture yields the
// picture's size and place. The functions keep no state between calls.
Axis BuildAxis(int screenSize, int outputSize) {
    const std::int64_t k = std::max(1, (outputSize + screenSize - 1) / screenSize);
    const std::int64_t enlarged = k * screenSize;
    // A linear filter samples output pixel i at (i + 1/2) · enlarged / outputSize, between the two
    // enlarged pixels whose centres surround that point; counted in 1 / (2 · outputSize) steps,
    // which keeps it exact. Never negative, as enlarged ≥ outputSize.
    const std::int64_t step = 2 * std::int64_t{outputSize};
    Axis axis;
    axis.taps.resize(static_cast<std::size_t>(outputSize));
    // The starting values form an empty range (first after last), so a screen pixel that no tap
    // reads adds nothing to the span in Readers.
    axis.firstReader.assign(static_cast<std::size_t>(screenSize), outputSize);
    axis.lastReader.assign(static_cast<std::size_t>(screenSize), -1);
    for (int i = 0; i < outputSize; ++i) {
        // For 320 pixels shown on 800, k is 3 and enlarged 960: output pixel 2 gets position 4000
        // of step 1600, so left is 2, right is 3, and the tap mixes screen pixels 0 and 1 with
        // weight 128.
        const std::int64_t position = (2 * std::int64_t{i} + 1) * enlarged - outputSize;
        const std::int64_t left = position / step;
        const std::int64_t right = std::min(left + 1, enlarged - 1);  // the edge pixel repeats
        const auto first = static_cast<std::uint16_t>(left / k);
        const auto second = static_cast<std::uint16_t>(right / k);
        const std::int64_t weight =
            first == second ? 0 : ((position % step) * 256 + outputSize) / step;
        Tap& tap = axis.taps[static_cast<std::size_t>(i)];
        // Rounding can lift the weight to 256, outside a Tap's range; the second pixel alone then
        // gives the same colour.
        if (weight >= 256) {
            tap = {second, second, 0};
        } else if (weight == 0) {
            tap = {first, first, 0};
        } else {
            tap = {first, second, static_cast<std::uint16_t>(weight)};
        }
        for (const std::uint16_t read : {tap.first, tap.second}) {
            axis.firstReader[read] = std::min(axis.firstReader[read], i);
            axis.lastReader[read] = std::max(axis.lastReader[read], i);
        }
    }
    return axis;
}

// Where no output pixel reads the range, begin stays at the tap count and end at 0, so begin < end
// must be checked.
Span Readers(const Axis& axis, int first, int last) {
    Span span{static_cast<int>(axis.taps.size()), 0};
    for (int s = first; s <= last; ++s) {
        span.begin = std::min(span.begin, axis.firstReader[static_cast<std::size_t>(s)]);
        span.end = std::max(span.end, axis.lastReader[static_cast<std::size_t>(s)] + 1);
    }
    return span;
}

// out receives the pixel for begin first, not the one for column 0.
void ResampleRow(const FrameBuffer& screen, const std::array<std::uint32_t, 256>& rgb,
                 const Axis& columns, Tap row, int begin, int end, std::uint32_t* out) {
    const std::uint8_t* top = &screen.pixels[std::size_t{row.first} * kScreenWidth];
    const Tap* tap = &columns.taps[static_cast<std::size_t>(begin)];
    if (row.weight == 0) {
        for (int x = begin; x < end; ++x, ++tap, ++out) {
            const std::uint32_t colour = rgb[top[tap->first]];
            *out = tap->weight == 0 ? colour : Mix(colour, rgb[top[tap->second]], tap->weight);
        }
        return;
    }
    const std::uint8_t* bottom = &screen.pixels[std::size_t{row.second} * kScreenWidth];
    for (int x = begin; x < end; ++x, ++tap, ++out) {
        if (tap->weight == 0) {
            *out = Mix(rgb[top[tap->first]], rgb[bottom[tap->first]], row.weight);
        } else {
            *out = Mix(rgb[top[tap->first]], rgb[top[tap->second]], rgb[bottom[tap->first]],
                       rgb[bottom[tap->second]], tap->weight, row.weight);
        }
    }
}

void ChangedAreas(const std::uint8_t* now, const std::uint8_t* before,
                  std::vector<ScreenArea>& areas) {
    areas.clear();
    for (int y = 0; y < kScreenHeight; ++y) {
        const std::uint8_t* a = now + static_cast<std::ptrdiff_t>(y) * kScreenWidth;
        const std::uint8_t* b = before + static_cast<std::ptrdiff_t>(y) * kScreenWidth;
        if (std::memcmp(a, b, kScreenWidth) == 0)
            continue;
        int left = 0;
        // Needs no bounds check: memcmp has found a differing byte in this row.
        while (a[left] == b[left])
            ++left;
        int right = kScreenWidth - 1;
        while (a[right] == b[right])
            --right;
        // With a gap of 2, a change in row 13 joins an area ending at row 10, while row 14 starts
        // a new one.
        if (!areas.empty() && y - areas.back().bottom <= kAreaRowGap + 1) {
            ScreenArea& area = areas.back();
            area.left = std::min(area.left, left);
            area.right = std::max(area.right, right);
            area.bottom = y;
        } else {
            areas.push_back({left, y, right, y});
        }
    }
}

PictureRect FitPicture(int outputWidth, int outputHeight, bool squarePixels) {
    const int aspectW = squarePixels ? 16 : 4;
    const int aspectH = squarePixels ? 10 : 3;
    int w = outputWidth;
    int h = outputWidth * aspectH / aspectW;
    // At 4 : 3, 1920 × 1080 would need 1440 rows, so the height rules: 1440 × 1080 at x = 240.
    if (h > outputHeight) {
        h = outputHeight;
        w = outputHeight * aspectW / aspectH;
    }
    // Division can round a side down to 0 in a tiny output; clamping needs both output sizes to be
    // at least 1.
    w = std::clamp(w, 1, outputWidth);
    h = std::clamp(h, 1, outputHeight);
    return {(outputWidth - w) / 2, (outputHeight - h) / 2, w, h};
}

}  // namespace kivo::scaler
