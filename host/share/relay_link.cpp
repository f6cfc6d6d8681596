// @file The relay link on Boost.Beast, plain or over OpenSSL. Everything below Network's public
// face runs on the network thread alone; the program's thread touches only the program's news, the
// atomics beside it, the first contact (under its lock) and the room's key inbox.
#include "host/share/relay_link.h"

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "host/share/program_news.h"
#include "host/share/relay_protocol.h"
#include "host/share/room_key.h"
#include "host/share/share_links.h"
#include "host/share/share_sockets.h"

namespace kivo::share {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using Tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// One message to the relay: its own bytes, and behind them a server message shared between the
// guests it goes to (none for the relay's own messages).
struct Outgoing {
    std::vector<std::uint8_t> head;
    Message body;
};

// Messages waiting to go to the relay. Pictures are held to kRelayWindow a guest by the relay's
// acknowledgements, so only a relay that announces guests faster than it takes their closes can
// fill this: it is dropped.
constexpr std::size_t kMaxQueuedToRelay = 256;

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

bool IsNumericHost(const std::string& host) {
    beast::error_code error;
    net::ip::make_address(host, error);
    return !error;
}

}  // namespace

// One try at the relay and, once it answers, the connection the room runs on. Its steps are
// asynchronous: each starts the next and returns before it runs, which the recursion check cannot
// tell.
class RelayConnection {
  public:
    virtual ~RelayConnection() = default;
    virtual void Start() = 0;
    virtual void Send(Outgoing message) = 0;
    // Whether everything sent has been written.
    virtual bool AllWritten() const = 0;
    virtual void Close(const std::string& why) = 0;
};

class RelayLink::Network {
  public:
    Network(const RelayAddress& relay, const ShareToken& token, const ShareToken& hostKey,
            const std::string& room, const RelayLinkTimes& times);
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // The program's thread.
    void Present(const Pixels& screen);
    void Beep();
    void Ended(int status);
    GuestKeyInbox& Keys() { return room_.Keys(); }
    std::optional<std::chrono::nanoseconds> PlayerRoundTrip() const;
    bool Reachable() const { return open_.load(); }
    int Guests() const { return guestCount_.load(); }
    int Openings() const { return openings_.load(); }
    FirstContact AwaitFirstContact(std::chrono::milliseconds patience);

    // The network thread, from the connection.
    const RelayAddress& Relay() const { return relay_; }
    const std::string& Target() const { return target_; }
    const RelayLinkTimes& Times() const { return times_; }
    ssl::context& Tls() { return tls_; }
    void Upgraded(const RelayConnection* connection);
    // A message from the relay: false for one that breaks the protocol, or a refusal.
    bool Received(const RelayConnection* connection, std::span<const std::uint8_t> bytes);
    void Lost(const RelayConnection* connection, const std::string& why);
    void Drained(const RelayConnection* connection);

  private:
    void Try();
    void TryAgainLater();
    void AnnounceNews();
    void TakeProgramNews();
    bool Take(const RelayMessage& message);
    void Send(std::vector<std::uint8_t> head, Message body = nullptr);
    void Pump(GuestId guest);
    void PumpAll();
    void CutOff(GuestId guest);
    void ArmTick();
    void AfterRoomChanged();
    void LeaveAll();
    void Settle(FirstContact contact);
    void StopWhenDone();

    RelayAddress relay_;
    ShareToken token_;
    ShareToken hostKey_;
    std::string target_;
    RelayLinkTimes times_;
    net::io_context io_{1};
    ssl::context tls_{ssl::context::tls_client};
    ShareRoom room_;

    // From the program's thread.
    ProgramNews news_;

    // For the program's thread.
    std::atomic<bool> open_{false};
    std::atomic<int> guestCount_{0};
    std::atomic<int> openings_{0};
    std::atomic<std::int64_t> playerRoundTripNanoseconds_{-1};
    std::mutex contactMutex_;
    std::condition_variable contactSettled_;
    FirstContact firstContact_;

    // The network thread's own.
    std::shared_ptr<RelayConnection> current_;
    bool opened_ = false;  // the relay opened the room on the current connection
    Clock::time_point openedAt_{};
    std::chrono::milliseconds nextPause_{};
    net::steady_timer retryTimer_{io_};
    net::steady_timer tickTimer_{io_};
    std::optional<RoomTime> tickArmedFor_;
    // The guests in the room, with their pictures and messages sent but not yet acknowledged.
    std::map<GuestId, int> unacknowledged_;
    // Guests sent the end and closed, until the relay says they have gone: the host's connection
    // stays until then, so that the relay writes the end to each before it sees the host go.
    std::set<GuestId> finishing_;
    bool ended_ = false;

    std::mutex stopMutex_;
    std::condition_variable stopped_;
    bool runEnded_ = false;
    std::thread thread_;
};

// NOLINTBEGIN(misc-no-recursion)
template <bool kSecure>
class RelayStream final : public RelayConnection,
                          public std::enable_shared_from_this<RelayStream<kSecure>> {
  public:
    RelayStream(net::io_context& io, RelayLink::Network& network) requires kSecure
        : ws_(io, network.Tls()),
          network_(network),
          resolver_(io),
          tryTimer_(io),
          writeTimer_(io) {}
    RelayStream(net::io_context& io, RelayLink::Network& network) requires(!kSecure)
        : ws_(io), network_(network), resolver_(io), tryTimer_(io), writeTimer_(io) {}

    void Start() override {
        tryTimer_.expires_after(network_.Times().connect);
        tryTimer_.async_wait([self = this->shared_from_this()](beast::error_code error) {
            if (!error && !self->upgraded_)
                self->Close("no answer in time");
        });
        const RelayAddress& relay = network_.Relay();
        resolver_.async_resolve(
            relay.host, std::to_string(relay.port),
            [self = this->shared_from_this()](beast::error_code error,
                                              const Tcp::resolver::results_type& results) {
                if (error)
                    return self->Close("cannot find " + self->network_.Relay().host + ": " +
                                       error.message());
                self->Connect(results);
            });
    }

    void Send(Outgoing message) override {
        if (closed_)
            return;
        queued_.push_back(std::move(message));
        if (queued_.size() > kMaxQueuedToRelay)
            return Close("the relay takes nothing in");
        WriteNext();
    }

    bool AllWritten() const override { return queued_.empty() && !writing_; }

    void Close(const std::string& why) override {
        if (closed_)
            return;
        closed_ = true;
        tryTimer_.cancel();
        writeTimer_.cancel();
        resolver_.cancel();
        ShutSocket(beast::get_lowest_layer(ws_).socket());
        network_.Lost(this, why);
    }

  private:
    void Connect(const Tcp::resolver::results_type& results) {
        beast::get_lowest_layer(ws_).expires_after(network_.Times().connect);
        beast::get_lowest_layer(ws_).async_connect(results, [self = this->shared_from_this()](
                                                                beast::error_code error,
                                                                const Tcp::endpoint& /*endpoint*/) {
            if (error)
                return self->Close("cannot connect: " + error.message());
            // A guest's picture goes out as it is written, as at the LAN share.
            beast::error_code ignored;
            beast::get_lowest_layer(self->ws_).socket().set_option(Tcp::no_delay(true), ignored);
            if constexpr (kSecure) {
                self->ShakeTlsHands();
            } else {
                self->Upgrade();
            }
        });
    }

    // The relay's certificate must chain to a trusted one (OpenSSL's default paths, which
    // SSL_CERT_FILE sets) and name the relay's host; a host name also goes out in SNI.
    void ShakeTlsHands() requires kSecure {
        const std::string& host = network_.Relay().host;
        auto& tls = ws_.next_layer();
        if (!IsNumericHost(host) &&
            SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()) != 1)
            return Close("TLS: cannot name the host");
        tls.set_verify_mode(ssl::verify_peer);
        tls.set_verify_callback(ssl::host_name_verification(host));
        tls.async_handshake(ssl::stream_base::client,
                            [self = this->shared_from_this()](beast::error_code error) {
                                if (error)
                                    return self->Close("TLS: " + error.message());
                                self->Upgrade();
                            });
    }

    void Upgrade() {
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = network_.Times().connect;
        timeouts.idle_timeout = network_.Times().silence;
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        // The longest message a relay sends: a guest's message behind its frame.
        ws_.read_message_max(kGuestFrameBytes + kMaxGuestMessageBytes);
        ws_.auto_fragment(false);
        ws_.binary(true);
        const RelayAddress& relay = network_.Relay();
        const std::string hostHeader =
            (relay.ipv6 ? "[" + relay.host + "]" : relay.host) + ":" + std::to_string(relay.port);
        ws_.async_handshake(hostHeader, network_.Target(),
                            [self = this->shared_from_this()](beast::error_code error) {
                                if (error)
                                    return self->Close("WebSocket: " + error.message());
                                self->upgraded_ = true;
                                self->tryTimer_.cancel();
                                self->network_.Upgraded(self.get());
                                self->Read();
                            });
    }

    void Read() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code error,
                                                                  std::size_t /*size*/) {
            if (self->closed_)
                return;
            if (error)
                return self->Close("the relay's connection ended: " + error.message());
            if (!self->ws_.got_binary())
                return self->Close("the relay sent text");
            const auto data = self->buffer_.cdata();
            const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.data()),
                                                      data.size());
            const bool taken = self->network_.Received(self.get(), bytes);
            self->buffer_.consume(self->buffer_.size());
            if (!taken)
                return self->Close("the relay broke the protocol");
            if (!self->closed_)
                self->Read();
        });
    }

    void WriteNext() {
        if (writing_ || closed_ || !upgraded_)
            return;
        if (queued_.empty())
            return network_.Drained(this);
        writing_ = true;
        writeTimer_.expires_after(network_.Times().write);
        writeTimer_.async_wait([self = this->shared_from_this()](beast::error_code error) {
            if (!error && self->writing_)
                self->Close("the relay takes nothing in");
        });
        const Outgoing& next = queued_.front();
        std::array<net::const_buffer, 2> buffers{net::buffer(next.head), net::const_buffer()};
        if (next.body)
            buffers[1] = net::buffer(*next.body);
        // The message stays at the queue's front, and so alive, until its write is over.
        ws_.async_write(buffers, [self = this->shared_from_this()](beast::error_code error,
                                                                   std::size_t /*size*/) {
            self->writing_ = false;
            self->writeTimer_.cancel();
            if (self->closed_)
                return;
            if (error)
                return self->Close("cannot write to the relay: " + error.message());
            self->queued_.pop_front();
            self->WriteNext();
        });
    }

    using Next =
        std::conditional_t<kSecure, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;
    websocket::stream<Next> ws_;
    RelayLink::Network& network_;
    Tcp::resolver resolver_;
    net::steady_timer tryTimer_;
    net::steady_timer writeTimer_;
    beast::flat_buffer buffer_;
    std::deque<Outgoing> queued_;
    bool upgraded_ = false;
    bool writing_ = false;
    bool closed_ = false;
};
// NOLINTEND(misc-no-recursion)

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
        current_ = std::make_shared<RelayStream<true>>(io_, *this);
    } else {
        current_ = std::make_shared<RelayStream<false>>(io_, *this);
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
    retryTimer_.async_wait([this](beast::error_code error) {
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
    tickTimer_.async_wait([this](beast::error_code error) {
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
    open_ = false;
    for (const auto& [guest, count] : unacknowledged_)
        room_.Leave(guest);
    unacknowledged_.clear();
    finishing_.clear();
    guestCount_ = room_.Guests();
    playerRoundTripNanoseconds_ = -1;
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
