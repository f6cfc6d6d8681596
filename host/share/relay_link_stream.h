// @file The relay link's connection to the relay, the same for plain and TLS connections, each
// compiled apart (relay_link_plain.cpp, relay_link_tls.cpp and, for its messages,
// relay_link_tls_messages.cpp), as is the WebSocket handshake (relay_link_plain_handshake.cpp,
// relay_link_tls_handshake.cpp).
#pragma once

#include <openssl/ssl.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <functional>
#include <string>
#include <type_traits>

#include "host/share/relay_link_network.h"
#include "host/share/share_sockets.h"

namespace kivo::share::uplink {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using Tcp = net::ip::tcp;
using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// The WebSocket handshake asking the relay for the room at `target`, then done(error).
void ShakeWebSocketHands(PlainSocket& ws, const std::string& host, const std::string& target,
                         std::function<void(beast::error_code)> done);
// The overloads differ only in the socket type, so Upgrade makes the same call for both streams
// and the type of ws_ picks the handshake.
void ShakeWebSocketHands(TlsSocket& ws, const std::string& host, const std::string& target,
                         std::function<void(beast::error_code)> done);

// Messages waiting to go to the relay. Pictures are held to kRelayWindow a guest by the relay's
// acknowledgements, so only a relay that announces guests faster than it takes their closes can
// fill this: it is dropped.
inline constexpr std::size_t kMaxQueuedToRelay = 256;

// Parsing alone decides and no name is looked up. The error_code form of make_address reports a
// host name as an error instead of throwing.
inline bool IsNumericHost(const std::string& host) {
    beast::error_code error;
    net::ip::make_address(host, error);
    return !error;
}

// NOLINTBEGIN(misc-no-recursion)
template <bool kSecure>
class RelayStream final : public RelayConnection,
                          public std::enable_shared_from_this<RelayStream<kSecure>> {
  public:
    // The stream keeps a reference to the Network, which must outlive every handler that may still
    // call into it.
    RelayStream(net::io_context& io, RelayLink::Network& network) requires kSecure
        : ws_(io, network.Tls()),
          network_(network),
          resolver_(io),
          tryTimer_(io),
          writeTimer_(io) {}
    RelayStream(net::io_context& io, RelayLink::Network& network) requires(!kSecure)
        : ws_(io), network_(network), resolver_(io), tryTimer_(io), writeTimer_(io) {}

    // Starts the chain of resolve, Connect, TLS if secure, Upgrade and then Read, with tryTimer_
    // over the whole of it. Each handler holds a shared_ptr to the stream, which keeps it alive
    // while an operation is pending, so the stream must already be owned by a shared_ptr here.
    void Start() override {
        tryTimer_.expires_after(network_.Times().connect);
        tryTimer_.async_wait([self = this->shared_from_this()](beast::error_code error) {
            // A timer that ran out just before it was cancelled still arrives without an error, so
            // upgraded_ is checked too.
            if (!error && !self->upgraded_)
                self->Close("no answer in time");
        });
        const RelayAddress& relay = network_.Relay();
        resolver_.async_resolve(
            relay.host, std::to_string(relay.port),
            [self = this->shared_from_this()](beast::error_code error,
                                              const Tcp::resolver::results_type& results) {
                // A resolve cancelled by Close also ends here, and its second Close does nothing
                // because closed_ is already set.
                if (error)
                    return self->Close("cannot find " + self->network_.Relay().host + ": " +
                                       error.message());
                self->Connect(results);
            });
    }

    void Send(Outgoing message) override {
        if (closed_)
            return;
        // Before the upgrade a message only waits here, since WriteNext returns until upgraded_ is
        // set.
        queued_.push_back(std::move(message));
        // The message being written still counts, as it leaves the queue only afterwards: 256
        // entries are accepted, and the 257th closes the connection.
        if (queued_.size() > kMaxQueuedToRelay)
            return Close("the relay takes nothing in");
        WriteNext();
    }

    bool AllWritten() const override { return queued_.empty() && !writing_; }

    // Every failure ends here, and Lost is reported once at most. closed_ is set first, so a Send
    // or Close that Lost makes on this stream returns at once. It is never cleared: another try
    // needs a new stream.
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
        // This deadline belongs to the TCP stream and also covers the TLS handshake, until Upgrade
        // lifts it.
        beast::get_lowest_layer(ws_).expires_after(network_.Times().connect);
        beast::get_lowest_layer(ws_).async_connect(results, [self = this->shared_from_this()](
                                                                beast::error_code error,
                                                                const Tcp::endpoint& /*endpoint*/) {
            if (error)
                return self->Close("cannot connect: " + error.message());
            // A guest's picture goes out as it is written, as at the LAN share.
            beast::error_code ignored;
            // Failing to turn off Nagle's delay costs only latency, so the error is dropped.
            beast::get_lowest_layer(self->ws_).socket().set_option(Tcp::no_delay(true), ignored);
            // The choice must be made at compile time: ShakeTlsHands does not exist for the plain
            // stream.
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
        // SNI carries DNS names only, so a literal address is left out. The name has to be set
        // before the handshake, whose first message carries it.
        if (!IsNumericHost(host) &&
            SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()) != 1)
            return Close("TLS: cannot name the host");
        // Without verify_peer a client's handshake would go on even when the certificate or its
        // name fails the check.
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
        // From here the WebSocket's own timeouts rule. The TCP deadline left running would cut off
        // a working connection.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = network_.Times().connect;
        // With pings on, Beast pings after half of this time without incoming data and gives up
        // after the whole: for 20 s, a ping at 10 s and the end at 20 s.
        timeouts.idle_timeout = network_.Times().silence;
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        // The longest message a relay sends: a guest's message behind its frame.
        ws_.read_message_max(kGuestFrameBytes + kMaxGuestMessageBytes);
        ws_.auto_fragment(false);
        ws_.binary(true);
        const RelayAddress& relay = network_.Relay();
        // Host H on port 443 gives H:443, or [H]:443 for IPv6, where the brackets keep the
        // address's colons apart from the port's. The string may die when Upgrade returns, as
        // Beast does not use it after async_handshake has started.
        const std::string hostHeader =
            (relay.ipv6 ? "[" + relay.host + "]" : relay.host) + ":" + std::to_string(relay.port);
        ShakeWebSocketHands(ws_, hostHeader, network_.Target(),
                            [self = this->shared_from_this()](beast::error_code error) {
                                if (error)
                                    return self->Close("WebSocket: " + error.message());
                                // Set before Upgraded is called, so that a message sent from there
                                // is written at once instead of waiting.
                                self->upgraded_ = true;
                                self->tryTimer_.cancel();
                                self->network_.Upgraded(self.get());
                                self->Read();
                            });
    }

    void Read();

    void WriteNext();

    using Next =
        std::conditional_t<kSecure, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;
    websocket::stream<Next> ws_;
    RelayLink::Network& network_;
    Tcp::resolver resolver_;
    net::steady_timer tryTimer_;
    net::steady_timer writeTimer_;
    beast::flat_buffer buffer_;
    // While writing_ is set, the front is the message being written.
    std::deque<Outgoing> queued_;
    bool upgraded_ = false;
    bool writing_ = false;
    bool closed_ = false;
};

// One read is pending at a time: the handler deals with a whole message before it asks for the
// next, so messages reach the Network in the order they came.
template <bool kSecure>
void RelayStream<kSecure>::Read() {
    ws_.async_read(
        buffer_, [self = this->shared_from_this()](beast::error_code error, std::size_t /*size*/) {
            if (self->closed_)
                return;
            if (error)
                return self->Close("the relay's connection ended: " + error.message());
            if (!self->ws_.got_binary())
                return self->Close("the relay sent text");
            const auto data = self->buffer_.cdata();
            const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.data()),
                                                      data.size());
            // The span views buffer_, which is emptied right after, so Received must copy whatever
            // it wants to keep.
            const bool taken = self->network_.Received(self.get(), bytes);
            self->buffer_.consume(self->buffer_.size());
            if (!taken)
                return self->Close("the relay broke the protocol");
            // Handling the message may itself have closed the stream, for instance through a Send
            // that overfilled the queue.
            if (!self->closed_)
                self->Read();
        });
}

// Called by Send and by the end of each write. Beast allows one write at a time, so a call during
// a write returns and the write's handler takes up the queue again.
template <bool kSecure>
void RelayStream<kSecure>::WriteNext() {
    if (writing_ || closed_ || !upgraded_)
        return;
    // Send queues before it calls, so an empty queue is met only after a write has finished: that
    // is when Drained is told.
    if (queued_.empty())
        return network_.Drained(this);
    writing_ = true;
    writeTimer_.expires_after(network_.Times().write);
    writeTimer_.async_wait([self = this->shared_from_this()](beast::error_code error) {
        if (!error && self->writing_)
            self->Close("the relay takes nothing in");
    });
    const Outgoing& next = queued_.front();
    // Both buffers go out as one WebSocket message: a head of 5 bytes and a body of 1000 arrive as
    // 1005. The shared body is not copied, and without one the second buffer stays empty.
    std::array<net::const_buffer, 2> buffers{net::buffer(next.head), net::const_buffer()};
    if (next.body)
        buffers[1] = net::buffer(*next.body);
    // The message stays at the queue's front, and so alive, until its write is over.
    ws_.async_write(
        buffers, [self = this->shared_from_this()](beast::error_code error, std::size_t /*size*/) {
            self->writing_ = false;
            self->writeTimer_.cancel();
            if (self->closed_)
                return;
            if (error)
                return self->Close("cannot write to the relay: " + error.message());
            // Only a successful write removes its message, so after a failure AllWritten stays
            // false.
            self->queued_.pop_front();
            self->WriteNext();
        });
}
// NOLINTEND(misc-no-recursion)

// Over TLS, the messages compile apart from the connecting (relay_link_tls_messages.cpp).
extern template void RelayStream<true>::Read();
extern template void RelayStream<true>::WriteNext();

}  // namespace kivo::share::uplink
