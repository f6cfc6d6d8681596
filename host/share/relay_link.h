// @file The share through a relay: the share host's outlet that connects out to a relay (plain
// WebSocket, or over TLS with the relay's certificate and name checked) and runs the room there,
// every guest on the one connection. It has a network thread of its own, as the LAN server does:
// the program's thread only copies the newest picture in and raises a flag, and never waits on the
// relay. A relay lost is tried again with a growing pause; the room, and so its links, stay the
// same, and the guests' pages come back by themselves.
//
// Every byte from the relay is a stranger's: each message is decoded strictly, a guest the relay
// names must be one it announced, and a relay that breaks the protocol is dropped and tried again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/share/relay_protocol.h"
#include "host/share/share_host.h"
#include "host/share/share_room.h"
#include "host/share/share_setting.h"
#include "host/share/share_token.h"

namespace kivo::share {

struct RelayLinkTimes {
    // For one try: the name resolved, the connection, TLS and the WebSocket handshake.
    std::chrono::milliseconds connect{10000};
    // For one write to the relay: a relay that takes nothing for this long is dropped.
    std::chrono::milliseconds write{10000};
    // A relay silent this long (our pings unanswered) is dropped.
    std::chrono::milliseconds silence{40000};
    // The pauses between tries.
    RelayRetry retry{};
    // At the end, for the last messages to the guests to go out.
    std::chrono::milliseconds closing{500};
    // The room's own: its pings to the guests and how long it waits on their answers.
    ShareTimes room{};
};

// How the first try went.
struct FirstContact {
    enum class Outcome : std::uint8_t {
        kPending,      // not over within the time asked
        kOpen,         // the relay opened the room
        kRefused,      // the relay refused it: `why` says how
        kUnreachable,  // no relay answered as one: `why` says what failed
    };
    Outcome outcome = Outcome::kPending;
    std::string why;
};

class RelayLink final : public ShareOutlet {
  public:
    // Starts the first try at once, on the network thread. `hostKey` proves to the relay that
    // this is the room's host; it is sent to the relay alone.
    RelayLink(const RelayAddress& relay, const ShareToken& token, const ShareToken& hostKey,
              const RelayLinkTimes& times = {});
    // Tells every guest the game has ended (when Ended was called), gives the messages a moment
    // to go out and stops the network thread.
    ~RelayLink() override;
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    // The room's number at the relay, as the links name it.
    const std::string& Room() const { return room_; }
    // How the first try went, waiting for it at most `patience`.
    FirstContact AwaitFirstContact(std::chrono::milliseconds patience);

    void Present(const Pixels& screen) override;
    void Beep() override;
    void Ended(int status) override;
    GuestKeyInbox& Keys() override;
    std::optional<std::chrono::nanoseconds> PlayerRoundTrip() const override;
    // False while the relay is lost (or not yet reached).
    bool Reachable() const override;

    // For tests: the guests in the room now, and how often the relay has opened it.
    int Guests() const;
    int Openings() const;

    class Network;  // everything that lives on the network thread

  private:
    std::string room_;
    std::unique_ptr<Network> network_;
};

}  // namespace kivo::share
