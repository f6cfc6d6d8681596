/*
 * Tests the choice NextWaitStep makes from the time left and whether events were pumped since the
 * last wait. One test checks single decisions in a table; the other feeds each decision back
 * through Steps, which plays the host's part and updates both inputs until the wait ends. No real
 * time passes, so the results do not depend on the machine's load.
 */
#include "host/window/wait_step.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kivo {
namespace {

// Lengths are in nanoseconds, so these are 1 µs and 1 ms.
constexpr std::int64_t kMicrosecond = 1'000;
constexpr std::int64_t kMillisecond = 1'000'000;

// Turns a step into a word, so that a failed comparison prints "clock" or "queue" and Steps can
// join them into one line.
const char* Name(WaitStep step) {
    switch (step) {
        case WaitStep::kEnd:
            return "end";
        case WaitStep::kPumpEvents:
            return "pump";
        case WaitStep::kSleepOnClock:
            return "clock";
        case WaitStep::kAwaitEvents:
            return "queue";
    }
    return "?";
}

// The 20 ms row without a poll expects the queue, so length is decided before pumping there; even
// a wait past its deadline pumps first if nothing has.
TEST(NextWaitStep, PumpsOnlyWhenNothingHasSinceTheLastWaitAndSleepsOnTheQueueOnlyWhenLong) {
    const struct {
        const char* what;
        std::int64_t left;
        bool pumped;
        WaitStep step;
    } cases[] = {
        {"a race's 10 ms wait right after its poll", 10 * kMillisecond, true,
         WaitStep::kSleepOnClock},
        {"a 10 ms wait with no poll since the last wait", 10 * kMillisecond, false,
         WaitStep::kPumpEvents},
        {"a wait too short to sleep, with no poll before it", 50 * kMicrosecond, false,
         WaitStep::kPumpEvents},
        {"a wait too short to sleep, after a poll", 50 * kMicrosecond, true, WaitStep::kEnd},
        {"a wake-up's lateness left", 100 * kMicrosecond, true, WaitStep::kEnd},
        {"just more than that", 100 * kMicrosecond + 1, true, WaitStep::kSleepOnClock},
        {"past the deadline", -kMillisecond, true, WaitStep::kEnd},
        {"past the deadline, not pumped", -kMillisecond, false, WaitStep::kPumpEvents},
        {"just short of 20 ms", 20 * kMillisecond - 1, true, WaitStep::kSleepOnClock},
        {"20 ms: on the queue, which pumps itself", 20 * kMillisecond, false,
         WaitStep::kAwaitEvents},
        {"a second after a poll", 1000 * kMillisecond, true, WaitStep::kAwaitEvents},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(Name(NextWaitStep(c.left, c.pumped)), Name(c.step)) << c.what;
}

// The steps of whole waits, each step taking its time as the host's would: a sleep on the clock
// ends a wake-up's lateness early, one on the queue after its whole milliseconds.
std::string Steps(std::int64_t length, bool pumped) {
    std::string steps;
    std::int64_t left = length;
    // Ten steps at most: a wait that never reached its end would return with " ..." and fail the
    // comparison instead of hanging.
    for (int step = 0; step < 10; ++step) {
        const WaitStep next = NextWaitStep(left, pumped);
        steps += std::string(steps.empty() ? "" : " ") + Name(next);
        switch (next) {
            case WaitStep::kEnd:
                return steps;
            case WaitStep::kPumpEvents:
                pumped = true;
                left -= 20 * kMicrosecond;
                break;
            case WaitStep::kSleepOnClock:
                left = kWakeUpLateness - 30 * kMicrosecond;
                break;
            case WaitStep::kAwaitEvents:
                pumped = true;
                // Only the part below a millisecond remains: 30.4 ms leaves 400 µs, one more clock
                // sleep, while 30 ms leaves 0 and ends.
                left %= kMillisecond;
                break;
        }
    }
    return steps + " ...";
}

TEST(NextWaitStep, AWaitPumpsAtMostOnceAndSleepsOnce) {
    EXPECT_EQ(Steps(10 * kMillisecond, true), "clock end");
    EXPECT_EQ(Steps(10 * kMillisecond, false), "pump clock end");
    EXPECT_EQ(Steps(30 * kMillisecond + 400 * kMicrosecond, true), "queue clock end");
    EXPECT_EQ(Steps(30 * kMillisecond, false), "queue end");
    EXPECT_EQ(Steps(100 * kMicrosecond, false), "pump end");
}

}  // namespace
}  // namespace kivo
