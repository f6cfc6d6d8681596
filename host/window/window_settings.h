// @file The window's shape and sound as the environment asks for them (KIVO_SCALE, KIVO_ASPECT,
// KIVO_FULLSCREEN, KIVO_MUTE), and the start scale the display has room for.
#pragma once

namespace kivo {

inline constexpr int kDefaultScale = 3;
inline constexpr int kLargestScale = 16;

struct WindowSettings {
    int scale = kDefaultScale;
    bool squarePixels = false;
    bool fullscreen = false;
    bool mute = false;
};

// KIVO_SCALE a whole number 1 … 16, KIVO_ASPECT 0 (square pixels) or 1, KIVO_FULLSCREEN 0 or 1 (1
// starts on the full screen), KIVO_MUTE 0 or 1 (1 silences the tone); unset or empty keeps the
// default. Any other value is refused: the
// program ends with status 2 and a message naming the variable.
WindowSettings SettingsFromEnvironment();

// The largest scale up to the one asked for at which the window fits an area of usableWidth ×
// usableHeight; 1 where not even that fits, and the scale asked for where the area is unknown
// (not positive).
int FitScale(int scale, bool squarePixels, int usableWidth, int usableHeight);

}  // namespace kivo
