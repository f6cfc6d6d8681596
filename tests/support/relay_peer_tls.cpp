// @file A test peer's WebSocket over TLS.
#include "tests/support/relay_peer_websocket.h"

namespace kivo::test::peer {

std::unique_ptr<PeerSocket> TlsPeerSocket(net::io_context& io, Tcp::socket&& socket,
                                          ssl::context& context) {
    return std::make_unique<PeerWebSocket<beast::ssl_stream<beast::tcp_stream>>>(
        io, std::move(socket), context);
}

}  // namespace kivo::test::peer
