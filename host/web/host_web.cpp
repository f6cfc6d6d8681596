// @file The browser host: presenting on the page's canvas, the page's key events, waiting by
// handing the thread back to the browser (Asyncify), the clock, the beep, the files kept in the
// page's storage, the end, and for the game the news of the share the page starts.
#include "host/web/host_web.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/beep_tone.h"
#include "host/frame_buffer.h"
#include "host/palette.h"
#include "host/wait_deadline.h"
#include "host/web/browser_gamepads.h"
#include "host/web/browser_keys.h"
#include "host/window/picture_scaler.h"

// The page's side, in host_web_library.js.
extern "C" {
// The program's monotonic clock in milliseconds: the page's (performance.now), standing still
// while the page is paused.
double KivoWebNow();
// Makes the game directory, fills it with the files the page's storage keeps, adds the shipped
// files it lacks and makes it the current directory. Returns when that is done.
void KivoWebPrepareFiles();
// Stores the file at path (in the game directory) in the page's storage. Returns when it is
// stored, or when the page has said that it could not be.
void KivoWebStoreFile(const char* path);
// Sleeps up to milliseconds; wakes early for a key event (wakeOnKey) or an animation frame
// (wakeOnFrame), which gives kWokeAsAsked, as does the end of the time, or for the share's news
// (kWokeForShare, kWokeForShareWhilePaused), even while the page is paused.
int KivoWebSleep(int milliseconds, int wakeOnKey, int wakeOnFrame);
// Takes the oldest key event: returns its flags (KeyEventFlag) and copies its code and key, or
// returns -1 when there is none. A game controller's event (kKeyEventPad) gives its kind
// (PadEventKind), the controller's index and the button's or axis's in pad, an axis's value in
// value.
int KivoWebTakeKey(char* code, int codeSize, char* key, int keySize, int* pad, double* value);
// Whether an animation frame has come since the last picture was presented.
int KivoWebFrameDue();
// Shows the areas of the 320 × 200 RGBA picture that changed since the last one: areaCount
// rectangles, each as four ints (left, top, width, height). rgba holds the whole picture, its
// pixels outside those areas as they were last shown.
void KivoWebPresent(const std::uint32_t* rgba, const int* areas, int areaCount);
// The time of day, less the time the page has been paused.
void KivoWebClock(int* hoursMinutesSecondsMilliseconds);
void KivoWebBeep(int hertz, int milliseconds, double volume);
// The test hook's counters: a Wait completed, and whether the program now waits for a key.
void KivoWebCountPause();
void KivoWebSetWaitingForKey(int waiting);
void KivoWebEnd(int status, const char* programName);
}

namespace kivo {
namespace {

constexpr std::int64_t kMillisecond = 1'000'000;
// What KivoWebSleep ended with.
constexpr int kWokeAsAsked = 0;
constexpr int kWokeForShare = 1;
constexpr int kWokeForShareWhilePaused = 2;
// A wait shorter than the browser's timer can sleep is carried over into the next one.
constexpr std::int64_t kShortestSleep = kMillisecond;
// The longest an idle poll sleeps: a loop that also watches the clock still goes round.
constexpr std::int64_t kIdleSleep = 100 * kMillisecond;
constexpr std::int64_t kKeyWaitSleep = 500 * kMillisecond;
// The busy loop's short pause between polls, as on the window host.
constexpr std::int64_t kDrawingIdleSleep = kMillisecond;

class WebHost final : public Host {
  public:
    WebHost(const HostOptions& options, PageNews* news) : options_(options), news_(news) {
        // Emscripten's process starts with the umask 0777, which would leave every file written
        // unreadable on the next visit; the usual one instead.
        ::umask(022);
        KivoWebPrepareFiles();
        std::array<char, PATH_MAX> directory{};
        if (::getcwd(directory.data(), directory.size()) != nullptr)
            gameDirectory_ = directory.data();
    }

    void Attach(const FrameBuffer& screen, HostEvents& events) override;
    void Poll() override;
    void Idle() override;
    void Wait(std::int64_t counts) override;
    void WaitForKeyPress() override;
    // A guest's press is waiting in the share: taken once the share's news has been.
    void Wake() override { woken_ = true; }
    // Every wait hands the thread back to the page for real time. While the page shares, the
    // share host waits for a key through Idle, where a guest's press ends the sleep as a key of
    // the page's own does (Wake); otherwise a wait for a key is the host's own, on its longest
    // sleeps, as on a page that never shared.
    bool SleepsInRealTime() const override { return news_ != nullptr && news_->Expected(); }
    ClockReading Clock() override;
    void Beep() override;
    bool KeepsFileAt(const std::string& path) const override {
        return GamePathOf(path).has_value();
    }
    void FilePutInPlace(const std::string& path) override;
    bool AwaitsKeyAfterFailure() const override { return true; }
    void End(int status) override;

  private:
    std::optional<std::string> GamePathOf(const std::string& path) const;
    void DeliverKeys();
    void DeliverPadEvent(const std::array<int, 3>& pad, double value);
    bool PresentPending() const {
        return screen_ != nullptr && screen_->changeCount != presentedChange_;
    }
    static std::int64_t Now() { return static_cast<std::int64_t>(KivoWebNow() * 1e6); }
    void PresentIfDue();
    void Present();
    void CopyArea(const scaler::ScreenArea& area);
    void SleepFor(std::int64_t nanoseconds, bool wakeOnKey);
    bool TakeShareNews();
    void SetWaitingForKey(bool waiting);

    HostOptions options_;
    const FrameBuffer* screen_ = nullptr;
    HostEvents* events_ = nullptr;
    PageNews* news_ = nullptr;
    bool woken_ = false;
    // A guest's presses have been handed on since the wait for a key began.
    bool guestPressed_ = false;
    BrowserKeyPresses keyPresses_;
    BrowserGamepads gamepads_;
    // As on the window host: the first controller's directions are the arrows while the program
    // waits for a key and player 1's keys while it races.
    ProgramPace pace_ = ProgramPace::kWaiting;
    const std::array<std::uint32_t, 256> colours_ = VgaPaletteAbgr();
    // The picture last shown, as palette indices and in the page's colours: a present converts
    // and hands over only the areas that differ from it.
    std::array<std::uint8_t, kScreenWidth * kScreenHeight> presented_{};
    std::array<std::uint32_t, kScreenWidth * kScreenHeight> rgba_{};
    bool presentedOnce_ = false;
    std::vector<scaler::ScreenArea> areas_;
    std::vector<int> areaRectangles_;
    // The only directory whose files the page keeps: the current one, as the page made it.
    std::string gameDirectory_;
    std::uint64_t presentedChange_ = 0;
    // The screen's change count at the last Idle: whether the polling loop draws between polls.
    std::uint64_t idleChange_ = 0;
    // The last Wait's deadline, on the page's monotonic clock (Now).
    std::int64_t lastDeadline_ = 0;
    bool waitingForKey_ = false;
};

void WebHost::Attach(const FrameBuffer& screen, HostEvents& events) {
    screen_ = &screen;
    events_ = &events;
    keyPresses_.Attach(events);
    Present();
}

void WebHost::Poll() {
    DeliverKeys();
    PresentIfDue();
}

void WebHost::Idle() {
    // A loop that drew since the last call is busy: it keeps its pace with a short sleep. One
    // that only polls (a menu waiting for a key) sleeps until a key comes or a frame is due.
    const bool drawing = screen_ != nullptr && screen_->changeCount != idleChange_;
    pace_ = ProgramPace::kWaiting;
    if (screen_ != nullptr)
        idleChange_ = screen_->changeCount;
    SetWaitingForKey(!drawing);
    if (drawing)
        SleepFor(kDrawingIdleSleep, false);
    else
        SleepFor(kIdleSleep, true);
    DeliverKeys();
    PresentIfDue();
}

void WebHost::Wait(std::int64_t counts) {
    SetWaitingForKey(false);
    pace_ = ProgramPace::kRacing;
    if (counts < 1) {
        Poll();
        KivoWebCountPause();
        return;
    }
    const std::int64_t deadline =
        WaitDeadline(lastDeadline_, Now(), WaitLength(counts, options_.countNanoseconds));
    for (;;) {
        DeliverKeys();
        PresentIfDue();
        const std::int64_t left = deadline - Now();
        if (left < kShortestSleep)
            break;
        SleepFor(left, false);
    }
    lastDeadline_ = deadline;
    KivoWebCountPause();
}

void WebHost::WaitForKeyPress() {
    SetWaitingForKey(true);
    pace_ = ProgramPace::kWaiting;
    const std::uint64_t before = keyPresses_.PressesReported();
    guestPressed_ = false;
    for (;;) {
        DeliverKeys();
        PresentIfDue();
        // A guest's press ends the wait too: the page began sharing while the program waited.
        if (keyPresses_.PressesReported() != before || guestPressed_)
            return;
        SleepFor(kKeyWaitSleep, true);
    }
}

ClockReading WebHost::Clock() {
    std::array<int, 4> parts{};
    KivoWebClock(parts.data());
    return {parts[0], parts[1], std::min(parts[2], 59), std::clamp(parts[3] / 10, 0, 99)};
}

void WebHost::Beep() {
    KivoWebBeep(kBeepHz, kBeepMilliseconds, kBeepAmplitude / 32768.0);
}

void WebHost::FilePutInPlace(const std::string& path) {
    if (const std::optional<std::string> kept = GamePathOf(path))
        KivoWebStoreFile(kept->c_str());
}

void WebHost::End(int status) {
    if (PresentPending())
        Present();
    KivoWebEnd(status, options_.windowTitle.c_str());
}

// The file's absolute path when it is one the page keeps: a plain name directly in the game
// directory, which its directory names once links, "." and ".." are resolved. Anything else, a
// subdirectory, a place outside or a directory that does not exist, is in no storage.
std::optional<std::string> WebHost::GamePathOf(const std::string& path) const {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (gameDirectory_.empty() || name.empty() || name == "." || name == "..")
        return std::nullopt;
    std::string directory = ".";
    if (slash != std::string::npos)
        directory = slash == 0 ? "/" : path.substr(0, slash);
    char* resolved = ::realpath(directory.c_str(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    const bool inGameDirectory = gameDirectory_ == resolved;
    std::free(resolved);
    if (!inGameDirectory)
        return std::nullopt;
    return gameDirectory_ + "/" + name;
}

void WebHost::DeliverKeys() {
    std::array<char, 32> code{};
    std::array<char, 32> key{};
    std::array<int, 3> pad{};
    double value = 0;
    for (;;) {
        const int flags = KivoWebTakeKey(code.data(), static_cast<int>(code.size()), key.data(),
                                         static_cast<int>(key.size()), pad.data(), &value);
        if (flags < 0)
            return;
        if ((static_cast<unsigned>(flags) & kKeyEventPad) != 0) {
            DeliverPadEvent(pad, value);
            continue;
        }
        const std::uint64_t before = keyPresses_.PressesReported();
        keyPresses_.PageEvent(code.data(), key.data(), static_cast<unsigned>(flags));
        if (keyPresses_.PressesReported() != before)
            SetWaitingForKey(false);
    }
}

// pad: the event's kind, the controller's index, the button's or axis's index.
void WebHost::DeliverPadEvent(const std::array<int, 3>& pad, double value) {
    const auto [kind, controller, index] = pad;
    if (const std::optional<KeyText> press =
            gamepads_.Event(kind, controller, index, value, pace_)) {
        keyPresses_.ControllerPress(press->View());
        SetWaitingForKey(false);
    }
}

void WebHost::PresentIfDue() {
    // At most one picture an animation frame, and only a changed one.
    if (PresentPending() && KivoWebFrameDue() != 0)
        Present();
}

void WebHost::Present() {
    if (screen_ == nullptr)
        return;
    if (presentedOnce_) {
        scaler::ChangedAreas(screen_->pixels.data(), presented_.data(), areas_);
    } else {
        areas_.assign({{0, 0, kScreenWidth - 1, kScreenHeight - 1}});
        presentedOnce_ = true;
    }
    presentedChange_ = screen_->changeCount;
    // Drawn over with the same pixels: the page shows them already.
    if (areas_.empty())
        return;
    areaRectangles_.clear();
    for (const scaler::ScreenArea& area : areas_) {
        CopyArea(area);
        areaRectangles_.insert(
            areaRectangles_.end(),
            {area.left, area.top, area.right - area.left + 1, area.bottom - area.top + 1});
    }
    KivoWebPresent(rgba_.data(), areaRectangles_.data(), static_cast<int>(areas_.size()));
}

void WebHost::CopyArea(const scaler::ScreenArea& area) {
    for (int y = area.top; y <= area.bottom; ++y) {
        for (int x = area.left; x <= area.right; ++x) {
            const auto i = static_cast<std::size_t>(y * kScreenWidth + x);
            presented_[i] = screen_->pixels[i];
            rgba_[i] = colours_[presented_[i]];
        }
    }
}

// The share's news wakes a sleep early, even while the page is paused: it is taken, and the sleep
// goes on for the rest of its time, unless a guest's press came for a sleep that a key ends.
void WebHost::SleepFor(std::int64_t nanoseconds, bool wakeOnKey) {
    const std::int64_t deadline = Now() + nanoseconds;
    for (;;) {
        const bool wakeOnFrame = PresentPending() && nanoseconds >= kLongestStepWait;
        const int woke = KivoWebSleep(
            static_cast<int>(std::min<std::int64_t>(nanoseconds / kMillisecond, INT_MAX)),
            wakeOnKey ? 1 : 0, wakeOnFrame ? 1 : 0);
        const bool guestPressed = TakeShareNews();
        if (woke == kWokeAsAsked || (woke == kWokeForShare && guestPressed && wakeOnKey))
            return;
        // The page's clock stands still while it is paused: so does the time left.
        nanoseconds = deadline - Now();
        if (woke != kWokeForShareWhilePaused && nanoseconds < kShortestSleep)
            return;
        nanoseconds = std::max(nanoseconds, kShortestSleep);
    }
}

// The share's traffic since the last look, and the guest's presses it brought handed on (the
// share host takes them in the middle of a wait); true when there were any.
bool WebHost::TakeShareNews() {
    if (news_ == nullptr)
        return false;
    news_->Take();
    if (!woken_)
        return false;
    woken_ = false;
    if (events_ != nullptr)
        events_->Woken();
    guestPressed_ = true;
    return true;
}

void WebHost::SetWaitingForKey(bool waiting) {
    if (waiting == waitingForKey_)
        return;
    waitingForKey_ = waiting;
    KivoWebSetWaitingForKey(waiting ? 1 : 0);
}

}  // namespace

std::unique_ptr<Host> MakeWebHost(const HostOptions& options, PageNews* news) {
    return std::make_unique<WebHost>(options, news);
}

}  // namespace kivo
