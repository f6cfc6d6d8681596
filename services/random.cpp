// @file The 24-bit linear congruential generator, kept bit for bit so draws repeat exactly.
#include "services/random.h"

#include <bit>

#include "services/services_state.h"

namespace kivo {

namespace {
constexpr std::uint32_t kStateMask = 0xFFFFFF;
}

float Random() {
    std::uint32_t& state = detail::Services().randomState;
    state = static_cast<std::uint32_t>((std::uint64_t{state} * 16598013u + 12820163u) & kStateMask);
    return static_cast<float>(state) / 16777216.0f;
}

void Reseed(double seed) {
    const auto bits = std::bit_cast<std::uint64_t>(seed);
    const auto mixed = static_cast<std::uint32_t>(((bits >> 32) ^ (bits >> 48)) & 0xFFFF);
    std::uint32_t& state = detail::Services().randomState;
    // The low byte survives, so reseeding with the same clock reading still moves on.
    state = (mixed << 8) | (state & 0xFF);
}

std::uint32_t RandomState() {
    return detail::Services().randomState;
}

void SetRandomState(std::uint32_t state) {
    detail::Services().randomState = state & kStateMask;
}

}  // namespace kivo
