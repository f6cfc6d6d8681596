// @file A relay's host or guest for the tests, on Boost.Beast: each step runs the peer's own
// io_context for its time at most, then gives up. The WebSocket itself is relay_peer_socket.h's.
#include "tests/support/relay_peer.h"

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <functional>

#include "host/share/room_key.h"
#include "tests/support/relay_peer_socket.h"

namespace kivo::test {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace ssl = net::ssl;
using Tcp = net::ip::tcp;
using Milliseconds = std::chrono::milliseconds;

namespace {

// Caps the answer RawExchange gathers: its read also ends once this many bytes are in.
constexpr std::size_t kMostResponseBytes = 1 << 20;
constexpr auto kGivingUp = std::chrono::seconds(1);

}  // namespace

namespace peer {

// The result says only that `start` called its argument in time, not that the operation succeeded;
// callers keep the outcome in variables their handlers set.
bool RunFor(net::io_context& io, Milliseconds within,
            const std::function<void(std::function<void()>)>& start,
            const std::function<void()>& cancel) {
    bool done = false;
    // An io_context that ran out of work stays stopped, and run_for would return at once without
    // this.
    io.restart();
    start([&done] { done = true; });
    io.run_for(within);
    if (done)
        return true;
    // Cancelling makes the pending operation complete with an error, but its handler still has to
    // run. It refers to `done` here and to the caller's locals, so it gets this second run while
    // they still exist.
    cancel();
    io.restart();
    io.run_for(kGivingUp);
    return false;
}

}  // namespace peer

namespace {

using peer::RunFor;

// A TCP connection to the relay on loopback, bound to `from`.
bool Connect(net::io_context& io, Tcp::socket& socket, const RelayEndpoint& endpoint) {
    beast::error_code error;
    const auto from = net::ip::make_address(endpoint.from, error);
    if (error || !from.is_loopback())
        return false;
    // The destination takes the address family of `from`, because a socket opened and bound for
    // one family cannot connect to the other.
    const auto to =
        from.is_v6() ? net::ip::make_address("::1") : net::ip::make_address("127.0.0.1");
    socket.open(from.is_v6() ? Tcp::v6() : Tcp::v4(), error);
    // Set before connecting, since TCP settles its window scaling from the buffer size during the
    // connection's handshake.
    if (!error && endpoint.receiveBuffer > 0)
        socket.set_option(net::socket_base::receive_buffer_size(endpoint.receiveBuffer), error);
    // Port 0 lets the system pick a free port, so many peers can share one loopback address.
    if (!error)
        socket.bind(Tcp::endpoint(from, 0), error);
    if (error)
        return false;
    bool connected = false;
    RunFor(
        io, kPatience,
        [&](const std::function<void()>& done) {
            socket.async_connect(Tcp::endpoint(to, endpoint.port),
                                 [&, done](beast::error_code failed) {
                                     connected = !failed;
                                     done();
                                 });
        },
        [&] { socket.close(error); });
    return connected;
}

}  // namespace

class RelayPeer::Impl {
  public:
    int Open(const RelayEndpoint& endpoint, const std::string& target) {
        Tcp::socket socket(io_);
        if (!Connect(io_, socket, endpoint))
            return 0;
        const std::string host = "localhost:" + std::to_string(endpoint.port);
        // The certificate path alone chooses the transport: empty means plain TCP, anything else
        // TLS. Both kinds sit behind PeerSocket, so the other methods need not know which one was
        // opened.
        if (endpoint.trustedCertificate.empty()) {
            ws_ = peer::PlainPeerSocket(io_, std::move(socket));
            return ws_->Handshake(host, target);
        }
        tlsContext_.emplace(ssl::context::tls_client);
        tlsContext_->load_verify_file(endpoint.trustedCertificate);
        tlsContext_->set_verify_mode(ssl::verify_peer);
        ws_ = peer::TlsPeerSocket(io_, std::move(socket), *tlsContext_);
        return ws_->Handshake(host, target);
    }

    // Until Open has made a socket, writes fail, reads give nothing and the close code is 0,
    // instead of a null ws_ being used.
    bool Write(const Bytes& message, bool text) { return ws_ && ws_->Write(message, text); }
    std::optional<Bytes> Read(Milliseconds within) {
        if (!ws_)
            return std::nullopt;
        return ws_->Read(within);
    }
    bool Closed() const { return ws_ && ws_->Closed(); }
    int CloseCode() const { return ws_ ? ws_->CloseCode() : 0; }
    std::string CloseReason() const { return ws_ ? ws_->CloseReason() : std::string(); }

    void Shut() {
        if (ws_)
            ws_->Shut();
    }

  private:
    // Members are destroyed in reverse order, so the socket goes first, then the TLS context, and
    // last the io_context that the socket runs on.
    net::io_context io_;
    std::optional<ssl::context> tlsContext_;
    std::unique_ptr<peer::PeerSocket> ws_;
};

RelayPeer::RelayPeer() : impl_(std::make_unique<Impl>()) {}

RelayPeer::~RelayPeer() = default;

int RelayPeer::Open(const RelayEndpoint& endpoint, const std::string& target) {
    return impl_->Open(endpoint, target);
}

bool RelayPeer::Write(const Bytes& message) {
    return impl_->Write(message, false);
}

bool RelayPeer::WriteText(const std::string& message) {
    return impl_->Write(Bytes(message.begin(), message.end()), true);
}

std::optional<Bytes> RelayPeer::Read(Milliseconds within) {
    return impl_->Read(within);
}

int RelayPeer::CloseCode() const {
    return impl_->CloseCode();
}

std::string RelayPeer::CloseReason() const {
    return impl_->CloseReason();
}

// Each read gets only what is left of the whole time: with 5000 ms given and a message after 1200
// ms, the next read waits 3800 ms at most. A steady stream of messages therefore cannot stretch
// the wait.
bool RelayPeer::ClosedWithin(Milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    for (int reads = 0; reads < 100000; ++reads) {
        const auto left =
            std::chrono::duration_cast<Milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // An empty result can mean a timeout as well as a close, so Closed decides between them.
        if (!impl_->Read(left))
            return impl_->Closed();
    }
    return false;
}

void RelayPeer::Close() {
    impl_->Shut();
}

FakeHost::FakeHost(const RelayEndpoint& endpoint, const share::ShareToken& key,
                   const share::ShareToken& token)
    : endpoint_(endpoint), key_(key), token_(token), room_(share::RoomText(key)) {}

std::optional<Bytes> FakeHost::Hello() {
    const std::string target = share::RelayRoomPath(room_) + std::string(share::kRelayHostPath);
    // The hello goes out only after a 101 answer, because any other status means there is no
    // WebSocket to write to.
    if (peer_.Open(endpoint_, target) != 101 || !peer_.Write(share::EncodeHello(key_, token_)))
        return std::nullopt;
    return peer_.Read();
}

// Nothing is returned both when no message came and when one came that does not decode; a caller
// cannot tell the two apart from the result.
std::optional<FakeHost::Event> FakeHost::Next(Milliseconds within) {
    const auto bytes = peer_.Read(within);
    if (!bytes)
        return std::nullopt;
    const auto message = share::DecodeRelayMessage(*bytes);
    if (!message)
        return std::nullopt;
    Event event;
    event.type = static_cast<share::RelayMessageType>((*bytes)[0]);
    std::visit(
        [&event](const auto& decoded) {
            using Type = std::decay_t<decltype(decoded)>;
            if constexpr (std::is_same_v<Type, share::RelayArrived>) {
                event.guest = decoded.guest;
                event.detail = static_cast<std::uint8_t>(decoded.seat);
            } else if constexpr (std::is_same_v<Type, share::RelayRefused>) {
                event.detail = static_cast<std::uint8_t>(decoded.refusal);
            } else if constexpr (std::is_same_v<Type, share::RelayFromGuest>) {
                event.guest = decoded.guest;
                // Copied into the event, which outlives the `bytes` read in this call.
                event.message.assign(decoded.message.begin(), decoded.message.end());
            } else if constexpr (std::is_same_v<Type, share::RelayOpened>) {
                // For this type, detail holds the number of guests the relay allows rather than a
                // seat or a refusal.
                event.detail = decoded.maxGuests;
            } else {
                // Whatever other types the variant holds must have a `guest` member, or this
                // branch does not compile; a new type without one needs its own branch above.
                event.guest = decoded.guest;
            }
        },
        *message);
    return event;
}

bool FakeHost::ToGuest(share::RelayGuestId guest, const Bytes& message) {
    return peer_.Write(share::EncodeToGuest(guest, message));
}

bool FakeHost::CloseGuest(share::RelayGuestId guest) {
    return peer_.Write(share::EncodeCloseGuest(guest));
}

// The answer is empty when connecting or the TLS handshake fails. When the exchange runs out of
// time, the bytes read so far are still returned.
std::string RawExchange(const RelayEndpoint& endpoint, const std::string& request) {
    net::io_context io;
    Tcp::socket socket(io);
    if (!Connect(io, socket, endpoint))
        return {};
    std::string answer;
    std::optional<ssl::context> context;
    // The stream only refers to the socket, so closing the socket also ends pending TLS
    // operations, and the socket has to be declared first to outlive it.
    std::optional<ssl::stream<Tcp::socket&>> tls;
    if (!endpoint.trustedCertificate.empty()) {
        context.emplace(ssl::context::tls_client);
        context->load_verify_file(endpoint.trustedCertificate);
        context->set_verify_mode(ssl::verify_peer);
        tls.emplace(socket, *context);
        // The server name travels in the first handshake message, so it is set before the
        // handshake starts.
        SSL_set_tlsext_host_name(tls->native_handle(), "localhost");
        beast::error_code error = net::error::timed_out;
        RunFor(
            io, kPatience,
            [&](const std::function<void()>& done) {
                tls->async_handshake(ssl::stream_base::client, [&, done](beast::error_code failed) {
                    error = failed;
                    done();
                });
            },
            [&] { socket.close(error); });
        if (error)
            return {};
    }
    // Generic, so that the plain socket and the TLS stream, which share no base type, go through
    // the same steps.
    const auto exchange = [&](auto& stream) {
        RunFor(
            io, kPatience,
            [&](const std::function<void()>& done) {
                net::async_write(
                    stream, net::buffer(request), [&, done](beast::error_code failed, std::size_t) {
                        if (failed)
                            return done();
                        // The read is meant to end with an error, as the relay closing the
                        // connection is reported as one, so the handler ignores it and keeps the
                        // answer.
                        net::async_read(stream, net::dynamic_buffer(answer, kMostResponseBytes),
                                        [done](beast::error_code, std::size_t) { done(); });
                    });
            },
            [&] {
                beast::error_code ignored;
                socket.close(ignored);
            });
    };
    if (tls) {
        exchange(*tls);
    } else {
        exchange(socket);
    }
    return answer;
}

// The same seed gives the same token, and the cast keeps each sum's low eight bits: for seed 8,
// byte 0 is 248 + 0 + 1 = 249, and byte 1 is 248 + 7 + 1 = 256, stored as 0.
share::ShareToken TestToken(std::uint8_t seed) {
    share::ShareToken token{};
    for (std::size_t i = 0; i < token.size(); ++i)
        token[i] = static_cast<std::uint8_t>(seed * 31U + i * 7U + 1U);
    return token;
}

}  // namespace kivo::test
