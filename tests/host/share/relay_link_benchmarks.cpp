// @file What a Present costs the program's thread when the game shares through a relay, beside the
// same on a network of its own: the LAN server (0) and the relay link to a relay on loopback (1),
// each with a player who keeps up, the program drawing a race's step (two cells) before each.
// The aim: the relay link's Present as cheap as the server's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>

#include "host/share/relay/relay_server.h"
#include "host/share/relay_link.h"
#include "host/share/relay_protocol.h"
#include "host/share/room_key.h"
#include "host/share/share_server.h"
#include "tests/support/relay_peer.h"
#include "tests/support/share_guest.h"

namespace kivo::share {
namespace {

// Reads everything until the connection closes: a player who keeps up.
template <class Guest>
std::thread KeepingUp(std::unique_ptr<Guest> guest) {
    return std::thread([held = std::move(guest)] {
        if constexpr (std::is_same_v<Guest, test::RelayPeer>) {
            while (held->Read()) {
            }
        } else {
            while (held->NextMessage()) {
            }
        }
    });
}

template <class Condition>
void AwaitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PresentWithAPlayer(benchmark::State& state, ShareOutlet& outlet) {
    Pixels screen{};
    int step = 0;
    for (auto _ : state) {
        screen[static_cast<std::size_t>(100 * kScreenWidth + step % 280)] = 76;
        screen[static_cast<std::size_t>(120 * kScreenWidth + 300 - step % 280)] = 54;
        ++step;
        outlet.Present(screen);
    }
}

void SharePresent(benchmark::State& state) {
    const ShareToken token = *NewToken();
    if (state.range(0) == 0) {
        ShareServer server(ShareAddress{ShareAddress::Family::kIpv4, "127.0.0.1", 0}, token);
        auto guest = std::make_unique<test::RawGuest>(server.Port());
        if (guest->Upgrade("/play?" + TokenText(token)) != 101) {
            state.SkipWithError("no guest");
            return;
        }
        std::thread reader = KeepingUp(std::move(guest));
        AwaitFor([&] { return server.Guests() == 1; });
        PresentWithAPlayer(state, server);
        server.Ended(0);
        reader.join();
        return;
    }
    RelaySettings settings;
    settings.listen = {ShareAddress::Family::kIpv4, "127.0.0.1", 0};
    std::ostringstream log;
    RelayServer relay(settings, log);
    std::thread relayThread([&relay] { relay.Run(); });
    const ShareToken hostKey = *NewToken();
    {
        RelayLink link({false, "127.0.0.1", false, relay.Port()}, token, hostKey);
        link.AwaitFirstContact(std::chrono::seconds(5));
        auto guest = std::make_unique<test::RelayPeer>();
        const std::string target = RelayRoomPath(RoomText(hostKey)) + "/play?" + TokenText(token);
        if (guest->Open({.port = relay.Port(), .from = "127.0.0.1", .trustedCertificate = {}},
                        target) != 101) {
            state.SkipWithError("no guest");
        } else {
            std::thread reader = KeepingUp(std::move(guest));
            AwaitFor([&] { return link.Guests() == 1; });
            PresentWithAPlayer(state, link);
            link.Ended(0);
            reader.join();
        }
    }
    relay.Stop();
    relayThread.join();
}
BENCHMARK(SharePresent)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kivo::share
