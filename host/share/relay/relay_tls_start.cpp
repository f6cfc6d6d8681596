// @file A connection to a TLS relay up to its request: a plain HTTP client is told the port
// speaks TLS, the others' TLS handshake goes before ServeRequest.
#include "host/share/relay/relay_server_network.h"

#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "host/share/share_http.h"

namespace kivo::share::relay {

namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace ssl = net::ssl;

// To a plain HTTP client on a TLS relay.
constexpr std::string_view kTlsOnlyResponse =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 46\r\n"
    "Connection: close\r\n\r\nThis port speaks TLS: use https:// or wss://.\n";

// A connection to a TLS relay: a plain HTTP client is told the port speaks TLS; the others'
// handshake, then their request.
class TlsStart : public std::enable_shared_from_this<TlsStart> {
  public:
    TlsStart(Tcp::socket&& socket, AddressSlot&& slot, Relay& relay, ssl::context& context)
        : stream_(std::move(socket)), slot_(std::move(slot)), relay_(relay), context_(context) {}

    void Start() {
        stream_.expires_after(relay_.Times().request);
        beast::async_detect_ssl(stream_, buffer_,
                                [self = shared_from_this()](beast::error_code error, bool tls) {
                                    self->Detected(error, tls);
                                });
    }

  private:
    void Detected(beast::error_code error, bool tls) {
        if (error)
            return Drop();
        if (!tls) {
            slot_.RequestDone();
            relay_.Refused("plain HTTP on the TLS port");
            return net::async_write(
                stream_, net::buffer(kTlsOnlyResponse.data(), kTlsOnlyResponse.size()),
                [self = shared_from_this()](beast::error_code, std::size_t) { self->Drop(); });
        }
        tls_.emplace(std::move(stream_), context_);
        tls_->async_handshake(
            ssl::stream_base::server, buffer_.data(),
            [self = shared_from_this()](beast::error_code failed, std::size_t used) {
                self->Handshaken(failed, used);
            });
    }

    void Handshaken(beast::error_code error, std::size_t used) {
        if (error) {
            beast::error_code ignored;
            beast::get_lowest_layer(*tls_).socket().close(ignored);
            return;
        }
        buffer_.consume(used);
        ServeRequest(std::move(*tls_), std::move(slot_), relay_, std::move(buffer_));
    }

    void Drop() { DropConnection(stream_); }

    beast::tcp_stream stream_;
    AddressSlot slot_;
    Relay& relay_;
    ssl::context& context_;
    beast::flat_buffer buffer_;
    std::optional<TlsStream> tls_;
};

}  // namespace

void StartTls(Tcp::socket&& socket, AddressSlot&& slot, Relay& relay, ssl::context& context) {
    std::make_shared<TlsStart>(std::move(socket), std::move(slot), relay, context)->Start();
}

}  // namespace kivo::share::relay
