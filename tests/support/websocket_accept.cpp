// @file A WebSocket's server side of the upgrade for the tests' own servers.
#include "tests/support/websocket_accept.h"

#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>

namespace kivo::test {

namespace beast = boost::beast;
namespace http = beast::http;

// Reads the HTTP request itself before Beast's handshake, so that its target can be given to done.
// Both handlers share the Upgrade, which keeps the buffer and request alive until the answer is
// out; ws is held by reference and has to outlive the whole exchange.
void AcceptWebSocket(beast::websocket::stream<beast::tcp_stream>& ws,
                     std::function<void(beast::error_code, std::string)> done) {
    struct Upgrade {
        beast::flat_buffer buffer;
        http::request<http::empty_body> request;
    };
    auto upgrade = std::make_shared<Upgrade>();
    http::async_read(beast::get_lowest_layer(ws), upgrade->buffer, upgrade->request,
                     [&ws, upgrade, done = std::move(done)](beast::error_code error, std::size_t) {
                         // A failed read skips the handshake and reports an empty target.
                         if (error)
                             return done(error, {});
                         ws.async_accept(upgrade->request, [upgrade, done](beast::error_code e) {
                             done(e, std::string(upgrade->request.target()));
                         });
                     });
}

}  // namespace kivo::test
