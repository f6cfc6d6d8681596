// @file The share's network side on Boost.Beast. Everything below Network's public face runs on
// the network thread alone; the program's thread touches only `fromProgram_` (under its lock, for
// a copy of the picture), the atomics beside it and the key inbox.
#include "host/share/share_server.h"

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/beep_tone.h"
#include "host/program_exit.h"
#include "host/share/changed_areas.h"
#include "host/share/guest_page_files.h"
#include "host/share/share_links.h"
#include "host/web/browser_gamepads.h"
#include "host/web/browser_keys.h"

namespace kivo::share {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using Tcp = net::ip::tcp;

// A request's headers must arrive within this many bytes; requests have no body.
constexpr std::uint32_t kRequestHeaderBytes = 4096;
// Connections still sending their request, beyond which new ones are closed at once.
constexpr int kMaxPendingRequests = 16;
// What the guest page may do: run its own script and style, and talk to this port.
constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// The playing guest's round trip is the median of this many answers to pings, the latest.
constexpr std::size_t kRoundTripSamples = 5;

Message Shared(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// The seat a WebSocket request asks for with the right token, or nothing.
std::optional<Seat> SeatAsked(std::string_view target, const ShareToken& token) {
    if (target.starts_with(kPlayRequestStart))
        return TokenMatches(target.substr(kPlayRequestStart.size()), token)
                   ? std::optional(Seat::kPlay)
                   : std::nullopt;
    if (target.starts_with(kWatchRequestStart))
        return TokenMatches(target.substr(kWatchRequestStart.size()), token)
                   ? std::optional(Seat::kWatch)
                   : std::nullopt;
    return std::nullopt;
}

[[noreturn]] void RefuseAddress(const ShareAddress& address,
                                const boost::system::error_code& error) {
    const std::string where = address.family == ShareAddress::Family::kEvery
                                  ? "port " + std::to_string(address.port)
                                  : address.address + " port " + std::to_string(address.port);
    if (error == net::error::address_in_use)
        RefuseSetting("KIVO_SHARE: " + where + " is in use");
    if (error == boost::system::errc::address_not_available)
        RefuseSetting("KIVO_SHARE: " + address.address + " is no address of this machine");
    RefuseSetting("KIVO_SHARE: cannot listen on " + where + ": " + error.message());
}

}  // namespace

class GuestSession;

class ShareServer::Network {
  public:
    Network(const ShareAddress& address, const ShareToken& token, const ShareTimes& times);
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    std::uint16_t Port() const { return port_; }
    GuestKeyInbox& Keys() { return inbox_; }
    int Guests() const { return guestCount_.load(); }
    std::optional<std::chrono::nanoseconds> PlayerRoundTrip() const;

    // The program's thread.
    void Present(const Pixels& screen);
    void Beep();
    void Ended(int status);

    // The network thread.
    const ShareToken& Token() const { return token_; }
    const ShareTimes& Times() const { return times_; }
    bool Join(const std::shared_ptr<GuestSession>& guest, Seat asked, GuestStatus& given);
    void Leave(const GuestSession* guest);
    bool Plays(const GuestSession* guest) const { return player_ == guest; }
    void PlayerAnswered(std::chrono::nanoseconds roundTrip);
    // The message that takes a guest from the picture numbered `from` (0: none) to the newest.
    Message PictureFrom(std::uint64_t from, const Pixels* base);
    std::uint64_t NewestPicture() const { return newestNumber_; }
    // Shared, never changed once made: guests keep the one they have without copying it.
    std::shared_ptr<const Pixels> Newest() const { return newest_; }
    // The newest picture as the last display frame for watchers found it.
    std::uint64_t WatchersPicture() const { return watchersPicture_; }
    std::optional<int> EndedWith() const { return endedWith_; }
    void RequestDone() { --pendingRequests_; }

  private:
    void Accept();
    void TakeProgramNews();
    void AnnounceNews();
    void TakeNewestPicture();
    void TellGuests(int tones);

    ShareToken token_;
    ShareTimes times_;
    net::io_context io_{1};
    Tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    GuestKeyInbox inbox_;

    // From the program's thread.
    struct FromProgram {
        std::mutex mutex;
        Pixels pixels{};
        std::uint64_t number = 0;
    } fromProgram_;
    std::atomic<bool> newsPending_{false};
    std::atomic<int> tonesPending_{0};
    std::atomic<int> endedStatus_{-1};

    // The network thread's own.
    std::shared_ptr<const Pixels> newest_ = std::make_shared<const Pixels>();
    std::uint64_t newestNumber_ = 0;
    std::map<std::uint64_t, Message> encodedFrom_;  // messages to newestNumber_, by their base
    std::uint64_t watchersPicture_ = 0;
    std::chrono::steady_clock::time_point watchersFrame_{};
    // A picture newer than watchersPicture_ waits for this timer, once a frame.
    net::steady_timer frameTimer_{io_};
    bool frameAwaited_ = false;
    std::vector<std::shared_ptr<GuestSession>> guests_;
    const GuestSession* player_ = nullptr;
    std::deque<std::chrono::nanoseconds> playerRoundTrips_;  // the latest, newest last
    // Their median for the program's thread; negative for none.
    std::atomic<std::int64_t> playerRoundTripNanoseconds_{-1};
    int pendingRequests_ = 0;
    std::optional<int> endedWith_;
    std::atomic<int> guestCount_{0};

    std::mutex stopMutex_;
    std::condition_variable stopped_;
    bool runEnded_ = false;
    std::thread thread_;
};

// One guest's WebSocket: reading its messages, writing the newest picture it lacks and the
// messages queued for it, one write at a time. Reading and writing are asynchronous loops: each
// step starts the next and returns before it runs, which the recursion check cannot tell.
// NOLINTBEGIN(misc-no-recursion)
class GuestSession : public std::enable_shared_from_this<GuestSession> {
  public:
    GuestSession(beast::tcp_stream&& stream, ShareServer::Network& network)
        : ws_(std::move(stream)),
          network_(network),
          writeTimer_(ws_.get_executor()),
          pingTimer_(ws_.get_executor()) {
        pageKeys_.Attach(seatKeys_);
    }

    void Start(const http::request<http::empty_body>& request, Seat asked) {
        asked_ = asked;
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = network_.Times().request;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        ws_.read_message_max(kMaxGuestMessageBytes);
        ws_.auto_fragment(false);
        ws_.binary(true);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            self->Accepted(error);
        });
    }

    // Something new for every guest: a picture, tones, the end.
    void News(int tones) {
        for (int i = 0; i < tones && queued_.size() < kMaxQueuedMessages; ++i)
            queued_.push_back(Shared(EncodeTone(kBeepHz, kBeepMilliseconds)));
        WriteNext();
    }

    void Close() {
        if (closed_)
            return;
        closed_ = true;
        writeTimer_.cancel();
        pingTimer_.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(Tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
        network_.Leave(this);
    }

  private:
    void Accepted(beast::error_code error) {
        if (error)
            return Close();
        GuestStatus given = GuestStatus::kWatching;
        if (!network_.Join(shared_from_this(), asked_, given))
            return Close();
        joined_ = true;
        queued_.push_back(Shared(EncodeStatus(given, 0)));
        lastHeard_ = std::chrono::steady_clock::now();
        Read();
        SchedulePing();
        News(0);
    }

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
        const auto message = DecodeGuestMessage(bytes);
        buffer_.consume(buffer_.size());
        if (!message || !Take(*message))
            return Close();
        lastHeard_ = std::chrono::steady_clock::now();
        Read();
    }

    // A well-formed message: false when it still breaks a rule (a flood, a pong to no ping).
    bool Take(const GuestMessage& message) {
        if (const auto* pong = std::get_if<PongMessage>(&message)) {
            if (!pingOutstanding_ || pong->nonce != pingNonce_)
                return false;
            pingOutstanding_ = false;
            if (network_.Plays(this) && pingWritten_)
                network_.PlayerAnswered(std::chrono::steady_clock::now() - *pingWritten_);
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - floodWindowStart_ >= std::chrono::seconds(1)) {
            floodWindowStart_ = now;
            pressesInWindow_ = 0;
            padMovesInWindow_ = 0;
        }
        if (const auto* pad = std::get_if<PadEventMessage>(&message))
            return TakePadEvent(*pad);
        if (++pressesInWindow_ > kMaxPressesPerSecond)
            return false;
        if (const auto* event = std::get_if<KeyEventMessage>(&message)) {
            pageKeys_.PageEvent(event->code, event->key, event->flags);
        } else {
            seatKeys_.KeyPressed(std::get<KeyPressMessage>(message).key.View());
        }
        return true;
    }

    // A controller's event, read with the browser host's map. A button down counts as a press
    // whatever it gives, as a key does; a stick counts as a press only when it crosses into a
    // direction, its other movements against their own budget.
    bool TakePadEvent(const PadEventMessage& event) {
        // The guest's controllers steer player 2 or none, whose keys are the same whatever the
        // program's pace (only the first controller's directions depend on it): the network
        // thread, which does not know the pace, may take either. The share host reads them as a
        // guest's keys in a race (GuestKeyInRace), which leaves the arrows as they are.
        constexpr ProgramPace kEitherPace = ProgramPace::kWaiting;
        const bool button = event.kind == kPadButtonDown;
        if (button ? ++pressesInWindow_ > kMaxPressesPerSecond
                   : ++padMovesInWindow_ > kMaxPadMovesPerSecond)
            return false;
        const std::optional<KeyText> press =
            pads_.Event(event.kind, event.pad, event.index, event.value, kEitherPace);
        if (!press)
            return true;
        if (!button && ++pressesInWindow_ > kMaxPressesPerSecond)
            return false;
        pageKeys_.ControllerPress(press->View());
        return true;
    }

    // The presses this guest gives go to the program while it holds the seat.
    class SeatKeys final : public HostEvents {
      public:
        explicit SeatKeys(GuestSession& session) : session_(session) {}
        void KeyPressed(std::string_view keyText) override {
            if (session_.network_.Plays(&session_))
                session_.network_.Keys().Push(KeyText(keyText));
        }

      private:
        GuestSession& session_;
    };

    void SchedulePing() {
        pingTimer_.expires_after(network_.Times().ping);
        pingTimer_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (error || self->closed_)
                return;
            if (std::chrono::steady_clock::now() - self->lastHeard_ >
                self->network_.Times().silence)
                return self->Close();
            if (!self->pingOutstanding_ && self->queued_.size() < kMaxQueuedMessages) {
                self->pingOutstanding_ = true;
                ++self->pingNonce_;
                self->ping_ = Shared(EncodePing(self->pingNonce_));
                self->pingWritten_.reset();
                self->queued_.push_back(self->ping_);
                self->WriteNext();
            }
            self->SchedulePing();
        });
    }

    // The next message: those queued first, then the newest picture if this guest lacks it and it
    // differs from the one it has, and once the program has ended and the last picture is out, the
    // end; after that the connection closes.
    Message NextMessage() {
        if (!queued_.empty()) {
            Message next = queued_.front();
            queued_.pop_front();
            return next;
        }
        if (shownNumber_ != network_.NewestPicture() && MayTakeNewest()) {
            Message picture = network_.PictureFrom(shownNumber_, shown_.get());
            shown_ = network_.Newest();
            shownNumber_ = network_.NewestPicture();
            if (picture)
                return picture;
        }
        if (endSent_) {
            Close();
        } else if (const auto status = network_.EndedWith()) {
            endSent_ = true;
            return Shared(EncodeStatus(GuestStatus::kEnded, static_cast<std::uint8_t>(*status)));
        }
        return nullptr;
    }

    // The player, and a guest who has no picture yet, at once; a watcher once a display frame
    // has found a picture newer than its own.
    bool MayTakeNewest() const {
        return network_.Plays(this) || shown_ == nullptr ||
               shownNumber_ < network_.WatchersPicture();
    }

    void WriteNext() {
        if (writing_ || closed_ || !joined_)
            return;
        const Message next = NextMessage();
        if (!next)
            return;
        // The round trip runs from here: the time the ping waited behind other messages is not
        // the link's.
        if (next == ping_)
            pingWritten_ = std::chrono::steady_clock::now();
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

    websocket::stream<beast::tcp_stream> ws_;
    ShareServer::Network& network_;
    net::steady_timer writeTimer_;
    net::steady_timer pingTimer_;
    beast::flat_buffer buffer_;
    Seat asked_ = Seat::kWatch;
    std::deque<Message> queued_;
    std::shared_ptr<const Pixels> shown_;  // the picture this guest has, once it has one
    std::uint64_t shownNumber_ = 0;
    std::chrono::steady_clock::time_point lastHeard_{};
    std::chrono::steady_clock::time_point floodWindowStart_{};
    int pressesInWindow_ = 0;   // key presses, key events and controllers' presses alike
    int padMovesInWindow_ = 0;  // the controllers' other events
    SeatKeys seatKeys_{*this};
    // The guest page's key events, read as the browser host reads its page's.
    BrowserKeyPresses pageKeys_;
    // The guest page's controllers, read as the browser host reads its page's, but as the sharing
    // machine's second controller and on: the first steers player 2, any more none.
    BrowserGamepads pads_{PlayerSlot::kPlayer2};
    std::uint32_t pingNonce_ = 0;
    bool pingOutstanding_ = false;
    Message ping_;  // the last ping, and when its write began
    std::optional<std::chrono::steady_clock::time_point> pingWritten_;
    bool writing_ = false;
    bool joined_ = false;
    bool endSent_ = false;
    bool closed_ = false;
};
// NOLINTEND(misc-no-recursion)

// One connection until its request is read: a WebSocket upgrade with the token becomes a guest;
// anything else is answered and closed. Nothing of a request reaches the file system.
class RequestSession : public std::enable_shared_from_this<RequestSession> {
  public:
    RequestSession(Tcp::socket&& socket, ShareServer::Network& network)
        : stream_(std::move(socket)), network_(network) {}

    void Start() {
        parser_.header_limit(kRequestHeaderBytes);
        parser_.body_limit(0);
        stream_.expires_after(network_.Times().request);
        http::async_read(stream_, buffer_, parser_,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->Read(error);
                         });
    }

  private:
    void Read(beast::error_code error) {
        network_.RequestDone();
        if (error)
            return Drop();
        http::request<http::empty_body> request = parser_.release();
        if (websocket::is_upgrade(request)) {
            const std::string_view target(request.target().data(), request.target().size());
            if (const auto seat = SeatAsked(target, network_.Token())) {
                std::make_shared<GuestSession>(std::move(stream_), network_)->Start(request, *seat);
                return;
            }
            return Answer(http::status::forbidden, request.version());
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return Answer(http::status::method_not_allowed, request.version());
        const std::string_view target(request.target().data(), request.target().size());
        if (const GuestPageFile* file = PageFileAt(target))
            return Serve(*file, request.method() == http::verb::head, request.version());
        Answer(http::status::not_found, request.version());
    }

    // The page's own files only, and none of them is a path on a disk.
    static const GuestPageFile* PageFileAt(std::string_view target) {
        std::string_view path = target.substr(0, target.find('?'));
        // The watcher's link is the page too; the page tells the two apart by its address.
        if (path == kWatchPagePath)
            path = "/";
        for (const GuestPageFile& file : GuestPageFiles()) {
            if (file.path == path)
                return &file;
        }
        return nullptr;
    }

    void Serve(const GuestPageFile& file, bool headOnly, unsigned version) {
        auto response =
            std::make_shared<http::response<http::string_body>>(http::status::ok, version);
        response->set(http::field::content_type,
                      beast::string_view(file.contentType.data(), file.contentType.size()));
        // The page runs its own files and talks to this port alone, and no other page may frame it.
        response->set("Content-Security-Policy",
                      beast::string_view(kPagePolicy.data(), kPagePolicy.size()));
        response->set("X-Content-Type-Options", "nosniff");
        response->set("Referrer-Policy", "no-referrer");
        response->set(http::field::cache_control, "no-store");
        response->keep_alive(false);
        response->body() = std::string(file.body);
        response->prepare_payload();
        if (headOnly)
            response->body().clear();
        Write(response);
    }

    void Answer(http::status status, unsigned version) {
        auto response = std::make_shared<http::response<http::string_body>>(status, version);
        response->set(http::field::content_type, "text/plain");
        response->set(http::field::cache_control, "no-store");
        response->keep_alive(false);
        response->body() = std::string(http::obsolete_reason(status)) + "\n";
        response->prepare_payload();
        Write(response);
    }

    void Write(const std::shared_ptr<http::response<http::string_body>>& response) {
        stream_.expires_after(network_.Times().write);
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response](beast::error_code, std::size_t) {
                              self->Drop();
                          });
    }

    void Drop() {
        beast::error_code ignored;
        stream_.socket().shutdown(Tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    ShareServer::Network& network_;
    beast::flat_buffer buffer_{kRequestHeaderBytes};
    http::request_parser<http::empty_body> parser_;
};

ShareServer::Network::Network(const ShareAddress& address, const ShareToken& token,
                              const ShareTimes& times)
    : token_(token), times_(times) {
    beast::error_code error;
    Tcp::endpoint endpoint;
    if (address.family == ShareAddress::Family::kEvery) {
        endpoint = Tcp::endpoint(Tcp::v6(), address.port);
    } else {
        endpoint = Tcp::endpoint(net::ip::make_address(address.address, error), address.port);
        if (error)
            RefuseAddress(address, error);
    }
    acceptor_.open(endpoint.protocol(), error);
    if (error && address.family == ShareAddress::Family::kEvery) {
        // A machine without IPv6: every IPv4 address instead.
        error.clear();
        endpoint = Tcp::endpoint(Tcp::v4(), address.port);
        acceptor_.open(endpoint.protocol(), error);
    }
    if (!error && endpoint.protocol() == Tcp::v6())
        acceptor_.set_option(net::ip::v6_only(address.family != ShareAddress::Family::kEvery),
                             error);
    if (!error)
        acceptor_.set_option(Tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor_.bind(endpoint, error);
    if (!error)
        acceptor_.listen(net::socket_base::max_listen_connections, error);
    if (error)
        RefuseAddress(address, error);
    port_ = acceptor_.local_endpoint().port();
    Accept();
    thread_ = std::thread([this] {
        // A fault in the network never reaches the program: the share just stops.
        try {
            io_.run();
        } catch (const std::exception&) {
        }
        const std::lock_guard lock(stopMutex_);
        runEnded_ = true;
        stopped_.notify_all();
    });
}

ShareServer::Network::~Network() {
    net::post(io_, [this] {
        beast::error_code ignored;
        acceptor_.close(ignored);
        if (!endedWith_) {
            for (const auto& guest : std::vector(guests_))
                guest->Close();
        }
    });
    {
        std::unique_lock lock(stopMutex_);
        stopped_.wait_for(lock, times_.closing, [this] { return runEnded_; });
    }
    io_.stop();
    thread_.join();
}

void ShareServer::Network::Accept() {
    acceptor_.async_accept([this](beast::error_code error, Tcp::socket socket) {
        if (error == net::error::operation_aborted || !acceptor_.is_open())
            return;
        if (!error) {
            if (pendingRequests_ < kMaxPendingRequests && !endedWith_) {
                ++pendingRequests_;
                // A picture or a status goes out as it is written: without this, a small message
                // behind one the guest has not yet acknowledged would wait a round trip for it.
                beast::error_code ignored;
                socket.set_option(Tcp::no_delay(true), ignored);
                std::make_shared<RequestSession>(std::move(socket), *this)->Start();
            } else {
                beast::error_code ignored;
                socket.close(ignored);
            }
        }
        Accept();
    });
}

void ShareServer::Network::Present(const Pixels& screen) {
    {
        const std::lock_guard lock(fromProgram_.mutex);
        fromProgram_.pixels = screen;
        ++fromProgram_.number;
    }
    AnnounceNews();
}

void ShareServer::Network::Beep() {
    ++tonesPending_;
    AnnounceNews();
}

void ShareServer::Network::Ended(int status) {
    endedStatus_ = status;
    AnnounceNews();
}

// At most one announcement waits in the network thread's queue, however fast the program draws.
void ShareServer::Network::AnnounceNews() {
    if (!newsPending_.exchange(true))
        net::post(io_, [this] { TakeProgramNews(); });
}

void ShareServer::Network::TakeProgramNews() {
    newsPending_ = false;
    const int tones = std::min(tonesPending_.exchange(0), static_cast<int>(kMaxQueuedMessages));
    const int status = endedStatus_.load();
    TakeNewestPicture();
    // The last picture goes out to watchers at once too, before the end.
    if (watchersPicture_ != newestNumber_) {
        const auto now = std::chrono::steady_clock::now();
        if (status >= 0 || now - watchersFrame_ >= kFrameInterval) {
            watchersPicture_ = newestNumber_;
            watchersFrame_ = now;
        } else if (!frameAwaited_) {
            frameAwaited_ = true;
            frameTimer_.expires_at(watchersFrame_ + kFrameInterval);
            frameTimer_.async_wait([this](beast::error_code error) {
                frameAwaited_ = false;
                if (error)
                    return;
                watchersPicture_ = newestNumber_;
                watchersFrame_ = std::chrono::steady_clock::now();
                TellGuests(0);
            });
        }
    }
    if (status >= 0 && !endedWith_) {
        endedWith_ = status;
        beast::error_code ignored;
        acceptor_.close(ignored);
    }
    TellGuests(tones);
}

void ShareServer::Network::TakeNewestPicture() {
    const std::lock_guard lock(fromProgram_.mutex);
    if (fromProgram_.number == newestNumber_)
        return;
    newest_ = std::make_shared<const Pixels>(fromProgram_.pixels);
    newestNumber_ = fromProgram_.number;
    encodedFrom_.clear();
}

void ShareServer::Network::TellGuests(int tones) {
    for (const auto& guest : std::vector(guests_))
        guest->News(tones);
}

bool ShareServer::Network::Join(const std::shared_ptr<GuestSession>& guest, Seat asked,
                                GuestStatus& given) {
    const bool seatFree = player_ == nullptr;
    const int watchers = static_cast<int>(guests_.size()) - (seatFree ? 0 : 1);
    if (asked == Seat::kPlay && seatFree) {
        player_ = guest.get();
        playerRoundTrips_.clear();
        playerRoundTripNanoseconds_ = -1;
        inbox_.SetSeated(true);
        given = GuestStatus::kPlaying;
    } else if (watchers < kMaxWatchers) {
        given = asked == Seat::kPlay ? GuestStatus::kSeatTaken : GuestStatus::kWatching;
    } else {
        return false;
    }
    guests_.push_back(guest);
    guestCount_ = static_cast<int>(guests_.size());
    // A guest who joins sees the screen as it is now, not as it was at the last frame.
    TakeNewestPicture();
    return true;
}

void ShareServer::Network::Leave(const GuestSession* guest) {
    if (player_ == guest) {
        player_ = nullptr;
        playerRoundTrips_.clear();
        playerRoundTripNanoseconds_ = -1;
        inbox_.SetSeated(false);
    }
    std::erase_if(guests_, [&](const auto& held) { return held.get() == guest; });
    guestCount_ = static_cast<int>(guests_.size());
    if (endedWith_ && guests_.empty())
        io_.stop();
}

void ShareServer::Network::PlayerAnswered(std::chrono::nanoseconds roundTrip) {
    playerRoundTrips_.push_back(roundTrip);
    if (playerRoundTrips_.size() > kRoundTripSamples)
        playerRoundTrips_.pop_front();
    std::vector<std::chrono::nanoseconds> sorted(playerRoundTrips_.begin(),
                                                 playerRoundTrips_.end());
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>((sorted.size() - 1) / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    playerRoundTripNanoseconds_ = middle->count();
}

std::optional<std::chrono::nanoseconds> ShareServer::Network::PlayerRoundTrip() const {
    const std::int64_t nanoseconds = playerRoundTripNanoseconds_.load();
    if (nanoseconds < 0)
        return std::nullopt;
    return std::chrono::nanoseconds(nanoseconds);
}

// Guests who have the same picture get the same message: it is deflated once.
Message ShareServer::Network::PictureFrom(std::uint64_t from, const Pixels* base) {
    const std::uint64_t key = base == nullptr ? 0 : from;
    if (const auto cached = encodedFrom_.find(key); cached != encodedFrom_.end())
        return cached->second;
    Message message;
    if (base == nullptr) {
        message = Shared(EncodeScreen(*newest_));
    } else {
        const std::vector<ScreenArea> areas = FindChangedAreas(*base, *newest_);
        if (!areas.empty())
            message = Shared(EncodeChanges(*newest_, areas));
    }
    encodedFrom_[key] = message;
    return message;
}

ShareServer::ShareServer(const ShareAddress& address, const ShareToken& token,
                         const ShareTimes& times)
    : network_(std::make_unique<Network>(address, token, times)) {}

ShareServer::~ShareServer() = default;

std::uint16_t ShareServer::Port() const {
    return network_->Port();
}

void ShareServer::Present(const Pixels& screen) {
    network_->Present(screen);
}

void ShareServer::Beep() {
    network_->Beep();
}

void ShareServer::Ended(int status) {
    network_->Ended(status);
}

GuestKeyInbox& ShareServer::Keys() {
    return network_->Keys();
}

std::optional<std::chrono::nanoseconds> ShareServer::PlayerRoundTrip() const {
    return network_->PlayerRoundTrip();
}

int ShareServer::Guests() const {
    return network_->Guests();
}

}  // namespace kivo::share
