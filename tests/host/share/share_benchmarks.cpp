// @file What sharing a race costs: the bytes a guest that takes every picture gets for a second of
// the game's own race at the shipped delay (aim: at most 4 kB), the whole screen of its playfield
// (aim: at most 8 kB), the time to find and deflate one step's changes, and the network thread's
// CPU with one player and 8 watchers on loopback; and the delay the share adds on loopback, from a
// guest's key to the program's key path and from a picture drawn to the guest having it (aims:
// medians under 2 ms and 5 ms).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game/field.h"
#include "game/game.h"
#include "host/headless/host_headless.h"
#include "host/share/changed_areas.h"
#include "host/share/share_host.h"
#include "host/share/share_protocol.h"
#include "host/share/share_server.h"
#include "host/share/share_token.h"
#include "services/program.h"
#include "services/screen.h"
#include "services/services_state.h"
#include "tests/support/share_guest.h"

namespace kivo::share {
namespace {

constexpr std::int64_t kCountNanoseconds = 10000;
constexpr std::int32_t kShippedDelay = 1000;
// A WebSocket frame's header for a message under 126 bytes, and for one up to 64 KiB.
constexpr std::size_t kSmallFrameHeader = 2;
constexpr std::size_t kLargeFrameHeader = 4;

std::size_t OnTheWire(std::size_t message) {
    return message + (message < 126 ? kSmallFrameHeader : kLargeFrameHeader);
}

// A guest that keeps up: every picture is sent as the changes from the one before.
class CountingOutlet final : public ShareOutlet {
  public:
    void Present(const Pixels& screen) override {
        const std::vector<ScreenArea> areas = FindChangedAreas(shown_, screen);
        if (!areas.empty())
            sizes.push_back(OnTheWire(EncodeChanges(screen, areas).size()));
        shown_ = screen;
    }
    void Beep() override { toneBytes += OnTheWire(EncodeTone(800, 150).size()); }
    void Ended(int /*status*/) override {}
    GuestKeyInbox& Keys() override { return inbox_; }

    std::vector<std::size_t> sizes;  // of every picture's message, in order
    std::size_t toneBytes = 0;

  private:
    Pixels shown_{};
    GuestKeyInbox inbox_;
};

// Where the services go between runs, so that the share host can go.
HeadlessHost& SpareHost() {
    static const std::unique_ptr<HeadlessHost> spare = MakeHeadlessHost({});
    return *spare;
}

// A NORMAL race as the game ships it (player 2 the computer, walls, no dots) at the shipped
// delay, on the headless host: player 1 runs straight on until it crashes. The race's first
// picture (the playfield drawn afresh) is counted apart from the steps that follow it.
void ShareRaceBytes(benchmark::State& state) {
    double stepBytesPerSecond = 0;
    double messagesPerSecond = 0;
    double firstPicture = 0;
    double wholeScreen = 0;
    for (auto _ : state) {
        auto outlet = std::make_unique<CountingOutlet>();
        CountingOutlet* counting = outlet.get();
        auto inner = MakeHeadlessHost({});
        HeadlessHost* headless = inner.get();
        ShareHost host(std::move(inner), std::move(outlet));
        StartServices(host, "", {"KIVO", "Kivo"});
        ResetGameState();
        SettingsRecord& settings = game.Settings;
        settings.GameType = kGameNormal;
        settings.Player2IsComputer = 1;
        settings.Walls = 1;
        settings.Delay = kShippedDelay;
        game.Player1Colour() = 76;
        game.Player2Colour() = 54;
        game.PlayerState[1].Dir = kPlayer1StartDir;
        game.PlayerState[2].Dir = kPlayer2StartDir;
        const std::int64_t start = headless->Telemetry().now;
        PlayRace();
        const double seconds =
            static_cast<double>(headless->Telemetry().now - start) * kCountNanoseconds / 1e9;
        const std::vector<std::size_t>& sizes = counting->sizes;
        firstPicture = sizes.empty() ? 0 : static_cast<double>(sizes.front());
        auto steps = static_cast<double>(counting->toneBytes);
        for (std::size_t i = 1; i < sizes.size(); ++i)
            steps += static_cast<double>(sizes[i]);
        stepBytesPerSecond = steps / seconds;
        messagesPerSecond = static_cast<double>(sizes.size()) / seconds;
        wholeScreen =
            static_cast<double>(OnTheWire(EncodeScreen(detail::Services().screen.pixels).size()));
        StartServices(SpareHost(), "", {"KIVO", "Kivo"});
    }
    state.counters["step_bytes_per_race_second"] = stepBytesPerSecond;
    state.counters["messages_per_race_second"] = messagesPerSecond;
    state.counters["first_picture_bytes"] = firstPicture;
    state.counters["whole_screen_bytes"] = wholeScreen;
}
BENCHMARK(ShareRaceBytes)->Iterations(3)->Unit(benchmark::kMillisecond);

// One race step's changes (two heads moved a cell) found and deflated.
void ShareStepChanges(benchmark::State& state) {
    Pixels before{};
    for (int x = 0; x < kScreenWidth; ++x) {
        before[static_cast<std::size_t>(30 * kScreenWidth + x)] = 15;
        before[static_cast<std::size_t>(190 * kScreenWidth + x)] = 15;
    }
    Pixels after = before;
    after[static_cast<std::size_t>(100 * kScreenWidth + 40)] = 76;
    after[static_cast<std::size_t>(100 * kScreenWidth + 280)] = 54;
    for (auto _ : state) {
        const std::vector<ScreenArea> areas = FindChangedAreas(before, after);
        benchmark::DoNotOptimize(EncodeChanges(after, areas));
    }
}
BENCHMARK(ShareStepChanges)->Unit(benchmark::kMicrosecond);

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A guest that keeps up, in a thread of its own: reads until the end, and says what its reading
// cost.
void KeepUp(std::uint16_t port, const std::string& target, double& cpuSeconds) {
    test::RawGuest guest(port);
    if (guest.Upgrade(target) != 101)
        return;
    const double start = ThreadCpuSeconds();
    while (const auto message = guest.NextMessage()) {
        if (const auto status = DecodeStatus(*message);
            status && status->status == GuestStatus::kEnded)
            break;
    }
    cpuSeconds = ThreadCpuSeconds() - start;
}

// The network thread's CPU while the program presents 100 pictures a second (a race at the
// shipped delay: two cells changed a step) for 2 s to one player and 8 watchers on loopback, who
// keep up: the process's CPU less the program's thread and the guests' threads.
void ShareNineGuestsCpu(benchmark::State& state) {
    constexpr int kSteps = 200;
    constexpr auto kStep = std::chrono::milliseconds(10);
    double networkShare = 0;
    double programShare = 0;
    for (auto _ : state) {
        const ShareToken token = *NewToken();
        ShareServer server(ShareAddress{ShareAddress::Family::kIpv4, "127.0.0.1", 0}, token);
        std::array<double, 1 + kMaxWatchers> guestCpu{};
        std::vector<std::thread> guests;
        for (std::size_t i = 0; i < guestCpu.size(); ++i) {
            const std::string target = (i == 0 ? "/play?" : "/watch?") + TokenText(token);
            guests.emplace_back(KeepUp, server.Port(), target, std::ref(guestCpu[i]));
        }
        const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
        while (server.Guests() < static_cast<int>(guestCpu.size()) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Pixels screen{};
        const double processStart = ProcessCpuSeconds();
        const double programStart = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (int step = 0; step < kSteps; ++step) {
            screen[static_cast<std::size_t>(100 * kScreenWidth + 20 + step)] = 76;
            screen[static_cast<std::size_t>(120 * kScreenWidth + 300 - step)] = 54;
            server.Present(screen);
            std::this_thread::sleep_until(start + (step + 1) * kStep);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double program = ThreadCpuSeconds() - programStart;
        server.Ended(0);
        for (std::thread& guest : guests)
            guest.join();
        double guestsCpu = 0;
        for (const double cpu : guestCpu)
            guestsCpu += cpu;
        const double network = ProcessCpuSeconds() - processStart - program - guestsCpu;
        networkShare = 100 * network / seconds;
        programShare = 100 * program / seconds;
    }
    state.counters["network_thread_percent_of_a_core"] = networkShare;
    state.counters["program_thread_percent_of_a_core"] = programShare;
}
BENCHMARK(ShareNineGuestsCpu)->Iterations(3)->Unit(benchmark::kMillisecond);

// --- Added delay on loopback ----------------------------------------------------------------

using SteadyTime = std::chrono::steady_clock::time_point;

double Milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The median and the 99th percentile of the delays, in milliseconds, as the benchmark's counters.
void ReportDelays(benchmark::State& state, std::vector<double> delays) {
    if (delays.empty()) {
        state.SkipWithError("no delay measured");
        return;
    }
    std::sort(delays.begin(), delays.end());
    const auto at = [&](double fraction) {
        return delays[static_cast<std::size_t>(fraction * static_cast<double>(delays.size() - 1))];
    };
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["samples"] = static_cast<double>(delays.size());
}

// A host that sleeps in real time as the window host does: a Pause until its deadline, each timed
// from the one before when called soon after it, and an Idle on its events until woken (a guest's
// press) or for 100 ms.
// Sleeps as the window host does: a wake ends an Idle, and one in the middle of a Wait is passed on
// to the events (Woken) while the wait goes on to its deadline.
class RealTimeHost final : public Host {
  public:
    void Attach(const FrameBuffer& /*screen*/, HostEvents& events) override { events_ = &events; }
    void Poll() override {}
    void Idle() override {
        std::unique_lock lock(mutex_);
        woken_.wait_for(lock, std::chrono::milliseconds(100), [this] { return wakes_ > 0; });
        wakes_ = 0;
    }
    void Wait(std::int64_t counts) override {
        const auto now = std::chrono::steady_clock::now();
        if (now - deadline_ > std::chrono::milliseconds(5))
            deadline_ = now;
        deadline_ += std::chrono::nanoseconds(counts * kCountNanoseconds);
        std::unique_lock lock(mutex_);
        while (woken_.wait_until(lock, deadline_, [this] { return wakes_ > 0; })) {
            wakes_ = 0;
            lock.unlock();
            if (events_ != nullptr)
                events_->Woken();
            lock.lock();
        }
    }
    void WaitForKeyPress() override { Idle(); }
    void Wake() override {
        const std::lock_guard lock(mutex_);
        ++wakes_;
        woken_.notify_all();
    }
    bool SleepsInRealTime() const override { return true; }
    ClockReading Clock() override { return {}; }
    void Beep() override {}
    bool AwaitsKeyAfterFailure() const override { return false; }
    void End(int /*status*/) override {}

  private:
    std::mutex mutex_;
    std::condition_variable woken_;
    int wakes_ = 0;
    SteadyTime deadline_{};
    HostEvents* events_ = nullptr;
};

// When each press reached the program's key path.
class PressTimes final : public HostEvents {
  public:
    void KeyPressed(std::string_view /*keyText*/) override {
        const std::lock_guard lock(mutex);
        arrived.push_back(std::chrono::steady_clock::now());
    }
    std::mutex mutex;
    std::vector<SteadyTime> arrived;
};

// The share on 127.0.0.1 around a real-time host, attached to a screen and a key path of the
// benchmark's own, and a guest seated at it.
struct LoopbackShare {
    LoopbackShare() {
        auto server = std::make_unique<ShareServer>(
            ShareAddress{ShareAddress::Family::kIpv4, "127.0.0.1", 0}, token);
        network = server.get();
        host = std::make_unique<ShareHost>(std::make_unique<RealTimeHost>(), std::move(server),
                                           FairMode{.countNanoseconds = kCountNanoseconds});
        host->Attach(screen, presses);
    }
    const ShareToken token = *NewToken();
    ShareServer* network = nullptr;
    FrameBuffer screen;
    PressTimes presses;
    std::unique_ptr<ShareHost> host;
};

// A guest's key to the program's key path: the guest sends a press every 25 ms (under the 60 a
// second a guest may send), while the program paces a race at the shipped delay (arg 1: each
// Pause of 10 ms waited in 1 ms slices) or waits for a key (arg 0: a menu).
void ShareGuestKeyDelay(benchmark::State& state) {
    const bool racing = state.range(0) != 0;
    constexpr int kPresses = 120;
    std::vector<double> delays;
    for (auto _ : state) {
        LoopbackShare share;
        std::vector<SteadyTime> sent(kPresses);
        std::atomic<bool> guestDone{false};
        std::thread guest([&] {
            test::RawGuest raw(share.network->Port());
            if (raw.Upgrade("/play?" + TokenText(share.token)) == 101 && raw.NextMessage() &&
                raw.NextMessage()) {
                for (int i = 0; i < kPresses; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
                    sent[static_cast<std::size_t>(i)] = std::chrono::steady_clock::now();
                    raw.SendMessage(EncodeKeyPress(KeyText("k")));
                }
                // Until the program has them all (or has given up), the connection stays.
                const auto deadline = test::Clock::now() + test::kPatience;
                while (!guestDone && test::Clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            guestDone = true;
        });
        const auto deadline = test::Clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                const std::lock_guard lock(share.presses.mutex);
                if (share.presses.arrived.size() >= kPresses)
                    break;
            }
            if (test::Clock::now() > deadline)
                break;
            if (racing) {
                share.host->Wait(kShippedDelay);
            } else {
                share.host->WaitForKeyPress();
            }
        }
        guestDone = true;
        guest.join();
        const std::lock_guard lock(share.presses.mutex);
        for (std::size_t i = 0; i < share.presses.arrived.size() && i < sent.size(); ++i)
            delays.push_back(Milliseconds(share.presses.arrived[i] - sent[i]));
    }
    ReportDelays(state, std::move(delays));
}
BENCHMARK(ShareGuestKeyDelay)
    ->ArgName("racing")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A picture the program drew to the guest having it: a race at the shipped delay, each step a
// cell drawn and a Pause of 10 ms, with the guest on loopback applying every message it gets; the
// time from the Pause's call (when a window shows the step) to the guest having the cell.
void SharePictureDelay(benchmark::State& state) {
    constexpr int kSteps = 300;
    std::vector<double> delays;
    for (auto _ : state) {
        LoopbackShare share;
        std::vector<SteadyTime> drawn(kSteps);
        std::vector<SteadyTime> shown(kSteps);
        std::atomic<int> shownSteps{0};
        std::atomic<bool> seated{false};
        std::thread guest([&] {
            test::RawGuest raw(share.network->Port());
            if (raw.Upgrade("/play?" + TokenText(share.token)) != 101)
                return;
            Pixels picture{};
            seated = true;
            int next = 0;
            while (next < kSteps) {
                const auto message = raw.NextMessage();
                if (!message ||
                    (*message)[0] == static_cast<std::uint8_t>(ServerMessageType::kStatus))
                    continue;
                if (!ApplyPicture(*message, picture))
                    break;
                const auto now = std::chrono::steady_clock::now();
                // Step i sets cell i of row 100 to a colour of its own.
                while (next < kSteps &&
                       picture[static_cast<std::size_t>(100 * kScreenWidth + next)] ==
                           1 + next % 200)
                    shown[static_cast<std::size_t>(next++)] = now;
                shownSteps = next;
            }
        });
        const auto deadline = test::Clock::now() + test::kPatience;
        while (!seated && test::Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The guest has its seat and its first picture before the race begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int step = 0; step < kSteps; ++step) {
            share.screen.pixels[static_cast<std::size_t>(100 * kScreenWidth + step)] =
                static_cast<std::uint8_t>(1 + step % 200);
            ++share.screen.changeCount;
            drawn[static_cast<std::size_t>(step)] = std::chrono::steady_clock::now();
            share.host->Wait(kShippedDelay);
        }
        const auto end = test::Clock::now() + test::kPatience;
        while (shownSteps < kSteps && test::Clock::now() < end)
            share.host->Wait(kShippedDelay);
        share.host->End(0);
        guest.join();
        for (int i = 0; i < shownSteps; ++i)
            delays.push_back(Milliseconds(shown[static_cast<std::size_t>(i)] -
                                          drawn[static_cast<std::size_t>(i)]));
    }
    ReportDelays(state, std::move(delays));
}
BENCHMARK(SharePictureDelay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo::share
