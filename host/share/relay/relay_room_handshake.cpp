// @file The WebSocket handshake of an upgrade to a room, plain and TLS: Beast's handshake is the
// most of a WebSocket's compile time, so it compiles apart from the sessions that use it.
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "host/share/relay/relay_room_sessions.h"

namespace kivo::share::relay {

void AcceptRoomSocket(websocket::stream<PlainStream>& ws, const Request& request,
                      std::function<void(beast::error_code)> done) {
    ws.async_accept(request, std::move(done));
}

void AcceptRoomSocket(websocket::stream<TlsStream>& ws, const Request& request,
                      std::function<void(beast::error_code)> done) {
    ws.async_accept(request, std::move(done));
}

}  // namespace kivo::share::relay
