// @file A room's host and guests on TLS connections.
#include "host/share/relay/relay_room_sessions.h"

namespace kivo::share::relay {

// Puts an upgraded TLS stream into a shared session for the room's host or guest and starts it; no
// reference is kept here, so the handler of the pending WebSocket handshake is what keeps the
// session alive afterwards.
void RunHost(TlsStream&& stream, AddressSlot&& slot, Relay& relay, std::string room,
             const Request& request, std::optional<RelayRefusal> refusal) {
    std::make_shared<HostSession<TlsStream>>(std::move(stream), std::move(slot), relay,
                                             std::move(room))
        ->Start(request, refusal);
}

void RunGuest(TlsStream&& stream, AddressSlot&& slot, Relay& relay, RoomRequest room,
              const Request& request) {
    std::make_shared<GuestSession<TlsStream>>(std::move(stream), std::move(slot), relay,
                                              std::move(room))
        ->Start(request);
}

}  // namespace kivo::share::relay
