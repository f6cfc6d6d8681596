// @file How long a soak runs (KIVO_SOAK_ROUNDS, KIVO_SOAK_SEED) and the resident memory it uses.
#pragma once

#include <cstdint>

namespace kivo::soak {

// The rounds a soak plays: KIVO_SOAK_ROUNDS when set to a positive number, else a default that
// keeps the test command quick (smaller in the sanitizer build, which runs several times slower).
int SoakRounds();

// The seed every random choice of a soak grows from: KIVO_SOAK_SEED, else a fixed one, so a run
// repeats exactly.
std::uint32_t SoakSeed();

// The process's resident set size in bytes, from /proc/self/statm.
std::int64_t ResidentBytes();

}  // namespace kivo::soak
