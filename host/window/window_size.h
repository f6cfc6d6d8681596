// @file The size a window really has on the display, which SDL's own idea of it can miss.
#pragma once

#include <SDL.h>

#include <optional>

namespace kivo {

struct PixelSize {
    int width = 0;
    int height = 0;
};

// The window's size as the display system has it, where it can be asked (X11). SDL takes a full
// screen request as done at once, but with no window manager to carry it out the window keeps its
// size, and SDL's size and surface then are those of the screen.
std::optional<PixelSize> DisplayedWindowSize(SDL_Window* window);

}  // namespace kivo
