// @file The WebSocket handshake of an upgrade to a room on a TLS connection, apart from the
// sessions and from the plain one, as relay_room_plain_handshake.cpp.
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "host/share/relay/relay_room_sessions.h"

namespace kivo::share::relay {

void AcceptRoomSocket(websocket::stream<TlsStream>& ws, const Request& request,
                      std::function<void(beast::error_code)> done) {
    ws.async_accept(request, std::move(done));
}

}  // namespace kivo::share::relay
