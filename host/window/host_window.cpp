// @file The window host on SDL2: presenting, key events as KeyText, waiting, the clock, the tone.
#include "host_window.h"

#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "frame_buffer.h"
#include "palette.h"
#include "pngfile.h"

namespace kivo {
namespace {

constexpr std::int64_t kMillisecond = 1'000'000;
// The last stretch of a wait is spun: a sleep wakes up to some tens of microseconds late. Kept
// short, as a program pacing itself with short waits would otherwise spend its time spinning.
constexpr std::int64_t kSpinNanoseconds = kMillisecond / 10;
// Waits shorter than this sleep with clock_nanosleep; longer ones wait on the event queue.
constexpr std::int64_t kEventWaitThreshold = 3 * kMillisecond;
constexpr int kDefaultScale = 3;
constexpr int kBeepHz = 800;
constexpr int kBeepMilliseconds = 150;

std::int64_t Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void SleepUntil(std::int64_t when) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(when / 1'000'000'000);
    t.tv_nsec = static_cast<long>(when % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// How the output pixels along one axis sample the screen. The picture is the screen enlarged by
// the smallest whole number k that covers the output, then filtered linearly down to the output:
// inside a block of k equal pixels the filter mixes a colour with itself, so only an output pixel
// that straddles two screen pixels mixes two colours.
struct Tap {
    std::uint16_t first = 0;   // the screen pixel
    std::uint16_t second = 0;  // the neighbour mixed in; first itself when weight is 0
    std::uint16_t weight = 0;  // second's share in 256ths, 0 … 255
    friend bool operator==(const Tap&, const Tap&) = default;
};

struct Axis {
    std::vector<Tap> taps;  // one per output pixel
    // Per screen pixel, the output pixels reading it: firstReader … lastReader, an empty range
    // where a shrinking filter passes the pixel over.
    std::vector<int> firstReader;
    std::vector<int> lastReader;
};

Axis BuildAxis(int screenSize, int outputSize) {
    const std::int64_t k = std::max(1, (outputSize + screenSize - 1) / screenSize);
    const std::int64_t enlarged = k * screenSize;
    // A linear filter samples output pixel i at (i + 1/2) · enlarged / outputSize, between the two
    // enlarged pixels whose centres surround that point; counted in 1 / (2 · outputSize) steps,
    // which keeps it exact. Never negative, as enlarged ≥ outputSize.
    const std::int64_t step = 2 * std::int64_t{outputSize};
    Axis axis;
    axis.taps.resize(static_cast<std::size_t>(outputSize));
    axis.firstReader.assign(static_cast<std::size_t>(screenSize), outputSize);
    axis.lastReader.assign(static_cast<std::size_t>(screenSize), -1);
    for (int i = 0; i < outputSize; ++i) {
        const std::int64_t position = (2 * std::int64_t{i} + 1) * enlarged - outputSize;
        const std::int64_t left = position / step;
        const std::int64_t right = std::min(left + 1, enlarged - 1);  // the edge pixel repeats
        const auto first = static_cast<std::uint16_t>(left / k);
        const auto second = static_cast<std::uint16_t>(right / k);
        const std::int64_t weight =
            first == second ? 0 : ((position % step) * 256 + outputSize) / step;
        Tap& tap = axis.taps[static_cast<std::size_t>(i)];
        if (weight >= 256) {
            tap = {second, second, 0};
        } else if (weight == 0) {
            tap = {first, first, 0};
        } else {
            tap = {first, second, static_cast<std::uint16_t>(weight)};
        }
        for (const std::uint16_t read : {tap.first, tap.second}) {
            axis.firstReader[read] = std::min(axis.firstReader[read], i);
            axis.lastReader[read] = std::max(axis.lastReader[read], i);
        }
    }
    return axis;
}

// The output pixels reading any of the screen pixels first … last: begin … end - 1.
struct Span {
    int begin = 0;
    int end = 0;
};

Span Readers(const Axis& axis, int first, int last) {
    Span span{static_cast<int>(axis.taps.size()), 0};
    for (int s = first; s <= last; ++s) {
        span.begin = std::min(span.begin, axis.firstReader[static_cast<std::size_t>(s)]);
        span.end = std::max(span.end, axis.lastReader[static_cast<std::size_t>(s)] + 1);
    }
    return span;
}

// a and b (0xAARRGGBB) mixed with b's share weight in 256ths; red and blue share one multiply.
std::uint32_t Mix(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
    const std::uint32_t keep = 256 - weight;
    const std::uint32_t redBlue =
        (((a & 0xFF00FFu) * keep + (b & 0xFF00FFu) * weight + 0x800080u) >> 8) & 0xFF00FFu;
    const std::uint32_t green =
        (((a & 0xFF00u) * keep + (b & 0xFF00u) * weight + 0x8000u) >> 8) & 0xFF00u;
    return 0xFF000000u | redBlue | green;
}

// Four colours mixed as one linear filter does, rounding once.
std::uint32_t Mix(std::uint32_t topLeft, std::uint32_t topRight, std::uint32_t bottomLeft,
                  std::uint32_t bottomRight, std::uint32_t across, std::uint32_t down) {
    std::uint32_t out = 0xFF000000u;
    for (const int shift : {0, 8, 16}) {
        auto channel = [shift](std::uint32_t c) { return (c >> shift) & 0xFFu; };
        const std::uint32_t top = channel(topLeft) * (256 - across) + channel(topRight) * across;
        const std::uint32_t bottom =
            channel(bottomLeft) * (256 - across) + channel(bottomRight) * across;
        out |= ((top * (256 - down) + bottom * down + 0x8000u) >> 16) << shift;
    }
    return out;
}

// Output pixels begin … end - 1 of the output row sampling the screen as row says, as 0xFFRRGGBB.
void ResampleRow(const FrameBuffer& screen, const std::array<std::uint32_t, 256>& rgb,
                 const Axis& columns, Tap row, int begin, int end, std::uint32_t* out) {
    const std::uint8_t* top = &screen.pixels[std::size_t{row.first} * kScreenWidth];
    const Tap* tap = &columns.taps[static_cast<std::size_t>(begin)];
    if (row.weight == 0) {
        for (int x = begin; x < end; ++x, ++tap, ++out) {
            const std::uint32_t colour = rgb[top[tap->first]];
            *out = tap->weight == 0 ? colour : Mix(colour, rgb[top[tap->second]], tap->weight);
        }
        return;
    }
    const std::uint8_t* bottom = &screen.pixels[std::size_t{row.second} * kScreenWidth];
    for (int x = begin; x < end; ++x, ++tap, ++out) {
        if (tap->weight == 0) {
            *out = Mix(rgb[top[tap->first]], rgb[bottom[tap->first]], row.weight);
        } else {
            *out = Mix(rgb[top[tap->first]], rgb[top[tap->second]], rgb[bottom[tap->first]],
                       rgb[bottom[tap->second]], tap->weight, row.weight);
        }
    }
}

// Writes count 0xFFRRGGBB colours to a row of a surface in a format other than XRGB8888 or
// ARGB8888.
void StoreRow(const SDL_PixelFormat* format, const std::uint32_t* colours, int count,
              std::uint8_t* out) {
    const int bytes = format->BytesPerPixel;
    std::uint32_t last = ~colours[0];
    std::uint32_t mapped = 0;
    for (int i = 0; i < count; ++i, out += bytes) {
        if (colours[i] != last) {
            last = colours[i];
            mapped = SDL_MapRGB(format, static_cast<Uint8>(last >> 16),
                                static_cast<Uint8>(last >> 8), static_cast<Uint8>(last));
        }
        switch (bytes) {
            case 1:
                *out = static_cast<std::uint8_t>(mapped);
                break;
            case 2: {
                const auto value = static_cast<std::uint16_t>(mapped);
                std::memcpy(out, &value, 2);
                break;
            }
            case 3:
                // Three-byte pixels are stored byte by byte, lowest first on little-endian.
                for (int b = 0; b < 3; ++b) {
                    const int at = SDL_BYTEORDER == SDL_LIL_ENDIAN ? b : 2 - b;
                    out[at] = static_cast<std::uint8_t>(mapped >> (8 * b));
                }
                break;
            default:
                std::memcpy(out, &mapped, 4);
                break;
        }
    }
}

// A rectangle of screen pixels, inclusive.
struct ScreenArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Changed rows at most this many unchanged rows apart share one area: redrawing a few unchanged
// rows costs less than another update rectangle.
constexpr int kAreaRowGap = 2;

// The areas where now differs from before: runs of changed rows, each as wide as its changes.
void ChangedAreas(const std::uint8_t* now, const std::uint8_t* before,
                  std::vector<ScreenArea>& areas) {
    areas.clear();
    for (int y = 0; y < kScreenHeight; ++y) {
        const std::uint8_t* a = now + static_cast<std::ptrdiff_t>(y) * kScreenWidth;
        const std::uint8_t* b = before + static_cast<std::ptrdiff_t>(y) * kScreenWidth;
        if (std::memcmp(a, b, kScreenWidth) == 0)
            continue;
        int left = 0;
        while (a[left] == b[left])
            ++left;
        int right = kScreenWidth - 1;
        while (a[right] == b[right])
            --right;
        if (!areas.empty() && y - areas.back().bottom <= kAreaRowGap + 1) {
            ScreenArea& area = areas.back();
            area.left = std::min(area.left, left);
            area.right = std::max(area.right, right);
            area.bottom = y;
        } else {
            areas.push_back({left, y, right, y});
        }
    }
}

struct WindowSettings {
    int scale = kDefaultScale;
    bool scaleGiven = false;
    bool squarePixels = false;
    bool fullscreen = false;
};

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

// What a key press means before any text input event is seen.
enum class KeyRole {
    kMapped,   // reported at once with a fixed KeyText
    kHostKey,  // Alt+Enter, F12: the host's own, never reported
    kText,     // its KeyText comes with the text input event that follows, if any
};

struct KeyMapping {
    KeyRole role = KeyRole::kText;
    std::string_view text;
};

KeyMapping MapKey(const SDL_Keysym& key) {
    const bool alt = (key.mod & KMOD_ALT) != 0;
    const bool numLock = (key.mod & KMOD_NUM) != 0;
    switch (key.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            if (alt)
                return {KeyRole::kHostKey, {}};
            return {KeyRole::kMapped, {"\r", 1}};
        case SDLK_F12:
            return {KeyRole::kHostKey, {}};
        case SDLK_ESCAPE:
            return {KeyRole::kMapped, {"\x1b", 1}};
        case SDLK_BACKSPACE:
            return {KeyRole::kMapped, {"\b", 1}};
        case SDLK_TAB:
            return {KeyRole::kMapped, {"\t", 1}};
        case SDLK_UP:
            return {KeyRole::kMapped, {"\0H", 2}};
        case SDLK_DOWN:
            return {KeyRole::kMapped, {"\0P", 2}};
        case SDLK_LEFT:
            return {KeyRole::kMapped, {"\0K", 2}};
        case SDLK_RIGHT:
            return {KeyRole::kMapped, {"\0M", 2}};
        case SDLK_PAGEUP:
            return {KeyRole::kMapped, {"\0I", 2}};
        case SDLK_PAGEDOWN:
            return {KeyRole::kMapped, {"\0Q", 2}};
        default:
            break;
    }
    // Without NumLock the keypad is the cursor block, as on a PC keyboard.
    if (!numLock) {
        switch (key.sym) {
            case SDLK_KP_8:
                return {KeyRole::kMapped, {"\0H", 2}};
            case SDLK_KP_2:
                return {KeyRole::kMapped, {"\0P", 2}};
            case SDLK_KP_4:
                return {KeyRole::kMapped, {"\0K", 2}};
            case SDLK_KP_6:
                return {KeyRole::kMapped, {"\0M", 2}};
            case SDLK_KP_9:
                return {KeyRole::kMapped, {"\0I", 2}};
            case SDLK_KP_3:
                return {KeyRole::kMapped, {"\0Q", 2}};
            default:
                break;
        }
    }
    return {KeyRole::kText, {}};
}

class WindowHost final : public Host {
  public:
    explicit WindowHost(const HostOptions& options);
    ~WindowHost() override { Shutdown(); }
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    void Attach(const FrameBuffer& screen, HostEvents& events) override;
    void Poll() override;
    void Idle() override;
    void Wait(std::int64_t counts) override;
    void WaitForKeyPress() override;
    ClockReading Clock() override;
    void Beep() override;
    bool AwaitsKeyAfterFailure() const override { return true; }
    void End(int status) override;

    void PresentNow();

  private:
    // A key press whose text input event may still follow.
    enum class PressState { kNone, kAwaitingText, kReported };

    void OpenWindow(const HostOptions& options);
    void OpenAudio();
    bool OpenAudioDevice();
    void Shutdown();

    void DrainEvents();
    void HandleEvent(const SDL_Event& event);
    void HandleKeyDown(const SDL_KeyboardEvent& key);
    void HandleText(const char* text);
    void FinishPendingPress();
    void Report(std::string_view keyText);

    bool FramePending() const;
    void PresentIfDue();
    void Present();
    // Fits the picture to the window surface; true when anything shown so far is out of place.
    bool UpdateLayout(SDL_Surface* surface);
    // Redraws output pixels [columns.begin, columns.end) × [rows.begin, rows.end) of the picture.
    void DrawPicture(SDL_Surface* surface, Span columns, Span rows);
    void FillBars(SDL_Surface* surface);
    void UpdateRefreshInterval();
    void ToggleFullscreen();
    void WriteNextScreenshot();
    // How long an event wait may last before a throttled frame falls due, capped at limit.
    std::int64_t UntilFrameDue(std::int64_t now, std::int64_t limit) const;

    HostOptions options_;
    WindowSettings settings_;
    const FrameBuffer* screen_ = nullptr;
    HostEvents* events_ = nullptr;

    bool sdlStarted_ = false;
    SDL_Window* window_ = nullptr;
    // The window surface the layout was made for.
    SDL_Surface* surface_ = nullptr;
    Uint32 surfaceFormat_ = SDL_PIXELFORMAT_UNKNOWN;
    bool surfaceIsXrgb_ = false;  // XRGB8888 or ARGB8888: the colours are stored as they are
    int outputWidth_ = 0;
    int outputHeight_ = 0;
    SDL_Rect target_{};
    Axis columns_;
    Axis rows_;
    // The screen as last shown: only what differs from it is drawn again.
    std::array<std::uint8_t, kScreenWidth * kScreenHeight> shown_{};
    std::vector<std::uint32_t> rowColours_;
    std::vector<ScreenArea> changedAreas_;
    std::vector<SDL_Rect> updateRects_;
    int windowedWidth_ = 0;
    int windowedHeight_ = 0;
    std::array<std::uint32_t, 256> rgb_{};

    std::int64_t refreshInterval_ = 1'000'000'000 / 60;
    std::int64_t lastPresent_ = 0;
    bool everPresented_ = false;
    std::uint64_t presentedChange_ = 0;
    bool redrawNeeded_ = true;

    PressState pressState_ = PressState::kNone;
    SDL_Scancode pressScancode_ = SDL_SCANCODE_UNKNOWN;
    std::uint64_t pressesReported_ = 0;

    SDL_AudioDeviceID audio_ = 0;
    std::vector<std::int16_t> beep_;
};

WindowHost::WindowHost(const HostOptions& options)
    : options_(options), settings_(SettingsFromEnvironment()) {
    const auto& palette = VgaPalette8();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        rgb_[i] = 0xFF000000u | (std::uint32_t{palette[i].r} << 16) |
                  (std::uint32_t{palette[i].g} << 8) | std::uint32_t{palette[i].b};
    }
    OpenWindow(options);
    OpenAudio();
}

void WindowHost::OpenWindow(const HostOptions& options) {
    auto fail = [&](const char* what) {
        std::string cause = SDL_GetError();
        if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
            cause += " (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        }
        Shutdown();
        throw ProgramExit(1, options.windowTitle + ": " + what + ": " + cause +
                                 "; set KIVO_HOST=headless to run without a display");
    };
#if defined(__unix__)
    // Without either variable there is no X server or Wayland compositor to ask (a console's
    // KMSDRM display still can be named in SDL_VIDEODRIVER).
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("SDL_VIDEODRIVER") == nullptr) {
        SDL_SetError("no display found");
        fail("cannot open a window");
    }
#endif
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        fail("cannot open a window");
    sdlStarted_ = true;
    // Where no display answers, SDL settles for a driver that shows nothing: not unless asked for.
    const std::string driver = SDL_GetCurrentVideoDriver();
    if ((driver == "offscreen" || driver == "dummy") && std::getenv("SDL_VIDEODRIVER") == nullptr) {
        const char* display = std::getenv("DISPLAY");
        SDL_SetError("no display answers%s%s", display != nullptr ? " at DISPLAY=" : "",
                     display != nullptr ? display : "");
        fail("cannot open a window");
    }

    // X11 draws a window surface itself (shared memory); left to its default, SDL would route it
    // through a GL texture, which without a GPU costs far more than the few pixels that change.
    if (driver == "x11")
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");

    const int aspectHeight = settings_.squarePixels ? kScreenHeight : kScreenHeight * 6 / 5;
    int scale = settings_.scale;
    SDL_Rect usable{};
    if (!settings_.scaleGiven && SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        while (scale > 1 && (kScreenWidth * scale > usable.w || aspectHeight * scale > usable.h)) {
            --scale;
        }
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (settings_.fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_ =
        SDL_CreateWindow(options.windowTitle.c_str(), SDL_WINDOWPOS_CENTERED,
                         SDL_WINDOWPOS_CENTERED, kScreenWidth * scale, aspectHeight * scale, flags);
    if (window_ == nullptr)
        fail("cannot open a window");
    SDL_SetWindowMinimumSize(window_, kScreenWidth, kScreenHeight);
    if (settings_.fullscreen)
        SDL_ShowCursor(SDL_DISABLE);

    // The picture is drawn by the CPU into the window's own surface, so no GPU is needed;
    // presenting is throttled here, so a wait never blocks on the display.
    if (SDL_GetWindowSurface(window_) == nullptr)
        fail("cannot draw in the window");
    UpdateRefreshInterval();
    SDL_StartTextInput();
}

// ALSA (and sndio on top of it) without a sound card floods stderr with complaints: passed over.
bool SoundCardPresent() {
    std::FILE* cards = std::fopen("/proc/asound/cards", "r");
    if (cards == nullptr)
        return false;
    char line[128] = {};
    const bool present = std::fgets(line, sizeof line, cards) != nullptr &&
                         std::strstr(line, "no soundcards") == nullptr;
    std::fclose(cards);
    return present;
}

void WindowHost::OpenAudio() {
    // The user's SDL_AUDIODRIVER is tried as given; otherwise every driver SDL would try itself.
    std::vector<std::string> drivers;
    if (std::getenv("SDL_AUDIODRIVER") != nullptr) {
        drivers.emplace_back();
    } else {
        for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
            const std::string name = SDL_GetAudioDriver(i);
            if (name == "disk" || name == "dummy")
                continue;
            if ((name == "alsa" || name == "sndio") && !SoundCardPresent())
                continue;
            drivers.push_back(name);
        }
    }
    // No sound device is no failure: the tone is then silence.
    for (const std::string& driver : drivers) {
        if (!driver.empty())
            SDL_SetHint(SDL_HINT_AUDIODRIVER, driver.c_str());
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            continue;
        if (OpenAudioDevice())
            return;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

bool WindowHost::OpenAudioDevice() {
    SDL_AudioSpec wanted{};
    wanted.freq = 44100;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = 1024;
    SDL_AudioSpec obtained{};
    audio_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (audio_ == 0)
        return false;
    const int samples = obtained.freq * kBeepMilliseconds / 1000;
    const int halfPeriod = std::max(1, obtained.freq / (2 * kBeepHz));
    beep_.resize(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        beep_[static_cast<std::size_t>(i)] = (i / halfPeriod) % 2 == 0 ? 6000 : -6000;
    }
    SDL_PauseAudioDevice(audio_, 0);
    return true;
}

void WindowHost::Shutdown() {
    if (audio_ != 0)
        SDL_CloseAudioDevice(audio_);
    audio_ = 0;
    surface_ = nullptr;  // the window's own, freed with it
    if (window_ != nullptr)
        SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (sdlStarted_)
        SDL_Quit();
    sdlStarted_ = false;
}

void WindowHost::Attach(const FrameBuffer& screen, HostEvents& events) {
    screen_ = &screen;
    events_ = &events;
    redrawNeeded_ = true;
    Present();
}

void WindowHost::Poll() {
    DrainEvents();
    PresentIfDue();
}

void WindowHost::Idle() {
    // A plain sleep: waiting on the event queue costs several event pumps a call, and a polling
    // loop calls this about a thousand times a second. A key pressed meanwhile waits this long.
    SleepUntil(Now() + kMillisecond);
    DrainEvents();
    PresentIfDue();
}

void WindowHost::Wait(std::int64_t counts) {
    if (counts < 1) {
        Poll();
        return;
    }
    const std::int64_t limit = INT64_MAX / 4 / std::max<std::int64_t>(1, options_.countNanoseconds);
    const std::int64_t deadline = Now() + std::min(counts, limit) * options_.countNanoseconds;
    for (;;) {
        DrainEvents();
        PresentIfDue();
        const std::int64_t now = Now();
        const std::int64_t wake = deadline - kSpinNanoseconds;
        if (now >= wake)
            break;
        const std::int64_t sleep = UntilFrameDue(now, wake - now);
        if (sleep >= kEventWaitThreshold) {
            // Wakes early for a key or a window event; the loop then takes up the rest.
            SDL_WaitEventTimeout(nullptr, static_cast<int>(sleep / kMillisecond) - 1);
        } else {
            SleepUntil(now + sleep);
        }
    }
    while (Now() < deadline) {
    }
}

void WindowHost::WaitForKeyPress() {
    const std::uint64_t before = pressesReported_;
    for (;;) {
        DrainEvents();
        PresentIfDue();
        if (pressesReported_ != before)
            return;
        const std::int64_t sleep = UntilFrameDue(Now(), 500 * kMillisecond);
        SDL_WaitEventTimeout(nullptr, static_cast<int>((sleep + kMillisecond - 1) / kMillisecond));
    }
}

ClockReading WindowHost::Clock() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto sinceSecond = now - std::chrono::time_point_cast<std::chrono::seconds>(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceSecond).count();
    return {local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
            static_cast<int>(std::clamp<long long>(ms / 10, 0, 99))};
}

void WindowHost::Beep() {
    if (audio_ == 0)
        return;
    // Beeps faster than they sound would pile up and lag behind the program.
    const Uint32 queued = SDL_GetQueuedAudioSize(audio_);
    if (queued > beep_.size() * sizeof(std::int16_t) * 2)
        return;
    SDL_QueueAudio(audio_, beep_.data(), static_cast<Uint32>(beep_.size() * sizeof(std::int16_t)));
}

void WindowHost::End(int /*status*/) {
    Shutdown();
}

void WindowHost::DrainEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0)
        HandleEvent(event);
    // A key's text input event is queued together with its key event, so a press still without
    // text here has none (a shift key alone, F1, Ctrl+letter).
    FinishPendingPress();
}

void WindowHost::HandleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            // Closing the window ends the program as if it had ended itself.
            throw ProgramExit(0);
        case SDL_KEYDOWN:
            HandleKeyDown(event.key);
            break;
        case SDL_KEYUP:
            if (event.key.keysym.scancode == pressScancode_) {
                FinishPendingPress();
                pressState_ = PressState::kNone;
            }
            break;
        case SDL_TEXTINPUT:
            HandleText(event.text.text);
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    throw ProgramExit(0);
                case SDL_WINDOWEVENT_DISPLAY_CHANGED:
                    UpdateRefreshInterval();
                    redrawNeeded_ = true;
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_RESIZED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_SHOWN:
                    redrawNeeded_ = true;
                    break;
                default:
                    break;
            }
            break;
        default:
            break;
    }
}

void WindowHost::HandleKeyDown(const SDL_KeyboardEvent& key) {
    FinishPendingPress();
    pressScancode_ = key.keysym.scancode;
    const KeyMapping mapping = MapKey(key.keysym);
    switch (mapping.role) {
        case KeyRole::kMapped:
            Report(mapping.text);
            pressState_ = PressState::kReported;
            break;
        case KeyRole::kHostKey:
            pressState_ = PressState::kReported;
            if (key.repeat != 0)
                break;
            if (key.keysym.sym == SDLK_F12) {
                WriteNextScreenshot();
            } else {
                ToggleFullscreen();
            }
            break;
        case KeyRole::kText:
            pressState_ = PressState::kAwaitingText;
            break;
    }
}

void WindowHost::HandleText(const char* text) {
    // Text that belongs to a press already reported (or to the host's keys) is not a new press.
    if (pressState_ == PressState::kReported)
        return;
    for (const char* c = text; *c != '\0'; ++c) {
        const auto code = static_cast<unsigned char>(*c);
        if (code < 32 || code > 126)
            continue;
        Report(std::string_view(c, 1));
        if (pressState_ == PressState::kAwaitingText)
            pressState_ = PressState::kReported;
    }
    // A character outside 32 … 126 is still a key press, one that queues nothing.
    FinishPendingPress();
}

void WindowHost::FinishPendingPress() {
    if (pressState_ != PressState::kAwaitingText)
        return;
    pressState_ = PressState::kReported;
    Report({});
}

void WindowHost::Report(std::string_view keyText) {
    ++pressesReported_;
    if (events_ != nullptr)
        events_->KeyPressed(keyText);
}

bool WindowHost::FramePending() const {
    return screen_ != nullptr && (redrawNeeded_ || screen_->changeCount != presentedChange_);
}

std::int64_t WindowHost::UntilFrameDue(std::int64_t now, std::int64_t limit) const {
    if (!FramePending() || !everPresented_)
        return limit;
    return std::clamp<std::int64_t>(lastPresent_ + refreshInterval_ - now, 0, limit);
}

void WindowHost::PresentIfDue() {
    if (!FramePending())
        return;
    if (everPresented_ && Now() - lastPresent_ < refreshInterval_)
        return;
    Present();
}

void WindowHost::PresentNow() {
    Present();
}

void WindowHost::Present() {
    if (screen_ == nullptr || window_ == nullptr)
        return;
    lastPresent_ = Now();
    everPresented_ = true;
    presentedChange_ = screen_->changeCount;
    bool whole = redrawNeeded_;
    redrawNeeded_ = false;
    // Fetched each time: SDL replaces the surface when the window's size changes.
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) {
        redrawNeeded_ = true;
        return;
    }
    if (surface->w < 1 || surface->h < 1)
        return;
    if (UpdateLayout(surface))
        whole = true;

    updateRects_.clear();
    if (whole) {
        changedAreas_.assign(1, {0, 0, kScreenWidth - 1, kScreenHeight - 1});
    } else {
        ChangedAreas(screen_->pixels.data(), shown_.data(), changedAreas_);
        if (changedAreas_.empty())
            return;
    }
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
        redrawNeeded_ = true;
        return;
    }
    if (whole)
        FillBars(surface);
    for (const ScreenArea& area : changedAreas_) {
        // Every output pixel that reads a changed screen pixel, the blends at its edges included.
        const Span columns = Readers(columns_, area.left, area.right);
        const Span rows = Readers(rows_, area.top, area.bottom);
        if (columns.begin >= columns.end || rows.begin >= rows.end)
            continue;
        DrawPicture(surface, columns, rows);
        updateRects_.push_back({target_.x + columns.begin, target_.y + rows.begin,
                                columns.end - columns.begin, rows.end - rows.begin});
    }
    if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
    shown_ = screen_->pixels;
    if (whole) {
        SDL_UpdateWindowSurface(window_);
    } else if (!updateRects_.empty()) {
        SDL_UpdateWindowSurfaceRects(window_, updateRects_.data(),
                                     static_cast<int>(updateRects_.size()));
    }
}

void WindowHost::DrawPicture(SDL_Surface* surface, Span columns, Span rows) {
    const int bytesPerPixel = surface->format->BytesPerPixel;
    const int count = columns.end - columns.begin;
    const auto rowBytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(bytesPerPixel);
    auto rowAt = [&](int y) {
        return static_cast<std::uint8_t*>(surface->pixels) +
               static_cast<std::ptrdiff_t>(target_.y + y) * surface->pitch +
               static_cast<std::ptrdiff_t>(target_.x + columns.begin) * bytesPerPixel;
    };
    if (!surfaceIsXrgb_)
        rowColours_.resize(static_cast<std::size_t>(count));
    for (int y = rows.begin; y < rows.end; ++y) {
        const Tap row = rows_.taps[static_cast<std::size_t>(y)];
        std::uint8_t* out = rowAt(y);
        // Output rows sampling the same screen rows alike are the same: copied.
        if (y > rows.begin && row == rows_.taps[static_cast<std::size_t>(y - 1)]) {
            std::memcpy(out, rowAt(y - 1), rowBytes);
            continue;
        }
        if (surfaceIsXrgb_) {
            ResampleRow(*screen_, rgb_, columns_, row, columns.begin, columns.end,
                        reinterpret_cast<std::uint32_t*>(out));
        } else {
            ResampleRow(*screen_, rgb_, columns_, row, columns.begin, columns.end,
                        rowColours_.data());
            StoreRow(surface->format, rowColours_.data(), count, out);
        }
    }
}

void WindowHost::FillBars(SDL_Surface* surface) {
    const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
    const int below = target_.y + target_.h;
    const int right = target_.x + target_.w;
    const SDL_Rect bars[] = {
        {0, 0, surface->w, target_.y},
        {0, below, surface->w, surface->h - below},
        {0, target_.y, target_.x, target_.h},
        {right, target_.y, surface->w - right, target_.h},
    };
    for (const SDL_Rect& bar : bars) {
        if (bar.w > 0 && bar.h > 0)
            SDL_FillRect(surface, &bar, black);
    }
}

bool WindowHost::UpdateLayout(SDL_Surface* surface) {
    const int width = surface->w;
    const int height = surface->h;
    if (surface == surface_ && width == outputWidth_ && height == outputHeight_ &&
        surface->format->format == surfaceFormat_) {
        return false;
    }
    surface_ = surface;
    surfaceFormat_ = surface->format->format;
    surfaceIsXrgb_ =
        surfaceFormat_ == SDL_PIXELFORMAT_XRGB8888 || surfaceFormat_ == SDL_PIXELFORMAT_ARGB8888;
    outputWidth_ = width;
    outputHeight_ = height;

    // The picture keeps its aspect (4 : 3, or 16 : 10 with square pixels), centred, bars around.
    const int aspectW = settings_.squarePixels ? 16 : 4;
    const int aspectH = settings_.squarePixels ? 10 : 3;
    int w = width;
    int h = width * aspectH / aspectW;
    if (h > height) {
        h = height;
        w = height * aspectW / aspectH;
    }
    w = std::clamp(w, 1, width);
    h = std::clamp(h, 1, height);
    target_ = {(width - w) / 2, (height - h) / 2, w, h};

    // Enlarged by the whole numbers that just cover the target, so the linear step only shrinks a
    // little: every screen line stays as wide as its neighbours with at most a soft edge.
    columns_ = BuildAxis(kScreenWidth, w);
    rows_ = BuildAxis(kScreenHeight, h);
    return true;
}

void WindowHost::UpdateRefreshInterval() {
    SDL_DisplayMode mode{};
    int index = SDL_GetWindowDisplayIndex(window_);
    int hz = 60;
    if (index >= 0 && SDL_GetCurrentDisplayMode(index, &mode) == 0 && mode.refresh_rate > 0) {
        hz = mode.refresh_rate;
    }
    refreshInterval_ = 1'000'000'000 / hz;
}

void WindowHost::ToggleFullscreen() {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    if (!full)
        SDL_GetWindowSize(window_, &windowedWidth_, &windowedHeight_);
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    // Where no window manager restores the old size, SDL would go on drawing for the full screen.
    if (full && windowedWidth_ > 0)
        SDL_SetWindowSize(window_, windowedWidth_, windowedHeight_);
    SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
    redrawNeeded_ = true;
}

void WindowHost::WriteNextScreenshot() {
    if (screen_ == nullptr)
        return;
    for (int n = 1; n <= 9999; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "kivo-%04d.png", n);
        std::error_code error;
        if (std::filesystem::exists(name, error) || error)
            continue;
        if (!WriteScreenPng(*screen_, name)) {
            std::fprintf(stderr, "%s: could not write the screenshot %s\n",
                         options_.windowTitle.c_str(), name);
        }
        return;
    }
}

}  // namespace

std::unique_ptr<Host> MakeWindowHost(const HostOptions& options) {
    return std::make_unique<WindowHost>(options);
}

void PresentWindowNow(Host& host) {
    if (auto* window = dynamic_cast<WindowHost*>(&host))
        window->PresentNow();
}

}  // namespace kivo
