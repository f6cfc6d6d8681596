// @file The relay: hosts and guests both connect out to it, so that a game behind a router or in a
// browser tab can be shared across the internet. A host opens room R at /r/R/host with its key
// (R is the key's RoomText); guests reach the room at /r/R/play?T and /r/R/watch?T and are
// forwarded to the host over its one connection (host/share/relay_protocol.h), their bytes and
// the host's unchanged. The relay also serves the guest page at /r/R/ and /r/R/watch.
//
// Boost.Beast on one thread: Run's. Rooms are independent of each other, and a peer past a
// limit, or one that breaks a rule, is refused or cut off alone. It writes nothing to disk and
// logs room numbers and counts, never a token or a key.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "host/share/share_setting.h"

namespace kivo::share {

inline constexpr int kDefaultRelayRooms = 1000;
inline constexpr int kDefaultRelayConnectionsPerAddress = 32;
inline constexpr std::uint32_t kDefaultRoomBytesPerSecond = 1024 * 1024;
// Far above what a page sends (presses, pongs, its controllers' moves): a peer past it is no page.
inline constexpr int kMaxGuestMessagesPerSecond = 4000;
// Connections still sending their request (or their TLS handshake) at once.
inline constexpr int kMaxPendingRelayRequests = 64;

// How long the relay waits on a peer; tests shorten these.
struct RelayTimes {
    // For a request's headers, a TLS handshake, a WebSocket handshake and a host's hello.
    std::chrono::milliseconds request{10000};
    // For one write: a peer that never reads is cut off after it.
    std::chrono::milliseconds write{10000};
    // A connection that sent nothing, its pongs included, for this long is closed; every one is
    // pinged meanwhile.
    std::chrono::milliseconds idle{30000};
};

struct RelaySettings {
    ShareAddress listen;
    // Both or neither: HTTPS and WSS with them, plain HTTP and WS (behind a TLS proxy) without.
    std::string certificateFile;
    std::string keyFile;
    int rooms = kDefaultRelayRooms;
    int connectionsPerAddress = kDefaultRelayConnectionsPerAddress;
    std::uint32_t roomBytesPerSecond = kDefaultRoomBytesPerSecond;
    RelayTimes times;
};

// What the relay holds now, for the log and for tests.
struct RelayCounts {
    int rooms = 0;
    int guests = 0;
    int connections = 0;  // every open connection, those still sending their request included
    friend bool operator==(const RelayCounts&, const RelayCounts&) = default;
};

// The relay cannot start: the address, the port, the certificate or the key cannot be used.
struct RelayStartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class RelayServer {
  public:
    // Listens at once (RelayStartError when it cannot); serves once Run runs.
    RelayServer(const RelaySettings& settings, std::ostream& log);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    std::uint16_t Port() const;
    // Serves on the calling thread until Stop, or until SIGINT or SIGTERM once StopOnSignals.
    void Run();
    // From any thread.
    void Stop();
    void StopOnSignals();
    // From any thread; as of the last event the relay's thread handled.
    RelayCounts Counts() const;

    class Relay;  // everything on Run's thread

  private:
    std::unique_ptr<Relay> relay_;
};

}  // namespace kivo::share
