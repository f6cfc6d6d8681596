// @file The writes and the close of a room's WebSockets on TLS connections, for its host and its
// guests alike.
#include "host/share/relay/relay_room_sessions.h"

namespace kivo::share::relay {

template class Connection<TlsStream>;

}  // namespace kivo::share::relay
