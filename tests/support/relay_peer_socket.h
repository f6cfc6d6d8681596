// @file A test peer's WebSocket, as RelayPeer sees it: the same for plain and TLS connections
// (relay_peer_websocket.h), each compiled apart, as is the WebSocket handshake
// (relay_peer_plain_handshake.cpp, relay_peer_tls_handshake.cpp): Beast's templates make each a
// long compile. Each step runs the peer's own io_context for its time at most (RunFor), then
// gives up.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/relay_peer.h"

namespace kivo::test::peer {

using Tcp = boost::asio::ip::tcp;
using Milliseconds = std::chrono::milliseconds;

// Runs `start`, which calls its argument once done, for `within` at most; then `cancel`, and the
// handler's own end.
bool RunFor(boost::asio::io_context& io, Milliseconds within,
            const std::function<void(std::function<void()>)>& start,
            const std::function<void()>& cancel);

// An open connection's WebSocket to the relay.
class PeerSocket {
  public:
    virtual ~PeerSocket() = default;
    // The HTTP status of the answer to an upgrade of `target`: 101 when the WebSocket is open,
    // 0 when no answer came (over TLS, the TLS handshake first).
    virtual int Handshake(const std::string& host, const std::string& target) = 0;
    virtual bool Write(const Bytes& message, bool text) = 0;
    virtual std::optional<Bytes> Read(Milliseconds within) = 0;
    // Closes the socket at once.
    virtual void Shut() = 0;
    bool Closed() const { return closed_; }
    int CloseCode() const { return closeCode_; }
    const std::string& CloseReason() const { return closeReason_; }

  protected:
    bool closed_ = false;
    int closeCode_ = 0;
    std::string closeReason_;
};

// A WebSocket on the connected socket, plain or over TLS checking the relay's certificate by the
// context as "localhost"'s.
std::unique_ptr<PeerSocket> PlainPeerSocket(boost::asio::io_context& io, Tcp::socket&& socket);
std::unique_ptr<PeerSocket> TlsPeerSocket(boost::asio::io_context& io, Tcp::socket&& socket,
                                          boost::asio::ssl::context& context);

// The WebSocket handshake asking for `target`, with the relay's answer, then done(error).
using HandshakeDone = std::function<void(boost::beast::error_code)>;
void ShakeWebSocketHands(boost::beast::websocket::stream<boost::beast::tcp_stream>& ws,
                         boost::beast::websocket::response_type& response, const std::string& host,
                         const std::string& target, HandshakeDone done);
void ShakeWebSocketHands(
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>& ws,
    boost::beast::websocket::response_type& response, const std::string& host,
    const std::string& target, HandshakeDone done);

}  // namespace kivo::test::peer
