// @file The window's shape as the environment asks for it: KIVO_SCALE, KIVO_ASPECT,
// KIVO_FULLSCREEN.
#pragma once

namespace kivo {

inline constexpr int kDefaultScale = 3;

struct WindowSettings {
    int scale = kDefaultScale;
    bool scaleGiven = false;  // KIVO_SCALE named a usable scale: the display does not shrink it
    bool squarePixels = false;
    bool fullscreen = false;
};

// KIVO_SCALE 1 … 16 (anything else keeps the default), KIVO_ASPECT=0 for square pixels,
// KIVO_FULLSCREEN=1 to start on the full screen.
WindowSettings SettingsFromEnvironment();

}  // namespace kivo
