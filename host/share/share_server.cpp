// @file The share's LAN server: the listener, the program's news and the room on the network
// thread. The program's thread touches only the program's news and
// the key inbox.
#include "host/share/share_server.h"

#include "host/share/share_server_network.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <string>
#include <vector>

#include "host/program_exit.h"
#include "host/share/share_sockets.h"

namespace kivo::share {

namespace {

namespace net = boost::asio;
using lan::Tcp;

// Connections still sending their request, beyond which new ones are closed at once.
constexpr int kMaxPendingRequests = 16;

}  // namespace

ShareServer::Network::Network(const ShareAddress& address, const ShareToken& token,
                              const ShareTimes& times)
    : token_(token), times_(times), room_(times) {
    if (const boost::system::error_code error = ListenOn(acceptor_, address))
        RefuseSetting("KIVO_SHARE: " + ListenRefusal(address, error));
    port_ = acceptor_.local_endpoint().port();
    Accept();
    thread_ = std::thread([this] {
        // A fault in the network never reaches the program: the share just stops.
        try {
            io_.run();
        } catch (const std::exception&) {
        }
        const std::lock_guard lock(stopMutex_);
        runEnded_ = true;
        stopped_.notify_all();
    });
}

ShareServer::Network::~Network() {
    net::post(io_, [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        if (!room_.Ended()) {
            tickTimer_.cancel();
            tickArmed_ = RoomTime::max();
            for (const auto& [id, guest] : std::map(guests_))
                guest->Close();
        }
    });
    {
        std::unique_lock lock(stopMutex_);
        stopped_.wait_for(lock, times_.closing, [this] { return runEnded_; });
    }
    io_.stop();
    thread_.join();
}

void ShareServer::Network::Accept() {
    acceptor_.async_accept([this](boost::system::error_code error, Tcp::socket socket) {
        if (error == net::error::operation_aborted || !acceptor_.is_open())
            return;
        if (!error) {
            if (pendingRequests_ < kMaxPendingRequests && !room_.Ended()) {
                ++pendingRequests_;
                // A picture or a status goes out as it is written: without this, a small message
                // behind one the guest has not yet acknowledged would wait a round trip for it.
                boost::system::error_code ignored;
                socket.set_option(Tcp::no_delay(true), ignored);
                lan::ServeRequest(std::move(socket), *this);
            } else {
                boost::system::error_code ignored;
                socket.close(ignored);
            }
        }
        Accept();
    });
}

void ShareServer::Network::Present(const Pixels& screen) {
    if (news_.Present(screen))
        AnnounceNews();
}

void ShareServer::Network::Beep() {
    if (news_.Beep())
        AnnounceNews();
}

void ShareServer::Network::Ended(int status) {
    if (news_.Ended(status))
        AnnounceNews();
}

void ShareServer::Network::AnnounceNews() {
    net::post(io_, [this] { TakeProgramNews(); });
}

void ShareServer::Network::TakeProgramNews() {
    news_.Woken();
    const int tones = std::min(news_.TakeTones(), static_cast<int>(kMaxQueuedMessages));
    const std::optional<int> status = news_.EndedStatus();
    news_.GivePicture(room_, RoomClock::now());
    room_.TakeTones(tones);
    if (status && !room_.Ended()) {
        room_.TakeEnd(*status);
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    }
    TellGuests();
}

void ShareServer::Network::TellGuests() {
    // A write that fails closes its guest, which leaves guests_ at once.
    std::vector<std::shared_ptr<lan::GuestConnection>> guests;
    guests.reserve(guests_.size());
    for (const auto& [id, guest] : guests_)
        guests.push_back(guest);
    for (const auto& guest : guests)
        guest->WriteNext();
    ScheduleTick();
}

// One timer for the whole room, at its next tick or earlier: a tick that comes early does no harm,
// and moving the timer on at every picture would cost more. With nothing to await it stops, so
// that it keeps no ended share running.
void ShareServer::Network::ScheduleTick() {
    const RoomTime next = room_.NextTick();
    if (next == RoomTime::max()) {
        if (tickArmed_ != RoomTime::max())
            tickTimer_.cancel();
        tickArmed_ = next;
        return;
    }
    if (next >= tickArmed_)
        return;
    tickArmed_ = next;
    tickTimer_.expires_at(next);
    tickTimer_.async_wait([this](boost::system::error_code error) {
        if (!error)
            Ticked();
    });
}

void ShareServer::Network::Ticked() {
    tickArmed_ = RoomTime::max();
    for (const GuestId silent : room_.Tick(RoomClock::now())) {
        if (const auto found = guests_.find(silent); found != guests_.end())
            found->second->Close();
    }
    Publish();
    TellGuests();
}

std::optional<GuestStatus> ShareServer::Network::Join(
    const std::shared_ptr<lan::GuestConnection>& guest, Seat asked, GuestId& id) {
    // A guest who joins sees the screen as it is now, not as it was at the last frame.
    news_.GivePicture(room_, RoomClock::now());
    id = ++lastGuest_;
    const std::optional<GuestStatus> given = room_.Join(id, asked, RoomClock::now());
    if (given)
        guests_.emplace(id, guest);
    Publish();
    ScheduleTick();
    return given;
}

bool ShareServer::Network::Received(GuestId guest, std::span<const std::uint8_t> bytes) {
    const bool kept = room_.Received(guest, bytes, RoomClock::now());
    Publish();
    return kept;
}

Message ShareServer::Network::NextMessage(GuestId guest) {
    return room_.NextMessage(guest, RoomClock::now());
}

void ShareServer::Network::Leave(GuestId guest) {
    room_.Leave(guest);
    guests_.erase(guest);
    Publish();
    if (room_.Ended() && guests_.empty())
        io_.stop();
}

// What the program's thread reads of the room.
void ShareServer::Network::Publish() {
    guestCount_ = room_.Guests();
    const auto roundTrip = room_.PlayerRoundTrip();
    playerRoundTripNanoseconds_ = roundTrip ? roundTrip->count() : -1;
}

std::optional<std::chrono::nanoseconds> ShareServer::Network::PlayerRoundTrip() const {
    const std::int64_t nanoseconds = playerRoundTripNanoseconds_.load();
    if (nanoseconds < 0)
        return std::nullopt;
    return std::chrono::nanoseconds(nanoseconds);
}

ShareServer::ShareServer(const ShareAddress& address, const ShareToken& token,
                         const ShareTimes& times)
    : network_(std::make_unique<Network>(address, token, times)) {}

ShareServer::~ShareServer() = default;

std::uint16_t ShareServer::Port() const {
    return network_->Port();
}

void ShareServer::Present(const Pixels& screen) {
    network_->Present(screen);
}

void ShareServer::Beep() {
    network_->Beep();
}

void ShareServer::Ended(int status) {
    network_->Ended(status);
}

GuestKeyInbox& ShareServer::Keys() {
    return network_->Keys();
}

std::optional<std::chrono::nanoseconds> ShareServer::PlayerRoundTrip() const {
    return network_->PlayerRoundTrip();
}

int ShareServer::Guests() const {
    return network_->Guests();
}

}  // namespace kivo::share
