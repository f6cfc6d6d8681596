// @file The window's size asked of the display system; on its own, as the X11 headers bring
// macros (None, Status, Bool) that nothing else should see.
#include "host/window/window_size.h"

#include <SDL_syswm.h>

#if defined(KIVO_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#endif

namespace kivo {

std::optional<PixelSize> DisplayedWindowSize(SDL_Window* window) {
#if defined(KIVO_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) != 0)
            return PixelSize{attributes.width, attributes.height};
    }
#else
    static_cast<void>(window);
#endif
    return std::nullopt;
}

}  // namespace kivo
