// @file The programs' picture as the window's icon.
#include "host/window/window_icon.h"

#include <cstdint>
#include <cstring>

#include "host/icon.h"

namespace kivo {

void SetWindowIcon(SDL_Window* window) {
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, kIconSide, kIconSide, 32, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr)
        return;
    // RGBA32 is the byte order R, G, B, A whatever the machine's, as IconRgba holds it.
    const auto& rgba = IconRgba();
    for (int y = 0; y < kIconSide; ++y) {
        std::memcpy(static_cast<std::uint8_t*>(surface->pixels) +
                        static_cast<std::ptrdiff_t>(y) * surface->pitch,
                    rgba.data() + static_cast<std::ptrdiff_t>(y) * kIconRgbaRowBytes,
                    kIconRgbaRowBytes);
    }
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

}  // namespace kivo
