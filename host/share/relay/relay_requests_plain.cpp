// @file The relay's requests on plain TCP connections.
#include "host/share/relay/relay_requests.h"

namespace kivo::share::relay {

void ServeRequest(PlainStream&& stream, AddressSlot&& slot, Relay& relay,
                  beast::flat_buffer&& buffer) {
    std::make_shared<RequestSession<PlainStream>>(std::move(stream), std::move(slot), relay,
                                                  std::move(buffer))
        ->Start();
}

}  // namespace kivo::share::relay
