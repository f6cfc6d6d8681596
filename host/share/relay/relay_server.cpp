// @file The relay on Boost.Beast, everything on Run's thread. A connection starts as a request
// (after its TLS handshake on a TLS relay); a WebSocket upgrade becomes a room's host or guest,
// anything else is answered and closed. Nothing of a request reaches the file system.
#include "host/share/relay/relay_server.h"

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <csignal>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "host/share/guest_page_files.h"
#include "host/share/relay_protocol.h"
#include "host/share/room_key.h"
#include "host/share/share_http.h"
#include "host/share/share_links.h"
#include "host/share/share_sockets.h"

namespace kivo::share {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using Tcp = net::ip::tcp;
using Message = std::shared_ptr<const std::vector<std::uint8_t>>;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One address's share of the connections still sending their request: one client cannot hold
// every such place.
constexpr int kMaxPendingRequestsPerAddress = 8;
// After a failed accept (no file descriptor left), before the next.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Messages waiting for the host's connection beyond which its guests' reads wait for it.
constexpr std::size_t kHostBacklogMessages = 1024;
// Said, and closed, at once to a connection past the limit of those sending their request.
constexpr std::string_view kBusyResponse =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 35\r\n"
    "Connection: close\r\n\r\nThe relay is busy: try again soon.\n";
// To a plain HTTP client on a TLS relay.
constexpr std::string_view kTlsOnlyResponse =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 46\r\n"
    "Connection: close\r\n\r\nThis port speaks TLS: use https:// or wss://.\n";
constexpr std::string_view kFrontPage =
    "This is a Kivo relay. It passes shared games between the computers that share them and\n"
    "their guests, whose links lead to rooms under /r/. There is nothing else here.\n";
constexpr std::string_view kNoGameReason = "no game here now";
constexpr std::string_view kGameGoneReason = "the game left the relay";

websocket::close_reason TryAgain(std::string_view why) {
    return {websocket::close_code::try_again_later, beast::string_view(why.data(), why.size())};
}

Message Shared(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

std::span<const std::uint8_t> Bytes(const beast::flat_buffer& buffer) {
    const auto data = buffer.cdata();
    return {static_cast<const std::uint8_t*>(data.data()), data.size()};
}

std::string_view View(beast::string_view text) {
    return {text.data(), text.size()};
}

// An IPv4 client on a dual-stack socket counts as the IPv4 address it is.
net::ip::address ClientAddress(const net::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    return address;
}

std::string_view RefusalName(RelayRefusal refusal) {
    switch (refusal) {
        case RelayRefusal::kBadKey:
            return "bad key";
        case RelayRefusal::kRelayFull:
            return "relay full";
        case RelayRefusal::kAddressLimit:
            return "address limit";
        case RelayRefusal::kMalformed:
            return "malformed";
    }
    return "?";
}

// The connections of each client address, and of those the ones still sending their request.
class AddressBook {
  public:
    struct Counts {
        int connections = 0;
        int pending = 0;
    };
    Counts Of(const net::ip::address& address) const {
        const auto found = counts_.find(address);
        return found == counts_.end() ? Counts{} : found->second;
    }
    void Release(const net::ip::address& address, bool pending) {
        const auto found = counts_.find(address);
        if (found == counts_.end())
            return;
        --found->second.connections;
        --total_;
        if (pending) {
            --found->second.pending;
            --pending_;
        }
        if (found->second.connections == 0)
            counts_.erase(found);
    }
    void Take(const net::ip::address& address) {
        Counts& counts = counts_[address];
        ++counts.connections;
        ++counts.pending;
        ++total_;
        ++pending_;
    }
    void RequestDone(const net::ip::address& address) {
        --counts_[address].pending;
        --pending_;
    }
    int Pending() const { return pending_; }
    int Total() const { return total_.load(); }

  private:
    std::map<net::ip::address, Counts> counts_;
    std::atomic<int> total_{0};
    int pending_ = 0;
};

// One connection's place in the address book, given back when the connection goes.
class AddressSlot {
  public:
    AddressSlot(std::shared_ptr<AddressBook> book, net::ip::address address)
        : book_(std::move(book)), address_(std::move(address)) {
        book_->Take(address_);
    }
    AddressSlot(AddressSlot&& other) noexcept
        : book_(std::move(other.book_)),
          address_(std::move(other.address_)),
          pending_(other.pending_) {}
    AddressSlot& operator=(AddressSlot&&) = delete;
    AddressSlot(const AddressSlot&) = delete;
    AddressSlot& operator=(const AddressSlot&) = delete;
    ~AddressSlot() {
        if (book_)
            book_->Release(address_, pending_);
    }
    void RequestDone() {
        if (pending_ && book_)
            book_->RequestDone(address_);
        pending_ = false;
    }
    bool OverLimit(int limit) const { return book_->Of(address_).connections > limit; }

  private:
    std::shared_ptr<AddressBook> book_;
    net::ip::address address_;
    bool pending_ = true;
};

// What the relay asks of a room's guest's connection and of its host's.
class GuestLink {
  public:
    virtual ~GuestLink() = default;
    // One of the host's messages; false when the host has more outstanding than its window.
    virtual bool Send(const Message& message) = 0;
    virtual void CloseWhenSent() = 0;
    // At once, without a word: what is queued for it will not be written.
    virtual void CutOff() = 0;
    // The room's host is gone: the page is to try again.
    virtual void CloseTryAgain() = 0;
    virtual void ResumeReading() = 0;
};

class HostLink {
  public:
    virtual ~HostLink() = default;
    virtual void Send(const Message& message) = 0;
    virtual bool Busy() const = 0;
    // Another connection proved the key: this one goes.
    virtual void Replaced() = 0;
};

struct Room {
    ShareToken key{};
    ShareToken token{};
    std::shared_ptr<HostLink> host;
    std::map<RelayGuestId, std::shared_ptr<GuestLink>> guests;
};

enum class Admission : std::uint8_t { kAdmitted, kNoHost, kWrongToken, kFull };

// What a request to a room asks for.
struct RoomRequest {
    enum class Kind : std::uint8_t { kHost, kPlay, kWatch, kPage };
    Kind kind = Kind::kPage;
    std::string room;
    std::string_view token;  // for a guest's WebSocket
    std::string_view path;   // of the page's file, as the LAN share names it
};

std::optional<RoomRequest> ParseRoomTarget(std::string_view target) {
    if (!target.starts_with(kRelayRoomsPath))
        return std::nullopt;
    target.remove_prefix(kRelayRoomsPath.size());
    if (target.size() < kRoomTextLength || !IsRoomText(target.substr(0, kRoomTextLength)))
        return std::nullopt;
    RoomRequest request;
    request.room = std::string(target.substr(0, kRoomTextLength));
    const std::string_view rest = target.substr(kRoomTextLength);
    if (rest == kRelayHostPath) {
        request.kind = RoomRequest::Kind::kHost;
    } else if (rest.starts_with(kPlayRequestStart)) {
        request.kind = RoomRequest::Kind::kPlay;
        request.token = rest.substr(kPlayRequestStart.size());
    } else if (rest.starts_with(kWatchRequestStart)) {
        request.kind = RoomRequest::Kind::kWatch;
        request.token = rest.substr(kWatchRequestStart.size());
    } else {
        request.path = rest.substr(0, rest.find('?'));
        if (request.path.empty())
            return std::nullopt;
    }
    return request;
}

}  // namespace

class RelayServer::Relay {
  public:
    Relay(const RelaySettings& settings, std::ostream& log);

    std::uint16_t Port() const { return port_; }
    void Run() { io_.run(); }
    void Stop();
    void StopOnSignals();
    RelayCounts Counts() const { return {rooms_.load(), guests_.load(), book_->Total()}; }

    // For the sessions, on the relay's thread.
    const RelayTimes& Times() const { return settings_.times; }
    int ConnectionsPerAddress() const { return settings_.connectionsPerAddress; }
    std::uint32_t RoomBytesPerSecond() const { return settings_.roomBytesPerSecond; }
    const std::shared_ptr<AddressBook>& Book() const { return book_; }
    std::optional<RelayRefusal> OpenRoom(const std::string& number, const RelayHello& hello,
                                         const std::shared_ptr<HostLink>& host);
    void HostGone(const std::string& number, const HostLink* host);
    void ToGuest(const std::string& number, RelayGuestId guest,
                 std::span<const std::uint8_t> message);
    void CloseGuest(const std::string& number, RelayGuestId guest);
    void HostDrained(const std::string& number);
    Admission Admit(const std::string& number, std::string_view token) const;
    std::optional<RelayGuestId> Arrive(const std::string& number, std::string_view token,
                                       RelaySeat seat, const std::shared_ptr<GuestLink>& guest);
    void FromGuest(const std::string& number, RelayGuestId guest,
                   std::span<const std::uint8_t> message);
    void Written(const std::string& number, RelayGuestId guest);
    bool HostBusy(const std::string& number) const;
    void GuestGone(const std::string& number, RelayGuestId guest);
    void Refused(std::string_view what, std::string_view room = {});

  private:
    void Listen();
    void Accept();
    void Admit(Tcp::socket socket);
    Room* Find(const std::string& number);
    const Room* Find(const std::string& number) const;
    void CountGuests(int change) { guests_ = guests_.load() + change; }

    RelaySettings settings_;
    std::ostream& log_;
    net::io_context io_{1};
    std::optional<ssl::context> tls_;
    Tcp::acceptor acceptor_{io_};
    net::signal_set signals_{io_};
    net::steady_timer acceptPause_{io_};
    std::uint16_t port_ = 0;
    std::shared_ptr<AddressBook> book_ = std::make_shared<AddressBook>();
    std::map<std::string, Room> roomsByNumber_;
    RelayGuestId lastGuest_ = 0;
    std::map<std::string, int, std::less<>> refusals_;
    std::atomic<int> rooms_{0};
    std::atomic<int> guests_{0};
};

namespace {

using Relay = RelayServer::Relay;

// A WebSocket of a room: writes what is queued for it one at a time, each within the write time,
// then the close it was asked for. Reading is the host's or the guest's own. Reading and writing
// are asynchronous loops: each step starts the next and returns before it runs, which the
// recursion check cannot tell.
// NOLINTBEGIN(misc-no-recursion)
template <class Next>
class Connection : public std::enable_shared_from_this<Connection<Next>> {
  public:
    virtual ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

  protected:
    Connection(Next&& next, AddressSlot&& slot, Relay& relay)
        : ws_(std::move(next)),
          slot_(std::move(slot)),
          relay_(relay),
          writeTimer_(ws_.get_executor()) {}

    void Accept(const http::request<http::empty_body>& request, std::size_t maxMessage,
                bool pingPeer) {
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = relay_.Times().request;
        timeouts.idle_timeout = relay_.Times().idle;
        timeouts.keep_alive_pings = pingPeer;
        ws_.set_option(timeouts);
        ws_.read_message_max(maxMessage);
        ws_.auto_fragment(false);
        ws_.binary(true);
        ws_.async_accept(request, [self = this->shared_from_this()](beast::error_code error) {
            if (error)
                return self->Shut();
            self->Accepted();
        });
    }

    void Queue(const Message& message) {
        if (closed_ || closing_)
            return;
        queue_.push_back(message);
        WriteNext();
    }

    void CloseWhenWritten(websocket::close_reason reason) {
        if (closed_ || closing_)
            return;
        closing_ = std::move(reason);
        WriteNext();
    }

    // Messages queued or being written.
    std::size_t Unwritten() const { return queue_.size() + (writingMessage_ ? 1 : 0); }
    bool Closed() const { return closed_; }
    bool Closing() const { return closing_.has_value(); }
    void DropQueue() { queue_.clear(); }

    // Closes the connection at once, without a word.
    void Shut() {
        if (closed_)
            return;
        closed_ = true;
        writeTimer_.cancel();
        ShutSocket(beast::get_lowest_layer(ws_).socket());
        Gone();
    }

    virtual void Accepted() = 0;
    virtual void MessageWritten() {}
    // Once, when the connection is closed.
    virtual void Gone() = 0;

    websocket::stream<Next> ws_;
    AddressSlot slot_;
    Relay& relay_;
    beast::flat_buffer buffer_;

  private:
    void WriteNext() {
        if (writing_ || closed_)
            return;
        if (queue_.empty()) {
            if (closing_)
                Close();
            return;
        }
        const Message next = queue_.front();
        queue_.pop_front();
        writing_ = true;
        writingMessage_ = true;
        StartWriteTimer();
        ws_.async_write(net::buffer(*next), [self = this->shared_from_this(), next](
                                                beast::error_code error, std::size_t) {
            self->writing_ = false;
            self->writingMessage_ = false;
            self->writeTimer_.cancel();
            if (error)
                return self->Shut();
            self->MessageWritten();
            self->WriteNext();
        });
    }

    void Close() {
        writing_ = true;
        StartWriteTimer();
        ws_.async_close(*closing_,
                        [self = this->shared_from_this()](beast::error_code) { self->Shut(); });
    }

    void StartWriteTimer() {
        writeTimer_.expires_after(relay_.Times().write);
        writeTimer_.async_wait([self = this->shared_from_this()](beast::error_code error) {
            if (!error && self->writing_)
                self->Shut();
        });
    }

    net::steady_timer writeTimer_;
    std::deque<Message> queue_;
    std::optional<websocket::close_reason> closing_;
    bool writing_ = false;
    bool writingMessage_ = false;
    bool closed_ = false;
};

// A room's host: its hello opens the room, then its messages go to their guests. Its reads pause
// while the room has spent its bytes for the second.
template <class Next>
class HostSession final : public Connection<Next>, public HostLink {
  public:
    HostSession(Next&& next, AddressSlot&& slot, Relay& relay, std::string room)
        : Connection<Next>(std::move(next), std::move(slot), relay),
          room_(std::move(room)),
          timer_(this->ws_.get_executor()),
          allowance_(relay.RoomBytesPerSecond()) {}

    void Start(const http::request<http::empty_body>& request,
               std::optional<RelayRefusal> refusal) {
        refusal_ = refusal;
        this->Accept(request, kMaxHostMessageBytes, true);
    }

    void Send(const Message& message) override { this->Queue(message); }
    bool Busy() const override { return this->Unwritten() > kHostBacklogMessages; }
    void Replaced() override {
        opened_ = false;
        this->Shut();
    }

  private:
    std::shared_ptr<HostSession> Self() {
        return std::static_pointer_cast<HostSession>(this->shared_from_this());
    }

    void Accepted() override {
        if (refusal_)
            return Refuse(*refusal_);
        // The hello comes first, and soon.
        timer_.expires_after(this->relay_.Times().request);
        timer_.async_wait([self = Self()](beast::error_code error) {
            if (!error && !self->opened_)
                self->Shut();
        });
        Read();
    }

    void Read() {
        this->ws_.async_read(this->buffer_, [self = Self()](beast::error_code error, std::size_t) {
            self->Received(error);
        });
    }

    void Received(beast::error_code error) {
        if (error || this->Closed())
            return this->Shut();
        if (!this->ws_.got_binary())
            return Refuse(RelayRefusal::kMalformed);
        const std::span<const std::uint8_t> bytes = Bytes(this->buffer_);
        const std::size_t size = bytes.size();
        const auto message = DecodeHostMessage(bytes);
        if (!message || !Take(*message))
            return Refuse(RelayRefusal::kMalformed);
        this->buffer_.consume(this->buffer_.size());
        if (this->Closed() || this->Closing())
            return;
        ReadWithinBudget(size);
    }

    // False for a message out of turn.
    bool Take(const HostMessage& message) {
        if (const auto* hello = std::get_if<RelayHello>(&message)) {
            if (opened_)
                return false;
            if (const auto refusal = this->relay_.OpenRoom(room_, *hello, Self())) {
                Refuse(*refusal);
                return true;
            }
            opened_ = true;
            timer_.cancel();
            this->Queue(Shared(EncodeOpened(
                {static_cast<std::uint8_t>(kMaxGuests), this->relay_.RoomBytesPerSecond()})));
            return true;
        }
        if (!opened_)
            return false;
        if (const auto* toGuest = std::get_if<RelayToGuest>(&message)) {
            this->relay_.ToGuest(room_, toGuest->guest, toGuest->message);
        } else {
            this->relay_.CloseGuest(room_, std::get<RelayCloseGuest>(message).guest);
        }
        return true;
    }

    // The room's bytes a second, a second's worth at most saved up: past them the next read
    // waits until the room is back within them.
    void ReadWithinBudget(std::size_t spent) {
        using Seconds = std::chrono::duration<double>;
        const auto now = std::chrono::steady_clock::now();
        const double rate = this->relay_.RoomBytesPerSecond();
        if (lastSpent_)
            allowance_ = std::min(rate, allowance_ + rate * Seconds(now - *lastSpent_).count());
        lastSpent_ = now;
        allowance_ -= static_cast<double>(spent);
        if (allowance_ >= 0)
            return Read();
        timer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            Seconds(-allowance_ / rate)));
        timer_.async_wait([self = Self()](beast::error_code error) {
            if (!error && !self->Closed())
                self->Read();
        });
    }

    void Refuse(RelayRefusal refusal) {
        this->relay_.Refused(RefusalName(refusal), room_);
        this->DropQueue();
        this->Queue(Shared(EncodeRefused(refusal)));
        this->CloseWhenWritten(websocket::close_code::policy_error);
        if (opened_) {
            opened_ = false;
            this->relay_.HostGone(room_, this);
        }
    }

    void MessageWritten() override {
        if (opened_ && this->Unwritten() == kHostBacklogMessages / 2)
            this->relay_.HostDrained(room_);
    }

    void Gone() override {
        timer_.cancel();
        if (opened_) {
            opened_ = false;
            this->relay_.HostGone(room_, this);
        }
    }

    std::string room_;
    net::steady_timer timer_;  // for the hello, then for the budget
    std::optional<RelayRefusal> refusal_;
    bool opened_ = false;
    double allowance_;
    std::optional<std::chrono::steady_clock::time_point> lastSpent_;
};

// A room's guest: its messages go to the host as they are, checked for size, kind and rate only,
// and the host's to it, at most kRelayWindow waiting.
template <class Next>
class GuestSession final : public Connection<Next>, public GuestLink {
  public:
    GuestSession(Next&& next, AddressSlot&& slot, Relay& relay, RoomRequest request)
        : Connection<Next>(std::move(next), std::move(slot), relay),
          room_(std::move(request.room)),
          token_(request.token),
          seat_(request.kind == RoomRequest::Kind::kPlay ? RelaySeat::kPlay : RelaySeat::kWatch) {}

    void Start(const http::request<http::empty_body>& request) {
        this->Accept(request, kMaxGuestMessageBytes, false);
    }

    bool Send(const Message& message) override {
        if (this->Closing() || this->Closed())
            return true;
        if (this->Unwritten() >= static_cast<std::size_t>(kRelayWindow))
            return false;
        this->Queue(message);
        return true;
    }
    void CloseWhenSent() override { this->CloseWhenWritten(websocket::close_code::normal); }
    void CutOff() override { this->Shut(); }
    void CloseTryAgain() override {
        guest_.reset();
        this->DropQueue();
        this->CloseWhenWritten(TryAgain(kGameGoneReason));
    }
    void ResumeReading() override {
        if (paused_ && !this->Closed()) {
            paused_ = false;
            Read();
        }
    }

  private:
    std::shared_ptr<GuestSession> Self() {
        return std::static_pointer_cast<GuestSession>(this->shared_from_this());
    }

    void Accepted() override {
        guest_ = this->relay_.Arrive(room_, token_, seat_, Self());
        token_.clear();
        if (!guest_)
            return this->CloseWhenWritten(TryAgain(kNoGameReason));
        Read();
    }

    void Read() {
        if (this->relay_.HostBusy(room_)) {
            paused_ = true;
            return;
        }
        this->ws_.async_read(this->buffer_, [self = Self()](beast::error_code error, std::size_t) {
            self->Received(error);
        });
    }

    void Received(beast::error_code error) {
        if (error || this->Closed() || !guest_ || !this->ws_.got_binary() || Flooding())
            return this->Shut();
        this->relay_.FromGuest(room_, *guest_, Bytes(this->buffer_));
        this->buffer_.consume(this->buffer_.size());
        Read();
    }

    bool Flooding() {
        const auto now = std::chrono::steady_clock::now();
        if (now - windowStart_ >= std::chrono::seconds(1)) {
            windowStart_ = now;
            inWindow_ = 0;
        }
        return ++inWindow_ > kMaxGuestMessagesPerSecond;
    }

    void MessageWritten() override {
        if (guest_)
            this->relay_.Written(room_, *guest_);
    }

    void Gone() override {
        if (guest_)
            this->relay_.GuestGone(room_, *guest_);
        guest_.reset();
    }

    std::string room_;
    std::string token_;  // until the guest is in the room
    RelaySeat seat_;
    std::optional<RelayGuestId> guest_;
    bool paused_ = false;
    std::chrono::steady_clock::time_point windowStart_{};
    int inWindow_ = 0;
};
// NOLINTEND(misc-no-recursion)

// One connection until its request is read: an upgrade to a room becomes its host or its guest;
// anything else is answered and closed.
template <class Next>
class RequestSession : public std::enable_shared_from_this<RequestSession<Next>> {
  public:
    RequestSession(Next&& stream, AddressSlot&& slot, Relay& relay, beast::flat_buffer&& buffer)
        : stream_(std::move(stream)),
          slot_(std::move(slot)),
          relay_(relay),
          buffer_(std::move(buffer)) {}

    void Start() {
        ReadRequest(
            stream_, buffer_, parser_, relay_.Times().request,
            [self = this->shared_from_this()](beast::error_code error) { self->Read(error); });
    }

  private:
    void Read(beast::error_code error) {
        slot_.RequestDone();
        if (error)
            return Drop();
        request_ = parser_.release();
        const std::string_view target = View(request_.target());
        const bool overLimit = slot_.OverLimit(relay_.ConnectionsPerAddress());
        if (websocket::is_upgrade(request_))
            return Upgrade(ParseRoomTarget(target), overLimit);
        if (request_.method() != http::verb::get && request_.method() != http::verb::head)
            return Answer(http::status::method_not_allowed);
        if (overLimit)
            return Refuse("too many connections from your address");
        const std::string_view path = target.substr(0, target.find('?'));
        if (path == "/")
            return Serve("text/plain; charset=utf-8", kFrontPage, false);
        const auto room = ParseRoomTarget(target);
        const GuestPageFile* file =
            room && room->kind == RoomRequest::Kind::kPage ? GuestPageFileAt(room->path) : nullptr;
        if (file == nullptr)
            return Answer(http::status::not_found);
        Serve(file->contentType, file->body, true);
    }

    void Upgrade(std::optional<RoomRequest> room, bool overLimit) {
        if (!room || room->kind == RoomRequest::Kind::kPage)
            return Answer(http::status::not_found);
        if (room->kind == RoomRequest::Kind::kHost) {
            std::optional<RelayRefusal> refusal;
            if (overLimit)
                refusal = RelayRefusal::kAddressLimit;
            std::string number = room->room;
            std::make_shared<HostSession<Next>>(std::move(stream_), std::move(slot_), relay_,
                                                std::move(number))
                ->Start(request_, refusal);
            return;
        }
        if (overLimit)
            return Refuse("too many connections from your address");
        switch (relay_.Admit(room->room, room->token)) {
            case Admission::kWrongToken:
                return Answer(http::status::forbidden);
            case Admission::kFull:
                return Refuse("the room is full");
            case Admission::kAdmitted:
            case Admission::kNoHost:
                break;
        }
        std::make_shared<GuestSession<Next>>(std::move(stream_), std::move(slot_), relay_, *room)
            ->Start(request_);
    }

    void Serve(std::string_view contentType, std::string_view body, bool page) {
        Write(FileResponse(contentType, body, page, request_.method() == http::verb::head,
                           Version()));
    }

    void Answer(http::status status) {
        Say(status, std::string(http::obsolete_reason(status)) + "\n");
    }

    // 503 with why: past a limit, the newcomer alone is told.
    void Refuse(std::string_view why) {
        relay_.Refused(why);
        Say(http::status::service_unavailable, std::string(why) + "\n");
    }

    void Say(http::status status, std::string text) {
        Write(TextResponse(status, std::move(text), Version()));
    }

    unsigned Version() const { return request_.version() == 10 ? 10 : 11; }

    void Write(const std::shared_ptr<http::response<http::string_body>>& response) {
        beast::get_lowest_layer(stream_).expires_after(relay_.Times().write);
        http::async_write(stream_, *response,
                          [self = this->shared_from_this(), response](
                              beast::error_code, std::size_t) { self->Drop(); });
    }

    void Drop() { DropConnection(stream_); }

    Next stream_;
    AddressSlot slot_;
    Relay& relay_;
    beast::flat_buffer buffer_;
    RequestParser parser_;
    http::request<http::empty_body> request_;
};

// A connection to a TLS relay: a plain HTTP client is told the port speaks TLS; the others'
// handshake, then their request.
class TlsStart : public std::enable_shared_from_this<TlsStart> {
  public:
    TlsStart(Tcp::socket&& socket, AddressSlot&& slot, Relay& relay, ssl::context& context)
        : stream_(std::move(socket)), slot_(std::move(slot)), relay_(relay), context_(context) {}

    void Start() {
        stream_.expires_after(relay_.Times().request);
        beast::async_detect_ssl(stream_, buffer_,
                                [self = shared_from_this()](beast::error_code error, bool tls) {
                                    self->Detected(error, tls);
                                });
    }

  private:
    void Detected(beast::error_code error, bool tls) {
        if (error)
            return Drop();
        if (!tls) {
            slot_.RequestDone();
            relay_.Refused("plain HTTP on the TLS port");
            return net::async_write(
                stream_, net::buffer(kTlsOnlyResponse.data(), kTlsOnlyResponse.size()),
                [self = shared_from_this()](beast::error_code, std::size_t) { self->Drop(); });
        }
        tls_.emplace(std::move(stream_), context_);
        tls_->async_handshake(
            ssl::stream_base::server, buffer_.data(),
            [self = shared_from_this()](beast::error_code failed, std::size_t used) {
                self->Handshaken(failed, used);
            });
    }

    void Handshaken(beast::error_code error, std::size_t used) {
        if (error) {
            beast::error_code ignored;
            beast::get_lowest_layer(*tls_).socket().close(ignored);
            return;
        }
        buffer_.consume(used);
        std::make_shared<RequestSession<TlsStream>>(std::move(*tls_), std::move(slot_), relay_,
                                                    std::move(buffer_))
            ->Start();
    }

    void Drop() { DropConnection(stream_); }

    beast::tcp_stream stream_;
    AddressSlot slot_;
    Relay& relay_;
    ssl::context& context_;
    beast::flat_buffer buffer_;
    std::optional<TlsStream> tls_;
};

}  // namespace

RelayServer::Relay::Relay(const RelaySettings& settings, std::ostream& log)
    : settings_(settings), log_(log) {
    if (!settings_.certificateFile.empty()) {
        tls_.emplace(ssl::context::tls_server);
        tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
        beast::error_code error;
        tls_->use_certificate_chain_file(settings_.certificateFile, error);
        if (error)
            throw RelayStartError("cannot use the certificate " + settings_.certificateFile + ": " +
                                  error.message());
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
    port_ = acceptor_.local_endpoint().port();
}

void RelayServer::Relay::Stop() {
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
        if (error)
            return;
        log_ << "kivo-relay: stopping\n";
        Stop();
    });
}

void RelayServer::Relay::Accept() {
    acceptor_.async_accept([this](beast::error_code error, Tcp::socket socket) {
        if (error == net::error::operation_aborted || !acceptor_.is_open())
            return;
        if (!error) {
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
    if (error)
        return;
    const net::ip::address address = ClientAddress(peer.address());
    if (book_->Pending() >= kMaxPendingRelayRequests ||
        book_->Of(address).pending >= kMaxPendingRequestsPerAddress) {
        Refused("requests waiting at the limit");
        if (tls_)
            return;
        // Said before the request is read: the socket takes these few bytes at once.
        socket.non_blocking(true, error);
        net::write(socket, net::buffer(kBusyResponse.data(), kBusyResponse.size()), error);
        return;
    }
    // A picture goes out as it is written, not behind the acknowledgement of the one before.
    socket.set_option(Tcp::no_delay(true), error);
    AddressSlot slot(book_, address);
    if (tls_) {
        std::make_shared<TlsStart>(std::move(socket), std::move(slot), *this, *tls_)->Start();
    } else {
        std::make_shared<RequestSession<PlainStream>>(PlainStream(std::move(socket)),
                                                      std::move(slot), *this, beast::flat_buffer())
            ->Start();
    }
}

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
    if (RoomText(hello.hostKey) != number)
        return RelayRefusal::kBadKey;
    Room* room = Find(number);
    if (room != nullptr) {
        // The same key's new connection: the old one and its guests go, the guests to come back.
        const std::shared_ptr<HostLink> old = std::exchange(room->host, nullptr);
        const auto guests = std::exchange(room->guests, {});
        CountGuests(-static_cast<int>(guests.size()));
        for (const auto& [id, guest] : guests)
            guest->CloseTryAgain();
        old->Replaced();
        log_ << "room " << number << " has a new host connection, rooms now " << rooms_.load()
             << '\n';
    } else {
        if (static_cast<int>(roomsByNumber_.size()) >= settings_.rooms)
            return RelayRefusal::kRelayFull;
        room = &roomsByNumber_[number];
        rooms_ = static_cast<int>(roomsByNumber_.size());
        log_ << "room " << number << " opened, rooms now " << rooms_.load() << '\n';
    }
    room->key = hello.hostKey;
    room->token = hello.token;
    room->host = host;
    return std::nullopt;
}

void RelayServer::Relay::HostGone(const std::string& number, const HostLink* host) {
    Room* room = Find(number);
    if (room == nullptr || room->host.get() != host)
        return;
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
    if (!found->second->Send(Shared({message.begin(), message.end()}))) {
        Refused("host past its window", number);
        found->second->CutOff();
    }
}

void RelayServer::Relay::CloseGuest(const std::string& number, RelayGuestId guest) {
    if (Room* room = Find(number)) {
        if (const auto found = room->guests.find(guest); found != room->guests.end())
            found->second->CloseWhenSent();
    }
}

void RelayServer::Relay::HostDrained(const std::string& number) {
    if (Room* room = Find(number)) {
        for (const auto& guest : std::vector(room->guests.begin(), room->guests.end()))
            guest.second->ResumeReading();
    }
}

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
    const RelayGuestId id = ++lastGuest_;
    room->guests.emplace(id, guest);
    CountGuests(1);
    room->host->Send(Shared(EncodeArrived(id, seat)));
    log_ << "guest arrived at room " << number << ", guests there now " << room->guests.size()
         << '\n';
    return id;
}

void RelayServer::Relay::FromGuest(const std::string& number, RelayGuestId guest,
                                   std::span<const std::uint8_t> message) {
    if (Room* room = Find(number))
        room->host->Send(Shared(EncodeFromGuest(guest, message)));
}

void RelayServer::Relay::Written(const std::string& number, RelayGuestId guest) {
    if (Room* room = Find(number); room != nullptr && room->guests.contains(guest))
        room->host->Send(Shared(EncodeWritten(guest)));
}

bool RelayServer::Relay::HostBusy(const std::string& number) const {
    const Room* room = Find(number);
    return room != nullptr && room->host->Busy();
}

void RelayServer::Relay::GuestGone(const std::string& number, RelayGuestId guest) {
    Room* room = Find(number);
    if (room == nullptr || room->guests.erase(guest) == 0)
        return;
    CountGuests(-1);
    room->host->Send(Shared(EncodeLeft(guest)));
    log_ << "guest left room " << number << ", guests there now " << room->guests.size() << '\n';
}

void RelayServer::Relay::Refused(std::string_view what, std::string_view room) {
    auto found = refusals_.find(what);
    if (found == refusals_.end())
        found = refusals_.emplace(std::string(what), 0).first;
    ++found->second;
    log_ << "refused: " << what;
    if (!room.empty())
        log_ << " (room " << room << ')';
    log_ << ", " << found->second << " so far\n";
}

RelayServer::RelayServer(const RelaySettings& settings, std::ostream& log)
    : relay_(std::make_unique<Relay>(settings, log)) {}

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
