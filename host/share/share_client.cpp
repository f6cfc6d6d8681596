// @file The guest's side of a share on Boost.Asio: the link read back, and the network thread's
// state, the game's messages and what the window takes. Everything below Network's public face
// runs on the network thread alone; the window's thread touches only `forWindow_`, under its
// lock, for a copy of the screen and the state.
#include "host/share/share_client.h"

#include "host/share/share_client_network.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <string>

#include "host/share/share_links.h"

namespace kivo::share {

namespace {

namespace net = boost::asio;
using join::Tcp;

// Reads a join link and runs the guest's side of the connection. The connection hands its messages
// to Handle and reports its failure to Lost; these update the network thread's state, and Publish
// copies what the window needs under the lock before waking it. Lost also arms the timer that
// leads back to Connect. Key presses go the other way, posted from the window's thread onto the
// network thread.
constexpr std::string_view kLinkStart = "http://";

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
    // Requiring the slash before the '#' also keeps the subtraction below from wrapping around.
    if (fragment == std::string_view::npos || slash == std::string_view::npos || slash > fragment)
        return std::nullopt;
    const std::string_view path = text.substr(slash, fragment - slash);
    if (path != "/" && path != kWatchPagePath)
        return std::nullopt;
    const std::optional<ShareAddress> address = ParseShareSetting(text.substr(0, slash));
    const std::optional<ShareToken> token = TokenFromText(text.substr(fragment + 1));
    // A setting can parse and still name nothing a guest can connect to, such as a port alone or
    // port 0, so those are turned away here.
    if (!address || address->family == ShareAddress::Family::kEvery || address->port == 0 ||
        IsUnspecified(*address) || !token)
        return std::nullopt;
    return JoinLink{*address, *token, path == kWatchPagePath};
}

ShareClient::Network::Network(const JoinLink& link, std::function<void()> wake,
                              const ClientTimes& times)
    : link_(link), wake_(std::move(wake)), times_(times) {
    boost::system::error_code error;
    endpoint_ =
        Tcp::endpoint(net::ip::make_address(link.address.address, error), link.address.port);
    // Posted before the thread starts, so io_.run() finds work and does not return at once.
    net::post(io_, [this] { Connect(); });
    thread_ = std::thread([this] {
        // A fault in the network never reaches the window: the guest just stops hearing the game.
        try {
            // An exception leaving a thread's function would terminate the whole process.
            io_.run();
        } catch (const std::exception&) {
        }
    });
}

// The handlers still queued are destroyed with the context, and the connection's socket with them.
ShareClient::Network::~Network() {
    // Stopping makes run() return without waiting for a pending read or retry. The join must
    // finish before the members go, since handlers use them through `this`.
    io_.stop();
    thread_.join();
}

void ShareClient::Network::Connect() {
    // Asio does not run completion handlers inside the call that starts the operation, so current_
    // is set before the new connection can report back.
    current_ = join::Connect(io_, *this);
}

bool ShareClient::Network::Handle(std::span<const std::uint8_t> bytes) {
    // Once the game has ended, a further message is refused, which makes the connection close;
    // Lost then leaves the ended state alone.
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
            // Set by a valid status message, not by the WebSocket opening; Lost uses it to tell a
            // wrong link from a later refusal.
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
            // current_ is not null here, because the connection calls Handle only after Current
            // has matched it.
            current_->Send(EncodePong(ping->nonce));
            return true;
        }
    }
    return false;
}

void ShareClient::Network::Lost(const join::GameConnection* connection, bool answered,
                                bool refused) {
    // A connection that is no longer the current one must not disturb its successor, and after the
    // end there is nothing to retry.
    if (!Current(connection) || Ended())
        return;
    current_.reset();
    // A refusal before any status is final, with no timer set. After one, the same refusal counts
    // as a drop and is retried.
    if (refused && !everOpened_) {
        state_ = JoinState::kWrongLink;
        Publish(false, 0);
        return;
    }
    // A failed first TCP connect gives kUnreachable; a first connection that opened and then broke
    // comes with `answered` true and gives kDropped.
    state_ = everOpened_ || answered ? JoinState::kDropped : JoinState::kUnreachable;
    Publish(false, 0);
    retryTimer_.expires_after(times_.retry);
    retryTimer_.async_wait([this](boost::system::error_code error) {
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
        // Added up rather than overwritten, so two beeps between takes reach the window as 2.
        forWindow_.tones += tones;
    }
    // Called after the lock is released, so the window's thread can take the news at once.
    wake_();
}

JoinView ShareClient::Network::ForWindow(std::uint64_t taken, Pixels& screen) {
    const std::lock_guard lock(forWindow_.mutex);
    // If the window last took picture 3 and 5 is here, it gets 5 and skips 4; with equal numbers
    // the copy is saved and `screen` is left as it was.
    if (forWindow_.picture != taken)
        screen = forWindow_.screen;
    JoinView view{forWindow_.state, forWindow_.exitStatus, forWindow_.picture, forWindow_.tones};
    // Cleared under the same lock as the read, so a beep arriving next is counted for the
    // following take and none is lost.
    forWindow_.tones = 0;
    return view;
}

void ShareClient::Network::SendKey(const KeyText& key) {
    if (!IsKeyboardKey(key.View()))
        return;
    // The key is captured by value because the handler runs after this call may have returned.
    // State and connection are checked there, on the thread that owns them.
    net::post(io_, [this, key] {
        if (!Playing() || !current_)
            return;
        const auto now = std::chrono::steady_clock::now();
        // Times are stored oldest first, so expired ones are all at the front, and what remains is
        // the count for the last second.
        while (!recentPresses_.empty() && now - recentPresses_.front() >= std::chrono::seconds(1))
            recentPresses_.pop_front();
        if (recentPresses_.size() >= static_cast<std::size_t>(kGuestPressesPerSecond))
            return;
        // Presses over the limit are not recorded, so holding a key down does not prolong the
        // wait.
        recentPresses_.push_back(now);
        current_->Send(EncodeKeyPress(key));
    });
}

ShareClient::ShareClient(const JoinLink& link, std::function<void()> wake, const ClientTimes& times)
    : network_(std::make_unique<Network>(link, std::move(wake), times)) {}

// Defined here, where Network is a complete type, as unique_ptr needs to delete it; this waits for
// the network thread to finish.
ShareClient::~ShareClient() = default;

JoinView ShareClient::Take(Pixels& screen) {
    JoinView view = network_->ForWindow(pictureTaken_, screen);
    // Starts at 0 like the picture counter, so `screen` stays untouched until a first picture has
    // come.
    pictureTaken_ = view.picture;
    return view;
}

void ShareClient::SendKey(const KeyText& key) {
    network_->SendKey(key);
}

}  // namespace kivo::share
