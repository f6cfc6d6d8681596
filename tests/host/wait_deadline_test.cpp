#include "host/wait_deadline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace kivo {
namespace {

constexpr std::int64_t kMicrosecond = 1'000;
constexpr std::int64_t kMillisecond = 1'000'000;

TEST(WaitDeadline, GoesOnFromTheLastDeadlineOnlyAfterAShortGap) {
    constexpr std::int64_t kLast = 1000 * kMillisecond;
    const struct {
        const char* what;
        std::int64_t now;
        std::int64_t length;
        std::int64_t deadline;
    } cases[] = {
        {"called at the last deadline", kLast, 10 * kMillisecond, kLast + 10 * kMillisecond},
        {"called before it: the last wait ended early", kLast - 80 * kMicrosecond,
         10 * kMillisecond, kLast + 10 * kMillisecond},
        {"woken 100 us late", kLast + 100 * kMicrosecond, 10 * kMillisecond,
         kLast + 10 * kMillisecond},
        {"4.9 ms late", kLast + 4900 * kMicrosecond, 10 * kMillisecond, kLast + 10 * kMillisecond},
        {"5 ms late: afresh", kLast + 5 * kMillisecond, 10 * kMillisecond,
         kLast + 15 * kMillisecond},
        {"after a menu", kLast + 2000 * kMillisecond, 10 * kMillisecond,
         kLast + 2010 * kMillisecond},
        {"a 3 ms wait 2.9 ms late", kLast + 2900 * kMicrosecond, 3 * kMillisecond,
         kLast + 3 * kMillisecond},
        {"a 3 ms wait 3 ms late: at once", kLast + 3 * kMillisecond, 3 * kMillisecond,
         kLast + 3 * kMillisecond},
        {"a 100 us wait 50 us late", kLast + 50 * kMicrosecond, 100 * kMicrosecond,
         kLast + 100 * kMicrosecond},
        {"a 100 us wait 1 ms late: at once", kLast + kMillisecond, 100 * kMicrosecond,
         kLast + kMillisecond},
        {"a 100 us wait 5 ms late: afresh", kLast + 5 * kMillisecond, 100 * kMicrosecond,
         kLast + 5100 * kMicrosecond},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WaitDeadline(kLast, c.now, c.length), c.deadline) << c.what;
    // The host's first wait, with no deadline before it.
    EXPECT_EQ(WaitDeadline(0, 7 * kMillisecond, 10 * kMillisecond), 17 * kMillisecond);
}

// Waits called late by up to nearly the carry-over, or nearly their own length: the deadlines keep
// to the pace the first one set, and every wait still waits, so no step follows another at once.
TEST(WaitDeadline, ARaceCalledLateKeepsItsPace) {
    for (const std::int64_t length : {10 * kMillisecond, 3 * kMillisecond}) {
        const std::int64_t mostLate = std::min(kCarryOverNanoseconds, length) - 1;
        const std::int64_t first = WaitDeadline(0, 7 * kMillisecond, length);
        std::int64_t deadline = first;
        constexpr int kWaits = 1000;
        for (int wait = 1; wait < kWaits; ++wait) {
            const std::int64_t now = deadline + mostLate * (wait % 5) / 4;
            const std::int64_t next = WaitDeadline(deadline, now, length);
            ASSERT_GT(next, now) << "wait " << wait << " of " << length << " ns";
            deadline = next;
        }
        EXPECT_EQ(deadline, first + (kWaits - 1) * length) << length << " ns";
    }
}

// One wait called late by more than its length makes up for it at once; the next one waits again.
TEST(WaitDeadline, ALateWaitMakesUpOneWaitAtMost) {
    constexpr std::int64_t kLength = kMillisecond;
    constexpr std::int64_t kLast = 1000 * kMillisecond;
    const std::int64_t late = kLast + 4 * kMillisecond;
    const std::int64_t atOnce = WaitDeadline(kLast, late, kLength);
    EXPECT_EQ(atOnce, late);
    const std::int64_t next = late + 20 * kMicrosecond;
    EXPECT_EQ(WaitDeadline(atOnce, next, kLength), late + kLength);
}

// A wait as good as forever (the longest Pause a program can ask for, or a key script's "wait"
// near 2^63 counts) must still give a deadline later than now, on a clock that runs for years.
TEST(WaitLength, CountsTimesTheirLengthKeptFarFromOverflowing) {
    EXPECT_EQ(WaitLength(1000, 10'000), 10 * kMillisecond);
    EXPECT_EQ(WaitLength(1, 10'000), 10 * kMicrosecond);
    EXPECT_EQ(WaitLength(5, 0), 0);
    constexpr std::int64_t kYears = 70LL * 365 * 24 * 3600 * 1000 * kMillisecond;
    for (const std::int64_t countNanoseconds : {1LL, 10'000LL, 1'000'000'000LL}) {
        const std::int64_t forever = WaitLength(INT64_MAX, countNanoseconds);
        EXPECT_GT(forever, kYears) << countNanoseconds;
        EXPECT_GT(WaitDeadline(kYears, kYears, forever), kYears) << countNanoseconds;
    }
}

}  // namespace
}  // namespace kivo
