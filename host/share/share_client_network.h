// @file The guest's network thread, as its parts see one another: the state, the messages from
// the game and the window's side (share_client.cpp), the connection and the WebSocket handshake
// (share_client_handshake.cpp), and the messages on the open WebSocket
// (share_client_connection.cpp). They compile apart, side by side: Beast's templates make each a
// long compile, the handshake's most of all.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "host/share/share_client.h"

namespace kivo::share {

namespace join {

using Tcp = boost::asio::ip::tcp;
using GameStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// One connection to the game, as the rest of the network thread sees it.
class GameConnection {
  public:
    // A key press or a pong; dropped unless the connection is open and has room for it.
    virtual void Send(std::vector<std::uint8_t> message) = 0;

  protected:
    ~GameConnection() = default;
};

// Connects the stream to the link's game and makes the WebSocket handshake with the link's token;
// then `done`, told whether the stream is open and, when not, whether the game refused the link.
void Open(GameStream& ws, const ShareClient::Network& network,
          std::function<void(bool opened, bool refused)> done);
// Starts connecting to the link's game.
std::shared_ptr<GameConnection> Connect(boost::asio::io_context& io, ShareClient::Network& network);

}  // namespace join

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
    const ClientTimes& Times() const { return times_; }
    const JoinLink& Link() const { return link_; }
    join::Tcp::endpoint Endpoint() const { return endpoint_; }
    bool Current(const join::GameConnection* connection) const {
        return current_.get() == connection;
    }
    // A message from the game: false for one it never sends.
    bool Handle(std::span<const std::uint8_t> bytes);
    // The connection was refused its seat, dropped or closed for a bad message.
    void Lost(const join::GameConnection* connection, bool answered, bool refused);
    bool Playing() const { return state_ == JoinState::kPlaying; }
    bool Ended() const { return state_ == JoinState::kEnded; }

  private:
    void Connect();
    void Publish(bool picture, int tones);

    JoinLink link_;
    std::function<void()> wake_;
    ClientTimes times_;
    join::Tcp::endpoint endpoint_;
    boost::asio::io_context io_{1};
    boost::asio::steady_timer retryTimer_{io_};
    std::shared_ptr<join::GameConnection> current_;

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

}  // namespace kivo::share
