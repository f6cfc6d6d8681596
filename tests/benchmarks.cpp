// @file Benchmarks of the services and the window host; not part of the test suite. The window
// host's benchmarks need a display: run them under Xvfb, e.g.
//   xvfb-run -s '-screen 0 1024x768x24' build/tests/kivo_benchmarks
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "host/headless/host_headless.h"
#include "host/host.h"
#include "host/window/host_window.h"
#include "services/program.h"
#include "services/screen.h"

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

WindowBench* Window(benchmark::State& state) {
    std::unique_ptr<WindowBench>& window = WindowSlot();
    if (window == nullptr) {
        if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
            state.SkipWithError("needs a display: run under Xvfb");
            return nullptr;
        }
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    WindowSlot().reset();  // closes the window before the process ends
    return 0;
}
