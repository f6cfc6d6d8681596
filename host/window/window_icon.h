// @file The programs' picture as the window's icon.
#pragma once

#include <SDL.h>

namespace kivo {

// Gives the window the programs' icon, its clear corners transparent. A window manager that shows
// no icons simply ignores it.
void SetWindowIcon(SDL_Window* window);

}  // namespace kivo
