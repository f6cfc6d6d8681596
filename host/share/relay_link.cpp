// @file The relay link's room and its news, plain or over OpenSSL alike. Everything below
// Network's public face runs on the network thread alone; the program's thread touches only the
// program's news, the atomics beside it, the first contact (under its lock) and the room's key
// inbox.
#include "host/share/relay_link.h"

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "host/share/relay_link_network.h"
#include "host/share/room_key.h"
#include "host/share/share_links.h"

namespace kivo::share {

namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
using Clock = std::chrono::steady_clock;
using uplink::RelayConnection;

std::string RefusalText(RelayRefusal why) {
    switch (why) {
        case RelayRefusal::kBadKey:
            return "the relay found the room's key does not match its number";
        case RelayRefusal::kRelayFull:
            return "the relay has as many rooms as it takes";
        case RelayRefusal::kAddressLimit:
            return "the relay takes no more connections from this machine's address";
        case RelayRefusal::kMalformed:
            return "the relay could not read the game's hello";
    }
    return "the relay refused the room";
}

Seat SeatOf(RelaySeat seat) {
    return seat == RelaySeat::kPlay ? Seat::kPlay : Seat::kWatch;
}

}  // namespace

RelayLink::Network::Network(const RelayAddress& relay, const ShareToken& token,
                            const ShareToken& hostKey, const std::string& room,
                            const RelayLinkTimes& times)
    : relay_(relay),
      token_(token),
      hostKey_(hostKey),
      target_(RelayRoomPath(room) + std::string(kRelayHostPath)),
      times_(times),
      room_(times.room),
      nextPause_(times.retry.first) {
    if (relay_.secure) {
        tls_.set_default_verify_paths();
        tls_.set_verify_mode(ssl::verify_peer);
        SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_2_VERSION);
    }
    net::post(io_, [this] { Try(); });
    thread_ = std::thread([this] {
        // A fault in the network never reaches the program: the share just stops.
        try {
            io_.run();
        } catch (const std::exception&) {
        }
        Settle({FirstContact::Outcome::kUnreachable, "the link stopped"});
        const std::lock_guard lock(stopMutex_);
        runEnded_ = true;
        stopped_.notify_all();
    });
}

RelayLink::Network::~Network() {
    net::post(io_, [this] {
        if (!ended_) {
            ended_ = true;
            if (current_)
                current_->Close("the game ended");
        }
        StopWhenDone();
    });
    {
        std::unique_lock lock(stopMutex_);
        stopped_.wait_for(lock, times_.closing, [this] { return runEnded_; });
    }
    io_.stop();
    thread_.join();
}

void RelayLink::Network::Try() {
    if (ended_)
        return;
    if (relay_.secure) {
        current_ = uplink::TlsConnection(io_, *this);
    } else {
        current_ = uplink::PlainConnection(io_, *this);
    }
    current_->Start();
}

// The pause doubles after each failed try, and starts again from the first after a connection
// that lasted: a relay back after a restart is found soon, one that is gone is not hammered.
void RelayLink::Network::TryAgainLater() {
    if (opened_ && Clock::now() - openedAt_ >= times_.retry.lasting)
        nextPause_ = times_.retry.first;
    const std::chrono::milliseconds pause = nextPause_;
    nextPause_ = std::min(nextPause_ * 2, times_.retry.longest);
    retryTimer_.expires_after(pause);
    retryTimer_.async_wait([this](boost::system::error_code error) {
        if (!error)
            Try();
    });
}

void RelayLink::Network::Upgraded(const RelayConnection* connection) {
    if (current_.get() == connection)
        current_->Send({EncodeHello(hostKey_, token_), nullptr});
}

bool RelayLink::Network::Received(const RelayConnection* connection,
                                  std::span<const std::uint8_t> bytes) {
    if (current_.get() != connection)
        return false;
    const std::optional<RelayMessage> message = DecodeRelayMessage(bytes);
    if (!message || !Take(*message))
        return false;
    AfterRoomChanged();
    return true;
}

// One message from the relay, well formed: false when it still breaks the protocol (anything but
// the answer to the hello first, a guest it never announced or announced twice, an
// acknowledgement of nothing) or refuses the room.
bool RelayLink::Network::Take(const RelayMessage& message) {
    const auto now = Clock::now();
    if (!opened_) {
        if (const auto* refused = std::get_if<RelayRefused>(&message)) {
            Settle({FirstContact::Outcome::kRefused, RefusalText(refused->refusal)});
            return false;
        }
        if (!std::holds_alternative<RelayOpened>(message))
            return false;
        opened_ = true;
        openedAt_ = now;
        ++openings_;
        open_ = true;
        Settle({FirstContact::Outcome::kOpen, {}});
        return true;
    }
    if (const auto* arrived = std::get_if<RelayArrived>(&message)) {
        if (unacknowledged_.contains(arrived->guest))
            return false;
        if (!room_.Join(arrived->guest, SeatOf(arrived->seat), now)) {
            // The room is full: this guest goes again at once.
            Send(EncodeCloseGuest(arrived->guest));
            return true;
        }
        unacknowledged_[arrived->guest] = 0;
        return true;
    }
    if (const auto* fromGuest = std::get_if<RelayFromGuest>(&message)) {
        // One the room cut off may still have messages on the way: they are dropped.
        if (unacknowledged_.contains(fromGuest->guest) &&
            !room_.Received(fromGuest->guest, fromGuest->message, now))
            CutOff(fromGuest->guest);
        return true;
    }
    if (const auto* written = std::get_if<RelayWritten>(&message)) {
        const auto found = unacknowledged_.find(written->guest);
        if (found == unacknowledged_.end())
            return true;
        if (found->second == 0)
            return false;
        --found->second;
        return true;
    }
    if (const auto* left = std::get_if<RelayLeft>(&message)) {
        if (unacknowledged_.erase(left->guest) > 0)
            room_.Leave(left->guest);
        finishing_.erase(left->guest);
        return true;
    }
    return false;
}

void RelayLink::Network::Send(std::vector<std::uint8_t> head, Message body) {
    if (current_ && opened_)
        current_->Send({std::move(head), std::move(body)});
}

// What the room has for the guest, while the relay's window has room for it; once the end is
// out, the guest is closed.
void RelayLink::Network::Pump(GuestId guest) {
    const auto found = unacknowledged_.find(guest);
    if (found == unacknowledged_.end())
        return;
    const auto now = Clock::now();
    while (found->second < kRelayWindow) {
        const Message next = room_.NextMessage(guest, now);
        if (!next)
            break;
        const auto header = ToGuestHeader(guest);
        Send({header.begin(), header.end()}, next);
        ++found->second;
    }
    if (room_.Finished(guest)) {
        Send(EncodeCloseGuest(guest));
        unacknowledged_.erase(found);
        room_.Leave(guest);
        finishing_.insert(guest);
    }
}

void RelayLink::Network::PumpAll() {
    std::vector<GuestId> guests;
    guests.reserve(unacknowledged_.size());
    for (const auto& [guest, count] : unacknowledged_)
        guests.push_back(guest);
    for (const GuestId guest : guests)
        Pump(guest);
}

void RelayLink::Network::CutOff(GuestId guest) {
    Send(EncodeCloseGuest(guest));
    unacknowledged_.erase(guest);
    room_.Leave(guest);
}

// The room's pings and silences and the watchers' frames come due on its clock.
void RelayLink::Network::ArmTick() {
    const RoomTime due = room_.NextTick();
    if (tickArmedFor_ == due)
        return;
    tickArmedFor_ = due;
    tickTimer_.expires_at(due);
    tickTimer_.async_wait([this](boost::system::error_code error) {
        if (error)
            return;
        tickArmedFor_.reset();
        for (const GuestId silent : room_.Tick(Clock::now()))
            CutOff(silent);
        AfterRoomChanged();
    });
}

void RelayLink::Network::AfterRoomChanged() {
    PumpAll();
    guestCount_ = room_.Guests();
    const auto roundTrip = room_.PlayerRoundTrip();
    playerRoundTripNanoseconds_ = roundTrip ? roundTrip->count() : -1;
    ArmTick();
    StopWhenDone();
}

void RelayLink::Network::Lost(const RelayConnection* connection, const std::string& why) {
    if (current_.get() != connection)
        return;
    // The connection may be what calls: it goes once this returns.
    net::post(io_, [held = std::move(current_)] {});
    Settle({FirstContact::Outcome::kUnreachable, why});
    LeaveAll();
    if (ended_) {
        StopWhenDone();
        return;
    }
    // The pause depends on how long the room was open.
    TryAgainLater();
    opened_ = false;
}

void RelayLink::Network::Drained(const RelayConnection* connection) {
    if (current_.get() == connection)
        StopWhenDone();
}

// The relay is gone, and every guest with it: their pages come back once it is.
void RelayLink::Network::LeaveAll() {
    for (const auto& [guest, count] : unacknowledged_)
        room_.Leave(guest);
    unacknowledged_.clear();
    finishing_.clear();
    guestCount_ = room_.Guests();
    playerRoundTripNanoseconds_ = -1;
    // Last, so that the program's thread, once it sees the relay gone, sees its guests gone too.
    open_ = false;
}

// The first outcome stays: later tries only change Reachable.
void RelayLink::Network::Settle(FirstContact contact) {
    const std::lock_guard lock(contactMutex_);
    if (firstContact_.outcome != FirstContact::Outcome::kPending)
        return;
    firstContact_ = std::move(contact);
    contactSettled_.notify_all();
}

FirstContact RelayLink::Network::AwaitFirstContact(std::chrono::milliseconds patience) {
    std::unique_lock lock(contactMutex_);
    contactSettled_.wait_for(lock, patience, [this] {
        return firstContact_.outcome != FirstContact::Outcome::kPending;
    });
    return firstContact_;
}

// After the end, once every guest has been sent it, closed and gone, and all of it is written.
void RelayLink::Network::StopWhenDone() {
    if (!ended_ || !unacknowledged_.empty() || !finishing_.empty())
        return;
    // Drained calls again once the closes are out.
    if (current_ && opened_ && !current_->AllWritten())
        return;
    io_.stop();
}

void RelayLink::Network::Present(const Pixels& screen) {
    if (news_.Present(screen))
        AnnounceNews();
}

void RelayLink::Network::Beep() {
    if (news_.Beep())
        AnnounceNews();
}

void RelayLink::Network::Ended(int status) {
    if (news_.Ended(status))
        AnnounceNews();
}

void RelayLink::Network::AnnounceNews() {
    net::post(io_, [this] { TakeProgramNews(); });
}

void RelayLink::Network::TakeProgramNews() {
    news_.Woken();
    news_.GivePicture(room_, Clock::now());
    if (const int tones = news_.TakeTones(); tones > 0)
        room_.TakeTones(tones);
    if (const std::optional<int> status = news_.EndedStatus(); status && !ended_) {
        ended_ = true;
        room_.TakeEnd(*status);
        retryTimer_.cancel();
    }
    AfterRoomChanged();
}

std::optional<std::chrono::nanoseconds> RelayLink::Network::PlayerRoundTrip() const {
    const std::int64_t nanoseconds = playerRoundTripNanoseconds_.load();
    if (nanoseconds < 0)
        return std::nullopt;
    return std::chrono::nanoseconds(nanoseconds);
}

RelayLink::RelayLink(const RelayAddress& relay, const ShareToken& token, const ShareToken& hostKey,
                     const RelayLinkTimes& times)
    : room_(RoomText(hostKey)),
      network_(std::make_unique<Network>(relay, token, hostKey, room_, times)) {}

RelayLink::~RelayLink() = default;

FirstContact RelayLink::AwaitFirstContact(std::chrono::milliseconds patience) {
    return network_->AwaitFirstContact(patience);
}

void RelayLink::Present(const Pixels& screen) {
    network_->Present(screen);
}

void RelayLink::Beep() {
    network_->Beep();
}

void RelayLink::Ended(int status) {
    network_->Ended(status);
}

GuestKeyInbox& RelayLink::Keys() {
    return network_->Keys();
}

std::optional<std::chrono::nanoseconds> RelayLink::PlayerRoundTrip() const {
    return network_->PlayerRoundTrip();
}

bool RelayLink::Reachable() const {
    return network_->Reachable();
}

int RelayLink::Guests() const {
    return network_->Guests();
}

int RelayLink::Openings() const {
    return network_->Openings();
}

}  // namespace kivo::share
