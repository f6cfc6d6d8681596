// @file A room's host and its guests on their WebSockets, the same for plain and TLS connections,
// each compiled apart (relay_room_plain.cpp, relay_room_tls.cpp), as are their writes
// (relay_room_plain_connection.cpp, relay_room_tls_connection.cpp) and the handshake that opens
// the WebSocket (relay_room_plain_handshake.cpp, relay_room_tls_handshake.cpp).
#pragma once

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "host/share/relay/relay_server_network.h"
#include "host/share/share_sockets.h"

namespace kivo::share::relay {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

// The WebSocket handshake of a room's upgrade, then done(error).
void AcceptRoomSocket(websocket::stream<PlainStream>& ws, const Request& request,
                      std::function<void(beast::error_code)> done);
void AcceptRoomSocket(websocket::stream<TlsStream>& ws, const Request& request,
                      std::function<void(beast::error_code)> done);

// Messages waiting for the host's connection beyond which its guests' reads wait for it.
inline constexpr std::size_t kHostBacklogMessages = 1024;
inline constexpr std::string_view kNoGameReason = "no game here now";
inline constexpr std::string_view kGameGoneReason = "the game left the relay";

inline websocket::close_reason TryAgain(std::string_view why) {
    return {websocket::close_code::try_again_later, beast::string_view(why.data(), why.size())};
}

inline std::span<const std::uint8_t> Bytes(const beast::flat_buffer& buffer) {
    const auto data = buffer.cdata();
    return {static_cast<const std::uint8_t*>(data.data()), data.size()};
}

inline std::string_view RefusalName(RelayRefusal refusal) {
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

    void Accept(const Request& request, std::size_t maxMessage) {
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = relay_.Times().request;
        timeouts.idle_timeout = relay_.Times().idle;
        // Every peer is pinged: a browser answers by itself, so a page stays while its side is
        // quiet (a paused browser game sends nothing), and one that reads nothing goes.
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.read_message_max(maxMessage);
        ws_.auto_fragment(false);
        ws_.binary(true);
        AcceptRoomSocket(ws_, request, [self = this->shared_from_this()](beast::error_code error) {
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
    void WriteNext();

    void Close();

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

template <class Next>
void Connection<Next>::WriteNext() {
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
    ws_.async_write(net::buffer(*next),
                    [self = this->shared_from_this(), next](beast::error_code error, std::size_t) {
                        self->writing_ = false;
                        self->writingMessage_ = false;
                        self->writeTimer_.cancel();
                        if (error)
                            return self->Shut();
                        self->MessageWritten();
                        self->WriteNext();
                    });
}

template <class Next>
void Connection<Next>::Close() {
    writing_ = true;
    StartWriteTimer();
    ws_.async_close(*closing_,
                    [self = this->shared_from_this()](beast::error_code) { self->Shut(); });
}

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

    void Start(const Request& request, std::optional<RelayRefusal> refusal) {
        refusal_ = refusal;
        this->Accept(request, kMaxHostMessageBytes);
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

    void Start(const Request& request) { this->Accept(request, kMaxGuestMessageBytes); }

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

// A connection's writes and close compile once a stream, for the host and the guest alike
// (relay_room_plain_connection.cpp, relay_room_tls_connection.cpp).
extern template class Connection<PlainStream>;
extern template class Connection<TlsStream>;

}  // namespace kivo::share::relay
