// @file The relay's forwarding on loopback: one message from the host through the relay to its
// guest (and the relay's word that it was written back to the host), and a guest's key to the
// host, each a whole round on this process's sockets.
#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "host/share/relay/relay_server.h"
#include "host/share/relay_protocol.h"
#include "tests/support/relay_peer.h"

namespace kivo::share {
namespace {

// A relay on a thread of its own with one room: its host and its playing guest.
class RelayRoom {
  public:
    RelayRoom() {
        RelaySettings settings;
        settings.listen = {ShareAddress::Family::kIpv4, "127.0.0.1", 0};
        settings.roomBytesPerSecond = 1U << 30U;
        relay_ = std::make_unique<RelayServer>(settings, log_);
        thread_ = std::thread([this] { relay_->Run(); });
        endpoint_.port = relay_->Port();
        host_ = std::make_unique<test::FakeHost>(endpoint_, test::TestToken(1), test::TestToken(2));
        ready_ = host_->Hello().has_value() &&
                 guest_.Open(endpoint_, RelayRoomPath(host_->Room()) + "/play?" +
                                            TokenText(test::TestToken(2))) == 101;
        const auto arrived = ready_ ? host_->Next() : std::nullopt;
        ready_ = arrived && arrived->type == RelayMessageType::kArrived;
        guestId_ = arrived ? arrived->guest : 0;
    }
    ~RelayRoom() {
        relay_->Stop();
        thread_.join();
    }
    RelayRoom(const RelayRoom&) = delete;
    RelayRoom& operator=(const RelayRoom&) = delete;

    bool Ready() const { return ready_; }
    test::FakeHost& Host() { return *host_; }
    test::RelayPeer& Guest() { return guest_; }
    RelayGuestId GuestId() const { return guestId_; }

  private:
    std::ostringstream log_;
    std::unique_ptr<RelayServer> relay_;
    std::thread thread_;
    test::RelayEndpoint endpoint_;
    std::unique_ptr<test::FakeHost> host_;
    test::RelayPeer guest_;
    RelayGuestId guestId_ = 0;
    bool ready_ = false;
};

// A race step's changes message (22 bytes) from the host to the guest, and its kWritten back.
void RelayHostToGuest(benchmark::State& state) {
    RelayRoom room;
    if (!room.Ready()) {
        state.SkipWithError("no room at the relay");
        return;
    }
    const test::Bytes step(22, 2);
    for (auto _ : state) {
        if (!room.Host().ToGuest(room.GuestId(), step) || !room.Guest().Read() ||
            !room.Host().Next()) {
            state.SkipWithError("the relay stopped forwarding");
            return;
        }
    }
}
BENCHMARK(RelayHostToGuest)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A guest's key press to the host: fewer in all than a guest may send in a second, beyond which
// the relay takes it for a flood.
void RelayGuestToHost(benchmark::State& state) {
    RelayRoom room;
    if (!room.Ready()) {
        state.SkipWithError("no room at the relay");
        return;
    }
    const test::Bytes key{1, 1, 'w'};
    for (auto _ : state) {
        if (!room.Guest().Write(key) || !room.Host().Next()) {
            state.SkipWithError("the relay stopped forwarding");
            return;
        }
    }
}
BENCHMARK(RelayGuestToHost)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(kMaxGuestMessagesPerSecond / 2);

}  // namespace
}  // namespace kivo::share
