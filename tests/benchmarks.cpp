// @file Benchmarks of the services and the window host; not part of the test suite. The window
// host's benchmarks need a display: run them under Xvfb, e.g.
//   xvfb-run -s '-screen 0 1024x768x24' build/tests/kivo_benchmarks
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "game/field.h"
#include "game/game.h"
#include "host/headless/host_headless.h"
#include "host/host.h"
#include "host/key_text.h"
#include "host/share/share_host.h"
#include "host/share/share_protocol.h"
#include "host/share/share_server.h"
#include "host/share/share_token.h"
#include "host/window/host_window.h"
#include "services/program.h"
#include "services/screen.h"
#include "tests/support/share_guest.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPlayfieldRows = 146;
constexpr int kPlayfieldColumns = 320;
constexpr std::int64_t kCountNanoseconds = 10000;

void StartHeadlessServices() {
    static bool started = false;
    if (started)
        return;
    started = true;
    static const std::unique_ptr<kivo::HeadlessHost> host = kivo::MakeHeadlessHost({});
    kivo::StartServices(*host, "", {"BENCH", "Bench"});
}

class IgnoredEvents final : public kivo::HostEvents {
  public:
    void KeyPressed(std::string_view) override {}
};

// One window host for all window benchmarks, on a screen of its own.
struct WindowBench {
    kivo::FrameBuffer screen;
    IgnoredEvents events;
    std::unique_ptr<kivo::Host> host;
};

// Filled by the first window benchmark; main empties it to close the window before the end.
std::unique_ptr<WindowBench>& WindowSlot() {
    static std::unique_ptr<WindowBench> window;
    return window;
}

bool HasDisplay(benchmark::State& state) {
    if (std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr)
        return true;
    state.SkipWithError("needs a display: run under Xvfb");
    return false;
}

void CloseRaceWindow();

WindowBench* Window(benchmark::State& state) {
    std::unique_ptr<WindowBench>& window = WindowSlot();
    if (window == nullptr) {
        if (!HasDisplay(state))
            return nullptr;
        CloseRaceWindow();  // one window host at a time: each ends SDL as it closes
        window = std::make_unique<WindowBench>();
        for (std::size_t i = 0; i < window->screen.pixels.size(); ++i) {
            window->screen.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / kivo::kScreenWidth);
        }
        kivo::HostOptions options;
        options.windowTitle = "Kivo benchmarks";
        options.countNanoseconds = kCountNanoseconds;
        window->host = kivo::MakeWindowHost(options);
        window->host->Attach(window->screen, window->events);
    }
    return window.get();
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The game's playfield redraw: one SetPixel per cell.
void PlayfieldRedrawWithSetPixel(benchmark::State& state) {
    StartHeadlessServices();
    int colour = 0;
    for (auto _ : state) {
        for (int y = 0; y < kPlayfieldRows; ++y) {
            for (int x = 0; x < kPlayfieldColumns; ++x)
                kivo::SetPixel(x, y, colour + x + y);
        }
        ++colour;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPlayfieldRows * kPlayfieldColumns);
}
BENCHMARK(PlayfieldRedrawWithSetPixel)->Unit(benchmark::kMicrosecond);

// A frame where every pixel changed: the whole picture scaled and shown.
void WindowPresent(benchmark::State& state) {
    WindowBench* bench = Window(state);
    if (bench == nullptr)
        return;
    for (auto _ : state) {
        for (std::uint8_t& pixel : bench->screen.pixels)
            ++pixel;
        ++bench->screen.changeCount;
        kivo::PresentWindowNow(*bench->host);
    }
}
BENCHMARK(WindowPresent)->Unit(benchmark::kMicrosecond);

// A race frame: two trail heads far apart, one new pixel each.
void WindowPresentTwoPixels(benchmark::State& state) {
    WindowBench* bench = Window(state);
    if (bench == nullptr)
        return;
    auto pixel = [&](int x, int y) -> std::uint8_t& {
        return bench->screen.pixels[static_cast<std::size_t>(y * kivo::kScreenWidth + x)];
    };
    int step = 0;
    for (auto _ : state) {
        const int x = step++ % kivo::kScreenWidth;
        ++pixel(x, 40);
        ++pixel(kivo::kScreenWidth - 1 - x, 160);
        ++bench->screen.changeCount;
        kivo::PresentWindowNow(*bench->host);
    }
}
BENCHMARK(WindowPresentTwoPixels)->Unit(benchmark::kMicrosecond);

// Pause (2000), 20 ms at 10 µs a count: how far each wait misses its length.
void WaitAccuracy(benchmark::State& state) {
    WindowBench* bench = Window(state);
    if (bench == nullptr)
        return;
    constexpr std::int64_t kCounts = 2000;
    const double wanted = kCounts * kCountNanoseconds / 1e9;
    std::vector<double> errors;
    for (auto _ : state) {
        const auto start = Clock::now();
        bench->host->Wait(kCounts);
        errors.push_back(std::abs(Seconds(Clock::now() - start) - wanted));
    }
    std::sort(errors.begin(), errors.end());
    state.counters["median_error_us"] = errors[errors.size() / 2] * 1e6;
    state.counters["worst_error_us"] = errors.back() * 1e6;
}
BENCHMARK(WaitAccuracy)->Iterations(200)->Unit(benchmark::kMillisecond);

// The process's CPU share, in percent of the wall-clock time, over the runs of a piece of work.
template <typename Work>
void CountCpuShare(benchmark::State& state, Work work) {
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuStart = CpuSeconds();
        const auto start = Clock::now();
        work();
        wall += Seconds(Clock::now() - start);
        cpu += CpuSeconds() - cpuStart;
    }
    state.counters["cpu_percent"] = 100 * cpu / wall;
}

// The process's CPU share during a one-second Pause.
void WaitCpuShare(benchmark::State& state) {
    WindowBench* bench = Window(state);
    if (bench == nullptr)
        return;
    CountCpuShare(state, [&] { bench->host->Wait(1'000'000'000 / kCountNanoseconds); });
}
BENCHMARK(WaitCpuShare)->Iterations(3)->Unit(benchmark::kMillisecond);

// The process's CPU share while a menu polls an empty keyboard for a second.
void IdleLoopCpuShare(benchmark::State& state) {
    WindowBench* bench = Window(state);
    if (bench == nullptr)
        return;
    CountCpuShare(state, [&] {
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::seconds(1)) {
            bench->host->Poll();
            bench->host->Idle();
        }
    });
}
BENCHMARK(IdleLoopCpuShare)->Iterations(3)->Unit(benchmark::kMillisecond);

// A loop that draws between its polls (the crash circles): how many rounds it makes in a second,
// which the host's idling must not slow down.
void IdleLoopWhileDrawing(benchmark::State& state) {
    WindowBench* bench = Window(state);
    if (bench == nullptr)
        return;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::seconds(1)) {
            ++bench->screen.pixels[static_cast<std::size_t>(rounds % kivo::kScreenWidth)];
            ++bench->screen.changeCount;
            bench->host->Poll();
            bench->host->Idle();
            ++rounds;
        }
    }
    state.counters["rounds_per_second"] =
        benchmark::Counter(static_cast<double>(rounds) / static_cast<double>(state.iterations()));
}
BENCHMARK(IdleLoopWhileDrawing)->Iterations(3)->Unit(benchmark::kMillisecond);

// --- The race in a window ----------------------------------------------------------------------

// The window host under the services, as the game has it, with each Wait's end timed. Once the
// race has made its waits, the next poll types Esc, which ends the race after the tick.
class RaceTimingHost final : public kivo::Host {
  public:
    explicit RaceTimingHost(std::unique_ptr<kivo::Host> window) : window_(std::move(window)) {}

    // Counts the waits from here on; Esc comes after waits of them.
    void ExpectWaits(std::int64_t waits) {
        waitsWanted_ = waits;
        waits_ = 0;
    }
    std::int64_t Waits() const { return waits_; }
    // From the end of the first wait to the end of the last.
    double WaitingSeconds() const { return Seconds(lastWaitEnd_ - firstWaitEnd_); }

    void Attach(const kivo::FrameBuffer& screen, kivo::HostEvents& events) override {
        events_ = &events;
        window_->Attach(screen, events);
    }
    void Poll() override {
        window_->Poll();
        if (waits_ == waitsWanted_) {
            events_->KeyPressed(kivo::keys::kEsc);
            ++waitsWanted_;  // once
        }
    }
    void Idle() override { window_->Idle(); }
    void Wait(std::int64_t counts) override {
        window_->Wait(counts);
        lastWaitEnd_ = Clock::now();
        if (waits_ == 0)
            firstWaitEnd_ = lastWaitEnd_;
        ++waits_;
    }
    void WaitForKeyPress() override { window_->WaitForKeyPress(); }
    kivo::ClockReading Clock() override { return window_->Clock(); }
    void Beep() override { window_->Beep(); }
    bool AwaitsKeyAfterFailure() const override { return window_->AwaitsKeyAfterFailure(); }
    void End(int status) override { window_->End(status); }

  private:
    std::unique_ptr<kivo::Host> window_;
    kivo::HostEvents* events_ = nullptr;
    std::int64_t waitsWanted_ = -1;
    std::int64_t waits_ = 0;
    Clock::time_point firstWaitEnd_{};
    Clock::time_point lastWaitEnd_{};
};

std::unique_ptr<RaceTimingHost>& RaceWindowSlot() {
    static std::unique_ptr<RaceTimingHost> race;
    return race;
}

// The same around the share host, with a guest seated but no network, as while a guest plays.
std::unique_ptr<RaceTimingHost>& SharedRaceWindowSlot() {
    static std::unique_ptr<RaceTimingHost> race;
    return race;
}

class SeatedOutlet final : public kivo::share::ShareOutlet {
  public:
    SeatedOutlet() { inbox_.SetSeated(true); }
    void Present(const kivo::share::Pixels& /*screen*/) override {}
    void Beep() override {}
    void Ended(int /*status*/) override {}
    kivo::share::GuestKeyInbox& Keys() override { return inbox_; }

  private:
    kivo::share::GuestKeyInbox inbox_;
};

// One guest who plays and 8 who watch, on loopback, each reading every message on a thread of its
// own until the connection closes; what their reading costs can be read from outside, to be taken
// from the process's CPU.
class KeepingUpGuests {
  public:
    KeepingUpGuests(const kivo::share::ShareServer& server, const kivo::share::ShareToken& token) {
        const int count = 1 + kivo::share::kMaxWatchers;
        for (int i = 0; i < count; ++i) {
            const std::string target =
                (i == 0 ? "/play?" : "/watch?") + kivo::share::TokenText(token);
            threads_.emplace_back([port = server.Port(), target] {
                kivo::test::RawGuest guest(port);
                if (guest.Upgrade(target) != 101)
                    return;
                while (guest.NextMessage()) {
                }
            });
        }
        const auto deadline = Clock::now() + kivo::test::kPatience;
        while (server.Guests() < count && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (std::thread& thread : threads_) {
            clockid_t clock{};
            if (pthread_getcpuclockid(thread.native_handle(), &clock) == 0)
                clocks_.push_back(clock);
        }
    }
    // The share is gone first: its end closes every connection.
    ~KeepingUpGuests() {
        for (std::thread& thread : threads_)
            thread.join();
    }
    KeepingUpGuests(const KeepingUpGuests&) = delete;
    KeepingUpGuests& operator=(const KeepingUpGuests&) = delete;

    double CpuSeconds() const {
        double seconds = 0;
        for (const clockid_t clock : clocks_) {
            timespec now{};
            clock_gettime(clock, &now);
            seconds += static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
        }
        return seconds;
    }

  private:
    std::vector<std::thread> threads_;
    std::vector<clockid_t> clocks_;
};

// The race in a window shared on loopback, with its nine guests.
struct SharedRace {
    std::unique_ptr<RaceTimingHost> race;
    std::unique_ptr<KeepingUpGuests> guests;
};

std::unique_ptr<SharedRace>& GuestsRaceSlot() {
    static std::unique_ptr<SharedRace> race;
    return race;
}

void CloseRaceWindow() {
    RaceWindowSlot().reset();
    SharedRaceWindowSlot().reset();
    if (GuestsRaceSlot() != nullptr) {
        GuestsRaceSlot()->race.reset();
        GuestsRaceSlot().reset();
    }
}

// The game's services on a window host of their own, around the share host when shared.
RaceTimingHost* RaceWindow(benchmark::State& state, bool shared = false) {
    std::unique_ptr<RaceTimingHost>& race = shared ? SharedRaceWindowSlot() : RaceWindowSlot();
    if (race == nullptr) {
        if (!HasDisplay(state))
            return nullptr;
        WindowSlot().reset();
        CloseRaceWindow();
        kivo::HostOptions options;
        options.countNanoseconds = kCountNanoseconds;
        std::unique_ptr<kivo::Host> window = kivo::MakeWindowHost(options);
        if (shared) {
            window = std::make_unique<kivo::share::ShareHost>(std::move(window),
                                                              std::make_unique<SeatedOutlet>());
        }
        race = std::make_unique<RaceTimingHost>(std::move(window));
    }
    // Started afresh each time: another benchmark may have moved the services elsewhere.
    kivo::StartServices(*race, "", {"KIVO", "Kivo"});
    return race.get();
}

// A NORMAL round as the game ships it (player 2 the computer, walls, no dots, one Pause a player
// step) at the delay: a tick is two player steps, each with one Pause (delay).
constexpr int kStepsPerTick = 2;
// Both heads start on one row, heading for each other, some 280 cells apart: the race is ended
// well before they can meet.
constexpr std::int64_t kMostTicksPerRace = 120;

// Plays one race of ticks ticks (fewer if a head crashes) in the window.
void RunRace(RaceTimingHost& race, std::int32_t delay, std::int64_t ticks) {
    kivo::ResetGameState();
    kivo::SettingsRecord& settings = kivo::game.Settings;
    settings.GameType = kivo::kGameNormal;
    settings.Player2IsComputer = 1;
    settings.Walls = 1;
    settings.Delay = delay;
    kivo::game.Player1Colour() = 76;
    kivo::game.Player2Colour() = 54;
    kivo::game.PlayerState[1].Dir = kivo::kPlayer1StartDir;
    kivo::game.PlayerState[2].Dir = kivo::kPlayer2StartDir;
    race.ExpectWaits(ticks * kStepsPerTick);
    kivo::PlayRace();
}

// About a second of racing a race, within the ticks a race can have.
std::int64_t TicksPerRace(std::int32_t delay) {
    const std::int64_t tick = kStepsPerTick * delay * kCountNanoseconds;
    return tick <= 0 ? kMostTicksPerRace
                     : std::clamp<std::int64_t>(1'000'000'000 / tick, 10, kMostTicksPerRace);
}

// The race's pace in the window at the delay given: ticks a second, against the ideal of
// 10^9 / (2 × delay × 10 µs). The time runs from the end of the first Pause to the end of the last.
void RacePace(benchmark::State& state) {
    RaceTimingHost* race = RaceWindow(state, state.range(1) != 0);
    if (race == nullptr)
        return;
    const auto delay = static_cast<std::int32_t>(state.range(0));
    double ticks = 0;
    double seconds = 0;
    for (auto _ : state) {
        RunRace(*race, delay, TicksPerRace(delay));
        ticks += static_cast<double>(race->Waits() - 1) / kStepsPerTick;
        seconds += race->WaitingSeconds();
    }
    const double pace = ticks / seconds;
    state.counters["ticks_per_second"] = pace;
    if (delay > 0) {
        const double ideal = 1e9 / (kStepsPerTick * delay * static_cast<double>(kCountNanoseconds));
        state.counters["ideal_ticks_per_second"] = ideal;
        state.counters["error_percent"] = 100 * (pace / ideal - 1);
    }
}
BENCHMARK(RacePace)
    ->ArgNames({"delay", "shared"})
    ->Args({1000, 0})
    ->Args({300, 0})
    ->Args({3000, 0})
    ->Args({100, 0})
    ->Args({10, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RacePace)
    ->ArgNames({"delay", "shared"})
    ->Args({0, 0})
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
// With a guest seated in a share: the pace must stay.
BENCHMARK(RacePace)
    ->ArgNames({"delay", "shared"})
    ->Args({1000, 1})
    ->Args({300, 1})
    ->Args({3000, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

std::int64_t VoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// The process's CPU share during a race at the shipped delay, and how often it went to sleep per
// Pause (on the event queue, the clock or the display's answer to a present).
void RaceCpuShare(benchmark::State& state) {
    RaceTimingHost* race = RaceWindow(state, state.range(0) != 0);
    if (race == nullptr)
        return;
    constexpr std::int32_t kShippedDelay = 1000;
    std::int64_t pauses = 0;
    const std::int64_t switchesBefore = VoluntarySwitches();
    CountCpuShare(state, [&] {
        RunRace(*race, kShippedDelay, TicksPerRace(kShippedDelay));
        pauses += race->Waits();
    });
    state.counters["sleeps_per_pause"] =
        static_cast<double>(VoluntarySwitches() - switchesBefore) / static_cast<double>(pauses);
}
// With a guest seated and no network: what the share host itself costs the program.
BENCHMARK(RaceCpuShare)
    ->ArgNames({"seated"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The same race shared on 127.0.0.1 with one guest playing and 8 watching, all keeping up: the
// process's CPU share less the guests' reading, against RaceCpuShare's (aim: at most 1.5 times).
void SharedRaceCpuShare(benchmark::State& state) {
    std::unique_ptr<SharedRace>& shared = GuestsRaceSlot();
    if (shared == nullptr) {
        if (!HasDisplay(state))
            return;
        WindowSlot().reset();
        CloseRaceWindow();
        kivo::HostOptions options;
        options.countNanoseconds = kCountNanoseconds;
        const kivo::share::ShareToken token = *kivo::share::NewToken();
        auto server = std::make_unique<kivo::share::ShareServer>(
            kivo::share::ShareAddress{kivo::share::ShareAddress::Family::kIpv4, "127.0.0.1", 0},
            token);
        shared = std::make_unique<SharedRace>();
        shared->guests = std::make_unique<KeepingUpGuests>(*server, token);
        shared->race = std::make_unique<RaceTimingHost>(std::make_unique<kivo::share::ShareHost>(
            kivo::MakeWindowHost(options), std::move(server)));
    }
    kivo::StartServices(*shared->race, "", {"KIVO", "Kivo"});
    constexpr std::int32_t kShippedDelay = 1000;
    double cpu = 0;
    double guests = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuStart = CpuSeconds();
        const double guestsStart = shared->guests->CpuSeconds();
        const auto start = Clock::now();
        RunRace(*shared->race, kShippedDelay, TicksPerRace(kShippedDelay));
        wall += Seconds(Clock::now() - start);
        guests += shared->guests->CpuSeconds() - guestsStart;
        cpu += CpuSeconds() - cpuStart;
    }
    state.counters["cpu_percent"] = 100 * (cpu - guests) / wall;
    state.counters["guests_cpu_percent"] = 100 * guests / wall;
}
BENCHMARK(SharedRaceCpuShare)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The windows are closed before the process ends.
    WindowSlot().reset();
    CloseRaceWindow();
    return 0;
}
