// @file The game page's share: "Play with a friend" on the page starts it, and the guests join
// through a relay. It is the share host's outlet, on the program's thread, which the browser has
// alone: the room (share_room.h) keeps the share's rules, the relay's protocol (relay_protocol.h)
// frames every guest's messages on the page's one WebSocket to the relay, which the page opens,
// keeps and reopens (host/web/page_share.js). The page queues what the relay sends, a bounded
// queue, and wakes the program; the browser host drains it (Take) whenever the program wakes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/share/relay_protocol.h"
#include "host/share/share_host.h"
#include "host/share/share_room.h"
#include "host/share/share_token.h"
#include "host/web/host_web.h"

namespace kivo::web {

class PageShare final : public share::ShareOutlet, public PageNews {
  public:
    void Present(const share::Pixels& screen) override;
    void Beep() override;
    void Ended(int status) override;
    share::GuestKeyInbox& Keys() override { return room_.Keys(); }
    std::optional<std::chrono::nanoseconds> PlayerRoundTrip() const override {
        return room_.PlayerRoundTrip();
    }
    bool Reachable() const override { return !sharing_ || opened_; }

    // Takes what the page has for the share since the last call (the player starting or stopping
    // it, the relay's messages), then writes what the guests may take now.
    void Take() override;
    bool Expected() const override { return sharing_; }

  private:
    // A guest the relay announced, under the room's own id for it: relay ids start again with a
    // restarted relay, while the room never takes an id twice.
    struct Guest {
        share::GuestId room = 0;
        bool inRoom = false;  // false once it is to be closed: its messages are ignored
        int unwritten = 0;    // messages sent that the relay has not yet written to it
    };

    void Start(std::string_view relayUrl);
    void Stop();
    void Opened();
    void Lost();
    bool TakeMessage(std::span<const std::uint8_t> bytes);
    bool Arrived(share::RelayGuestId id, share::RelaySeat seat);
    bool FromGuest(share::RelayGuestId id, std::span<const std::uint8_t> message);
    bool Written(share::RelayGuestId id);
    void Refused(share::RelayRefusal refusal);
    void CloseGuest(share::RelayGuestId id, Guest& guest);
    void LeaveAll();
    void Tick();
    void WriteAll();
    void Send(const std::vector<std::uint8_t>& bytes);
    void SayStatus();

    share::ShareRoom room_;
    std::map<share::RelayGuestId, Guest> guests_;
    share::GuestId nextRoomId_ = 1;
    // The host key, made at the first start and kept for the run: the same room every time.
    std::optional<share::ShareToken> hostKey_;
    share::ShareToken token_{};
    bool sharing_ = false;
    bool connected_ = false;   // the socket is open and the hello sent
    bool opened_ = false;      // the relay opened the room
    bool everOpened_ = false;  // since the player started sharing
    // Why a relay that may take the room later did not, until it does.
    std::string passingRefusal_;
    std::string statusSaid_;
};

}  // namespace kivo::web
