// @file A relay's host or guest for the tests, the load tool and the benchmarks: a WebSocket on
// Boost.Beast whose every step waits a given time at most. It connects to loopback only
// (127.0.0.1, from another loopback address when asked, or ::1).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/share/relay_protocol.h"
#include "tests/support/network_patience.h"

namespace kivo::test {

// Where a test peer connects from and to, and whether over TLS trusting one certificate.
struct RelayEndpoint {
    std::uint16_t port = 0;
    std::string from = "127.0.0.1";  // a loopback address the peer's socket is bound to
    std::string trustedCertificate;  // a PEM file: TLS, checking the relay's certificate by it
    // A receive buffer this small (bytes; 0 for the system's) makes a peer that never reads fill up
    // at once.
    int receiveBuffer = 0;
};

class RelayPeer {
  public:
    RelayPeer();
    ~RelayPeer();
    RelayPeer(const RelayPeer&) = delete;
    RelayPeer& operator=(const RelayPeer&) = delete;

    // The HTTP status of the answer to an upgrade of `target`: 101 when the WebSocket is open,
    // 0 when no answer came.
    int Open(const RelayEndpoint& endpoint, const std::string& target);
    bool Write(const Bytes& message);
    bool WriteText(const std::string& message);
    // The next message; nothing once the connection is closed or nothing came within `within`,
    // after which the connection is closed.
    std::optional<Bytes> Read(std::chrono::milliseconds within = kPatience);
    // The close code the relay sent, once Read has found the connection closed; 0 for none.
    int CloseCode() const;
    std::string CloseReason() const;
    // Reads until the connection closes, dropping what comes; false when it is still open after
    // `within`.
    bool ClosedWithin(std::chrono::milliseconds within = kPatience);
    void Close();

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// A room's host on a RelayPeer: its hello, then the relay's messages decoded.
class FakeHost {
  public:
    FakeHost(const RelayEndpoint& endpoint, const share::ShareToken& key,
             const share::ShareToken& token);
    // The room's number, from the key.
    const std::string& Room() const { return room_; }
    // Opens the connection and sends the hello: the relay's first answer, raw.
    std::optional<Bytes> Hello();
    RelayPeer& Peer() { return peer_; }
    // The next message of the relay's, decoded into owned bytes: its type and guest, the seat of an
    // arrival (1 play, 2 watch) or the refusal, and a guest's message.
    struct Event {
        share::RelayMessageType type{};
        share::RelayGuestId guest = 0;
        std::uint8_t detail = 0;
        Bytes message;
    };
    std::optional<Event> Next(std::chrono::milliseconds within = kPatience);
    bool ToGuest(share::RelayGuestId guest, const Bytes& message);
    bool CloseGuest(share::RelayGuestId guest);

  private:
    RelayEndpoint endpoint_;
    share::ShareToken key_;
    share::ShareToken token_;
    std::string room_;
    RelayPeer peer_;
};

// A whole HTTP exchange on a fresh connection: `request` sent as it is, then everything the relay
// sends until it closes (at most 1 MiB, within kPatience).
std::string RawExchange(const RelayEndpoint& endpoint, const std::string& request);

// A key from a seed, and the token beside it.
share::ShareToken TestToken(std::uint8_t seed);

}  // namespace kivo::test
