// @file The playfield's bounds and NORMAL start positions, and the whole-number draw that places
// its dots and turns the computer player, shared by the round set-up, the race and the computer.
#pragma once

#include <cmath>
#include <cstdint>

#include "coursefile/coursefile.h"
#include "services/random.h"

namespace kivo {

inline constexpr int kLastRow = kFieldRows - 1;
inline constexpr int kLastColumn = kFieldColumns - 1;

// Where a NORMAL round starts the two heads, facing each other.
inline constexpr std::int16_t kStartRow = 72;
inline constexpr std::int16_t kPlayer1StartColumn = 16;
inline constexpr std::int16_t kPlayer2StartColumn = 303;
inline constexpr Direction kPlayer1StartDir = kDirRight;
inline constexpr Direction kPlayer2StartDir = kDirLeft;

// A whole number from 1 to n, multiplied out in the generator's single precision.
inline int Draw(int n) {
    return static_cast<int>(std::floor(Random() * static_cast<float>(n))) + 1;
}

}  // namespace kivo
