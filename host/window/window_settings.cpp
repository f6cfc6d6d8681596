// @file The window settings read from the environment.
#include "window_settings.h"

#include <cstdlib>
#include <string_view>

namespace kivo {

WindowSettings SettingsFromEnvironment() {
    WindowSettings settings;
    if (const char* scale = std::getenv("KIVO_SCALE")) {
        char* end = nullptr;
        long n = std::strtol(scale, &end, 10);
        if (end != scale && *end == '\0' && n >= 1 && n <= 16) {
            settings.scale = static_cast<int>(n);
            settings.scaleGiven = true;
        }
    }
    if (const char* aspect = std::getenv("KIVO_ASPECT")) {
        settings.squarePixels = std::string_view(aspect) == "0";
    }
    if (const char* fullscreen = std::getenv("KIVO_FULLSCREEN")) {
        settings.fullscreen = std::string_view(fullscreen) == "1";
    }
    return settings;
}

}  // namespace kivo
