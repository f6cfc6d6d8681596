// @file Finding the changed rectangles: runs of changed cells row by row, grown downwards into
// boxes, then boxes merged while that is cheap, while they overlap or while there are too many.
#include "host/share/changed_areas.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

namespace kivo::share {

namespace {

// Changed cells this close in a row, or rows this close in a box, are joined.
constexpr int kJoinGap = 8;
constexpr int kRowGap = 2;
// Two boxes are merged when their union holds at most this many cells more than both: about what
// a second rectangle's header and deflate's overhead cost.
constexpr std::int64_t kFreeCells = 24;
// More boxes than this before merging (a screen of scattered specks) are sent as one: the pairwise
// merging would cost more than the few bytes it saves.
constexpr std::size_t kMostBoxesToMerge = 4 * kMaxChangedAreas;

// Cells [left, right) × [top, bottom).
struct Box {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;

    std::int64_t Area() const { return static_cast<std::int64_t>(right - left) * (bottom - top); }
    bool Overlaps(const Box& other) const {
        return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
    }
    Box Union(const Box& other) const {
        return {std::min(left, other.left), std::max(right, other.right), std::min(top, other.top),
                std::max(bottom, other.bottom)};
    }
};

struct Run {
    int left = 0;
    int right = 0;
};

// The changed runs of row y, those less than kJoinGap apart joined.
void ChangedRuns(const Pixels& before, const Pixels& after, int y, std::vector<Run>& runs) {
    runs.clear();
    const std::size_t rowStart = static_cast<std::size_t>(y) * kScreenWidth;
    // Most rows of most pictures are as they were.
    if (std::memcmp(before.data() + rowStart, after.data() + rowStart, kScreenWidth) == 0)
        return;
    for (int x = 0; x < kScreenWidth; ++x) {
        if (before[rowStart + x] == after[rowStart + x])
            continue;
        if (!runs.empty() && x - runs.back().right < kJoinGap) {
            runs.back().right = x + 1;
        } else {
            runs.push_back({x, x + 1});
        }
    }
}

// Each run joins a box that reaches down to within kRowGap rows above it and lies beside it, or
// starts one of its own.
std::vector<Box> GrowBoxes(const Pixels& before, const Pixels& after) {
    std::vector<Box> boxes;
    std::vector<Run> runs;
    for (int y = 0; y < kScreenHeight; ++y) {
        ChangedRuns(before, after, y, runs);
        for (const Run& run : runs) {
            const auto joins = [&](const Box& box) {
                return box.bottom + kRowGap >= y && run.left < box.right + kJoinGap &&
                       box.left < run.right + kJoinGap;
            };
            const auto box = std::find_if(boxes.begin(), boxes.end(), joins);
            if (box == boxes.end()) {
                boxes.push_back({run.left, run.right, y, y + 1});
            } else {
                *box = box->Union({run.left, run.right, y, y + 1});
            }
        }
    }
    return boxes;
}

struct MergeChoice {
    std::size_t first = 0;
    std::size_t second = 0;
    bool overlapping = false;
    std::int64_t extraCells = std::numeric_limits<std::int64_t>::max();
};

// The pair to merge next: overlapping ones first, then the one whose union adds the fewest cells.
MergeChoice BestMerge(const std::vector<Box>& boxes) {
    MergeChoice best;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const bool overlapping = boxes[i].Overlaps(boxes[j]);
            const std::int64_t extra =
                boxes[i].Union(boxes[j]).Area() - boxes[i].Area() - boxes[j].Area();
            if ((overlapping && !best.overlapping) ||
                (overlapping == best.overlapping && extra < best.extraCells)) {
                best = {i, j, overlapping, extra};
            }
        }
    }
    return best;
}

void MergeBoxes(std::vector<Box>& boxes) {
    if (boxes.size() > kMostBoxesToMerge) {
        Box all = boxes.front();
        for (const Box& box : boxes)
            all = all.Union(box);
        boxes.assign(1, all);
        return;
    }
    while (boxes.size() > 1) {
        const MergeChoice choice = BestMerge(boxes);
        if (!choice.overlapping && choice.extraCells > kFreeCells &&
            boxes.size() <= kMaxChangedAreas) {
            break;
        }
        boxes[choice.first] = boxes[choice.first].Union(boxes[choice.second]);
        boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(choice.second));
    }
}

}  // namespace

std::vector<ScreenArea> FindChangedAreas(const Pixels& before, const Pixels& after) {
    std::vector<Box> boxes = GrowBoxes(before, after);
    MergeBoxes(boxes);
    std::vector<ScreenArea> areas;
    areas.reserve(boxes.size());
    for (const Box& box : boxes) {
        areas.push_back({static_cast<std::uint16_t>(box.left), static_cast<std::uint16_t>(box.top),
                         static_cast<std::uint16_t>(box.right - box.left),
                         static_cast<std::uint16_t>(box.bottom - box.top)});
    }
    return areas;
}

}  // namespace kivo::share
