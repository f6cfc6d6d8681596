// @file The LAN server's WebSocket handshake with a guest whose request asked for a seat with
// the right token.
#include "host/share/share_server_network.h"

#include <boost/beast/websocket.hpp>

namespace kivo::share::lan {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

// One connection from its upgrade request to an open WebSocket, which then goes to RunGuest; one
// whose handshake fails or takes too long is closed with it.
class GuestHandshake : public std::enable_shared_from_this<GuestHandshake> {
  public:
    GuestHandshake(beast::tcp_stream&& stream, Seat asked, ShareServer::Network& network)
        : ws_(std::move(stream)), asked_(asked), network_(network) {}

    void Start(const Request& request) {
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = network_.Times().request;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        ws_.read_message_max(kMaxGuestMessageBytes);
        ws_.auto_fragment(false);
        ws_.binary(true);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            if (!error)
                RunGuest(std::move(self->ws_), self->asked_, self->network_);
        });
    }

  private:
    GuestStream ws_;
    Seat asked_;
    ShareServer::Network& network_;
};

}  // namespace

void StartGuest(beast::tcp_stream&& stream, const Request& request, Seat asked,
                ShareServer::Network& network) {
    std::make_shared<GuestHandshake>(std::move(stream), asked, network)->Start(request);
}

}  // namespace kivo::share::lan
