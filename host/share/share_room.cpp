// @file The share's rules.
#include "host/share/share_room.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>

#include "host/beep_tone.h"
#include "host/host.h"
#include "host/share/changed_areas.h"
#include "host/web/browser_gamepads.h"
#include "host/web/browser_keys.h"

namespace kivo::share {

namespace {

// The playing guest's round trip is the median of this many answers to pings, the latest.
constexpr std::size_t kRoundTripSamples = 5;
constexpr auto kFloodWindow = std::chrono::seconds(1);

Message Shared(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

struct Queued {
    Message message;
    bool ping = false;
};

}  // namespace

// The presses a guest gives go to the program while it holds the seat.
class ShareRoom::SeatKeys final : public HostEvents {
  public:
    SeatKeys(ShareRoom& room, GuestId guest) : room_(room), guest_(guest) {}
    void KeyPressed(std::string_view keyText) override {
        if (room_.player_ == guest_)
            room_.inbox_.Push(KeyText(keyText));
    }

  private:
    ShareRoom& room_;
    GuestId guest_;
};

struct ShareRoom::Guest {
    Guest(ShareRoom& room, GuestId id, RoomTime now, RoomTime firstPing)
        : lastHeard(now), nextPing(firstPing), seatKeys(room, id) {
        pageKeys.Attach(seatKeys);
    }
    Guest(const Guest&) = delete;
    Guest& operator=(const Guest&) = delete;
    ~Guest() = default;

    std::deque<Queued> queued;
    std::shared_ptr<const Pixels> shown;  // the picture this guest was last given, once it was
    std::uint64_t shownNumber = 0;
    RoomTime lastHeard;
    RoomTime nextPing;
    RoomTime floodWindowStart{};
    int pressesInWindow = 0;   // key presses, key events and controllers' presses alike
    int padMovesInWindow = 0;  // the controllers' other events
    SeatKeys seatKeys;
    // The guest page's key events, read as the browser host reads its page's.
    BrowserKeyPresses pageKeys;
    // The guest page's controllers, read as the browser host reads its page's, but as the sharing
    // machine's second controller and on: the first steers player 2, any more none.
    BrowserGamepads pads{PlayerSlot::kPlayer2};
    std::uint32_t pingNonce = 0;
    bool pingOutstanding = false;
    std::optional<RoomTime> pingGiven;  // when the outstanding ping went to the transport
    bool endGiven = false;
};

ShareRoom::ShareRoom(const ShareTimes& times) : times_(times) {}

ShareRoom::~ShareRoom() = default;

ShareRoom::Guest* ShareRoom::Find(GuestId guest) const {
    const auto found = guests_.find(guest);
    return found == guests_.end() ? nullptr : found->second.get();
}

void ShareRoom::TakePicture(const Pixels& screen, RoomTime now) {
    if (endedWith_)
        return;
    newest_ = std::make_shared<const Pixels>(screen);
    ++newestNumber_;
    encodedFrom_.clear();
    if (now - watchersFrame_ >= kFrameInterval) {
        watchersPicture_ = newestNumber_;
        watchersFrame_ = now;
        frameAwaited_ = false;
    } else {
        frameAwaited_ = true;
    }
}

void ShareRoom::TakeTones(int tones) {
    if (endedWith_ || tones <= 0)
        return;
    const Message tone = Shared(EncodeTone(kBeepHz, kBeepMilliseconds));
    for (auto& [id, guest] : guests_) {
        for (int i = 0; i < tones && guest->queued.size() < kMaxQueuedMessages; ++i)
            guest->queued.push_back({tone});
    }
}

void ShareRoom::TakeEnd(int status) {
    if (endedWith_)
        return;
    endedWith_ = status;
    // The last picture goes out to watchers at once too, before the end.
    watchersPicture_ = newestNumber_;
    frameAwaited_ = false;
}

std::optional<GuestStatus> ShareRoom::Join(GuestId guest, Seat asked, RoomTime now) {
    if (Find(guest) != nullptr)
        return std::nullopt;
    const bool seatFree = !player_;
    const int watchers = Guests() - (seatFree ? 0 : 1);
    GuestStatus given = GuestStatus::kWatching;
    if (asked == Seat::kPlay && seatFree) {
        given = GuestStatus::kPlaying;
    } else if (watchers < kMaxWatchers) {
        given = asked == Seat::kPlay ? GuestStatus::kSeatTaken : GuestStatus::kWatching;
    } else {
        return std::nullopt;
    }
    auto joined = std::make_unique<Guest>(*this, guest, now, now + times_.ping);
    joined->queued.push_back({Shared(EncodeStatus(given, 0))});
    guests_.emplace(guest, std::move(joined));
    if (given == GuestStatus::kPlaying)
        SeatPlayer(guest);
    return given;
}

void ShareRoom::SeatPlayer(std::optional<GuestId> player) {
    player_ = player;
    playerRoundTrips_.clear();
    inbox_.SetSeated(player.has_value());
}

void ShareRoom::Leave(GuestId guest) {
    if (guests_.erase(guest) == 0)
        return;
    if (player_ == guest)
        SeatPlayer(std::nullopt);
}

bool ShareRoom::Received(GuestId id, std::span<const std::uint8_t> bytes, RoomTime now) {
    Guest* guest = Find(id);
    if (guest == nullptr)
        return false;
    const auto message = DecodeGuestMessage(bytes);
    if (!message || !Take(id, *guest, *message, now)) {
        Leave(id);
        return false;
    }
    guest->lastHeard = now;
    return true;
}

// A well-formed message: false when it still breaks a rule (a flood, a pong to no ping).
bool ShareRoom::Take(GuestId id, Guest& guest, const GuestMessage& message, RoomTime now) {
    if (const auto* pong = std::get_if<PongMessage>(&message)) {
        if (!guest.pingOutstanding || pong->nonce != guest.pingNonce)
            return false;
        guest.pingOutstanding = false;
        if (player_ == id && guest.pingGiven)
            PlayerAnswered(now - *guest.pingGiven);
        return true;
    }
    if (now - guest.floodWindowStart >= kFloodWindow) {
        guest.floodWindowStart = now;
        guest.pressesInWindow = 0;
        guest.padMovesInWindow = 0;
    }
    if (const auto* pad = std::get_if<PadEventMessage>(&message))
        return TakePadEvent(guest, *pad);
    if (++guest.pressesInWindow > kMaxPressesPerSecond)
        return false;
    if (const auto* event = std::get_if<KeyEventMessage>(&message)) {
        guest.pageKeys.PageEvent(event->code, event->key, event->flags);
    } else {
        guest.seatKeys.KeyPressed(std::get<KeyPressMessage>(message).key.View());
    }
    return true;
}

// A controller's event, read with the browser host's map. A button down counts as a press
// whatever it gives, as a key does; a stick counts as a press only when it crosses into a
// direction, its other movements against their own budget.
bool ShareRoom::TakePadEvent(Guest& guest, const PadEventMessage& event) {
    // The guest's controllers steer player 2 or none, whose keys are the same whatever the
    // program's pace (only the first controller's directions depend on it): the room, which does
    // not know the pace, may take either. The share host reads them as a guest's keys in a race
    // (GuestKeyInRace), which leaves the arrows as they are.
    constexpr ProgramPace kEitherPace = ProgramPace::kWaiting;
    const bool button = event.kind == kPadButtonDown;
    if (button ? ++guest.pressesInWindow > kMaxPressesPerSecond
               : ++guest.padMovesInWindow > kMaxPadMovesPerSecond)
        return false;
    const std::optional<KeyText> press =
        guest.pads.Event(event.kind, event.pad, event.index, event.value, kEitherPace);
    if (!press)
        return true;
    if (!button && ++guest.pressesInWindow > kMaxPressesPerSecond)
        return false;
    guest.pageKeys.ControllerPress(press->View());
    return true;
}

void ShareRoom::PlayerAnswered(std::chrono::nanoseconds roundTrip) {
    playerRoundTrips_.push_back(roundTrip);
    if (playerRoundTrips_.size() > kRoundTripSamples)
        playerRoundTrips_.pop_front();
}

std::optional<std::chrono::nanoseconds> ShareRoom::PlayerRoundTrip() const {
    if (playerRoundTrips_.empty())
        return std::nullopt;
    std::vector<std::chrono::nanoseconds> sorted(playerRoundTrips_.begin(),
                                                 playerRoundTrips_.end());
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>((sorted.size() - 1) / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}

// The player, and a guest who has no picture yet, at once; a watcher once a display frame has
// found a picture newer than its own.
bool ShareRoom::MayTakeNewest(const Guest& guest) const {
    return guest.shown == nullptr || guest.shownNumber < watchersPicture_ ||
           (player_ && Find(*player_) == &guest);
}

// Guests who have the same picture get the same message: it is deflated once.
Message ShareRoom::PictureFrom(const Guest& guest) {
    const std::uint64_t key = guest.shown == nullptr ? 0 : guest.shownNumber;
    if (const auto cached = encodedFrom_.find(key); cached != encodedFrom_.end())
        return cached->second;
    Message message;
    if (guest.shown == nullptr) {
        message = Shared(EncodeScreen(*newest_));
    } else {
        const std::vector<ScreenArea> areas = FindChangedAreas(*guest.shown, *newest_);
        if (!areas.empty())
            message = Shared(EncodeChanges(*newest_, areas));
    }
    encodedFrom_[key] = message;
    return message;
}

Message ShareRoom::NextMessage(GuestId id, RoomTime now) {
    Guest* guest = Find(id);
    if (guest == nullptr || guest->endGiven)
        return nullptr;
    if (!guest->queued.empty()) {
        Queued next = std::move(guest->queued.front());
        guest->queued.pop_front();
        // The round trip runs from here: the time the ping waited behind other messages is not
        // the link's.
        if (next.ping)
            guest->pingGiven = now;
        return std::move(next.message);
    }
    if (guest->shownNumber != newestNumber_ && MayTakeNewest(*guest)) {
        Message picture = PictureFrom(*guest);
        guest->shown = newest_;
        guest->shownNumber = newestNumber_;
        if (picture)
            return picture;
    }
    if (endedWith_) {
        guest->endGiven = true;
        return Shared(EncodeStatus(GuestStatus::kEnded, static_cast<std::uint8_t>(*endedWith_)));
    }
    return nullptr;
}

bool ShareRoom::Finished(GuestId guest) const {
    const Guest* found = Find(guest);
    return found != nullptr && found->endGiven;
}

std::vector<GuestId> ShareRoom::Tick(RoomTime now) {
    if (frameAwaited_ && now - watchersFrame_ >= kFrameInterval) {
        watchersPicture_ = newestNumber_;
        watchersFrame_ = now;
        frameAwaited_ = false;
    }
    std::vector<GuestId> silent;
    for (auto& [id, guest] : guests_) {
        if (now < guest->nextPing)
            continue;
        if (now - guest->lastHeard > times_.silence) {
            silent.push_back(id);
            continue;
        }
        if (!guest->pingOutstanding && guest->queued.size() < kMaxQueuedMessages) {
            guest->pingOutstanding = true;
            ++guest->pingNonce;
            guest->pingGiven.reset();
            guest->queued.push_back({Shared(EncodePing(guest->pingNonce)), true});
        }
        guest->nextPing = now + times_.ping;
    }
    for (const GuestId id : silent)
        Leave(id);
    return silent;
}

RoomTime ShareRoom::NextTick() const {
    RoomTime next = frameAwaited_ ? watchersFrame_ + kFrameInterval : RoomTime::max();
    for (const auto& [id, guest] : guests_)
        next = std::min(next, guest->nextPing);
    return next;
}

}  // namespace kivo::share
