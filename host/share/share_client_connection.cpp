// @file The guest's WebSocket to the game once it is open, on the network thread.
#include "host/share/share_client_network.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include "host/share/share_sockets.h"

namespace kivo::share::join {

namespace {

namespace beast = boost::beast;
namespace net = boost::asio;

// Key presses and pongs waiting to go out; a guest typing faster than the network takes them
// loses the newest.
constexpr std::size_t kMaxOutgoing = 16;

// One connection to the game: opened (Open), then reading its messages and writing key presses
// and pongs, one write at a time. The loops are asynchronous: each step
// starts the next and returns before it runs, which the recursion check cannot tell.
// NOLINTBEGIN(misc-no-recursion)
class Connection final : public GameConnection, public std::enable_shared_from_this<Connection> {
  public:
    Connection(net::io_context& io, ShareClient::Network& network) : ws_(io), network_(network) {}

    void Start() {
        Open(ws_, network_, [self = shared_from_this()](bool opened, bool refused) {
            if (!opened)
                return self->Fail(refused, refused);
            self->open_ = true;
            self->Read();
        });
    }

    void Send(std::vector<std::uint8_t> message) override {
        if (!open_ || outgoing_.size() >= kMaxOutgoing)
            return;
        outgoing_.push_back(std::move(message));
        WriteNext();
    }

    void Close() {
        if (closed_)
            return;
        closed_ = true;
        open_ = false;
        ShutSocket(beast::get_lowest_layer(ws_).socket());
    }

  private:
    void Read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->Received(error);
        });
    }

    void Received(beast::error_code error) {
        if (error || !ws_.got_binary())
            return Fail(true, false);
        const auto data = buffer_.cdata();
        const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.data()),
                                                  data.size());
        const bool understood = network_.Current(this) && network_.Handle(bytes);
        buffer_.consume(buffer_.size());
        if (!understood)
            return Fail(true, false);
        Read();
    }

    void WriteNext() {
        if (writing_ || !open_ || outgoing_.empty())
            return;
        writing_ = true;
        ws_.async_write(net::buffer(outgoing_.front()),
                        [self = shared_from_this()](beast::error_code error, std::size_t) {
                            self->writing_ = false;
                            if (error)
                                return self->Fail(true, false);
                            self->outgoing_.pop_front();
                            self->WriteNext();
                        });
    }

    void Fail(bool answered, bool refused) {
        const bool wasClosed = closed_;
        Close();
        if (!wasClosed)
            network_.Lost(this, answered, refused);
    }

    GameStream ws_;
    ShareClient::Network& network_;
    beast::flat_buffer buffer_;
    std::deque<std::vector<std::uint8_t>> outgoing_;
    bool open_ = false;
    bool writing_ = false;
    bool closed_ = false;
};
// NOLINTEND(misc-no-recursion)

}  // namespace

std::shared_ptr<GameConnection> Connect(net::io_context& io, ShareClient::Network& network) {
    auto connection = std::make_shared<Connection>(io, network);
    connection->Start();
    return connection;
}

}  // namespace kivo::share::join
