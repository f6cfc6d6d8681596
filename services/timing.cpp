// @file Time of day and the counted wait, through the host.
#include "services/timing.h"

#include "services/services_state.h"

namespace kivo {

float TimeOfDay() {
    const ClockReading clock = detail::Services().host->Clock();
    const int wholeSeconds = (clock.hours * 60 + clock.minutes) * 60 + clock.seconds;
    return static_cast<float>(wholeSeconds) + static_cast<float>(clock.hundredths) / 100.0f;
}

void Pause(std::int64_t n) {
    detail::ServicesState& s = detail::Services();
    s.lastPollWasEmpty = false;
    // Even an empty wait tells the host the program is pacing itself, not stuck polling.
    s.host->Wait(n < 1 ? 0 : n);
}

}  // namespace kivo
