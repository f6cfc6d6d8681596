// @file Time of day and the counted busy wait.
#pragma once

#include <cstdint>

namespace kivo {

// Seconds since midnight with hundredths, in single precision.
float TimeOfDay();
// Waits n counts; n below 1 does not wait.
void Pause(std::int64_t n);

}  // namespace kivo
