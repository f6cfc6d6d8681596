// @file The beep every host sounds: a square wave of one pitch and length.
#pragma once

#include <cstdint>

namespace kivo {

inline constexpr int kBeepHz = 800;
inline constexpr int kBeepMilliseconds = 150;
// The wave's height in signed 16-bit samples, about a fifth of the full swing.
inline constexpr std::int16_t kBeepAmplitude = 6000;

}  // namespace kivo
