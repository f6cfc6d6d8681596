// @file The guest's connection to the game up to an open WebSocket: the TCP connection, then the
// handshake asking for the link's seat with its token.
#include "host/share/share_client_network.h"

#include <boost/beast/websocket.hpp>
#include <string>

#include "host/share/share_links.h"

namespace kivo::share::join {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

using Done = std::function<void(bool opened, bool refused)>;

std::string HostField(const ShareAddress& address) {
    return (address.family == ShareAddress::Family::kIpv6 ? "[" + address.address + "]"
                                                          : address.address) +
           ":" + std::to_string(address.port);
}

void Shake(GameStream& ws, const ShareClient::Network& network, Done done) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = network.Times().connect;
    timeouts.idle_timeout = network.Times().silence;
    timeouts.keep_alive_pings = false;
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(timeouts);
    ws.read_message_max(kMaxServerMessageBytes);
    ws.auto_fragment(false);
    ws.binary(true);
    const std::string target =
        std::string(network.Link().watch ? kWatchRequestStart : kPlayRequestStart) +
        TokenText(network.Link().token);
    auto response = std::make_shared<websocket::response_type>();
    ws.async_handshake(*response, HostField(network.Link().address), target,
                       [response, done = std::move(done)](beast::error_code error) {
                           // An answer other than the upgrade: the game is there but refuses the
                           // token.
                           const bool refused = error == websocket::error::upgrade_declined;
                           done(!error, refused);
                       });
}

}  // namespace

void Open(GameStream& ws, const ShareClient::Network& network, Done done) {
    beast::get_lowest_layer(ws).expires_after(network.Times().connect);
    beast::get_lowest_layer(ws).async_connect(
        network.Endpoint(), [&ws, &network, done = std::move(done)](beast::error_code error) {
            if (error)
                return done(false, false);
            Shake(ws, network, done);
        });
}

}  // namespace kivo::share::join
