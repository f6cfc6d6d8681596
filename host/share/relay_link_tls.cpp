// @file The relay link's connection to the relay over TLS.
#include "host/share/relay_link_stream.h"

namespace kivo::share::uplink {

std::shared_ptr<RelayConnection> TlsConnection(net::io_context& io, RelayLink::Network& network) {
    return std::make_shared<RelayStream<true>>(io, network);
}

}  // namespace kivo::share::uplink
