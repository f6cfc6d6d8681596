// @file What the guest's window adds on loopback: a picture's way from the game's present to the
// guest's client (woken as the window is), and a key's from the client to the share's inbox, each
// against the tests' plain-socket guest doing the same, as medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/share/share_client.h"
#include "host/share/share_links.h"
#include "host/share/share_server.h"
#include "host/share/share_token.h"
#include "tests/support/share_guest.h"

namespace kivo::share {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPictures = 300;
const ShareAddress kLoopback{ShareAddress::Family::kIpv4, "127.0.0.1", 0};

double MedianMicroseconds(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

// A race step: a few cells of one row.
void Step(Pixels& pixels, int step) {
    const int y = 20 + step % 160;
    for (int x = 0; x < 3; ++x)
        pixels[static_cast<std::size_t>(y * kScreenWidth + 100 + x)] =
            static_cast<std::uint8_t>(1 + step % 15);
}

// The window's side: the client wakes it as it wakes the window, and it takes the picture then.
double ClientDelay(ShareServer& server, const ShareToken& token) {
    std::mutex mutex;
    std::condition_variable woken;
    bool news = false;
    ShareClient client({{ShareAddress::Family::kIpv4, "127.0.0.1", server.Port()}, token, false},
                       [&] {
                           const std::lock_guard lock(mutex);
                           news = true;
                           woken.notify_one();
                       });
    Pixels pixels{};
    Pixels shown{};
    const auto takeUntil = [&](const std::function<bool(const JoinView&)>& done) {
        for (;;) {
            std::unique_lock lock(mutex);
            woken.wait_for(lock, std::chrono::seconds(5), [&] { return news; });
            news = false;
            lock.unlock();
            if (done(client.Take(shown)))
                return;
        }
    };
    server.Present(pixels);
    takeUntil([](const JoinView& view) { return view.picture > 0; });
    std::vector<double> delays;
    for (int step = 0; step < kPictures; ++step) {
        Step(pixels, step);
        const auto start = Clock::now();
        server.Present(pixels);
        takeUntil([&](const JoinView&) { return shown == pixels; });
        delays.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return MedianMicroseconds(delays);
}

// The plain-socket guest, reading the message as it comes.
double RawGuestDelay(ShareServer& server, const ShareToken& token) {
    test::RawGuest guest(server.Port());
    guest.Upgrade(std::string(kPlayRequestStart) + TokenText(token));
    Pixels pixels{};
    Pixels shown{};
    server.Present(pixels);
    while (auto message = guest.NextMessage()) {
        if (ApplyPicture(*message, shown))
            break;
    }
    std::vector<double> delays;
    for (int step = 0; step < kPictures; ++step) {
        Step(pixels, step);
        const auto start = Clock::now();
        server.Present(pixels);
        while (shown != pixels) {
            const auto message = guest.NextMessage();
            if (!message)
                return 0;
            ApplyPicture(*message, shown);
        }
        delays.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return MedianMicroseconds(delays);
}

void JoinPictureDelay(benchmark::State& state) {
    double client = 0;
    double raw = 0;
    for (auto _ : state) {
        const ShareToken token = *NewToken();
        {
            ShareServer server(kLoopback, token);
            raw = RawGuestDelay(server, token);
        }
        ShareServer server(kLoopback, token);
        client = ClientDelay(server, token);
    }
    state.counters["client_median_us"] = client;
    state.counters["plain_socket_median_us"] = raw;
    state.counters["client_to_plain"] = raw > 0 ? client / raw : 0;
}
BENCHMARK(JoinPictureDelay)->Iterations(3)->Unit(benchmark::kMillisecond);

// A key's way from the window (SendKey) or the plain-socket guest to the share's inbox, which the
// program's thread takes presses from; spaced so that the guest's press limit never holds one back.
constexpr int kKeys = 40;
constexpr auto kKeySpacing = std::chrono::milliseconds(25);

double KeyDelay(ShareServer& server, const std::function<void()>& press) {
    std::vector<double> delays;
    for (int i = 0; i < kKeys; ++i) {
        std::this_thread::sleep_for(kKeySpacing);
        const auto start = Clock::now();
        press();
        std::array<KeyText, 1> taken{};
        while (server.Keys().Take(taken) == 0)
            server.Keys().Await(std::chrono::seconds(5));
        delays.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return MedianMicroseconds(delays);
}

void JoinKeyDelay(benchmark::State& state) {
    double client = 0;
    double raw = 0;
    for (auto _ : state) {
        const ShareToken token = *NewToken();
        {
            ShareServer server(kLoopback, token);
            test::RawGuest guest(server.Port());
            guest.Upgrade(std::string(kPlayRequestStart) + TokenText(token));
            guest.NextMessage();  // the seat
            raw = KeyDelay(server, [&] { guest.SendMessage(EncodeKeyPress(KeyText("x"))); });
        }
        ShareServer server(kLoopback, token);
        std::mutex mutex;
        std::condition_variable seated;
        ShareClient guest({{ShareAddress::Family::kIpv4, "127.0.0.1", server.Port()}, token, false},
                          [&] { seated.notify_one(); });
        Pixels ignored{};
        for (std::unique_lock lock(mutex); guest.Take(ignored).state != JoinState::kPlaying;)
            seated.wait_for(lock, std::chrono::milliseconds(10));
        client = KeyDelay(server, [&] { guest.SendKey(KeyText("x")); });
    }
    state.counters["client_median_us"] = client;
    state.counters["plain_socket_median_us"] = raw;
    state.counters["client_to_plain"] = raw > 0 ? client / raw : 0;
}
BENCHMARK(JoinKeyDelay)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo::share
