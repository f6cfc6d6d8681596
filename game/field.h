// @file The playfield's bounds, NORMAL start positions and colours, and the whole-number draw that
// places its dots and turns the computer player, shared by the round set-up, the race and the
// computer.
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

// The race screen's colours: the field's outline, the cells as the round's start draws them, and
// the timer under the field.
inline constexpr int kOutlineColour = 1;
inline constexpr int kBlockedColour = 8;
inline constexpr int kStartMarkerColour = 14;
inline constexpr int kFinishColour = 92;
inline constexpr int kTimerLabelColour = 45;
inline constexpr int kTimerCountColour = 8;

// A whole number from 1 to n, multiplied out in the generator's single precision.
inline int Draw(int n) {
    return static_cast<int>(std::floor(Random() * static_cast<float>(n))) + 1;
}

}  // namespace kivo
