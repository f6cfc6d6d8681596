// @file The LAN server's guests once their WebSocket is open: one session each, on the network
// thread.
#include "host/share/share_server_network.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <span>

#include "host/share/share_sockets.h"

namespace kivo::share::lan {

namespace {

namespace beast = boost::beast;
namespace net = boost::asio;

// One guest's WebSocket: reading its messages into the room, and writing what the room has for
// it, one write at a time. Reading and writing are asynchronous loops: each step starts the next
// and returns before it runs, which the recursion check cannot tell.
// NOLINTBEGIN(misc-no-recursion)
class GuestSession final : public GuestConnection,
                           public std::enable_shared_from_this<GuestSession> {
  public:
    GuestSession(GuestStream&& ws, ShareServer::Network& network)
        : ws_(std::move(ws)), network_(network), writeTimer_(ws_.get_executor()) {}

    void Start(Seat asked) {
        if (!network_.Join(shared_from_this(), asked, id_))
            return Close();
        joined_ = true;
        Read();
        WriteNext();
    }

    // What the room has for this guest next; once it has had the end, and that is written, the
    // connection closes.
    void WriteNext() override {
        if (writing_ || closed_ || !joined_)
            return;
        if (network_.Finished(id_))
            return Close();
        const Message next = network_.NextMessage(id_);
        if (!next)
            return;
        writing_ = true;
        writeTimer_.expires_after(network_.Times().write);
        writeTimer_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error && self->writing_)
                self->Close();
        });
        ws_.async_write(net::buffer(*next),
                        [self = shared_from_this(), next](beast::error_code error, std::size_t) {
                            self->writing_ = false;
                            self->writeTimer_.cancel();
                            if (error)
                                return self->Close();
                            self->WriteNext();
                        });
    }

    void Close() override {
        if (closed_)
            return;
        closed_ = true;
        writeTimer_.cancel();
        ShutSocket(beast::get_lowest_layer(ws_).socket());
        if (joined_)
            network_.Leave(id_);
    }

  private:
    void Read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->Received(error);
        });
    }

    void Received(beast::error_code error) {
        if (error || closed_ || !ws_.got_binary())
            return Close();
        const auto data = buffer_.cdata();
        const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.data()),
                                                  data.size());
        const bool kept = network_.Received(id_, bytes);
        buffer_.consume(buffer_.size());
        if (!kept)
            return Close();
        Read();
    }

    GuestStream ws_;
    ShareServer::Network& network_;
    net::steady_timer writeTimer_;
    beast::flat_buffer buffer_;
    GuestId id_ = 0;
    bool writing_ = false;
    bool joined_ = false;
    bool closed_ = false;
};
// NOLINTEND(misc-no-recursion)

}  // namespace

void RunGuest(GuestStream&& ws, Seat asked, ShareServer::Network& network) {
    std::make_shared<GuestSession>(std::move(ws), network)->Start(asked);
}

}  // namespace kivo::share::lan
