// @file The CPU scaler against a floating-point model of the linear filter it stands for: taps,
// readers, the rounding of the mixes, whole resampled pictures, changed areas and the layout.
#include "host/window/picture_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "host/frame_buffer.h"

namespace kivo::scaler {

// Checks the scaler's steps one by one and then together, with worked tables beside models written
// in plain arithmetic. ModelTap says which screen pixels an output pixel reads; ModelTaps collects
// these for an axis, ModelReaders turns them round into the output pixels that read a range, and
// ModelMix blends four colours. The whole-picture test joins them: the model taps of a column and
// a row pick four colours, and their mix must equal the pixel from ResampleRow. The PrintTo
// overloads stand outside the unnamed namespace, beside the types they print, so that GoogleTest
// finds them by argument-dependent lookup.
void PrintTo(const Tap& tap, std::ostream* out) {
    *out << "{" << tap.first << ", " << tap.second << ", " << tap.weight << "}";
}

// Prints in the order of the braces in the cases. Right and bottom are inclusive: {5, 10, 5, 10}
// is a single pixel.
void PrintTo(const ScreenArea& area, std::ostream* out) {
    *out << "{" << area.left << ", " << area.top << ", " << area.right << ", " << area.bottom
         << "}";
}

// The last two numbers are a size, not edges as in ScreenArea: {0, 13, 1001, 750} ends at row 762.
void PrintTo(const PictureRect& rect, std::ostream* out) {
    *out << "{" << rect.x << ", " << rect.y << ", " << rect.w << ", " << rect.h << "}";
}

namespace {

// The picture sizes of the default window (960 × 720), a large one (1280 × 960) and of odd
// windows: 1001 × 777 → 1001 × 750, 641 × 401 → 534 × 401, 300 × 190 → 253 × 190 at 4 : 3, and
// 1001 × 625, 641 × 400, 300 × 187 with square pixels; and the screen's own size.
struct PictureSize {
    int width;
    int height;
};
constexpr PictureSize kPictureSizes[] = {
    {960, 720},  {1280, 960}, {1001, 750}, {534, 401}, {253, 190},
    {1001, 625}, {641, 400},  {300, 187},  {320, 200},
};

// The tap a linear filter takes for output pixel i: it samples the screen enlarged k times
// (k = ⌈outputSize / screenSize⌉) at (i + 1/2) · enlarged / outputSize - 1/2.
Tap ModelTap(int screenSize, int outputSize, int i) {
    // Rounded up, so the enlarged screen is never smaller than the output: 200 rows shown as 240
    // give 439 / 200 = 2 and 400 enlarged rows.
    const int k = std::max(1, (outputSize + screenSize - 1) / screenSize);
    const int enlarged = k * screenSize;
    const double position = std::max(0.0, (i + 0.5) * enlarged / outputSize - 0.5);
    const int left = static_cast<int>(std::floor(position));
    // The last enlarged pixel has no right neighbour. At 200 → 200, output pixel 199 sits at
    // position 199, and without the limit it would read pixel 200, past the end.
    const int right = std::min(left + 1, enlarged - 1);
    // Dividing by k leads back from the enlarged screen to the real one. For output row 2 of 240
    // the position is 3.67, so enlarged rows 3 and 4 become screen rows 1 and 2.
    const auto first = static_cast<std::uint16_t>(left / k);
    const auto second = static_cast<std::uint16_t>(right / k);
    // Both neighbours are copies of one screen pixel, so the fraction between them has no effect
    // and the weight is set to 0.
    if (first == second)
        return {first, first, 0};
    const auto weight = static_cast<int>(std::lround((position - left) * 256));
    // A weight that rounds to 0 or 256 takes one pixel whole, so the tap names that pixel twice.
    // This leaves a single form for each tap, which the exact comparison with BuildAxis needs, and
    // keeps the weight of a true pair within 1 … 255.
    if (weight == 0)
        return {first, first, 0};
    if (weight == 256)
        return {second, second, 0};
    return {first, second, static_cast<std::uint16_t>(weight)};
}

std::vector<Tap> ModelTaps(int screenSize, int outputSize) {
    std::vector<Tap> taps;
    taps.reserve(static_cast<std::size_t>(outputSize));
    for (int i = 0; i < outputSize; ++i)
        taps.push_back(ModelTap(screenSize, outputSize, i));
    return taps;
}

// The output pixels whose model taps read any screen pixel first … last.
Span ModelReaders(const std::vector<Tap>& taps, int first, int last) {
    // Starts inside out, so the first reader found sets both ends. If nobody reads the range,
    // begin stays at the size and end at 0, which counts as empty.
    Span span{static_cast<int>(taps.size()), 0};
    auto inside = [&](int s) { return s >= first && s <= last; };
    for (int i = 0; i < static_cast<int>(taps.size()); ++i) {
        if (inside(taps[i].first) || inside(taps[i].second)) {
            span.begin = std::min(span.begin, i);
            span.end = std::max(span.end, i + 1);
        }
    }
    return span;
}

// A colour as a failure message shows it: 0xFF808080.
std::string Hex(std::uint32_t colour) {
    // Ten characters and the terminating zero fit with room to spare.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", colour);
    return text;
}

// Shifts 0, 8 and 16 pick the three colour bytes: Channel(0x123456, 8) is 0x34.
int Channel(std::uint32_t colour, int shift) {
    return static_cast<int>((colour >> shift) & 0xFFu);
}

// The bilinear value of four colours, exact in doubles, rounded half up per channel.
std::uint32_t ModelMix(std::uint32_t topLeft, std::uint32_t topRight, std::uint32_t bottomLeft,
                       std::uint32_t bottomRight, int across, int down) {
    // The weights are 256ths of the way to the right and to the bottom. Dividing by 256 is exact
    // in a double, so a value of exactly one half stays a tie and is not tipped either way by an
    // earlier rounding.
    const double x = across / 256.0;
    const double y = down / 256.0;
    std::uint32_t out = 0xFF000000u;
    for (const int shift : {0, 8, 16}) {
        const double value =
            Channel(topLeft, shift) * (1 - x) * (1 - y) + Channel(topRight, shift) * x * (1 - y) +
            Channel(bottomLeft, shift) * (1 - x) * y + Channel(bottomRight, shift) * x * y;
        // The four shares add up to 1, so the value stays within 0 … 255 and cannot spill into the
        // next channel. 127.5 becomes 128, or 0x80.
        out |= static_cast<std::uint32_t>(std::floor(value + 0.5)) << shift;
    }
    return out;
}

TEST(PictureScaler, TapsMatchTheLinearFilterAtEverySize) {
    for (const PictureSize size : kPictureSizes) {
        for (const auto& [screenSize, outputSize] :
             {std::pair{kScreenWidth, size.width}, std::pair{kScreenHeight, size.height}}) {
            SCOPED_TRACE(testing::Message() << screenSize << " → " << outputSize);
            const Axis axis = BuildAxis(screenSize, outputSize);
            // Fatal, because the loop below indexes the taps up to outputSize.
            ASSERT_EQ(axis.taps.size(), static_cast<std::size_t>(outputSize));
            for (int i = 0; i < outputSize; ++i) {
                // Compared first and reported once: a wrong formula would otherwise print a
                // failure for each of up to 1280 pixels.
                if (axis.taps[i] != ModelTap(screenSize, outputSize, i)) {
                    EXPECT_EQ(axis.taps[i], ModelTap(screenSize, outputSize, i)) << "pixel " << i;
                    break;
                }
            }
        }
    }
}

TEST(PictureScaler, TapsOfTheScreenRowsShownAs240) {
    // k = 2: output row i samples enlarged row (i + 1/2) · 400 / 240 - 1/2, a pattern of six rows
    // per five screen rows: 0.33, 2.0, 3.67, 5.33, 7.0, 8.67, then the same 10 rows further on.
    const Tap expected[] = {
        {0, 0, 0}, {1, 1, 0}, {1, 2, 171}, {2, 3, 85}, {3, 3, 0}, {4, 4, 0},
        {5, 5, 0}, {6, 6, 0}, {6, 7, 171}, {7, 8, 85}, {8, 8, 0}, {9, 9, 0},
    };
    const Axis axis = BuildAxis(kScreenHeight, 240);
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(axis.taps[i], expected[i]) << "row " << i;
    // The last row lies at 239.5 · 400 / 240 - 1/2 = 398.67, between enlarged rows 398 and 399,
    // both of them copies of screen row 199.
    EXPECT_EQ(axis.taps[239], (Tap{199, 199, 0}));

    // These follow from the table above, with end one past the last reader. Screen row 2 stands in
    // the taps of output rows 2 and 3, hence {2, 4}; row 4 only in that of output row 5, hence {5,
    // 6}.
    const struct {
        int first = 0;
        int last = 0;
        Span readers;
    } spans[] = {{0, 0, {0, 1}}, {1, 1, {1, 3}}, {2, 2, {2, 4}},    {3, 3, {3, 5}},
                 {4, 4, {5, 6}}, {1, 3, {1, 5}}, {0, 199, {0, 240}}};
    for (const auto& s : spans) {
        const Span readers = Readers(axis, s.first, s.last);
        EXPECT_EQ(readers.begin, s.readers.begin) << s.first << " … " << s.last;
        EXPECT_EQ(readers.end, s.readers.end) << s.first << " … " << s.last;
    }
}

TEST(PictureScaler, ReadersAreEveryOutputPixelSamplingTheRange) {
    for (const PictureSize size : kPictureSizes) {
        for (const auto& [screenSize, outputSize] :
             {std::pair{kScreenWidth, size.width}, std::pair{kScreenHeight, size.height}}) {
            SCOPED_TRACE(testing::Message() << screenSize << " → " << outputSize);
            const Axis axis = BuildAxis(screenSize, outputSize);
            const std::vector<Tap> taps = ModelTaps(screenSize, outputSize);
            for (int first = 0; first < screenSize; ++first) {
                for (const int length : {1, 3}) {
                    // A run of three that starts on one of the last two pixels is cut off at the
                    // edge of the screen.
                    const int last = std::min(first + length - 1, screenSize - 1);
                    const Span expected = ModelReaders(taps, first, last);
                    const Span readers = Readers(axis, first, last);
                    // An empty span is any with begin ≥ end.
                    if (expected.begin >= expected.end) {
                        EXPECT_GE(readers.begin, readers.end) << first << " … " << last;
                        continue;
                    }
                    EXPECT_EQ(readers.begin, expected.begin) << first << " … " << last;
                    EXPECT_EQ(readers.end, expected.end) << first << " … " << last;
                }
            }
        }
    }
}

TEST(PictureScaler, MixOfTwoColoursRoundsHalfUp) {
    const struct {
        // The weight is the share of b in 256ths. At 255, white mixed with black keeps 255 · 1 /
        // 256 = 0.996 of the white, which rounds to 1.
        std::uint32_t a, b, weight, expected;
    } cases[] = {
        {0x000000, 0xFFFFFF, 128, 0xFF808080},  // 127.5 per channel
        {0xFFFFFF, 0x000000, 128, 0xFF808080},
        {0x000000, 0x0000FF, 85, 0xFF000055},  // 84.67
        {0x000000, 0x00FF00, 85, 0xFF005500},
        {0x000000, 0xFF0000, 85, 0xFF550000},
        {0x000000, 0xFFFFFF, 1, 0xFF010101},    // 0.996
        {0xFFFFFF, 0x000000, 255, 0xFF010101},  // 0.996
        {0x000000, 0xFFFFFF, 255, 0xFFFEFEFE},  // 254.004
        {0xFF00FF, 0x00FF00, 64, 0xFFBF40BF},   // 191.25 and 63.75
        {0x123456, 0x123456, 200, 0xFF123456},
        {0x00000000, 0x00FFFFFF, 128, 0xFF808080},  // comes out opaque whatever went in
    };
    for (const auto& c : cases) {
        // Compared as text so that a failure shows the channels in hexadecimal and not one decimal
        // number.
        EXPECT_EQ(Hex(Mix(c.a, c.b, c.weight)), Hex(c.expected))
            << Hex(c.a) << " with " << Hex(c.b) << " at " << c.weight;
    }
}

TEST(PictureScaler, MixOfTwoColoursIsExactPerChannelAtEveryWeight) {
    const std::uint32_t colours[] = {0x000000, 0xFFFFFF, 0x123456, 0xFEDCBA, 0x80FF01, 0x7F0080};
    for (const std::uint32_t a : colours) {
        for (const std::uint32_t b : colours) {
            // Weight 0 is left out, as is 256: the taps express both as one pixel named twice.
            for (int w = 1; w < 256; ++w) {
                std::uint32_t expected = 0xFF000000u;
                for (const int shift : {0, 8, 16}) {
                    // The same rounding in whole numbers: adding 128 before the shift by 8 rounds
                    // half up. Black with 255 at weight 85 gives (21675 + 128) >> 8 = 85, or 0x55.
                    const int channel =
                        (Channel(a, shift) * (256 - w) + Channel(b, shift) * w + 128) >> 8;
                    expected |= static_cast<std::uint32_t>(channel) << shift;
                }
                ASSERT_EQ(Hex(Mix(a, b, static_cast<std::uint32_t>(w))), Hex(expected))
                    << Hex(a) << " with " << Hex(b) << " at " << w;
            }
        }
    }
}

// Tries 25 pairs of weights on one set of corners. An ASSERT here leaves just this function, so
// the caller has to check for a fatal failure itself to stop its own loops.
void ExpectFourColourMixesMatchTheModel(std::uint32_t topLeft, std::uint32_t topRight,
                                        std::uint32_t bottomLeft, std::uint32_t bottomRight) {
    for (const int across : {1, 85, 128, 171, 255}) {
        for (const int down : {1, 64, 128, 200, 255}) {
            ASSERT_EQ(Hex(Mix(topLeft, topRight, bottomLeft, bottomRight, across, down)),
                      Hex(ModelMix(topLeft, topRight, bottomLeft, bottomRight, across, down)))
                << Hex(topLeft) << " " << Hex(topRight) << " " << Hex(bottomLeft) << " "
                << Hex(bottomRight) << " at " << across << ", " << down;
        }
    }
}

TEST(PictureScaler, MixOfFourColoursRoundsOnceHalfUp) {
    const struct {
        // Across weighs the right column and down the bottom row. In the first case both rows are
        // alike, so down = 77 drops out and 127.5 is left. In the third only the top left counts:
        // 255 · 0.75 · 0.75 = 143.44, or 0x8F.
        std::uint32_t topLeft, topRight, bottomLeft, bottomRight, across, down, expected;
    } cases[] = {
        {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 128, 77, 0xFF808080},   // 127.5
        {0x000000, 0x000000, 0x000000, 0xFFFFFF, 128, 128, 0xFF404040},  // 63.75
        {0xFF0000, 0x000000, 0x000000, 0x000000, 64, 64, 0xFF8F0000},    // 143.44
        {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 37, 201, 0xFFFFFFFF},
        // 0.25: rounding the top pair first would give 0.5 → 1, then 1.
        {0x000000, 0x010101, 0x000000, 0x000000, 128, 128, 0xFF000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(Mix(c.topLeft, c.topRight, c.bottomLeft, c.bottomRight, c.across, c.down)),
                  Hex(c.expected))
            << Hex(c.topLeft) << " " << Hex(c.topRight) << " " << Hex(c.bottomLeft) << " "
            << Hex(c.bottomRight) << " at " << c.across << ", " << c.down;
    }
    const std::uint32_t colours[] = {0x000000, 0xFFFFFF, 0x123456, 0xFEDCBA, 0x80FF01};
    // Five colours in four corners make 625 sets, each tried at 25 pairs of weights.
    for (const std::uint32_t a : colours) {
        for (const std::uint32_t b : colours) {
            for (const std::uint32_t c : colours) {
                for (const std::uint32_t d : colours) {
                    ASSERT_NO_FATAL_FAILURE(ExpectFourColourMixesMatchTheModel(a, b, c, d));
                }
            }
        }
    }
}

// A screen and palette of scattered colours, so neighbours differ in every channel.
struct ScatteredScreen {
    FrameBuffer screen;
    std::array<std::uint32_t, 256> rgb{};

    ScatteredScreen() {
        // A fixed start gives the same picture in each run, so a mismatch can be reproduced.
        std::uint32_t state = 12345;
        auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            // The lowest bits of such a generator repeat after a few steps; dropping eight of them
            // keeps that pattern out of the colours and pixels. The multiplication is unsigned and
            // may wrap.
            return state >> 8;
        };
        for (std::uint32_t& colour : rgb)
            colour = 0xFF000000u | (next() & 0xFFFFFFu);
        for (std::uint8_t& pixel : screen.pixels)
            pixel = static_cast<std::uint8_t>(next());
    }

    // Goes through the palette because the filter mixes colours: a mean of two palette indexes
    // would name some unrelated colour.
    std::uint32_t Colour(int x, int y) const { return rgb[screen.At(x, y)]; }
};

TEST(PictureScaler, ResampledPicturesMatchTheBilinearModel) {
    const ScatteredScreen scattered;
    for (const PictureSize size : kPictureSizes) {
        SCOPED_TRACE(testing::Message() << size.width << " × " << size.height);
        const Axis columns = BuildAxis(kScreenWidth, size.width);
        const Axis rows = BuildAxis(kScreenHeight, size.height);
        const std::vector<Tap> columnTaps = ModelTaps(kScreenWidth, size.width);
        const std::vector<Tap> rowTaps = ModelTaps(kScreenHeight, size.height);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(size.width));
        int mismatches = 0;
        // Stops after the first row with a mismatch, having finished that row.
        for (int y = 0; y < size.height && mismatches == 0; ++y) {
            ResampleRow(scattered.screen, scattered.rgb, columns, rows.taps[y], 0, size.width,
                        out.data());
            const Tap row = rowTaps[y];
            for (int x = 0; x < size.width; ++x) {
                const Tap column = columnTaps[x];
                // Where a tap names one pixel twice with weight 0, the corners coincide and the
                // model returns that colour unchanged, so single and paired taps need no separate
                // cases.
                const std::uint32_t expected = ModelMix(scattered.Colour(column.first, row.first),
                                                        scattered.Colour(column.second, row.first),
                                                        scattered.Colour(column.first, row.second),
                                                        scattered.Colour(column.second, row.second),
                                                        column.weight, row.weight);
                // The counter moves only on a mismatch, and its old value of 0 lets just the first
                // one be reported.
                if (out[x] != expected && mismatches++ == 0) {
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << Hex(out[x])
                                  << " instead of " << Hex(expected);
                }
            }
        }
        // Part of a row lands at the start of out, read from the columns it stands for.
        const int begin = size.width / 3;
        // The narrowest picture is 253 pixels wide, where this part runs from 84 to 101, so it
        // fits at each size.
        const int end = begin + 17;
        std::vector<std::uint32_t> whole(static_cast<std::size_t>(size.width));
        ResampleRow(scattered.screen, scattered.rgb, columns, rows.taps[size.height / 2], 0,
                    size.width, whole.data());
        ResampleRow(scattered.screen, scattered.rgb, columns, rows.taps[size.height / 2], begin,
                    end, out.data());
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + (end - begin), whole.begin() + begin));
    }
}

struct ChangedAreasCase {
    const char* name;
    std::vector<std::pair<int, int>> changedPixels;  // x, y
    std::vector<ScreenArea> expected;
};

TEST(PictureScaler, ChangedRowsCloseTogetherShareOneArea) {
    // Changed rows join while at most two unchanged rows lie between them: 10 and 13 share an
    // area, 10 and 14 do not. The gap is measured from the latest changed row, so 0, 3, 6 and 9
    // chain into one area, whose columns span the lowest and highest x of them all, 10 … 90.
    const ChangedAreasCase cases[] = {
        {"nothing changed", {}, {}},
        {"one pixel", {{5, 10}}, {{5, 10, 5, 10}}},
        {"the corners",
         {{0, 0}, {319, 0}, {0, 199}, {319, 199}},
         {{0, 0, 319, 0}, {0, 199, 319, 199}}},
        {"two changes in one row", {{200, 7}, {3, 7}}, {{3, 7, 200, 7}}},
        {"two unchanged rows between", {{5, 10}, {8, 10}, {100, 13}}, {{5, 10, 100, 13}}},
        {"three unchanged rows between",
         {{5, 10}, {100, 14}},
         {{5, 10, 5, 10}, {100, 14, 100, 14}}},
        {"a chain of near rows", {{50, 0}, {10, 3}, {90, 6}, {40, 9}}, {{10, 0, 90, 9}}},
        {"adjacent rows", {{30, 100}, {31, 101}}, {{30, 100, 31, 101}}},
    };
    for (const ChangedAreasCase& c : cases) {
        // The two buffers start out alike, so the pixels set to 9 below are the whole difference.
        FrameBuffer before;
        FrameBuffer now;
        for (const auto& [x, y] : c.changedPixels)
            now.pixels[static_cast<std::size_t>(y * kScreenWidth + x)] = 9;
        std::vector<ScreenArea> areas{{1, 2, 3, 4}};  // left over from an earlier frame
        // The list must be replaced, not added to; the case with no change expects it to come back
        // empty.
        ChangedAreas(now.pixels.data(), before.pixels.data(), areas);
        EXPECT_EQ(areas, c.expected) << c.name;
    }
}

TEST(PictureScaler, PictureKeepsItsAspectCentredInTheWindow) {
    // Without square pixels the picture is 4 : 3, with them 320 : 200. Sizes and offsets round
    // down: 1001 × 777 with square pixels gives 1001 · 200 / 320 = 625.6, so 625 rows, and (777 -
    // 625) / 2 = 76 above. At 1920 × 1080 the height is the limit: 1080 · 4 / 3 = 1440 columns,
    // with 240 left free on each side.
    const struct {
        int width = 0;
        int height = 0;
        bool squarePixels = false;
        PictureRect expected;
    } cases[] = {
        {960, 720, false, {0, 0, 960, 720}},
        {1280, 960, false, {0, 0, 1280, 960}},
        {1001, 777, false, {0, 13, 1001, 750}},  // 750.75 rows: bars of 13 and 14
        {641, 401, false, {53, 0, 534, 401}},    // 534.67 columns
        {300, 190, false, {23, 0, 253, 190}},
        {1920, 1080, false, {240, 0, 1440, 1080}},
        {640, 400, true, {0, 0, 640, 400}},
        {960, 720, true, {0, 60, 960, 600}},
        {1001, 777, true, {0, 76, 1001, 625}},
        {641, 401, true, {0, 0, 641, 400}},
        {300, 190, true, {0, 1, 300, 187}},
        {1, 1, false, {0, 0, 1, 1}},  // never narrower or lower than one pixel
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitPicture(c.width, c.height, c.squarePixels), c.expected)
            << c.width << " × " << c.height << (c.squarePixels ? " square" : "");
    }
}

}  // namespace
}  // namespace kivo::scaler
