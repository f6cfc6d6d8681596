// @file What the network tests' peers have in common: the bytes they send and read, and how long
// any one step of theirs (a connect, a read, a write) waits at most.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace kivo::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr auto kPatience = std::chrono::seconds(5);

}  // namespace kivo::test
