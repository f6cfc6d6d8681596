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
        {"woken 100 us late", kLast + 100 * kMicrosecond, 10 * kMillisecond,
         kLast + 10 * kMillisecond},
        {"4.9 ms late", kLast + 4900 * kMicrosecond, 10 * kMillisecond, kLast + 10 * kMillisecond},
        {"5 ms late: afresh", kLast + 5 * kMillisecond, 10 * kMillisecond,
         kLast + 15 * kMillisecond},
        {"after a menu", kLast + 2000 * kMillisecond, 10 * kMillisecond,
         kLast + 2010 * kMillisecond},
        {"a 3 ms wait 2.9 ms late", kLast + 2900 * kMicrosecond, 3 * kMillisecond,
         kLast + 3 * kMillisecond},
        {"a 3 ms wait 3 ms late: afresh", kLast + 3 * kMillisecond, 3 * kMillisecond,
         kLast + 6 * kMillisecond},
        {"a 100 us wait 50 us late", kLast + 50 * kMicrosecond, 100 * kMicrosecond,
         kLast + 100 * kMicrosecond},
        {"a 100 us wait 1 ms late: afresh", kLast + kMillisecond, 100 * kMicrosecond,
         kLast + 1100 * kMicrosecond},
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

}  // namespace
}  // namespace kivo
