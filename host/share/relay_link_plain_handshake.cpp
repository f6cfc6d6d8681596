// @file The relay link's WebSocket handshake on a plain TCP connection: Beast's handshake is the
// most of a WebSocket's compile time, so it compiles apart from the connection that uses it.
#include "host/share/relay_link_stream.h"

namespace kivo::share::uplink {

void ShakeWebSocketHands(PlainSocket& ws, const std::string& host, const std::string& target,
                         std::function<void(beast::error_code)> done) {
    ws.async_handshake(host, target, std::move(done));
}

}  // namespace kivo::share::uplink
