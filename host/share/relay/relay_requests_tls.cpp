// @file The relay's requests on TLS connections, after their handshake.
#include "host/share/relay/relay_requests.h"

namespace kivo::share::relay {

void ServeRequest(TlsStream&& stream, AddressSlot&& slot, Relay& relay,
                  beast::flat_buffer&& buffer) {
    std::make_shared<RequestSession<TlsStream>>(std::move(stream), std::move(slot), relay,
                                                std::move(buffer))
        ->Start();
}

}  // namespace kivo::share::relay
