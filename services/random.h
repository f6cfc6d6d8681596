// @file The pseudo-random source both programs draw from.
#pragma once

#include <cstdint>

namespace kivo {

// A value 0 ≤ r < 1 from the 24-bit linear congruential generator.
float Random();
// Mixes the seed's upper 32 bits into bits 8 … 23 of the state; bits 0 … 7 stay.
void Reseed(double seed);

// Test access to the generator state.
std::uint32_t RandomState();
void SetRandomState(std::uint32_t state);

}  // namespace kivo
