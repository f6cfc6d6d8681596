// @file When a paced wait ends: one called soon after the last goes on from its deadline.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kivo {

// A wait that starts less than this after the last one's deadline is counted from that deadline:
// the wake-up's lateness (some 100 µs) and the program's own work between its waits (a step, a
// present, a few milliseconds on a busy machine) then do not slow a race down. After a longer gap
// (a menu, a wait for a key, a busy program) a wait starts afresh, so nothing hurries to catch up.
inline constexpr std::int64_t kCarryOverNanoseconds = 5'000'000;

// A wait shorter than this is a step of a race: nothing cuts it short, neither a window event nor
// a frame falling due, since the program reads its keys only at its next poll anyway; an event or
// a picture drawn meanwhile is taken in or shown at most this late. A longer wait (a menu, a
// wait for a key) wakes for them at once.
inline constexpr std::int64_t kLongestStepWait = 20'000'000;

// The length of a wait of counts counts of countNanoseconds each. Counts beyond some 70 years are
// as good as forever, and keep the deadlines' sums far from overflowing.
constexpr std::int64_t WaitLength(std::int64_t counts, std::int64_t countNanoseconds) {
    return std::min(counts, INT64_MAX / 4 / std::max<std::int64_t>(1, countNanoseconds)) *
           countNanoseconds;
}

// The deadline of a wait of length nanoseconds called at now, the last wait's deadline being
// lastDeadline; all three on a clock that leaves out the time the host was paused. A wait called
// later than its own length after the last deadline ends at once: it makes up for one wait and
// never for more, so the steps it paces never come in a rush.
constexpr std::int64_t WaitDeadline(std::int64_t lastDeadline, std::int64_t now,
                                    std::int64_t length) {
    if (now - lastDeadline >= kCarryOverNanoseconds)
        return now + length;
    return std::max(lastDeadline + length, now);
}

}  // namespace kivo
