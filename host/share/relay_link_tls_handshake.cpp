// @file The relay link's WebSocket handshake over TLS, apart from the connection and from the
// plain one, as relay_link_plain_handshake.cpp.
#include "host/share/relay_link_stream.h"

namespace kivo::share::uplink {

void ShakeWebSocketHands(TlsSocket& ws, const std::string& host, const std::string& target,
                         std::function<void(beast::error_code)> done) {
    ws.async_handshake(host, target, std::move(done));
}

}  // namespace kivo::share::uplink
