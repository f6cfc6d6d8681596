// The game page's share against a page of the test's own: what it sends the relay, what it makes
// of the relay's messages, bytes written out by hand as the relay protocol lays them out, and
// what it has the page say.
#include "host/web/page_share.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host/share/room_key.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The page: what the player asks, the socket's events, and all the share tells it.
struct FakePage {
    std::deque<std::string> starts;  // "" for a stop
    struct Event {
        int kind;
        Bytes bytes;
    };
    std::deque<Event> events;
    std::vector<Bytes> sent;
    std::string socketUrl;
    std::string playLink;
    std::string watchLink;
    std::string refused;
    std::string said;
    int maxMessageBytes = 0;
    // The pauses between tries the page is given: the first, the longest, and how long a
    // connection must last for them to start again.
    std::array<int, 3> retryMilliseconds{};
    int drops = 0;
    double now = 1000;
};

// The one page the share's calls reach.
FakePage& Page() {
    static FakePage page;
    return page;
}

}  // namespace

extern "C" {
double KivoWebNow() {
    return Page().now;
}
int KivoShareTakeRequest(char* relay, int relaySize) {
    if (Page().starts.empty())
        return 0;
    const std::string start = Page().starts.front();
    Page().starts.pop_front();
    if (start.empty())
        return 2;
    std::strncpy(relay, start.c_str(), static_cast<std::size_t>(relaySize) - 1);
    return 1;
}
int KivoShareTakeEvent(std::uint8_t* bytes, int capacity, int* length) {
    if (Page().events.empty())
        return 0;
    const FakePage::Event event = Page().events.front();
    Page().events.pop_front();
    *length = static_cast<int>(event.bytes.size());
    std::copy_n(event.bytes.begin(),
                std::min(event.bytes.size(), static_cast<std::size_t>(capacity)), bytes);
    return event.kind;
}
void KivoShareStarted(const char* socketUrl, const char* playLink, const char* watchLink,
                      int maxMessageBytes, int firstRetryMilliseconds, int longestRetryMilliseconds,
                      int lastingMilliseconds) {
    Page().retryMilliseconds = {firstRetryMilliseconds, longestRetryMilliseconds,
                                lastingMilliseconds};
    Page().socketUrl = socketUrl;
    Page().playLink = playLink;
    Page().watchLink = watchLink;
    Page().maxMessageBytes = maxMessageBytes;
}
void KivoShareRefused(const char* text) {
    Page().refused = text;
}
void KivoShareSay(const char* text) {
    Page().said = text;
}
void KivoShareSend(const std::uint8_t* bytes, int size) {
    Page().sent.emplace_back(bytes, bytes + size);
}
// As the Page() does: the socket closes, and what it had queued goes with it.
void KivoShareDrop() {
    ++Page().drops;
    Page().events.clear();
}
}

namespace kivo::web {
namespace {

constexpr int kOpenedEvent = 1;
constexpr int kClosedEvent = 2;
constexpr int kMessageEvent = 3;

Bytes WithGuest(std::uint8_t type, std::uint32_t guest, const Bytes& rest = {}) {
    Bytes bytes(5 + rest.size());
    bytes[0] = type;
    for (std::size_t i = 0; i < 4; ++i)
        bytes[1 + i] = static_cast<std::uint8_t>(guest >> (8U * i));
    std::copy(rest.begin(), rest.end(), bytes.begin() + 5);
    return bytes;
}

// The relay's messages: opened (9 guests, 1 MiB/s), refused, arrived, left, from a guest, written.
const Bytes kOpened{1, 9, 0, 0, 16, 0};
Bytes Refused(std::uint8_t why) {
    return {2, why};
}
Bytes Arrived(std::uint32_t guest, std::uint8_t seat) {
    return WithGuest(3, guest, {seat});
}
Bytes Left(std::uint32_t guest) {
    return WithGuest(4, guest);
}
Bytes FromGuest(std::uint32_t guest, const Bytes& message) {
    return WithGuest(5, guest, message);
}
Bytes Written(std::uint32_t guest) {
    return WithGuest(6, guest);
}
// A guest's key press of "x" in the share's own protocol.
const Bytes kPressX{1, 1, 'x'};

class PageShareTest : public ::testing::Test {
  protected:
    void SetUp() override { Page() = FakePage{}; }

    void Relay(const Bytes& message) {
        Page().events.push_back({kMessageEvent, message});
        share_.Take();
    }

    // Sharing through the relay, the room open.
    void Open() {
        Page().starts.emplace_back("http://127.0.0.1:9000/");
        share_.Take();
        Page().events.push_back({kOpenedEvent, {}});
        share_.Take();
        Relay(kOpened);
    }

    // What went to a guest since `from`: its messages' types, and the closes.
    std::vector<int> ToGuest(std::uint32_t guest, std::size_t from = 0) const {
        const Bytes close = WithGuest(3, guest);
        const Bytes header = WithGuest(2, guest);
        std::vector<int> types;
        for (std::size_t i = from; i < Page().sent.size(); ++i) {
            const Bytes& bytes = Page().sent[i];
            if (bytes == close) {
                types.push_back(-1);
            } else if (bytes.size() > header.size() &&
                       std::equal(header.begin(), header.end(), bytes.begin())) {
                types.push_back(bytes[header.size()]);
            }
        }
        return types;
    }

    share::Pixels screen_{};
    PageShare share_;
};

TEST_F(PageShareTest, OpensTheRoomOfItsHostKeyAndGivesItsLinks) {
    Open();
    ASSERT_EQ(Page().sent.size(), 1U);
    const Bytes hello = Page().sent[0];
    ASSERT_EQ(hello.size(), 33U);
    EXPECT_EQ(hello[0], 1);
    share::ShareToken key{};
    std::copy_n(hello.begin() + 1, 16, key.begin());
    std::string token;
    for (std::size_t i = 17; i < 33; ++i) {
        constexpr const char* kHex = "0123456789abcdef";
        token += kHex[hello[i] >> 4U];
        token += kHex[hello[i] & 15U];
    }
    const std::string room = share::RoomText(key);
    EXPECT_EQ(Page().socketUrl, "ws://127.0.0.1:9000/r/" + room + "/host");
    EXPECT_EQ(Page().playLink, "http://127.0.0.1:9000/r/" + room + "/#" + token);
    EXPECT_EQ(Page().watchLink, "http://127.0.0.1:9000/r/" + room + "/watch#" + token);
    // A guest's message in its frame is the longest the relay sends.
    EXPECT_EQ(Page().maxMessageBytes, 5 + 64);
    // A second, doubling up to half a minute, and from a second again after half a minute
    // connected, as the game's own relay link tries.
    EXPECT_EQ(Page().retryMilliseconds, (std::array<int, 3>{1000, 30000, 30000}));
    EXPECT_EQ(Page().said, "waiting for a friend");

    // Lost and back: the same hello, the same room.
    Page().events.push_back({kClosedEvent, {}});
    share_.Take();
    EXPECT_EQ(Page().said, "relay lost, trying again");
    Page().events.push_back({kOpenedEvent, {}});
    share_.Take();
    EXPECT_EQ(Page().sent.back(), hello);
}

TEST_F(PageShareTest, RefusesARelayAddressItCannotUse) {
    for (const char* relay : {"ftp://relay", "http://relay/path", "relay:9000", "http://"}) {
        SCOPED_TRACE(relay);
        Page() = FakePage{};
        Page().starts.emplace_back(relay);
        PageShare share;
        share.Take();
        EXPECT_NE(Page().refused, "");
        EXPECT_EQ(Page().socketUrl, "");
    }
}

TEST_F(PageShareTest, AGuestPlaysWithinTheRelaysWindow) {
    share_.Present(screen_);
    Open();
    Relay(Arrived(7, 1));
    // Its seat, then the screen; the player's keys go to the program.
    EXPECT_EQ(ToGuest(7), (std::vector<int>{4, 1}));
    EXPECT_EQ(Page().said, "a friend plays");
    Relay(FromGuest(7, kPressX));
    std::array<KeyText, 4> keys{};
    ASSERT_EQ(share_.Keys().Take(keys), 1U);
    EXPECT_EQ(keys[0], KeyText("x"));

    // Pictures faster than the relay writes them: at most 4 unwritten, then one per write.
    for (int i = 1; i <= 10; ++i) {
        screen_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        share_.Present(screen_);
    }
    EXPECT_EQ(ToGuest(7).size(), 4U);
    const std::size_t before = Page().sent.size();
    Relay(Written(7));
    EXPECT_EQ(ToGuest(7, before), (std::vector<int>{2}));
    Relay(Written(7));
    EXPECT_EQ(ToGuest(7, before).size(), 1U) << "nothing newer to give";

    Relay(Arrived(8, 2));
    EXPECT_EQ(Page().said, "a friend plays, 1 watching");
    Relay(Left(7));
    EXPECT_EQ(Page().said, "1 watching");
    // A guest that breaks the share's rules is closed, the others stay.
    Relay(FromGuest(8, {99}));
    EXPECT_EQ(ToGuest(8).back(), -1);
    EXPECT_EQ(Page().drops, 0);
}

TEST_F(PageShareTest, DropsARelayThatBreaksTheProtocol) {
    const std::vector<std::pair<const char*, std::vector<Bytes>>> cases = {
        {"an unknown message", {{99, 0, 0, 0, 0}}},
        {"an empty message", {{}}},
        {"a short arrival", {{3, 7, 0, 0}}},
        {"an arrival of an unknown seat", {Arrived(7, 3)}},
        {"the room opened twice", {kOpened}},
        {"a guest arriving twice", {Arrived(7, 1), Arrived(7, 2)}},
        {"a guest never announced leaving", {Left(5)}},
        {"a message from a guest never announced", {FromGuest(5, kPressX)}},
        {"a write to a guest never announced", {Written(5)}},
        {"a write never sent", {Arrived(7, 2), Written(7), Written(7), Written(7)}},
        {"a guest's message too long", {Arrived(7, 1), FromGuest(7, Bytes(65, 1))}},
    };
    for (const auto& [what, messages] : cases) {
        SCOPED_TRACE(what);
        Page() = FakePage{};
        PageShare share;
        Page().starts.emplace_back("http://127.0.0.1:9000");
        Page().events.push_back({kOpenedEvent, {}});
        Page().events.push_back({kMessageEvent, kOpened});
        for (const Bytes& message : messages)
            Page().events.push_back({kMessageEvent, message});
        share.Take();
        EXPECT_EQ(Page().drops, 1);
        EXPECT_EQ(Page().said, "relay lost, trying again");
    }
}

TEST_F(PageShareTest, ARelayThatMayTakeTheRoomLaterIsTriedAgainOneThatWillNotIsLeft) {
    Open();
    Relay(Refused(2));
    Page().events.push_back({kClosedEvent, {}});
    share_.Take();
    EXPECT_EQ(Page().said, "the relay is full, trying again");
    EXPECT_EQ(Page().refused, "");
    Page().events.push_back({kOpenedEvent, {}});
    share_.Take();
    Relay(Refused(1));
    EXPECT_NE(Page().refused, "");
    EXPECT_EQ(Page().drops, 0);
}

}  // namespace
}  // namespace kivo::web
