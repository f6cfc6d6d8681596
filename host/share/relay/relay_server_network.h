// @file The relay's thread, as its parts see one another: the listener and the rooms
// (relay_server.cpp), a TLS connection's start (relay_tls_start.cpp), the requests and the
// guest page (relay_requests.h) and the rooms' hosts and guests (relay_room_sessions.h), these
// two compiled for plain and TLS connections apart. They compile side by side: Beast's
// templates make each a long compile, and each stream's twice as long again.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/share/relay/relay_server.h"
#include "host/share/relay_protocol.h"
#include "host/share/share_token.h"

namespace kivo::share {

namespace relay {

using Tcp = boost::asio::ip::tcp;
using Message = std::shared_ptr<const std::vector<std::uint8_t>>;
using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using Request = boost::beast::http::request<boost::beast::http::empty_body>;

inline Message Shared(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// The connections of each client address, and of those the ones still sending their request.
class AddressBook {
  public:
    struct Counts {
        int connections = 0;
        int pending = 0;
    };
    Counts Of(const boost::asio::ip::address& address) const {
        const auto found = counts_.find(address);
        return found == counts_.end() ? Counts{} : found->second;
    }
    void Release(const boost::asio::ip::address& address, bool pending) {
        const auto found = counts_.find(address);
        if (found == counts_.end())
            return;
        --found->second.connections;
        --total_;
        if (pending) {
            --found->second.pending;
            --pending_;
        }
        if (found->second.connections == 0)
            counts_.erase(found);
    }
    void Take(const boost::asio::ip::address& address) {
        Counts& counts = counts_[address];
        ++counts.connections;
        ++counts.pending;
        ++total_;
        ++pending_;
    }
    void RequestDone(const boost::asio::ip::address& address) {
        --counts_[address].pending;
        --pending_;
    }
    int Pending() const { return pending_; }
    int Total() const { return total_.load(); }

  private:
    std::map<boost::asio::ip::address, Counts> counts_;
    std::atomic<int> total_{0};
    int pending_ = 0;
};

// One connection's place in the address book, given back when the connection goes.
class AddressSlot {
  public:
    AddressSlot(std::shared_ptr<AddressBook> book, boost::asio::ip::address address)
        : book_(std::move(book)), address_(std::move(address)) {
        book_->Take(address_);
    }
    AddressSlot(AddressSlot&& other) noexcept
        : book_(std::move(other.book_)),
          address_(std::move(other.address_)),
          pending_(other.pending_) {}
    AddressSlot& operator=(AddressSlot&&) = delete;
    AddressSlot(const AddressSlot&) = delete;
    AddressSlot& operator=(const AddressSlot&) = delete;
    ~AddressSlot() {
        if (book_)
            book_->Release(address_, pending_);
    }
    void RequestDone() {
        if (pending_ && book_)
            book_->RequestDone(address_);
        pending_ = false;
    }
    bool OverLimit(int limit) const { return book_->Of(address_).connections > limit; }

  private:
    std::shared_ptr<AddressBook> book_;
    boost::asio::ip::address address_;
    bool pending_ = true;
};

// What the relay asks of a room's guest's connection and of its host's.
class GuestLink {
  public:
    virtual ~GuestLink() = default;
    // One of the host's messages; false when the host has more outstanding than its window.
    virtual bool Send(const Message& message) = 0;
    virtual void CloseWhenSent() = 0;
    // At once, without a word: what is queued for it will not be written.
    virtual void CutOff() = 0;
    // The room's host is gone: the page is to try again.
    virtual void CloseTryAgain() = 0;
    virtual void ResumeReading() = 0;
};

class HostLink {
  public:
    virtual ~HostLink() = default;
    virtual void Send(const Message& message) = 0;
    virtual bool Busy() const = 0;
    // Another connection proved the key: this one goes.
    virtual void Replaced() = 0;
};

struct Room {
    ShareToken key{};
    ShareToken token{};
    std::shared_ptr<HostLink> host;
    std::map<RelayGuestId, std::shared_ptr<GuestLink>> guests;
};

enum class Admission : std::uint8_t { kAdmitted, kNoHost, kWrongToken, kFull };

// What a request to a room asks for.
struct RoomRequest {
    enum class Kind : std::uint8_t { kHost, kPlay, kWatch, kPage };
    Kind kind = Kind::kPage;
    std::string room;
    std::string_view token;  // for a guest's WebSocket
    std::string_view path;   // of the page's file, as the LAN share names it
};

using Relay = RelayServer::Relay;

// A connection to a TLS relay: its TLS handshake, then ServeRequest.
void StartTls(Tcp::socket&& socket, AddressSlot&& slot, Relay& relay,
              boost::asio::ssl::context& context);
// Reads one connection's request, what was read of it already in `buffer`, and answers it or
// hands an upgrade to a room to RunHost or RunGuest.
void ServeRequest(PlainStream&& stream, AddressSlot&& slot, Relay& relay,
                  boost::beast::flat_buffer&& buffer);
void ServeRequest(TlsStream&& stream, AddressSlot&& slot, Relay& relay,
                  boost::beast::flat_buffer&& buffer);
// A WebSocket upgrade to a room's host: the handshake, then its hello, or its refusal.
void RunHost(PlainStream&& stream, AddressSlot&& slot, Relay& relay, std::string room,
             const Request& request, std::optional<RelayRefusal> refusal);
void RunHost(TlsStream&& stream, AddressSlot&& slot, Relay& relay, std::string room,
             const Request& request, std::optional<RelayRefusal> refusal);
// A WebSocket upgrade to a room's guest: the handshake, then its seat in the room.
void RunGuest(PlainStream&& stream, AddressSlot&& slot, Relay& relay, RoomRequest room,
              const Request& request);
void RunGuest(TlsStream&& stream, AddressSlot&& slot, Relay& relay, RoomRequest room,
              const Request& request);

}  // namespace relay

class RelayServer::Relay {
  public:
    Relay(const RelaySettings& settings, std::ostream& log);

    std::uint16_t Port() const { return port_; }
    void Run() { io_.run(); }
    void Stop();
    void StopOnSignals();
    RelayCounts Counts() const { return {rooms_.load(), guests_.load(), book_->Total()}; }

    // For the sessions, on the relay's thread.
    const RelayTimes& Times() const { return settings_.times; }
    int ConnectionsPerAddress() const { return settings_.connectionsPerAddress; }
    std::uint32_t RoomBytesPerSecond() const { return settings_.roomBytesPerSecond; }
    std::optional<RelayRefusal> OpenRoom(const std::string& number, const RelayHello& hello,
                                         const std::shared_ptr<relay::HostLink>& host);
    void HostGone(const std::string& number, const relay::HostLink* host);
    void ToGuest(const std::string& number, RelayGuestId guest,
                 std::span<const std::uint8_t> message);
    void CloseGuest(const std::string& number, RelayGuestId guest);
    void HostDrained(const std::string& number);
    relay::Admission Admit(const std::string& number, std::string_view token) const;
    std::optional<RelayGuestId> Arrive(const std::string& number, std::string_view token,
                                       RelaySeat seat,
                                       const std::shared_ptr<relay::GuestLink>& guest);
    void FromGuest(const std::string& number, RelayGuestId guest,
                   std::span<const std::uint8_t> message);
    void Written(const std::string& number, RelayGuestId guest);
    bool HostBusy(const std::string& number) const;
    void GuestGone(const std::string& number, RelayGuestId guest);
    void Refused(std::string_view what, std::string_view room = {});

  private:
    void Listen();
    void Accept();
    void Admit(relay::Tcp::socket socket);
    relay::Room* Find(const std::string& number);
    const relay::Room* Find(const std::string& number) const;
    void CountGuests(int change) { guests_ = guests_.load() + change; }

    RelaySettings settings_;
    std::ostream& log_;
    boost::asio::io_context io_{1};
    std::optional<boost::asio::ssl::context> tls_;
    relay::Tcp::acceptor acceptor_{io_};
    boost::asio::signal_set signals_{io_};
    boost::asio::steady_timer acceptPause_{io_};
    std::uint16_t port_ = 0;
    std::shared_ptr<relay::AddressBook> book_ = std::make_shared<relay::AddressBook>();
    std::map<std::string, relay::Room> roomsByNumber_;
    RelayGuestId lastGuest_ = 0;
    std::map<std::string, int, std::less<>> refusals_;
    std::atomic<int> rooms_{0};
    std::atomic<int> guests_{0};
};

}  // namespace kivo::share
