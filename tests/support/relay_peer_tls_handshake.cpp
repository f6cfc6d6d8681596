// @file A test peer's WebSocket handshake over TLS, apart from the socket and from the plain one,
// as relay_peer_plain_handshake.cpp.
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "tests/support/relay_peer_socket.h"

namespace kivo::test::peer {

void ShakeWebSocketHands(
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>& ws,
    boost::beast::websocket::response_type& response, const std::string& host,
    const std::string& target, HandshakeDone done) {
    ws.async_handshake(response, host, target, std::move(done));
}

}  // namespace kivo::test::peer
