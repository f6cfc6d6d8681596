// @file The LAN server's network thread, as its parts see one another: the listener with the
// program's news and the room (share_server.cpp), the requests and the guest page
// (share_page_requests.cpp), the WebSocket handshake (share_guest_handshake.cpp) and the guests'
// messages (share_guest_session.cpp). They compile apart, side by side: Beast's templates make
// each a long compile, the handshake's most of all. Everything here runs on the network thread
// alone, but for the few calls marked as the program's thread's.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "host/share/program_news.h"
#include "host/share/share_room.h"
#include "host/share/share_server.h"

namespace kivo::share {

namespace lan {

using Tcp = boost::asio::ip::tcp;
using Request = boost::beast::http::request<boost::beast::http::empty_body>;
using GuestStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// One guest's WebSocket, as the room's side of the network thread drives it.
class GuestConnection {
  public:
    // Writes what the room has for the guest next, unless a write is under way.
    virtual void WriteNext() = 0;
    // Closes the connection; the guest leaves the room.
    virtual void Close() = 0;

  protected:
    ~GuestConnection() = default;
};

// Reads one connection's request and answers it, or hands it to StartGuest.
void ServeRequest(Tcp::socket&& socket, ShareServer::Network& network);
// A WebSocket upgrade asking for a seat with the right token: the handshake, then RunGuest.
void StartGuest(boost::beast::tcp_stream&& stream, const Request& request, Seat asked,
                ShareServer::Network& network);
// A guest whose handshake is done: it joins the room, and its messages come and go.
void RunGuest(GuestStream&& ws, Seat asked, ShareServer::Network& network);

}  // namespace lan

class ShareServer::Network {
  public:
    Network(const ShareAddress& address, const ShareToken& token, const ShareTimes& times);
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // Any thread.
    std::uint16_t Port() const { return port_; }
    GuestKeyInbox& Keys() { return room_.Keys(); }
    int Guests() const { return guestCount_.load(); }
    std::optional<std::chrono::nanoseconds> PlayerRoundTrip() const;

    // The program's thread.
    void Present(const Pixels& screen);
    void Beep();
    void Ended(int status);

    // The network thread.
    const ShareToken& Token() const { return token_; }
    const ShareTimes& Times() const { return times_; }
    void RequestDone() { --pendingRequests_; }
    // A guest whose handshake is done: its id and the status it is told, or nothing when the
    // room is full.
    std::optional<GuestStatus> Join(const std::shared_ptr<lan::GuestConnection>& guest, Seat asked,
                                    GuestId& id);
    // False: the guest broke a rule and has left the room.
    bool Received(GuestId guest, std::span<const std::uint8_t> bytes);
    Message NextMessage(GuestId guest);
    bool Finished(GuestId guest) const { return room_.Finished(guest); }
    void Leave(GuestId guest);

  private:
    void Accept();
    void AnnounceNews();
    void TakeProgramNews();
    void TellGuests();
    void ScheduleTick();
    void Ticked();
    void Publish();

    ShareToken token_;
    ShareTimes times_;
    boost::asio::io_context io_{1};
    lan::Tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;

    // From the program's thread.
    ProgramNews news_;

    // The network thread's own.
    ShareRoom room_;
    std::map<GuestId, std::shared_ptr<lan::GuestConnection>> guests_;
    GuestId lastGuest_ = 0;
    // The room's pings, silences and watchers' frames, at the room's next tick.
    boost::asio::steady_timer tickTimer_{io_};
    RoomTime tickArmed_ = RoomTime::max();
    int pendingRequests_ = 0;

    // For any thread.
    std::atomic<int> guestCount_{0};
    // The playing guest's round trip in nanoseconds; negative for none.
    std::atomic<std::int64_t> playerRoundTripNanoseconds_{-1};

    std::mutex stopMutex_;
    std::condition_variable stopped_;
    bool runEnded_ = false;
    std::thread thread_;
};

}  // namespace kivo::share
