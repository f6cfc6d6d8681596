// @file The window settings read from the environment.
#include "host/window/window_settings.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/frame_buffer.h"
#include "host/program_exit.h"

namespace kivo {
namespace {

// The variable's value; nullptr where it is unset or empty, which keeps the default.
const char* Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

[[noreturn]] void Refuse(const char* name, std::string_view expected, std::string_view value) {
    RefuseSetting(std::string(name) + ": expected " + std::string(expected) + ", got '" +
                  std::string(value) + "'");
}

// 0 or 1, nothing else: a typing slip must not pass for the default unnoticed.
bool ReadSwitch(const char* name, const char* value) {
    const std::string_view text(value);
    if (text != "0" && text != "1")
        Refuse(name, "0 or 1", text);
    return text == "1";
}

}  // namespace

WindowSettings SettingsFromEnvironment() {
    WindowSettings settings;
    if (const char* value = Setting("KIVO_SCALE")) {
        const std::string_view text(value);
        int scale = 0;
        // from_chars takes no blanks and no sign, so " 4" and "+4" are refused with the rest.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), scale);
        if (error != std::errc{} || end != text.data() + text.size() || scale < 1 ||
            scale > kLargestScale) {
            Refuse("KIVO_SCALE", "a whole number from 1 to " + std::to_string(kLargestScale), text);
        }
        settings.scale = scale;
    }
    if (const char* value = Setting("KIVO_ASPECT"))
        settings.squarePixels = !ReadSwitch("KIVO_ASPECT", value);
    if (const char* value = Setting("KIVO_FULLSCREEN"))
        settings.fullscreen = ReadSwitch("KIVO_FULLSCREEN", value);
    if (const char* value = Setting("KIVO_MUTE"))
        settings.mute = ReadSwitch("KIVO_MUTE", value);
    return settings;
}

int FitScale(int scale, bool squarePixels, int usableWidth, int usableHeight) {
    if (usableWidth < 1 || usableHeight < 1)
        return scale;
    const int pictureHeight = squarePixels ? kScreenHeight : kScreenHeight * 6 / 5;
    while (scale > 1 &&
           (kScreenWidth * scale > usableWidth || pictureHeight * scale > usableHeight))
        --scale;
    return scale;
}

}  // namespace kivo
