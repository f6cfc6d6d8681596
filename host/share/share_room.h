// @file The share's rules, apart from any network: who holds the seat and who watches, which
// picture each guest has and what it is sent next, the tones and statuses waiting for it, the
// pings and the silence that cuts a guest off, a guest's presses on their way to the program, the
// floods that cut it off, and the end. One thread calls it, and nothing in it waits or reads a
// clock: every call that depends on time is given `now`.
//
// A transport (the LAN server's sessions, a relay link carrying many guests, the browser page's
// socket) owns the connections and asks the room what to write: after Join, Received, Tick and the
// program's news it calls NextMessage for every guest whose link can take one more write, writes
// what it gives, and asks again when a write completes. A guest given several writes at once (a
// window of them in flight) still gets each picture newer than the one it was last given, never a
// queue of old ones: a slow guest skips pictures.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/share/guest_key_inbox.h"
#include "host/share/share_protocol.h"

namespace kivo::share {

inline constexpr int kMaxWatchers = 8;
// The guests a room holds at once: the player and the watchers.
inline constexpr int kMaxGuests = 1 + kMaxWatchers;
inline constexpr int kMaxPressesPerSecond = 60;
// A guest's controllers' axis movements, connections and disconnections in a second. The page
// reads its controllers once an animation frame and sends an axis only when it moved: on a
// 360 Hz display, both sticks of two controllers moved by hand at once (8 axes) send 2880 a
// second. A page that sends more is no page of ours.
inline constexpr int kMaxPadMovesPerSecond = 3000;
// Tones and statuses waiting for one guest; more tones are dropped.
inline constexpr std::size_t kMaxQueuedMessages = 8;
// Watchers are sent at most one picture a display frame: a page shows no more, and a program
// that presents faster (a race presents 100 a second) has its newer pictures merged into the next.
// The player gets each at once: its picture is the one it reacts to.
inline constexpr auto kFrameInterval = std::chrono::microseconds(16667);

// How long a share waits on a guest; tests shorten these. The room keeps `ping` and `silence`;
// the others are its transports'.
struct ShareTimes {
    // For a request's headers, and for the WebSocket handshake.
    std::chrono::milliseconds request{10000};
    // For one write to a guest: one that never reads is cut off after it.
    std::chrono::milliseconds write{10000};
    // A ping this often; a guest that sent nothing, its pong included, for `silence` is cut off.
    std::chrono::milliseconds ping{2000};
    std::chrono::milliseconds silence{10000};
    // At the end, for the guests' connections to close.
    std::chrono::milliseconds closing{500};
};

using RoomClock = std::chrono::steady_clock;
using RoomTime = RoomClock::time_point;
// One message to one guest, shared between the guests it goes to and never changed once made.
using Message = std::shared_ptr<const std::vector<std::uint8_t>>;
// The transport's name for a guest's connection; never given twice to one room.
using GuestId = std::uint32_t;
enum class Seat : std::uint8_t { kPlay, kWatch };

class ShareRoom {
  public:
    explicit ShareRoom(const ShareTimes& times = {});
    ~ShareRoom();
    // The guests' key handlers point into the room.
    ShareRoom(const ShareRoom&) = delete;
    ShareRoom& operator=(const ShareRoom&) = delete;

    // The program's news. A new picture, copied: the player may take it at once, the watchers at
    // the next display frame.
    void TakePicture(const Pixels& screen, RoomTime now);
    // Beeps: a tone message for every guest, as many as its queue has room for.
    void TakeTones(int tones);
    // The program has ended with this status: every guest, one joining later too, gets the last
    // picture, then the ended status, and is then finished. Later news is ignored.
    void TakeEnd(int status);
    bool Ended() const { return endedWith_.has_value(); }

    // A guest whose connection asks for a seat: the status it is told (queued as its first
    // message), or nothing when the room is full (close the connection; it never joined). A
    // guest asking to play while another does is told the seat is taken and watches. Nothing too
    // for a guest already in the room.
    std::optional<GuestStatus> Join(GuestId guest, Seat asked, RoomTime now);
    // One message from a guest. False when it breaks a rule (malformed, a flood, a pong to no
    // ping): the guest has left the room, and its connection is to be closed.
    bool Received(GuestId id, std::span<const std::uint8_t> bytes, RoomTime now);
    // The guest's connection is gone. Nothing for a guest the room no longer holds.
    void Leave(GuestId guest);

    // What to write to the guest next, or nothing for now: its queued statuses, tones and pings
    // first, then the newest picture when it may have it and it differs from the one it was last
    // given, and once the program has ended, the ended status last.
    Message NextMessage(GuestId id, RoomTime now);
    // The ended status has been given to the guest: close its connection once that is written.
    bool Finished(GuestId guest) const;

    // Pings that are due, and the watchers' display frame. Returns the guests silent too long:
    // they have left the room, and their connections are to be closed. Afterwards, ask
    // NextMessage for every guest.
    std::vector<GuestId> Tick(RoomTime now);
    // When Tick is next due: RoomTime::max() for never (no guests, no frame awaited). Calling it
    // early is harmless.
    RoomTime NextTick() const;

    // The playing guest's presses, for the program's thread (the inbox is safe to use from there).
    GuestKeyInbox& Keys() { return inbox_; }
    // The median of the playing guest's last few round trips, each from a ping being given to
    // the transport to its pong: one answer held up (a busy page, a stalled write) does not move
    // it. Nothing with no guest seated or before its first answer.
    std::optional<std::chrono::nanoseconds> PlayerRoundTrip() const;
    // Guests in the room now, players and watchers.
    int Guests() const { return static_cast<int>(guests_.size()); }

  private:
    struct Guest;
    class SeatKeys;

    Guest* Find(GuestId guest) const;
    bool Take(GuestId id, Guest& guest, const GuestMessage& message, RoomTime now);
    static bool TakePadEvent(Guest& guest, const PadEventMessage& event);
    bool MayTakeNewest(const Guest& guest) const;
    Message PictureFrom(const Guest& guest);
    void PlayerAnswered(std::chrono::nanoseconds roundTrip);
    void SeatPlayer(std::optional<GuestId> player);

    ShareTimes times_;
    GuestKeyInbox inbox_;
    std::map<GuestId, std::unique_ptr<Guest>> guests_;
    std::optional<GuestId> player_;
    std::deque<std::chrono::nanoseconds> playerRoundTrips_;  // the latest, newest last

    // Shared, never changed once made: guests keep the one they have without copying it.
    std::shared_ptr<const Pixels> newest_ = std::make_shared<const Pixels>();
    std::uint64_t newestNumber_ = 0;                // 0: no picture yet
    std::map<std::uint64_t, Message> encodedFrom_;  // messages to newestNumber_, by their base
    // The newest picture as the last display frame for watchers found it.
    std::uint64_t watchersPicture_ = 0;
    RoomTime watchersFrame_{};
    bool frameAwaited_ = false;  // a picture newer than watchersPicture_ waits for the next frame
    std::optional<int> endedWith_;
};

}  // namespace kivo::share
