// @file A test peer's WebSocket handshake on a plain TCP connection: Beast's handshake is the most
// of a WebSocket's compile time, so it compiles apart from the socket that uses it.
#include <boost/beast/websocket.hpp>

#include "tests/support/relay_peer_socket.h"

namespace kivo::test::peer {

void ShakeWebSocketHands(boost::beast::websocket::stream<boost::beast::tcp_stream>& ws,
                         boost::beast::websocket::response_type& response, const std::string& host,
                         const std::string& target, HandshakeDone done) {
    ws.async_handshake(response, host, target, std::move(done));
}

}  // namespace kivo::test::peer
