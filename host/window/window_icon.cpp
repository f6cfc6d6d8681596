// @file The programs' picture as the window's icon.
#include "window_icon.h"

#include <cstdint>
#include <cstring>

#include "icon.h"
#include "palette.h"

namespace kivo {

void SetWindowIcon(SDL_Window* window) {
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, kIconSide, kIconSide, 32, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr)
        return;
    const auto& picture = IconPicture();
    const auto& palette = VgaPalette8();
    for (int y = 0; y < kIconSide; ++y) {
        auto* row = static_cast<std::uint8_t*>(surface->pixels) +
                    static_cast<std::ptrdiff_t>(y) * surface->pitch;
        for (int x = 0; x < kIconSide; ++x) {
            const std::uint8_t index = picture[static_cast<std::size_t>(y * kIconSide + x)];
            const Rgb colour = index == kIconClear ? Rgb{} : palette[index];
            // RGBA32 is the byte order R, G, B, A whatever the machine's.
            const std::uint8_t alpha = index == kIconClear ? 0 : 255;
            const std::uint8_t rgba[4] = {colour.r, colour.g, colour.b, alpha};
            std::memcpy(row + static_cast<std::ptrdiff_t>(x) * 4, rgba, 4);
        }
    }
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

}  // namespace kivo
