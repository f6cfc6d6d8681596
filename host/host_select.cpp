// @file Choosing the host from the environment.
#include "host/host_select.h"

#include <charconv>
#include <cstdlib>
#include <string>

#if defined(__EMSCRIPTEN__)
#include "host/web/host_web.h"
#else
#include "host/headless/host_headless.h"
#include "host/window/host_window.h"
#endif

namespace kivo {

namespace {

HostOptions HostOptionsFromEnvironment(std::string_view windowTitle) {
    HostOptions options;
    options.windowTitle = std::string(windowTitle);
    options.countNanoseconds = KIVO_DEFAULT_COUNT_NS;
    // An empty variable counts as unset, so the default count length stays in force.
    if (const char* value = std::getenv("KIVO_COUNT_NS"); value != nullptr && *value != '\0') {
        const std::string text(value);
        std::int64_t nanoseconds = 0;
        const auto [end, error] =
            std::from_chars(text.data(), text.data() + text.size(), nanoseconds);
        // The whole text must be one number in range: "500us" parses as 500 but leaves end at the
        // "u", and a value too large for 64 bits sets error. A leading space or plus sign is
        // refused too.
        if (error != std::errc{} || end != text.data() + text.size() || nanoseconds < 1 ||
            nanoseconds > 1000000000) {
            RefuseSetting("KIVO_COUNT_NS: expected nanoseconds from 1 to 1000000000, got '" + text +
                          "'");
        }
        options.countNanoseconds = nanoseconds;
    }
    return options;
}

}  // namespace

HostChoice ChooseHost(std::string_view windowTitle) {
    HostChoice choice;
    choice.options = HostOptionsFromEnvironment(windowTitle);
#if defined(__EMSCRIPTEN__)
    // A page is the only place the browser build runs.
    choice.backend = HostChoice::Backend::kBrowser;
#else
    const char* value = std::getenv("KIVO_HOST");
    const std::string name = value == nullptr ? "" : value;
    if (name == "headless") {
        choice.backend = HostChoice::Backend::kHeadless;
    } else if (!name.empty() && name != "window") {
        RefuseSetting("KIVO_HOST: expected 'window' or 'headless', got '" + name + "'");
    }
#endif
    return choice;
}

std::unique_ptr<Host> MakeChosenHost(const HostChoice& choice) {
#if defined(__EMSCRIPTEN__)
    return MakeWebHost(choice.options);
#else
    if (choice.backend == HostChoice::Backend::kHeadless)
        return MakeHeadlessHost(HeadlessConfigFromEnvironment(choice.options.countNanoseconds));
    return MakeWindowHost(choice.options);
#endif
}

std::unique_ptr<Host> CreateHost(std::string_view windowTitle) {
    return MakeChosenHost(ChooseHost(windowTitle));
}

}  // namespace kivo
