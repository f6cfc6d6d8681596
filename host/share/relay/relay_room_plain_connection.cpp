// @file The writes and the close of a room's WebSockets on plain TCP connections, for its host and
// its guests alike.
#include "host/share/relay/relay_room_sessions.h"

namespace kivo::share::relay {

template class Connection<PlainStream>;

}  // namespace kivo::share::relay
