// @file The relay link's messages to and from the relay over TLS.
#include "host/share/relay_link_stream.h"

namespace kivo::share::uplink {

template void RelayStream<true>::Read();
template void RelayStream<true>::WriteNext();

}  // namespace kivo::share::uplink
