// @file The game page's share through a relay.
#include "host/web/page_share.h"

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "host/share/room_key.h"
#include "host/share/share_links.h"
#include "host/share/share_setting.h"

// The page's side, in host_web_library.js (and page_share.js behind it).
extern "C" {
// The program's monotonic clock in milliseconds, standing still while the page is paused.
double KivoWebNow();
// The player's ask: 0 none, 1 start sharing through the relay copied into relay, 2 stop.
int KivoShareTakeRequest(char* relay, int relaySize);
// The oldest event of the page's socket: 0 none, 1 opened, 2 closed, 3 a message, its length in
// *length and its bytes copied into bytes (up to capacity; the page takes none longer).
int KivoShareTakeEvent(std::uint8_t* bytes, int capacity, int* length);
// Shows the links and opens the host's socket at socketUrl, taking relay messages up to
// maxMessageBytes long; reopened whenever it drops, until the player stops, after the pauses the
// three retry times give (the first, the longest, and how long a connection must last for the
// pauses to start again from the first).
void KivoShareStarted(const char* socketUrl, const char* playLink, const char* watchLink,
                      int maxMessageBytes, int firstRetryMilliseconds, int longestRetryMilliseconds,
                      int lastingMilliseconds);
// Sharing cannot go on: the page closes its socket and says why.
void KivoShareRefused(const char* text);
// The panel's status line.
void KivoShareSay(const char* text);
void KivoShareSend(const std::uint8_t* bytes, int size);
// The relay broke its protocol: the page drops the socket and connects again later.
void KivoShareDrop();
}

namespace kivo::web {

namespace {

// The page tries the relay again as the game's own relay link does.
constexpr share::RelayRetry kRetry{};

int Milliseconds(std::chrono::milliseconds time) {
    return static_cast<int>(time.count());
}

}  // namespace

namespace {

using share::RoomTime;

enum class PageRequest : int { kNone = 0, kStart = 1, kStop = 2 };
enum class SocketEvent : int { kNone = 0, kOpened = 1, kClosed = 2, kMessage = 3 };

// The longest relay address the page hands over; a longer one is cut short and refused.
constexpr std::size_t kMaxRelayUrlBytes = 512;
// The longest message a relay sends the host: a guest's message in its frame.
constexpr std::size_t kMaxRelayMessageBytes =
    share::kGuestFrameBytes + share::kMaxGuestMessageBytes;

// The room's clock is the program's: a pause of the page is no silence of the guests.
RoomTime Now() {
    return RoomTime(std::chrono::duration_cast<RoomTime::duration>(
        std::chrono::duration<double, std::milli>(KivoWebNow())));
}

std::string StatusText(bool everOpened, bool opened, bool playing, int watchers) {
    if (!opened)
        return everOpened ? "relay lost, trying again" : "connecting to the relay";
    std::string text;
    if (playing)
        text = "a friend plays";
    if (watchers > 0)
        text += (playing ? ", " : "") + std::to_string(watchers) + " watching";
    return text.empty() ? "waiting for a friend" : text;
}

std::string_view RefusalText(share::RelayRefusal refusal) {
    switch (refusal) {
        case share::RelayRefusal::kBadKey:
            return "The relay refused the room: its number does not match its key.";
        case share::RelayRefusal::kRelayFull:
            return "the relay is full, trying again";
        case share::RelayRefusal::kAddressLimit:
            return "the relay takes no more connections from this address, trying again";
        case share::RelayRefusal::kMalformed:
            break;
    }
    return "The relay could not read this game's messages: it speaks another version.";
}

// Whether the relay might take the room later: a full relay might, one that finds the key or
// the messages wrong never will.
bool PassingRefusal(share::RelayRefusal refusal) {
    return refusal == share::RelayRefusal::kRelayFull ||
           refusal == share::RelayRefusal::kAddressLimit;
}

}  // namespace

void PageShare::Present(const share::Pixels& screen) {
    // Kept whether or not the page shares yet: the first guest gets the screen as it is.
    room_.TakePicture(screen, Now());
    if (sharing_)
        WriteAll();
}

void PageShare::Beep() {
    room_.TakeTones(1);
    if (sharing_)
        WriteAll();
}

void PageShare::Ended(int status) {
    room_.TakeEnd(status);
    if (sharing_)
        WriteAll();
}

void PageShare::Take() {
    std::array<char, kMaxRelayUrlBytes> relay{};
    for (;;) {
        const auto request =
            static_cast<PageRequest>(KivoShareTakeRequest(relay.data(), relay.size()));
        if (request == PageRequest::kNone)
            break;
        if (request == PageRequest::kStart) {
            Start(relay.data());
        } else {
            Stop();
        }
    }
    if (!sharing_)
        return;
    std::array<std::uint8_t, kMaxRelayMessageBytes> bytes{};
    for (;;) {
        int length = 0;
        const auto event = static_cast<SocketEvent>(
            KivoShareTakeEvent(bytes.data(), static_cast<int>(bytes.size()), &length));
        if (event == SocketEvent::kNone)
            break;
        if (event == SocketEvent::kOpened) {
            Opened();
        } else if (event == SocketEvent::kClosed) {
            Lost();
        } else if (!connected_ || length < 1 || static_cast<std::size_t>(length) > bytes.size() ||
                   !TakeMessage(std::span(bytes.data(), static_cast<std::size_t>(length)))) {
            KivoShareDrop();
            Lost();
        }
        if (!sharing_)
            return;
    }
    Tick();
    WriteAll();
    SayStatus();
}

void PageShare::Start(std::string_view relayUrl) {
    if (sharing_)
        return;
    const std::optional<share::RelayAddress> relay = share::ParseRelayUrl(relayUrl);
    if (!relay) {
        const std::string text = "The relay's address " + std::string(relayUrl) +
                                 " cannot be used: give one as http://HOST:PORT or "
                                 "https://HOST:PORT.";
        KivoShareRefused(text.c_str());
        return;
    }
    if (!hostKey_)
        hostKey_ = share::NewToken();
    // A new token at every start: the links given out before stop working once sharing stops.
    const std::optional<share::ShareToken> token = share::NewToken();
    if (!hostKey_ || !token) {
        hostKey_.reset();
        KivoShareRefused("The browser gave no random bytes for the links.");
        return;
    }
    token_ = *token;
    const std::string base = share::RelayBase(*relay);
    const std::string room = share::RoomText(*hostKey_);
    // http → ws, https → wss.
    const std::string socket = "ws" + base.substr(std::string_view("http").size()) +
                               share::RelayRoomPath(room) + std::string(share::kRelayHostPath);
    sharing_ = true;
    connected_ = opened_ = everOpened_ = false;
    statusSaid_.clear();
    passingRefusal_.clear();
    KivoShareStarted(socket.c_str(), share::RelayPlayLink(base, room, token_).c_str(),
                     share::RelayWatchLink(base, room, token_).c_str(),
                     static_cast<int>(kMaxRelayMessageBytes), Milliseconds(kRetry.first),
                     Milliseconds(kRetry.longest), Milliseconds(kRetry.lasting));
    SayStatus();
}

void PageShare::Stop() {
    LeaveAll();
    sharing_ = connected_ = opened_ = false;
}

void PageShare::Opened() {
    LeaveAll();
    connected_ = true;
    opened_ = false;
    Send(share::EncodeHello(*hostKey_, token_));
}

// The relay has closed every guest of the room with the host's connection: they come back
// through the page they retry from.
void PageShare::Lost() {
    LeaveAll();
    connected_ = opened_ = false;
}

bool PageShare::TakeMessage(std::span<const std::uint8_t> bytes) {
    const std::optional<share::RelayMessage> message = share::DecodeRelayMessage(bytes);
    if (!message)
        return false;
    if (const auto* refused = std::get_if<share::RelayRefused>(&*message)) {
        Refused(refused->refusal);
        return true;
    }
    // Everything but a refusal comes once the room is open, and the opening only once.
    if (std::holds_alternative<share::RelayOpened>(*message)) {
        if (opened_)
            return false;
        opened_ = everOpened_ = true;
        passingRefusal_.clear();
        return true;
    }
    if (!opened_)
        return false;
    if (const auto* arrived = std::get_if<share::RelayArrived>(&*message))
        return Arrived(arrived->guest, arrived->seat);
    if (const auto* left = std::get_if<share::RelayLeft>(&*message)) {
        const auto found = guests_.find(left->guest);
        if (found == guests_.end())
            return false;
        room_.Leave(found->second.room);
        guests_.erase(found);
        return true;
    }
    if (const auto* from = std::get_if<share::RelayFromGuest>(&*message))
        return FromGuest(from->guest, from->message);
    return Written(std::get<share::RelayWritten>(*message).guest);
}

bool PageShare::Arrived(share::RelayGuestId id, share::RelaySeat seat) {
    if (guests_.contains(id))
        return false;
    Guest& guest = guests_[id];
    guest.room = nextRoomId_++;
    const share::Seat asked =
        seat == share::RelaySeat::kPlay ? share::Seat::kPlay : share::Seat::kWatch;
    guest.inRoom = room_.Join(guest.room, asked, Now()).has_value();
    // A full room: its connection closes, and the relay says when it has left.
    if (!guest.inRoom)
        Send(share::EncodeCloseGuest(id));
    return true;
}

bool PageShare::FromGuest(share::RelayGuestId id, std::span<const std::uint8_t> message) {
    const auto found = guests_.find(id);
    if (found == guests_.end())
        return false;
    Guest& guest = found->second;
    if (guest.inRoom && !room_.Received(guest.room, message, Now()))
        CloseGuest(id, guest);
    return true;
}

bool PageShare::Written(share::RelayGuestId id) {
    const auto found = guests_.find(id);
    if (found == guests_.end() || found->second.unwritten == 0)
        return false;
    --found->second.unwritten;
    return true;
}

void PageShare::Refused(share::RelayRefusal refusal) {
    const std::string_view text = RefusalText(refusal);
    if (PassingRefusal(refusal)) {
        // The relay closes the connection now; the page tries again later.
        passingRefusal_ = text;
        return;
    }
    Stop();
    KivoShareRefused(std::string(text).c_str());
}

// The guest's connection closes once what was sent to it is written; its messages until the
// relay says it has left are ignored.
void PageShare::CloseGuest(share::RelayGuestId id, Guest& guest) {
    room_.Leave(guest.room);
    guest.inRoom = false;
    Send(share::EncodeCloseGuest(id));
}

void PageShare::LeaveAll() {
    for (const auto& [id, guest] : guests_)
        room_.Leave(guest.room);
    guests_.clear();
}

void PageShare::Tick() {
    if (!opened_ || Now() < room_.NextTick())
        return;
    for (const share::GuestId silent : room_.Tick(Now())) {
        for (auto& [id, guest] : guests_) {
            if (guest.room == silent && guest.inRoom) {
                guest.inRoom = false;
                Send(share::EncodeCloseGuest(id));
            }
        }
    }
}

// Every guest is given what it may take, up to the relay's window of messages not yet written
// to it: a slow guest gets the newest picture when its window frees, never a queue of old ones.
void PageShare::WriteAll() {
    if (!opened_)
        return;
    const RoomTime now = Now();
    for (auto& [id, guest] : guests_) {
        while (guest.inRoom && guest.unwritten < share::kRelayWindow) {
            const share::Message message = room_.NextMessage(guest.room, now);
            if (!message)
                break;
            if (message->size() + share::kGuestFrameBytes > share::kMaxHostMessageBytes) {
                CloseGuest(id, guest);
                break;
            }
            Send(share::EncodeToGuest(id, *message));
            ++guest.unwritten;
        }
        if (guest.inRoom && room_.Finished(guest.room)) {
            guest.inRoom = false;
            Send(share::EncodeCloseGuest(id));
        }
    }
}

void PageShare::Send(const std::vector<std::uint8_t>& bytes) {
    KivoShareSend(bytes.data(), static_cast<int>(bytes.size()));
}

void PageShare::SayStatus() {
    const bool playing = room_.Keys().Seated();
    std::string text =
        !opened_ && !passingRefusal_.empty()
            ? passingRefusal_
            : StatusText(everOpened_, opened_, playing, room_.Guests() - (playing ? 1 : 0));
    if (text == statusSaid_)
        return;
    statusSaid_ = std::move(text);
    KivoShareSay(statusSaid_.c_str());
}

}  // namespace kivo::web
