// @file The window host's paced wait, one step at a time: pump, sleep on the clock or on the queue.
#pragma once

#include <cstdint>

#include "host/wait_deadline.h"

namespace kivo {

// A sleep on the clock wakes up about this late, so it is aimed this much before the deadline: a
// wait then ends about on time, and one shorter than this does not sleep at all. As the next wait
// goes on from the deadline, ending a little early or late never changes the pace.
inline constexpr std::int64_t kWakeUpLateness = 100'000;

enum class WaitStep {
    kEnd,
    // Take in the events once: nothing has since the last wait ended.
    kPumpEvents,
    // Until a wake-up's lateness before the deadline.
    kSleepOnClock,
    // Until an event comes, for the whole milliseconds left (the queue is waited on in those).
    kAwaitEvents,
};

// The next step of a wait with left nanoseconds to its deadline; pumped tells whether the events
// were taken in since the last wait ended (by the program's poll, or by this wait). A wait on the
// queue takes them in itself.
constexpr WaitStep NextWaitStep(std::int64_t left, bool pumped) {
    // A step of a race sleeps on the clock alone; a longer wait sleeps on the event queue.
    if (left >= kLongestStepWait)
        return WaitStep::kAwaitEvents;
    if (!pumped)
        return WaitStep::kPumpEvents;
    return left <= kWakeUpLateness ? WaitStep::kEnd : WaitStep::kSleepOnClock;
}

}  // namespace kivo
