// @file The relay link's network thread, as its parts see one another: the room and the program's
// news (relay_link.cpp) and the connection to the relay (relay_link_stream.h, compiled for plain
// and TLS apart). They compile side by side: Beast's templates make each a long compile, and each
// stream's twice as long again.
// Everything below Network's public face runs on the network thread alone.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/share/program_news.h"
#include "host/share/relay_link.h"
#include "host/share/relay_protocol.h"

namespace kivo::share {

namespace uplink {

// One message to the relay: its own bytes, and behind them a server message shared between the
// guests it goes to (none for the relay's own messages).
struct Outgoing {
    std::vector<std::uint8_t> head;
    Message body;
};

// One try at the relay and, once it answers, the connection the room runs on. Its steps are
// asynchronous: each starts the next and returns before it runs, which the recursion check cannot
// tell.
class RelayConnection {
  public:
    virtual ~RelayConnection() = default;
    virtual void Start() = 0;
    virtual void Send(Outgoing message) = 0;
    // Whether everything sent has been written.
    virtual bool AllWritten() const = 0;
    virtual void Close(const std::string& why) = 0;
};

// A connection to the relay not yet started, plain or over TLS.
std::shared_ptr<RelayConnection> PlainConnection(boost::asio::io_context& io,
                                                 RelayLink::Network& network);
std::shared_ptr<RelayConnection> TlsConnection(boost::asio::io_context& io,
                                               RelayLink::Network& network);

}  // namespace uplink

class RelayLink::Network {
  public:
    Network(const RelayAddress& relay, const ShareToken& token, const ShareToken& hostKey,
            const std::string& room, const RelayLinkTimes& times);
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // The program's thread.
    void Present(const Pixels& screen);
    void Beep();
    void Ended(int status);
    GuestKeyInbox& Keys() { return room_.Keys(); }
    std::optional<std::chrono::nanoseconds> PlayerRoundTrip() const;
    bool Reachable() const { return open_.load(); }
    int Guests() const { return guestCount_.load(); }
    int Openings() const { return openings_.load(); }
    FirstContact AwaitFirstContact(std::chrono::milliseconds patience);

    // The network thread, from the connection.
    const RelayAddress& Relay() const { return relay_; }
    const std::string& Target() const { return target_; }
    const RelayLinkTimes& Times() const { return times_; }
    boost::asio::ssl::context& Tls() { return tls_; }
    void Upgraded(const uplink::RelayConnection* connection);
    // A message from the relay: false for one that breaks the protocol, or a refusal.
    bool Received(const uplink::RelayConnection* connection, std::span<const std::uint8_t> bytes);
    void Lost(const uplink::RelayConnection* connection, const std::string& why);
    void Drained(const uplink::RelayConnection* connection);

  private:
    void Try();
    void TryAgainLater();
    void AnnounceNews();
    void TakeProgramNews();
    bool Take(const RelayMessage& message);
    void Send(std::vector<std::uint8_t> head, Message body = nullptr);
    void Pump(GuestId guest);
    void PumpAll();
    void CutOff(GuestId guest);
    void ArmTick();
    void AfterRoomChanged();
    void LeaveAll();
    void Settle(FirstContact contact);
    void StopWhenDone();

    RelayAddress relay_;
    ShareToken token_;
    ShareToken hostKey_;
    std::string target_;
    RelayLinkTimes times_;
    boost::asio::io_context io_{1};
    boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_client};
    ShareRoom room_;

    // From the program's thread.
    ProgramNews news_;

    // For the program's thread.
    std::atomic<bool> open_{false};
    std::atomic<int> guestCount_{0};
    std::atomic<int> openings_{0};
    std::atomic<std::int64_t> playerRoundTripNanoseconds_{-1};
    std::mutex contactMutex_;
    std::condition_variable contactSettled_;
    FirstContact firstContact_;

    // The network thread's own.
    std::shared_ptr<uplink::RelayConnection> current_;
    bool opened_ = false;  // the relay opened the room on the current connection
    std::chrono::steady_clock::time_point openedAt_{};
    std::chrono::milliseconds nextPause_{};
    boost::asio::steady_timer retryTimer_{io_};
    boost::asio::steady_timer tickTimer_{io_};
    std::optional<RoomTime> tickArmedFor_;
    // The guests in the room, with their pictures and messages sent but not yet acknowledged.
    std::map<GuestId, int> unacknowledged_;
    // Guests sent the end and closed, until the relay says they have gone: the host's connection
    // stays until then, so that the relay writes the end to each before it sees the host go.
    std::set<GuestId> finishing_;
    bool ended_ = false;

    std::mutex stopMutex_;
    std::condition_variable stopped_;
    bool runEnded_ = false;
    std::thread thread_;
};

}  // namespace kivo::share
