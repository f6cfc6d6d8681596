// @file The guest's side of a share on Boost.Beast. Everything below Network's public face runs on
// the network thread alone; the window's thread touches only `forWindow_`, under its lock, for a
// copy of the screen and the state.
#include "host/share/share_client.h"

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/share/share_links.h"

namespace kivo::share {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using Tcp = net::ip::tcp;

constexpr std::string_view kLinkStart = "http://";
// Key presses and pongs waiting to go out; a guest typing faster than the network takes them
// loses the newest.
constexpr std::size_t kMaxOutgoing = 16;

bool IsUnspecified(const ShareAddress& address) {
    return address.address == "0.0.0.0" || address.address == "::";
}

}  // namespace

std::optional<JoinLink> ParseJoinLink(std::string_view text) {
    if (!text.starts_with(kLinkStart))
        return std::nullopt;
    text.remove_prefix(kLinkStart.size());
    const std::size_t fragment = text.find('#');
    const std::size_t slash = text.find('/');
    if (fragment == std::string_view::npos || slash == std::string_view::npos || slash > fragment)
        return std::nullopt;
    const std::string_view path = text.substr(slash, fragment - slash);
    if (path != "/" && path != kWatchPagePath)
        return std::nullopt;
    const std::optional<ShareAddress> address = ParseShareSetting(text.substr(0, slash));
    const std::optional<ShareToken> token = TokenFromText(text.substr(fragment + 1));
    if (!address || address->family == ShareAddress::Family::kEvery || address->port == 0 ||
        IsUnspecified(*address) || !token)
        return std::nullopt;
    return JoinLink{*address, *token, path == kWatchPagePath};
}

class ShareClient::Network {
  public:
    Network(const JoinLink& link, std::function<void()> wake, const ClientTimes& times);
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // The window's thread.
    JoinView ForWindow(std::uint64_t taken, Pixels& screen);
    void SendKey(const KeyText& key);

    // The network thread.
    class Connection;
    const ClientTimes& Times() const { return times_; }
    const JoinLink& Link() const { return link_; }
    Tcp::endpoint Endpoint() const { return endpoint_; }
    bool Current(const Connection* connection) const { return current_.get() == connection; }
    // A message from the game: false for one it never sends.
    bool Handle(std::span<const std::uint8_t> bytes);
    // The connection was refused its seat, dropped or closed for a bad message.
    void Lost(const Connection* connection, bool answered, bool refused);
    bool Playing() const { return state_ == JoinState::kPlaying; }
    bool Ended() const { return state_ == JoinState::kEnded; }

  private:
    void Connect();
    void Publish(bool picture, int tones);

    JoinLink link_;
    std::function<void()> wake_;
    ClientTimes times_;
    Tcp::endpoint endpoint_;
    net::io_context io_{1};
    net::steady_timer retryTimer_{io_};
    std::shared_ptr<Connection> current_;

    // The network thread's own.
    Pixels screen_{};
    JoinState state_ = JoinState::kConnecting;
    int exitStatus_ = 0;
    bool everOpened_ = false;
    std::deque<std::chrono::steady_clock::time_point> recentPresses_;

    // For the window's thread.
    struct ForWindow {
        std::mutex mutex;
        Pixels screen{};
        std::uint64_t picture = 0;
        JoinState state = JoinState::kConnecting;
        int exitStatus = 0;
        int tones = 0;
    } forWindow_;

    std::thread thread_;
};

// One connection to the game: connecting, the handshake with the token, then reading its messages
// and writing key presses and pongs, one write at a time. The loops are asynchronous: each step
// starts the next and returns before it runs, which the recursion check cannot tell.
// NOLINTBEGIN(misc-no-recursion)
class ShareClient::Network::Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(net::io_context& io, Network& network) : ws_(io), network_(network) {}

    void Start() {
        beast::get_lowest_layer(ws_).expires_after(network_.Times().connect);
        beast::get_lowest_layer(ws_).async_connect(
            network_.Endpoint(),
            [self = shared_from_this()](beast::error_code error) { self->Connected(error); });
    }

    void Send(std::vector<std::uint8_t> message) {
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
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(Tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

  private:
    void Connected(beast::error_code error) {
        if (error)
            return Fail(false, false);
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = network_.Times().connect;
        timeouts.idle_timeout = network_.Times().silence;
        timeouts.keep_alive_pings = false;
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(timeouts);
        ws_.read_message_max(kMaxServerMessageBytes);
        ws_.auto_fragment(false);
        ws_.binary(true);
        const ShareAddress& address = network_.Link().address;
        const std::string host =
            (address.family == ShareAddress::Family::kIpv6 ? "[" + address.address + "]"
                                                           : address.address) +
            ":" + std::to_string(address.port);
        const std::string target =
            std::string(network_.Link().watch ? kWatchRequestStart : kPlayRequestStart) +
            TokenText(network_.Link().token);
        ws_.async_handshake(
            response_, host, target,
            [self = shared_from_this()](beast::error_code shaken) { self->Shaken(shaken); });
    }

    void Shaken(beast::error_code error) {
        if (error) {
            // An answer other than the upgrade: the game is there but refuses the token.
            const bool refused = error == websocket::error::upgrade_declined;
            return Fail(refused, refused);
        }
        open_ = true;
        Read();
    }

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

    websocket::stream<beast::tcp_stream> ws_;
    Network& network_;
    websocket::response_type response_;
    beast::flat_buffer buffer_;
    std::deque<std::vector<std::uint8_t>> outgoing_;
    bool open_ = false;
    bool writing_ = false;
    bool closed_ = false;
};
// NOLINTEND(misc-no-recursion)

ShareClient::Network::Network(const JoinLink& link, std::function<void()> wake,
                              const ClientTimes& times)
    : link_(link), wake_(std::move(wake)), times_(times) {
    beast::error_code error;
    endpoint_ =
        Tcp::endpoint(net::ip::make_address(link.address.address, error), link.address.port);
    net::post(io_, [this] { Connect(); });
    thread_ = std::thread([this] {
        // A fault in the network never reaches the window: the guest just stops hearing the game.
        try {
            io_.run();
        } catch (const std::exception&) {
        }
    });
}

// The handlers still queued are destroyed with the context, and the connection's socket with them.
ShareClient::Network::~Network() {
    io_.stop();
    thread_.join();
}

void ShareClient::Network::Connect() {
    current_ = std::make_shared<Connection>(io_, *this);
    current_->Start();
}

bool ShareClient::Network::Handle(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || Ended())
        return false;
    switch (static_cast<ServerMessageType>(bytes[0])) {
        case ServerMessageType::kScreen:
        case ServerMessageType::kChanges:
            if (!ApplyPicture(bytes, screen_))
                return false;
            Publish(true, 0);
            return true;
        case ServerMessageType::kTone:
            if (!DecodeTone(bytes))
                return false;
            Publish(false, 1);
            return true;
        case ServerMessageType::kStatus: {
            const auto status = DecodeStatus(bytes);
            if (!status)
                return false;
            everOpened_ = true;
            switch (status->status) {
                case GuestStatus::kPlaying:
                    state_ = JoinState::kPlaying;
                    break;
                case GuestStatus::kWatching:
                    state_ = JoinState::kWatching;
                    break;
                case GuestStatus::kSeatTaken:
                    state_ = JoinState::kSeatTaken;
                    break;
                case GuestStatus::kEnded:
                    state_ = JoinState::kEnded;
                    exitStatus_ = status->exitStatus;
                    break;
            }
            Publish(false, 0);
            return true;
        }
        case ServerMessageType::kPing: {
            const auto ping = DecodePing(bytes);
            if (!ping)
                return false;
            current_->Send(EncodePong(ping->nonce));
            return true;
        }
    }
    return false;
}

void ShareClient::Network::Lost(const Connection* connection, bool answered, bool refused) {
    if (!Current(connection) || Ended())
        return;
    current_.reset();
    if (refused && !everOpened_) {
        state_ = JoinState::kWrongLink;
        Publish(false, 0);
        return;
    }
    state_ = everOpened_ || answered ? JoinState::kDropped : JoinState::kUnreachable;
    Publish(false, 0);
    retryTimer_.expires_after(times_.retry);
    retryTimer_.async_wait([this](beast::error_code error) {
        if (!error)
            Connect();
    });
}

void ShareClient::Network::Publish(bool picture, int tones) {
    {
        const std::lock_guard lock(forWindow_.mutex);
        if (picture) {
            forWindow_.screen = screen_;
            ++forWindow_.picture;
        }
        forWindow_.state = state_;
        forWindow_.exitStatus = exitStatus_;
        forWindow_.tones += tones;
    }
    wake_();
}

JoinView ShareClient::Network::ForWindow(std::uint64_t taken, Pixels& screen) {
    const std::lock_guard lock(forWindow_.mutex);
    if (forWindow_.picture != taken)
        screen = forWindow_.screen;
    JoinView view{forWindow_.state, forWindow_.exitStatus, forWindow_.picture, forWindow_.tones};
    forWindow_.tones = 0;
    return view;
}

void ShareClient::Network::SendKey(const KeyText& key) {
    if (!IsKeyboardKey(key.View()))
        return;
    net::post(io_, [this, key] {
        if (!Playing() || !current_)
            return;
        const auto now = std::chrono::steady_clock::now();
        while (!recentPresses_.empty() && now - recentPresses_.front() >= std::chrono::seconds(1))
            recentPresses_.pop_front();
        if (recentPresses_.size() >= static_cast<std::size_t>(kGuestPressesPerSecond))
            return;
        recentPresses_.push_back(now);
        current_->Send(EncodeKeyPress(key));
    });
}

ShareClient::ShareClient(const JoinLink& link, std::function<void()> wake, const ClientTimes& times)
    : network_(std::make_unique<Network>(link, std::move(wake), times)) {}

ShareClient::~ShareClient() = default;

JoinView ShareClient::Take(Pixels& screen) {
    JoinView view = network_->ForWindow(pictureTaken_, screen);
    pictureTaken_ = view.picture;
    return view;
}

void ShareClient::SendKey(const KeyText& key) {
    network_->SendKey(key);
}

}  // namespace kivo::share
