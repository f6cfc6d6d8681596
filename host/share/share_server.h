// @file The share's network side: WebSocket and HTTP on one port (Boost.Beast on Boost.Asio), on a
// thread of its own. It is the share host's outlet: the program's thread only copies the newest
// picture in and raises a flag, and never waits on a guest.
//
// A guest opens a WebSocket at /play?TOKEN or /watch?TOKEN; any other token, or none, is
// answered 403 and gets nothing. The first to play holds the seat and steers player 2; a second
// is told the seat is taken and watches. Up to kMaxWatchers watch. A guest that sends anything
// but key presses, key events, controllers' events and answers to pings, a message over
// kMaxGuestMessageBytes, more than kMaxPressesPerSecond presses in a second (keys, key events and
// the presses its controllers give) or more than kMaxPadMovesPerSecond of its controllers' other
// events is cut off, and only that guest. The guest page's key events become presses by the
// browser host's own rules, and its controllers' by the browser host's controller map, as the
// sharing machine's second controller and on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/share/share_host.h"
#include "host/share/share_room.h"
#include "host/share/share_setting.h"
#include "host/share/share_token.h"

namespace kivo::share {

class ShareServer final : public ShareOutlet {
  public:
    // Listens at once, on the caller's thread, so that an address the machine does not have or a
    // port in use is said before anything else starts: ProgramExit with status 2 and a message
    // naming KIVO_SHARE. Then the network thread runs.
    ShareServer(const ShareAddress& address, const ShareToken& token, const ShareTimes& times = {});
    // Tells every guest the game has ended (when Ended was called), gives the connections a moment
    // to close and stops the network thread.
    ~ShareServer() override;
    ShareServer(const ShareServer&) = delete;
    ShareServer& operator=(const ShareServer&) = delete;

    // The port listened on: the one asked for, or the one the system chose for port 0.
    std::uint16_t Port() const;

    void Present(const Pixels& screen) override;
    void Beep() override;
    void Ended(int status) override;
    GuestKeyInbox& Keys() override;
    // The median of the playing guest's last few round trips, each from a ping's write to its
    // pong: one answer held up (a busy page, a stalled write) does not move it.
    std::optional<std::chrono::nanoseconds> PlayerRoundTrip() const override;

    // Guests connected now (players and watchers), for tests and the title.
    int Guests() const;

    class Network;  // everything that lives on the network thread

  private:
    std::unique_ptr<Network> network_;
};

}  // namespace kivo::share
