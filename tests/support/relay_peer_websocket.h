// @file A test peer's WebSocket on a plain or a TLS stream, compiled for each apart
// (relay_peer_plain.cpp, relay_peer_tls.cpp and, for its messages, relay_peer_tls_messages.cpp).
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <type_traits>

#include "tests/support/relay_peer_socket.h"

namespace kivo::test::peer {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;

// Gives a test a blocking WebSocket client on top of Beast's asynchronous calls. Handshake, Write
// and Read each start one asynchronous operation inside RunFor on the shared io_context, with a
// time limit and Shut to break it off; the handler stores its error code and calls done. Handshake
// has to succeed before Write or Read is used, and over TLS it shakes TLS hands before it asks for
// the upgrade. When Read fails it records in closed_, closeCode_ and closeReason_ how the
// connection ended.
template <class Stream>
class PeerWebSocket final : public PeerSocket {
  public:
    // Any stream other than the bare tcp_stream counts as TLS. This decides which constructor
    // exists and whether Handshake has a TLS step.
    static constexpr bool kSecure = !std::is_same_v<Stream, beast::tcp_stream>;

    PeerWebSocket(net::io_context& io, Tcp::socket&& socket) requires(!kSecure)
        : io_(io), ws_(beast::tcp_stream(std::move(socket))) {}
    PeerWebSocket(net::io_context& io, Tcp::socket&& socket, ssl::context& context) requires kSecure
        : io_(io),
          ws_(beast::tcp_stream(std::move(socket)), context) {
        // The layer below the WebSocket is the TLS stream. The name to verify and the name sent to
        // the server both have to be set before the TLS handshake, and both are localhost whatever
        // host Handshake is given.
        auto& stream = ws_.next_layer();
        stream.set_verify_callback(ssl::host_name_verification("localhost"));
        SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
    }

    int Handshake(const std::string& host, const std::string& target) override {
        if constexpr (kSecure) {
            if (!ShakeTlsHands())
                return 0;
        }
        websocket::response_type response;
        // Starts as a timeout, so an operation whose handler stored no result is not taken for a
        // success.
        beast::error_code error = net::error::timed_out;
        ws_.binary(true);
        RunFor(
            io_, kPatience,
            [&](const std::function<void()>& done) {
                ShakeWebSocketHands(ws_, response, host, target,
                                    [&, done](beast::error_code failed) {
                                        error = failed;
                                        done();
                                    });
            },
            [&] { Shut(); });
        // Success is reported as 101, the status of a granted upgrade; otherwise the status held
        // in response is returned, such as 403 for a refusal.
        if (!error)
            return 101;
        return static_cast<int>(response.result_int());
    }

    bool Write(const Bytes& message, bool text) override;

    std::optional<Bytes> Read(Milliseconds within) override;

    void Shut() override {
        // Closes the TCP socket under every layer, with no close frame and no TLS goodbye. A
        // pending operation then ends with operation_aborted.
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

  private:
    bool ShakeTlsHands() requires kSecure {
        beast::error_code error;
        RunFor(
            io_, kPatience,
            [&](const std::function<void()>& done) {
                ws_.next_layer().async_handshake(ssl::stream_base::client,
                                                 [&, done](beast::error_code failed) {
                                                     error = failed;
                                                     done();
                                                 });
            },
            [&] { Shut(); });
        return !error;
    }

    net::io_context& io_;
    websocket::stream<Stream> ws_;
};

template <class Stream>
bool PeerWebSocket<Stream>::Write(const Bytes& message, bool text) {
    // The text flag belongs to the stream and not to one message, so it is set for this write and
    // put back to binary afterwards.
    ws_.text(text);
    beast::error_code error = net::error::timed_out;
    RunFor(
        io_, kPatience,
        [&](const std::function<void()>& done) {
            // The buffer only points at the message's bytes. They stay valid because this method
            // waits in RunFor while the caller's message is alive.
            ws_.async_write(net::buffer(message), [&, done](beast::error_code failed, std::size_t) {
                error = failed;
                done();
            });
        },
        [&] { Shut(); });
    ws_.binary(true);
    return !error;
}

template <class Stream>
std::optional<Bytes> PeerWebSocket<Stream>::Read(Milliseconds within) {
    beast::flat_buffer buffer;
    beast::error_code error = net::error::timed_out;
    RunFor(
        io_, within,
        [&](const std::function<void()>& done) {
            ws_.async_read(buffer, [&, done](beast::error_code failed, std::size_t) {
                error = failed;
                done();
            });
        },
        [&] { Shut(); });
    if (error) {
        // Only a completed close handshake gives this error, and only then does the stream hold
        // the other side's code and reason.
        if (error == websocket::error::closed) {
            closeCode_ = ws_.reason().code;
            closeReason_ = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
        }
        // Running out of time or being cut off by Shut does not count as closed; an end of stream
        // or a close frame does.
        closed_ = error != net::error::timed_out && error != net::error::operation_aborted;
        return std::nullopt;
    }
    // A flat_buffer keeps the message in one contiguous piece, so one pointer and size cover it.
    // An empty message gives empty Bytes, not nullopt.
    const auto data = buffer.cdata();
    const auto* bytes = static_cast<const std::uint8_t*>(data.data());
    return Bytes(bytes, bytes + data.size());
}

// Over TLS, the messages compile apart from the handshake (relay_peer_tls_messages.cpp).
extern template bool PeerWebSocket<beast::ssl_stream<beast::tcp_stream>>::Write(const Bytes&, bool);
extern template std::optional<Bytes> PeerWebSocket<beast::ssl_stream<beast::tcp_stream>>::Read(
    Milliseconds);

}  // namespace kivo::test::peer
