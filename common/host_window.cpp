// @file The window host on SDL2: presenting, key events as KeyText, waiting, the clock, the tone.
#include "host_window.h"

#include <SDL.h>
#include <time.h>

#if defined(__linux__)
#include <dlfcn.h>
#include <link.h>
#endif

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

#include "palette.h"
#include "pngfile.h"
#include "screen.h"

namespace kivo {
namespace {

constexpr std::int64_t kMillisecond = 1'000'000;
// The last stretch of a wait is spun: a sleep wakes up to some tens of microseconds late.
constexpr std::int64_t kSpinNanoseconds = kMillisecond / 2;
// Waits shorter than this sleep with clock_nanosleep; longer ones wait on the event queue.
constexpr std::int64_t kEventWaitThreshold = 3 * kMillisecond;
constexpr int kDefaultScale = 3;
constexpr int kBeepHz = 800;
constexpr int kBeepMilliseconds = 150;

// Set once the process is ending through std::exit by another way than Exit (Xlib ends the
// process so when the display connection breaks): talking to SDL then could hang or crash.
bool processEnding = false;

void MarkProcessEnding() {
    processEnding = true;
}

#if defined(__linux__)
// SDL_Quit unloads the libraries it opened (the GL driver, sound, D-Bus), whose one-time
// allocations would then look lost to a leak checker. The process is ending: they may stay.
void KeepLibrariesLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
                if (void* handle = dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
                    dlclose(handle);
            }
            return 0;
        },
        nullptr);
}

#else
void KeepLibrariesLoaded() {}
#endif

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
    ~WindowHost() override {
        if (!processEnding)
            Shutdown();
    }
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    void Attach(const Screen& screen, HostEvents& events) override;
    void Poll() override;
    void Idle() override;
    void Wait(std::int64_t counts) override;
    void WaitForKeyPress() override;
    ClockReading Clock() override;
    void Beep() override;
    bool AwaitsKeyAfterFailure() const override { return true; }
    [[noreturn]] void Exit(int status) override;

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
    void UpdateLayout();
    void UpdateRefreshInterval();
    void ToggleFullscreen();
    void WriteNextScreenshot();
    // How long an event wait may last before a throttled frame falls due, capped at limit.
    std::int64_t UntilFrameDue(std::int64_t now, std::int64_t limit) const;

    HostOptions options_;
    WindowSettings settings_;
    const Screen* screen_ = nullptr;
    HostEvents* events_ = nullptr;

    bool sdlStarted_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* frame_ = nullptr;   // 320 × 200, the palette converted to RGB
    SDL_Texture* scaled_ = nullptr;  // the frame enlarged by whole numbers, nearest-neighbour
    int maxTextureWidth_ = 0;
    int maxTextureHeight_ = 0;
    int outputWidth_ = 0;
    int outputHeight_ = 0;
    int scaleX_ = 0;
    int scaleY_ = 0;
    SDL_Rect target_{};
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
        std::fprintf(stderr, "%s: %s: %s; set KIVO_HOST=headless to run without a display\n",
                     options.windowTitle.c_str(), what, cause.c_str());
        Shutdown();
        std::exit(1);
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

    // No vsync: presenting is throttled here, so a wait never blocks in the renderer.
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_TARGETTEXTURE);
    if (renderer_ == nullptr)
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_ == nullptr)
        fail("cannot draw in the window");
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer_, &info) == 0) {
        maxTextureWidth_ = info.max_texture_width;
        maxTextureHeight_ = info.max_texture_height;
    }
    frame_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                               kScreenWidth, kScreenHeight);
    if (frame_ == nullptr)
        fail("cannot draw in the window");
    SDL_SetTextureScaleMode(frame_, SDL_ScaleModeNearest);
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
    if (scaled_ != nullptr)
        SDL_DestroyTexture(scaled_);
    scaled_ = nullptr;
    if (frame_ != nullptr)
        SDL_DestroyTexture(frame_);
    frame_ = nullptr;
    if (renderer_ != nullptr)
        SDL_DestroyRenderer(renderer_);
    renderer_ = nullptr;
    if (window_ != nullptr)
        SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (sdlStarted_)
        SDL_Quit();
    sdlStarted_ = false;
}

void WindowHost::Attach(const Screen& screen, HostEvents& events) {
    // Registered here, after the owner of the host exists, so the mark is set before the owner's
    // destructor runs at exit.
    static const bool registered = std::atexit(MarkProcessEnding) == 0;
    (void)registered;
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
    SDL_WaitEventTimeout(nullptr, 1);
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

void WindowHost::Exit(int status) {
    KeepLibrariesLoaded();
    Shutdown();
    std::exit(status);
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
            if (events_ != nullptr)
                events_->EndRequested(0, "");
            break;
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
                    if (events_ != nullptr)
                        events_->EndRequested(0, "");
                    break;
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
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            redrawNeeded_ = true;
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
    if (screen_ == nullptr || renderer_ == nullptr)
        return;
    lastPresent_ = Now();
    everPresented_ = true;
    presentedChange_ = screen_->changeCount;
    redrawNeeded_ = false;
    UpdateLayout();

    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(frame_, nullptr, &pixels, &pitch) == 0) {
        for (int y = 0; y < kScreenHeight; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) +
                                                         static_cast<std::ptrdiff_t>(y) * pitch);
            const std::uint8_t* source =
                &screen_->pixels[static_cast<std::size_t>(y * kScreenWidth)];
            for (int x = 0; x < kScreenWidth; ++x)
                row[x] = rgb_[source[x]];
        }
        SDL_UnlockTexture(frame_);
    }
    SDL_Texture* shown = frame_;
    if (scaled_ != nullptr && SDL_SetRenderTarget(renderer_, scaled_) == 0) {
        SDL_RenderCopy(renderer_, frame_, nullptr, nullptr);
        SDL_SetRenderTarget(renderer_, nullptr);
        shown = scaled_;
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, shown, nullptr, &target_);
    SDL_RenderPresent(renderer_);
}

void WindowHost::UpdateLayout() {
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0)
        return;
    if (width == outputWidth_ && height == outputHeight_ && scaleX_ != 0)
        return;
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
    w = std::max(w, 1);
    h = std::max(h, 1);
    target_ = {(width - w) / 2, (height - h) / 2, w, h};

    // Enlarged by the whole numbers that just cover the target, so the linear step only shrinks a
    // little: every screen line stays as wide as its neighbours with at most a soft edge.
    int scaleX = (w + kScreenWidth - 1) / kScreenWidth;
    int scaleY = (h + kScreenHeight - 1) / kScreenHeight;
    if (maxTextureWidth_ > 0)
        scaleX = std::min(scaleX, maxTextureWidth_ / kScreenWidth);
    if (maxTextureHeight_ > 0)
        scaleY = std::min(scaleY, maxTextureHeight_ / kScreenHeight);
    scaleX = std::max(scaleX, 1);
    scaleY = std::max(scaleY, 1);
    if (scaleX == scaleX_ && scaleY == scaleY_ && scaled_ != nullptr)
        return;
    scaleX_ = scaleX;
    scaleY_ = scaleY;
    if (scaled_ != nullptr)
        SDL_DestroyTexture(scaled_);
    scaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                kScreenWidth * scaleX, kScreenHeight * scaleY);
    // Without a render target the frame is stretched directly, nearest-neighbour.
    if (scaled_ != nullptr)
        SDL_SetTextureScaleMode(scaled_, SDL_ScaleModeLinear);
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
