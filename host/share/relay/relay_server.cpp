// @file The relay's listener and its rooms, everything on Run's thread. A connection starts as a
// request (after its TLS handshake on a TLS relay); a WebSocket upgrade becomes a room's host or
// guest, anything else is answered and closed. Nothing of a request reaches the file system.
#include "host/share/relay/relay_server.h"

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <string_view>

#include "host/share/relay/relay_server_network.h"
#include "host/share/room_key.h"
#include "host/share/share_sockets.h"

namespace kivo::share {

namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace ssl = net::ssl;
using relay::AddressSlot;
using relay::Admission;
using relay::GuestLink;
using relay::HostLink;
using relay::Message;
using relay::Room;
using relay::Shared;
using relay::Tcp;

// One address's share of the connections still sending their request: one client cannot hold
// every such place.
constexpr int kMaxPendingRequestsPerAddress = 8;
// After a failed accept (no file descriptor left), before the next.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Said, and closed, at once to a connection past the limit of those sending their request.
constexpr std::string_view kBusyResponse =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 35\r\n"
    "Connection: close\r\n\r\nThe relay is busy: try again soon.\n";

// An IPv4 client on a dual-stack socket counts as the IPv4 address it is.
net::ip::address ClientAddress(const net::ip::address& address) {
    // The connection book is asked by this address, so both forms of one IPv4 client must come out
    // equal, or it would get a separate share of the limits for each.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    return address;
}

}  // namespace

// Whatever can fail at the start (certificate, key, port) throws RelayStartError before the first
// accept is queued. Accept only queues work on io_, so no connection is handled until that runs.
RelayServer::Relay::Relay(const RelaySettings& settings, std::ostream& log)
    : settings_(settings), log_(log) {
    // An empty certificate file means a plain relay: tls_ stays empty, and Admit chooses the kind
    // of stream by it.
    if (!settings_.certificateFile.empty()) {
        tls_.emplace(ssl::context::tls_server);
        // With these versions off, TLS 1.2 is the oldest a client can use.
        tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
        beast::error_code error;
        tls_->use_certificate_chain_file(settings_.certificateFile, error);
        if (error)
            throw RelayStartError("cannot use the certificate " + settings_.certificateFile + ": " +
                                  error.message());
        // Loaded after the certificate, so OpenSSL also reports a key that does not belong to it
        // here, not at the first handshake.
        tls_->use_private_key_file(settings_.keyFile, ssl::context::pem, error);
        if (error)
            throw RelayStartError("cannot use the key " + settings_.keyFile + ": " +
                                  error.message());
    }
    Listen();
    log_ << "kivo-relay: listening on port " << port_ << (tls_ ? " (TLS)" : " (plain)") << ", "
         << settings_.rooms << " rooms, " << settings_.connectionsPerAddress
         << " connections an address, " << settings_.roomBytesPerSecond
         << " bytes a second a room\n";
    Accept();
}

void RelayServer::Relay::Listen() {
    const ShareAddress& address = settings_.listen;
    if (const beast::error_code error = ListenOn(acceptor_, address))
        throw RelayStartError(ListenRefusal(address, error));
    // Read back from the socket because a requested port of 0 lets the system choose one.
    port_ = acceptor_.local_endpoint().port();
}

void RelayServer::Relay::Stop() {
    // Posted, so the acceptor, the timer and the signals are touched only by the thread running
    // io_, whichever thread asks. Stopping io_ leaves handlers still queued unrun, so sessions get
    // no closing message.
    net::post(io_, [this] {
        beast::error_code ignored;
        acceptor_.close(ignored);
        acceptPause_.cancel();
        signals_.cancel(ignored);
        io_.stop();
    });
}

void RelayServer::Relay::StopOnSignals() {
    signals_.add(SIGINT);
    signals_.add(SIGTERM);
    signals_.async_wait([this](beast::error_code error, int) {
        // Stop cancels this wait, which ends here with an error instead of stopping twice.
        if (error)
            return;
        log_ << "kivo-relay: stopping\n";
        Stop();
    });
}

void RelayServer::Relay::Accept() {
    acceptor_.async_accept([this](beast::error_code error, Tcp::socket socket) {
        // An accept may complete just before the acceptor closes and so carry no error; the open
        // check ends the loop then too.
        if (error == net::error::operation_aborted || !acceptor_.is_open())
            return;
        if (!error) {
            // The socket is handed over by value: if Admit returns without passing it on, its
            // destructor closes the connection.
            Admit(std::move(socket));
            return Accept();
        }
        // Out of file descriptors, say: the next try waits a moment instead of spinning.
        acceptPause_.expires_after(kAcceptPause);
        acceptPause_.async_wait([this](beast::error_code paused) {
            if (!paused)
                Accept();
        });
    });
}

void RelayServer::Relay::Admit(Tcp::socket socket) {
    beast::error_code error;
    const Tcp::endpoint peer = socket.remote_endpoint(error);
    // A peer that has already disconnected has no address to count under.
    if (error)
        return;
    const net::ip::address address = ClientAddress(peer.address());
    // Tested before this connection takes its slot: an address with 8 requests pending is refused
    // the next one, even while the whole relay has room.
    if (book_->Pending() >= kMaxPendingRelayRequests ||
        book_->Of(address).pending >= kMaxPendingRequestsPerAddress) {
        Refused("requests waiting at the limit");
        // A TLS client expects a handshake and could not read plain HTTP, so it is closed without
        // the response.
        if (tls_)
            return;
        // Said before the request is read: the socket takes these few bytes at once.
        socket.non_blocking(true, error);
        // Non-blocking, so a peer that takes nothing cannot hold up the relay's one thread. A
        // failed write changes nothing, as the socket closes on return.
        net::write(socket, net::buffer(kBusyResponse.data(), kBusyResponse.size()), error);
        return;
    }
    // A picture goes out as it is written, not behind the acknowledgement of the one before.
    socket.set_option(Tcp::no_delay(true), error);
    // The slot moves along with the stream into whatever serves it next, so the connection and its
    // place in the book have one owner.
    AddressSlot slot(book_, address);
    if (tls_) {
        relay::StartTls(std::move(socket), std::move(slot), *this, *tls_);
    } else {
        relay::ServeRequest(relay::PlainStream(std::move(socket)), std::move(slot), *this,
                            beast::flat_buffer());
    }
}

// Null for an unknown number. The pointer leads into the map, so it must not be used once the room
// is erased.
Room* RelayServer::Relay::Find(const std::string& number) {
    const auto found = roomsByNumber_.find(number);
    return found == roomsByNumber_.end() ? nullptr : &found->second;
}

const Room* RelayServer::Relay::Find(const std::string& number) const {
    const auto found = roomsByNumber_.find(number);
    return found == roomsByNumber_.end() ? nullptr : &found->second;
}

std::optional<RelayRefusal> RelayServer::Relay::OpenRoom(const std::string& number,
                                                         const RelayHello& hello,
                                                         const std::shared_ptr<HostLink>& host) {
    // The number has to be the one RoomText gives for the host's key, so a host cannot open or
    // take over a room with a different key.
    if (RoomText(hello.hostKey) != number)
        return RelayRefusal::kBadKey;
    Room* room = Find(number);
    if (room != nullptr) {
        // The same key's new connection: the old one and its guests go, the guests to come back.
        const std::shared_ptr<HostLink> old = std::exchange(room->host, nullptr);
        // Taken out of the room before they are told, so a guest closing later finds no entry in
        // GuestGone and is neither counted off again nor reported to the new host.
        const auto guests = std::exchange(room->guests, {});
        CountGuests(-static_cast<int>(guests.size()));
        for (const auto& [id, guest] : guests)
            guest->CloseTryAgain();
        // Replaced clears the old session's opened_ before shutting it, so it does not call
        // HostGone for the room it has lost.
        old->Replaced();
        log_ << "room " << number << " has a new host connection, rooms now " << rooms_.load()
             << '\n';
    } else {
        // Only a new number meets this limit. With 2 rooms allowed and 2 open, a third is refused,
        // while a host reconnecting to either gets in.
        if (static_cast<int>(roomsByNumber_.size()) >= settings_.rooms)
            return RelayRefusal::kRelayFull;
        room = &roomsByNumber_[number];
        // Set from the map's size after each insertion or removal rather than stepped, so the two
        // cannot drift apart.
        rooms_ = static_cast<int>(roomsByNumber_.size());
        log_ << "room " << number << " opened, rooms now " << rooms_.load() << '\n';
    }
    room->key = hello.hostKey;
    // Replaced on a reconnection too, so returning guests are checked against the token of the
    // latest hello.
    room->token = hello.token;
    // Set before any other handler can run: the calls below use a found room's host without a null
    // check.
    room->host = host;
    return std::nullopt;
}

void RelayServer::Relay::HostGone(const std::string& number, const HostLink* host) {
    Room* room = Find(number);
    // Compared by identity, so a late goodbye from a replaced host leaves its successor's room
    // alone.
    if (room == nullptr || room->host.get() != host)
        return;
    // Moved out first, since erasing the room ends the life of what the pointer leads to. The
    // erasure also drops the room's hold on the host session; the handler calling here still holds
    // it, and with it the number used in the log.
    const auto guests = std::move(room->guests);
    roomsByNumber_.erase(number);
    rooms_ = static_cast<int>(roomsByNumber_.size());
    CountGuests(-static_cast<int>(guests.size()));
    for (const auto& [id, guest] : guests)
        guest->CloseTryAgain();
    log_ << "room " << number << " closed, rooms now " << rooms_.load() << '\n';
}

void RelayServer::Relay::ToGuest(const std::string& number, RelayGuestId guest,
                                 std::span<const std::uint8_t> message) {
    Room* room = Find(number);
    if (room == nullptr)
        return;
    // A guest that has left meanwhile: the host hears of it by kLeft.
    const auto found = room->guests.find(guest);
    if (found == room->guests.end())
        return;
    // Copied into a shared message because the span leads into the host's read buffer, which is
    // consumed after this call. False means the guest already has kRelayWindow messages unwritten;
    // that guest alone is cut off.
    if (!found->second->Send(Shared({message.begin(), message.end()}))) {
        Refused("host past its window", number);
        // Must stay the last use of the iterator: CutOff comes back through GuestGone, which
        // erases this entry.
        found->second->CutOff();
    }
}

void RelayServer::Relay::CloseGuest(const std::string& number, RelayGuestId guest) {
    if (Room* room = Find(number)) {
        // What is already queued still goes out first. The guest keeps its place in the room until
        // its connection closes, and GuestGone then tells the host.
        if (const auto found = room->guests.find(guest); found != room->guests.end())
            found->second->CloseWhenSent();
    }
}

void RelayServer::Relay::HostDrained(const std::string& number) {
    if (Room* room = Find(number)) {
        // Goes over a copy, which holds each guest and stays valid if the room's own map changes
        // meanwhile. Guests pause when the host has more than 1024 messages unwritten and are
        // resumed when it is down to 512; those not paused ignore the call.
        for (const auto& guest : std::vector(room->guests.begin(), room->guests.end()))
            guest.second->ResumeReading();
    }
}

// Only answers and reserves no place, so Arrive makes the same tests again. The token is tested
// before the number of guests, so kFull is told only to a caller with the right token.
Admission RelayServer::Relay::Admit(const std::string& number, std::string_view token) const {
    const Room* room = Find(number);
    if (room == nullptr)
        return Admission::kNoHost;
    if (!TokenMatches(token, room->token))
        return Admission::kWrongToken;
    if (room->guests.size() >= static_cast<std::size_t>(kMaxGuests))
        return Admission::kFull;
    return Admission::kAdmitted;
}

std::optional<RelayGuestId> RelayServer::Relay::Arrive(const std::string& number,
                                                       std::string_view token, RelaySeat seat,
                                                       const std::shared_ptr<GuestLink>& guest) {
    Room* room = Find(number);
    // The room may have gone, or changed hands, during the handshake.
    if (room == nullptr || !TokenMatches(token, room->token) ||
        room->guests.size() >= static_cast<std::size_t>(kMaxGuests))
        return std::nullopt;
    // One counter serves every room and a leaver's number is not handed out again, so a late
    // message for it cannot reach a newcomer.
    const RelayGuestId id = ++lastGuest_;
    room->guests.emplace(id, guest);
    CountGuests(1);
    // Queued before the id is returned, and the guest reads only once it has the id, so the host
    // learns of a guest before its first message.
    room->host->Send(Shared(EncodeArrived(id, seat)));
    log_ << "guest arrived at room " << number << ", guests there now " << room->guests.size()
         << '\n';
    return id;
}

void RelayServer::Relay::FromGuest(const std::string& number, RelayGuestId guest,
                                   std::span<const std::uint8_t> message) {
    // A message for a room that has gone is dropped. Nothing is held back here: the guest's
    // session asks HostBusy before each read instead.
    if (Room* room = Find(number))
        room->host->Send(Shared(EncodeFromGuest(guest, message)));
}

void RelayServer::Relay::Written(const std::string& number, RelayGuestId guest) {
    // Each notice tells the host that one message has left the guest's queue, so it can keep its
    // own count of those waiting below kRelayWindow.
    if (Room* room = Find(number); room != nullptr && room->guests.contains(guest))
        room->host->Send(Shared(EncodeWritten(guest)));
}

bool RelayServer::Relay::HostBusy(const std::string& number) const {
    const Room* room = Find(number);
    // A missing room counts as not busy; a guest paused for it would have no host to resume it.
    return room != nullptr && room->host->Busy();
}

void RelayServer::Relay::GuestGone(const std::string& number, RelayGuestId guest) {
    Room* room = Find(number);
    // The erasure decides: a guest already taken out by OpenRoom or HostGone is not counted off or
    // reported a second time.
    if (room == nullptr || room->guests.erase(guest) == 0)
        return;
    CountGuests(-1);
    room->host->Send(Shared(EncodeLeft(guest)));
    log_ << "guest left room " << number << ", guests there now " << room->guests.size() << '\n';
}

void RelayServer::Relay::Refused(std::string_view what, std::string_view room) {
    // Counted by kind of refusal across all rooms; the room appears only in the log line. The
    // third "bad key" logs "3 so far", whichever rooms the three were for.
    auto found = refusals_.find(what);
    if (found == refusals_.end())
        found = refusals_.emplace(std::string(what), 0).first;
    ++found->second;
    log_ << "refused: " << what;
    if (!room.empty())
        log_ << " (room " << room << ')';
    log_ << ", " << found->second << " so far\n";
}

// A RelayStartError passes through to the caller, so a RelayServer that exists is already
// listening.
RelayServer::RelayServer(const RelaySettings& settings, std::ostream& log)
    : relay_(std::make_unique<Relay>(settings, log)) {}

// Defaulted here, where Relay is a complete type, as unique_ptr needs to delete it.
RelayServer::~RelayServer() = default;

std::uint16_t RelayServer::Port() const {
    return relay_->Port();
}

void RelayServer::Run() {
    relay_->Run();
}

void RelayServer::Stop() {
    relay_->Stop();
}

void RelayServer::StopOnSignals() {
    relay_->StopOnSignals();
}

RelayCounts RelayServer::Counts() const {
    return relay_->Counts();
}

}  // namespace kivo::share
