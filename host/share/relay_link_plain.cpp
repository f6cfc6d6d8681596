// @file The relay link's connection to the relay over plain TCP.
#include "host/share/relay_link_stream.h"

namespace kivo::share::uplink {

std::shared_ptr<RelayConnection> PlainConnection(net::io_context& io, RelayLink::Network& network) {
    return std::make_shared<RelayStream<false>>(io, network);
}

}  // namespace kivo::share::uplink
