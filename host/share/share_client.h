// @file The guest's side of a share, for a window of its own: the link the shared game printed,
// read back, and a WebSocket client on a thread of its own that keeps the shared screen, the seat
// and the beeps for the window's thread, which only ever copies them out and never waits on the
// network. Every byte from the game is checked before it is used: a message that is not one the
// game sends closes the connection, with the screen as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "host/key_text.h"
#include "host/share/share_protocol.h"
#include "host/share/share_server.h"
#include "host/share/share_setting.h"
#include "host/share/share_token.h"

namespace kivo::share {

// What a play or a watch link names.
struct JoinLink {
    ShareAddress address;  // IPv4 or IPv6, never a port alone nor port 0
    ShareToken token{};
    bool watch = false;
    friend bool operator==(const JoinLink&, const JoinLink&) = default;
};

// The link, or nothing for anything but a link as the game prints it: http://ADDRESS:PORT/#TOKEN
// or http://ADDRESS:PORT/watch#TOKEN, the address numeric (IPv6 in brackets) and the token 32
// lower-case hex digits.
std::optional<JoinLink> ParseJoinLink(std::string_view text);

// The most a guest takes in one message from the game: a whole screen of noise deflates to some
// 64 kB, so anything near this is no picture the game made.
inline constexpr std::size_t kMaxServerMessageBytes = std::size_t{1} << 20U;
// The most presses a guest sends in any second: a quarter short of the share's limit, beyond which
// it would be cut off, for the network bunching them.
inline constexpr int kGuestPressesPerSecond = kMaxPressesPerSecond * 3 / 4;

enum class JoinState : std::uint8_t {
    kConnecting,   // the first connection is being made
    kPlaying,      // the keys go to the game as player 2's
    kWatching,     // a watch link: the keys stay here
    kSeatTaken,    // another guest plays; this one watches
    kEnded,        // the game has ended, with its exit status
    kWrongLink,    // the game answered but refused the link's token: no further try
    kUnreachable,  // nothing answers at the link's address; it tries again
    kDropped,      // the connection dropped, or the game sent what it never sends; it tries again
};

// What the window shows, as last taken.
struct JoinView {
    JoinState state = JoinState::kConnecting;
    int exitStatus = 0;         // for kEnded
    std::uint64_t picture = 0;  // grows with every picture received
    int tones = 0;              // beeps since the last take
};

struct ClientTimes {
    // For the connection and the WebSocket handshake.
    std::chrono::milliseconds connect{5000};
    // Between a failed or dropped connection and the next try.
    std::chrono::milliseconds retry{1000};
    // A game that sent nothing for this long, its pings included, is taken to have dropped.
    std::chrono::milliseconds silence{10000};
};

class ShareClient {
  public:
    // Starts connecting at once, on the network thread; `wake` is called from there whenever
    // there is news for the window (it must not wait).
    ShareClient(const JoinLink& link, std::function<void()> wake, const ClientTimes& times = {});
    ~ShareClient();
    ShareClient(const ShareClient&) = delete;
    ShareClient& operator=(const ShareClient&) = delete;

    // The window's thread: the state now and the beeps since the last call; `screen` gets the
    // newest picture when one came since.
    JoinView Take(Pixels& screen);
    // The window's thread: a key typed here. Sent only while playing, only a key a keyboard at the
    // sharing machine could give, and at most kGuestPressesPerSecond a second; else dropped.
    void SendKey(const KeyText& key);

    class Network;  // everything that lives on the network thread

  private:
    std::unique_ptr<Network> network_;
    std::uint64_t pictureTaken_ = 0;
};

}  // namespace kivo::share
