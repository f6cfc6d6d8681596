// @file A test peer's WebSocket on a plain TCP connection.
#include "tests/support/relay_peer_websocket.h"

namespace kivo::test::peer {

std::unique_ptr<PeerSocket> PlainPeerSocket(net::io_context& io, Tcp::socket&& socket) {
    return std::make_unique<PeerWebSocket<beast::tcp_stream>>(io, std::move(socket));
}

}  // namespace kivo::test::peer
