// @file The WebSocket handshake of an upgrade to a room on a plain TCP connection: Beast's
// handshake is the most of a WebSocket's compile time, so it compiles apart from the sessions.
#include <boost/beast/websocket.hpp>

#include "host/share/relay/relay_room_sessions.h"

namespace kivo::share::relay {

void AcceptRoomSocket(websocket::stream<PlainStream>& ws, const Request& request,
                      std::function<void(beast::error_code)> done) {
    ws.async_accept(request, std::move(done));
}

}  // namespace kivo::share::relay
