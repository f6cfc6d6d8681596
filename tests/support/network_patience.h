// @file What the network tests' peers have in common: the bytes they send and read, how long any
// one step of theirs (a connect, a read, a write) waits at most, and a wait for a condition as
// long.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace kivo::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr auto kPatience = std::chrono::seconds(5);

// Whether the condition held within kPatience; it is asked once more only while it does not.
template <class Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace kivo::test
