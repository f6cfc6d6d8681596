// @file Time of day, the counted busy wait and the bell.
#pragma once

#include <cstdint>

namespace kivo {

// Seconds since midnight with hundredths, in single precision.
float TimeOfDay();
// Waits n counts; n below 1 does not wait.
void Pause(std::int64_t n);
void Beep();

}  // namespace kivo
