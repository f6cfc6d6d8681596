// @file The window host on SDL2: the window, presenting, the event pump, waiting and the clock.
#include "host/window/host_window.h"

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
#include <optional>
#include <string>
#include <vector>

#include "host/frame_buffer.h"
#include "host/palette.h"
#include "host/pngfile.h"
#include "host/wait_deadline.h"
#include "host/window/gamepads.h"
#include "host/window/key_map.h"
#include "host/window/picture_scaler.h"
#include "host/window/tone.h"
#include "host/window/wait_step.h"
#include "host/window/window_icon.h"
#include "host/window/window_settings.h"
#include "host/window/window_size.h"

namespace kivo {
namespace {

using scaler::Axis;
using scaler::ScreenArea;
using scaler::Span;
using scaler::Tap;

constexpr std::int64_t kMillisecond = 1'000'000;
// The longest an idle poll waits for an event: a loop that also watches the clock still goes round.
constexpr std::int64_t kIdleWaitLimit = 100 * kMillisecond;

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
    // SDL's queue takes events from any thread; the event wakes a wait and is passed on as Woken.
    void Wake() override {
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        SDL_PushEvent(&event);
    }
    bool SleepsInRealTime() const override { return true; }
    void SetTitleNote(std::string_view note) override {
        titleNote_ = note;
        ShowTitle(false);
    }
    ClockReading Clock() override;
    void Beep() override { tone_.Beep(); }
    bool AwaitsKeyAfterFailure() const override { return true; }
    void End(int status) override;

    void PresentNow();

  private:
    void OpenWindow(const HostOptions& options);
    void Shutdown();

    void DrainEvents();
    void HandleEvent(const SDL_Event& event);
    void HandleWindowEvent(const SDL_WindowEvent& event);
    void DoHostKey(HostKey key);

    // Holds the program until the window has the keyboard and a key or a controller button is
    // pressed; that press is not reported.
    void StayPaused();
    void ShowTitle(bool paused);
    // True for the event that ends the pause.
    bool HandlePausedEvent(const SDL_Event& event);
    // Sleeps until deadline (on the program's time). Takes in the events once if nothing has since
    // the last wait, and whenever one wakes the sleep.
    void WaitUntil(std::int64_t deadline);
    // Nanoseconds of real time less the time spent paused: the program's own time.
    std::int64_t RunningTime() const { return Now() - pausedNanoseconds_; }

    bool FramePending() const;
    // Presents a pending frame that falls due by when (on the real clock), at most one a refresh.
    void PresentIfDueBy(std::int64_t when);
    void PresentIfDue() { PresentIfDueBy(Now()); }
    void Present();
    // Fits the picture to the part of the window surface the window shows; true when anything shown
    // so far is out of place.
    bool UpdateLayout(SDL_Surface* surface);
    // Redraws output pixels [columns.begin, columns.end) × [rows.begin, rows.end) of the picture.
    void DrawPicture(SDL_Surface* surface, Span columns, Span rows);
    void FillBars(SDL_Surface* surface);
    void UpdateRefreshInterval();
    void ToggleFullscreen();
    void WriteNextScreenshot();
    // How long an event wait may last before a throttled frame falls due, capped at limit.
    std::int64_t UntilFrameDue(std::int64_t now, std::int64_t limit) const;
    // Waits on the event queue until an event comes (taken into event unless it is null), a
    // pending frame falls due or limit nanoseconds have passed; whether an event came.
    bool AwaitEvent(std::int64_t limit, SDL_Event* event = nullptr);

    HostOptions options_;
    std::string titleNote_;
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
    // The window's size as the display has it, where it can be asked.
    std::optional<PixelSize> displayedSize_;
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
    const std::array<std::uint32_t, 256> rgb_ = VgaPaletteArgb();

    std::int64_t refreshInterval_ = 1'000'000'000 / 60;
    std::int64_t lastPresent_ = 0;
    std::uint64_t presentedChange_ = 0;
    // The screen's change count at the last Idle: whether the polling loop draws between polls.
    std::uint64_t idleChange_ = 0;
    bool redrawNeeded_ = true;

    // Waiting for a key or racing: decides what the first controller's directions give. The
    // program waits in WaitForKeyPress and in Idle, where it polls an empty keyboard with no Pause
    // between its polls (a menu, a question, the editor); a race paces every step with Wait.
    ProgramPace pace_ = ProgramPace::kWaiting;
    bool hasFocus_ = true;
    // The Pause key or the focus lost: the pause starts once the event is handled.
    bool pauseAsked_ = false;
    std::int64_t pausedNanoseconds_ = 0;
    // The last Wait's deadline, on the program's time (RunningTime).
    std::int64_t lastDeadline_ = 0;
    // Whether the events were taken in since the last Wait ended. Keys are read only at the
    // program's polls, so a wait right after one need not take them in again; one with no poll
    // since the last wait does, so that what the controllers did meanwhile is seen.
    bool pumpedSinceWait_ = false;

    KeyPressPairing keyPresses_;
    Gamepads gamepads_;
    Tone tone_;
};

WindowHost::WindowHost(const HostOptions& options)
    : options_(options), settings_(SettingsFromEnvironment()) {
    OpenWindow(options);
    gamepads_.Open();
    if (!settings_.mute)
        tone_.Open();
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
    // No larger than the display can show, whether the scale was asked for or not.
    SDL_Rect usable{};
    const int scale = SDL_GetDisplayUsableBounds(0, &usable) == 0
                          ? FitScale(settings_.scale, settings_.squarePixels, usable.w, usable.h)
                          : settings_.scale;
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (settings_.fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_ =
        SDL_CreateWindow(options.windowTitle.c_str(), SDL_WINDOWPOS_CENTERED,
                         SDL_WINDOWPOS_CENTERED, kScreenWidth * scale, aspectHeight * scale, flags);
    if (window_ == nullptr)
        fail("cannot open a window");
    SDL_SetWindowMinimumSize(window_, kScreenWidth, kScreenHeight);
    SetWindowIcon(window_);
    if (settings_.fullscreen)
        SDL_ShowCursor(SDL_DISABLE);

    // The picture is drawn by the CPU into the window's own surface, so no GPU is needed;
    // presenting is throttled here, so a wait never blocks on the display.
    if (SDL_GetWindowSurface(window_) == nullptr)
        fail("cannot draw in the window");
    UpdateRefreshInterval();
    SDL_StartTextInput();
}

void WindowHost::Shutdown() {
    tone_.Close();
    gamepads_.Close();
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
    keyPresses_.Attach(events);
    redrawNeeded_ = true;
    Present();
}

void WindowHost::Poll() {
    DrainEvents();
    PresentIfDue();
}

void WindowHost::Idle() {
    // A loop that drew since the last call is busy (an effect drawn between polls): it keeps its
    // pace with a short sleep. One that only polls (a menu waiting for a key) waits on the event
    // queue instead, woken at once by a key and in time for a frame still to be shown.
    const bool drawing = screen_ != nullptr && screen_->changeCount != idleChange_;
    pace_ = ProgramPace::kWaiting;
    if (screen_ != nullptr)
        idleChange_ = screen_->changeCount;
    if (drawing) {
        SleepUntil(Now() + kMillisecond);
    } else {
        AwaitEvent(kIdleWaitLimit);
    }
    DrainEvents();
    PresentIfDue();
}

void WindowHost::Wait(std::int64_t counts) {
    pace_ = ProgramPace::kRacing;
    if (counts < 1) {
        // Even an empty wait takes in the events once between two waits.
        if (!pumpedSinceWait_)
            DrainEvents();
    } else {
        // On the program's time: a pause, before the wait or during it, neither eats into it nor
        // leaves a debt to make up.
        const std::int64_t deadline = WaitDeadline(lastDeadline_, RunningTime(),
                                                   WaitLength(counts, options_.countNanoseconds));
        WaitUntil(deadline);
        lastDeadline_ = deadline;
    }
    PresentIfDue();
    pumpedSinceWait_ = false;
}

void WindowHost::WaitUntil(std::int64_t deadline) {
    for (;;) {
        // Real time: a pause during the wait moves it on.
        const std::int64_t end = deadline + pausedNanoseconds_;
        const std::int64_t left = end - Now();
        const WaitStep step = NextWaitStep(left, pumpedSinceWait_);
        if (step == WaitStep::kEnd)
            return;
        if (step == WaitStep::kPumpEvents) {
            DrainEvents();
            continue;
        }
        // A frame that falls due before the wait ends is shown now: no sleep is cut short for it.
        PresentIfDueBy(end);
        if (step == WaitStep::kSleepOnClock) {
            SleepUntil(end - kWakeUpLateness);
        } else {
            // Woken early by a key or a window event; the queue's wait takes in the events itself.
            if (AwaitEvent(left - left % kMillisecond))
                DrainEvents();
            pumpedSinceWait_ = true;
        }
    }
}

void WindowHost::WaitForKeyPress() {
    pace_ = ProgramPace::kWaiting;
    const std::uint64_t before = keyPresses_.PressesReported();
    for (;;) {
        DrainEvents();
        PresentIfDue();
        if (keyPresses_.PressesReported() != before)
            return;
        AwaitEvent(500 * kMillisecond);
    }
}

// The time of day stands still while the host is paused, so a time the program measures across a
// pause leaves the pause out.
ClockReading WindowHost::Clock() {
    const auto now =
        std::chrono::system_clock::now() - std::chrono::nanoseconds(pausedNanoseconds_);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto sinceSecond = now - std::chrono::time_point_cast<std::chrono::seconds>(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceSecond).count();
    return {local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
            static_cast<int>(std::clamp<long long>(ms / 10, 0, 99))};
}

void WindowHost::End(int /*status*/) {
    Shutdown();
}

void WindowHost::DrainEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        HandleEvent(event);
        if (pauseAsked_)
            StayPaused();
    }
    keyPresses_.EventsDrained();
    pumpedSinceWait_ = true;
}

void WindowHost::HandleEvent(const SDL_Event& event) {
    if (gamepads_.HandleEvent(event, pace_, keyPresses_))
        return;
    switch (event.type) {
        case SDL_QUIT:
            // Closing the window ends the program as if it had ended itself.
            throw ProgramExit(0);
        case SDL_KEYDOWN:
            DoHostKey(keyPresses_.KeyDown(event.key.keysym, event.key.repeat != 0));
            break;
        case SDL_KEYUP:
            keyPresses_.KeyUp(event.key.keysym.scancode);
            break;
        case SDL_TEXTINPUT:
            keyPresses_.TextInput(event.text.text);
            break;
        case SDL_WINDOWEVENT:
            HandleWindowEvent(event.window);
            break;
        case SDL_USEREVENT:
            if (events_ != nullptr)
                events_->Woken();
            break;
        default:
            break;
    }
}

void WindowHost::HandleWindowEvent(const SDL_WindowEvent& event) {
    switch (event.event) {
        case SDL_WINDOWEVENT_CLOSE:
            throw ProgramExit(0);
        case SDL_WINDOWEVENT_FOCUS_LOST:
            keyPresses_.FocusLost();
            hasFocus_ = false;
            // Nothing moves while the player is in another window.
            pauseAsked_ = options_.pauses;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            keyPresses_.FocusGained();
            hasFocus_ = true;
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
}

void WindowHost::DoHostKey(HostKey key) {
    switch (key) {
        case HostKey::kNone:
            break;
        case HostKey::kFullscreen:
            ToggleFullscreen();
            break;
        case HostKey::kScreenshot:
            WriteNextScreenshot();
            break;
        case HostKey::kPause:
            pauseAsked_ = options_.pauses;
            break;
    }
}

// The program's name, the note beside it and, while paused, what ends the pause.
void WindowHost::ShowTitle(bool paused) {
    if (window_ == nullptr)
        return;
    std::string title = options_.windowTitle;
    if (!titleNote_.empty())
        title += " - " + titleNote_;
    if (paused)
        title += " - paused: press a key";
    SDL_SetWindowTitle(window_, title.c_str());
}

void WindowHost::StayPaused() {
    const std::int64_t pausedAt = Now();
    ShowTitle(true);
    bool resumed = false;
    while (!resumed) {
        PresentIfDue();
        SDL_Event event;
        if (!AwaitEvent(kIdleWaitLimit, &event))
            continue;
        resumed = HandlePausedEvent(event);
        while (!resumed && SDL_PollEvent(&event) != 0)
            resumed = HandlePausedEvent(event);
    }
    pauseAsked_ = false;
    ShowTitle(false);
    pausedNanoseconds_ += Now() - pausedAt;
}

bool WindowHost::HandlePausedEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            throw ProgramExit(0);
        case SDL_WINDOWEVENT:
            HandleWindowEvent(event.window);
            return false;
        case SDL_KEYDOWN:
            if (event.key.repeat != 0)
                return false;
            if (hasFocus_ && ResumesPause(event.key.keysym)) {
                keyPresses_.TakeResumingKey(event.key.keysym.scancode);
                return true;
            }
            // The host's own keys go on working: full screen, a screenshot of the still picture.
            if (const KeyMapping mapping = MapKey(event.key.keysym);
                mapping.role == KeyRole::kHostKey && mapping.hostKey != HostKey::kPause) {
                DoHostKey(mapping.hostKey);
            }
            return false;
        case SDL_KEYUP:
            keyPresses_.KeyUp(event.key.keysym.scancode);
            return false;
        default:
            break;
    }
    // Followed even without the focus, so controllers plugged meanwhile are known.
    return gamepads_.FollowWhilePaused(event) && hasFocus_;
}

bool WindowHost::FramePending() const {
    return screen_ != nullptr && (redrawNeeded_ || screen_->changeCount != presentedChange_);
}

std::int64_t WindowHost::UntilFrameDue(std::int64_t now, std::int64_t limit) const {
    if (!FramePending())
        return limit;
    return std::clamp<std::int64_t>(lastPresent_ + refreshInterval_ - now, 0, limit);
}

bool WindowHost::AwaitEvent(std::int64_t limit, SDL_Event* event) {
    const std::int64_t sleep = UntilFrameDue(Now(), limit);
    return SDL_WaitEventTimeout(event,
                                static_cast<int>((sleep + kMillisecond - 1) / kMillisecond)) != 0;
}

void WindowHost::PresentIfDueBy(std::int64_t when) {
    if (!FramePending())
        return;
    if (when - lastPresent_ < refreshInterval_)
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
    // Asked again only after the window changed (a whole redraw): it is a round trip to the
    // display.
    if (whole)
        displayedSize_ = DisplayedWindowSize(window_);
    if (UpdateLayout(surface))
        whole = true;

    updateRects_.clear();
    if (whole) {
        changedAreas_.assign(1, {0, 0, kScreenWidth - 1, kScreenHeight - 1});
    } else {
        scaler::ChangedAreas(screen_->pixels.data(), shown_.data(), changedAreas_);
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
        const Span columns = scaler::Readers(columns_, area.left, area.right);
        const Span rows = scaler::Readers(rows_, area.top, area.bottom);
        if (columns.begin >= columns.end || rows.begin >= rows.end)
            continue;
        DrawPicture(surface, columns, rows);
        updateRects_.push_back({target_.x + columns.begin, target_.y + rows.begin,
                                columns.end - columns.begin, rows.end - rows.begin});
    }
    if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
    // The rows outside the changed areas are the same already.
    for (const ScreenArea& area : changedAreas_) {
        const auto first = static_cast<std::ptrdiff_t>(area.top) * kScreenWidth;
        const auto end = static_cast<std::ptrdiff_t>(area.bottom + 1) * kScreenWidth;
        std::copy(screen_->pixels.begin() + first, screen_->pixels.begin() + end,
                  shown_.begin() + first);
    }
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
            scaler::ResampleRow(*screen_, rgb_, columns_, row, columns.begin, columns.end,
                                reinterpret_cast<std::uint32_t*>(out));
        } else {
            scaler::ResampleRow(*screen_, rgb_, columns_, row, columns.begin, columns.end,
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
    // The part of the surface the window shows: where it is smaller than the surface (full screen
    // with no window manager), a picture laid out for the whole surface would be cropped.
    int width = surface->w;
    int height = surface->h;
    if (displayedSize_.has_value() && displayedSize_->width > 0 && displayedSize_->height > 0) {
        width = std::min(width, displayedSize_->width);
        height = std::min(height, displayedSize_->height);
    }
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

    const scaler::PictureRect picture = scaler::FitPicture(width, height, settings_.squarePixels);
    target_ = {picture.x, picture.y, picture.w, picture.h};
    // Enlarged by the whole numbers that just cover the target, so the linear step only shrinks a
    // little: every screen line stays as wide as its neighbours with at most a soft edge.
    columns_ = scaler::BuildAxis(kScreenWidth, picture.w);
    rows_ = scaler::BuildAxis(kScreenHeight, picture.h);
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

#if defined(KIVO_LEAK_SUPPRESSIONS)
// LeakSanitizer asks the program for suppressions at exit. libdbus, opened by SDL for the session
// bus, keeps a buffer it never frees (about 1 KB, every windowed run); only its frames are excused,
// and quietly (LSAN_OPTIONS=print_suppressions=1 lists them again). The names are the sanitizer's.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
#endif
