// @file What sharing a race costs: the bytes a guest that takes every picture gets for a second of
// the game's own race at the shipped delay (aim: at most 4 kB), the whole screen of its playfield
// (aim: at most 8 kB), the time to find and deflate one step's changes, and the network thread's
// CPU with one player and 8 watchers on loopback.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

}  // namespace
}  // namespace kivo::share
