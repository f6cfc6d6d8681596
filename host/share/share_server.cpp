// @file The share's LAN server: the listener, the program's news and the room on the network
// thread. The program's thread touches only `fromProgram_` (under its lock, for a copy of the
// picture), the atomics beside it and the key inbox.
#include "host/share/share_server.h"

#include "host/share/share_server_network.h"

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <string>
#include <vector>

#include "host/program_exit.h"

namespace kivo::share {

namespace {

namespace net = boost::asio;
using lan::Tcp;

// Connections still sending their request, beyond which new ones are closed at once.
constexpr int kMaxPendingRequests = 16;

[[noreturn]] void RefuseAddress(const ShareAddress& address,
                                const boost::system::error_code& error) {
    const std::string where = address.family == ShareAddress::Family::kEvery
                                  ? "port " + std::to_string(address.port)
                                  : address.address + " port " + std::to_string(address.port);
    if (error == net::error::address_in_use)
        RefuseSetting("KIVO_SHARE: " + where + " is in use");
    if (error == boost::system::errc::address_not_available)
        RefuseSetting("KIVO_SHARE: " + address.address + " is no address of this machine");
    RefuseSetting("KIVO_SHARE: cannot listen on " + where + ": " + error.message());
}

}  // namespace

ShareServer::Network::Network(const ShareAddress& address, const ShareToken& token,
                              const ShareTimes& times)
    : token_(token), times_(times), room_(times) {
    boost::system::error_code error;
    Tcp::endpoint endpoint;
    if (address.family == ShareAddress::Family::kEvery) {
        endpoint = Tcp::endpoint(Tcp::v6(), address.port);
    } else {
        endpoint = Tcp::endpoint(net::ip::make_address(address.address, error), address.port);
        if (error)
            RefuseAddress(address, error);
    }
    acceptor_.open(endpoint.protocol(), error);
    if (error && address.family == ShareAddress::Family::kEvery) {
        // A machine without IPv6: every IPv4 address instead.
        error.clear();
        endpoint = Tcp::endpoint(Tcp::v4(), address.port);
        acceptor_.open(endpoint.protocol(), error);
    }
    if (!error && endpoint.protocol() == Tcp::v6())
        acceptor_.set_option(net::ip::v6_only(address.family != ShareAddress::Family::kEvery),
                             error);
    if (!error)
        acceptor_.set_option(Tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor_.bind(endpoint, error);
    if (!error)
        acceptor_.listen(net::socket_base::max_listen_connections, error);
    if (error)
        RefuseAddress(address, error);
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
    {
        const std::lock_guard lock(fromProgram_.mutex);
        fromProgram_.pixels = screen;
        ++fromProgram_.number;
    }
    AnnounceNews();
}

void ShareServer::Network::Beep() {
    ++tonesPending_;
    AnnounceNews();
}

void ShareServer::Network::Ended(int status) {
    endedStatus_ = status;
    AnnounceNews();
}

// At most one announcement waits in the network thread's queue, however fast the program draws.
void ShareServer::Network::AnnounceNews() {
    if (!newsPending_.exchange(true))
        net::post(io_, [this] { TakeProgramNews(); });
}

void ShareServer::Network::TakeProgramNews() {
    newsPending_ = false;
    const int tones = std::min(tonesPending_.exchange(0), static_cast<int>(kMaxQueuedMessages));
    const int status = endedStatus_.load();
    TakeNewestPicture();
    room_.TakeTones(tones);
    if (status >= 0 && !room_.Ended()) {
        room_.TakeEnd(status);
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    }
    TellGuests();
}

void ShareServer::Network::TakeNewestPicture() {
    const std::lock_guard lock(fromProgram_.mutex);
    if (fromProgram_.number == takenNumber_)
        return;
    room_.TakePicture(fromProgram_.pixels, RoomClock::now());
    takenNumber_ = fromProgram_.number;
}

void ShareServer::Network::TellGuests() {
    for (const auto& [id, guest] : std::map(guests_))
        guest->WriteNext();
    ScheduleTick();
}

// One timer for the whole room, at its next tick; a tick that comes early does no harm.
void ShareServer::Network::ScheduleTick() {
    const RoomTime next = room_.NextTick();
    if (next == tickArmed_)
        return;
    tickArmed_ = next;
    if (next == RoomTime::max()) {
        tickTimer_.cancel();
        return;
    }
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
    TakeNewestPicture();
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
