// @file A test peer's messages over TLS.
#include "tests/support/relay_peer_websocket.h"

namespace kivo::test::peer {

template bool PeerWebSocket<beast::ssl_stream<beast::tcp_stream>>::Write(const Bytes&, bool);
template std::optional<Bytes> PeerWebSocket<beast::ssl_stream<beast::tcp_stream>>::Read(
    Milliseconds);

}  // namespace kivo::test::peer
