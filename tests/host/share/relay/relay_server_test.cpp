// @file The relay on loopback, against hosts and guests written here on Beast's sockets with the
// relay's framing: the room opened by its key, guests' and host's bytes forwarded unchanged both
// ways, closing, a host replaced by the key's next connection, refusals, the page, and the log
// holding no token and no key. Every connection is to loopback and every read waits a bounded
// time.
#include "host/share/relay/relay_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "host/share/guest_page_files.h"
#include "host/share/relay_protocol.h"
#include "host/share/room_key.h"
#include "tests/host/share/relay/relay_test_fixture.h"
#include "tests/support/relay_peer.h"

namespace kivo::share {
namespace {

TEST_F(RelayTest, ForwardsAGuestsBytesToTheHostAndTheHostsToTheGuestUnchanged) {
    FakeHost host(Endpoint(), TestToken(1), TestToken(2));
    OpenRoom(host);
    RelayPeer player;
    const RelayGuestId playerId = Arrive(host, player, RelaySeat::kPlay, TestToken(2));
    RelayPeer watcher;
    const RelayGuestId watcherId = Arrive(host, watcher, RelaySeat::kWatch, TestToken(2));
    EXPECT_NE(playerId, watcherId);

    // A key press (Up) and a pong, as the page sends them.
    for (const Bytes& sent : {Bytes{1, 2, 0, 'H'}, Bytes{2, 0xEF, 0xBE, 0xAD, 0xDE}}) {
        ASSERT_TRUE(player.Write(sent));
        const auto event = host.Next();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->type, RelayMessageType::kFromGuest);
        EXPECT_EQ(event->guest, playerId);
        EXPECT_EQ(event->message, sent);
    }

    // A status and a ping, then a message as long as a host's may be, each written and told so.
    const Bytes status{4, 1, 0};
    const Bytes ping{5, 1, 2, 3, 4};
    Bytes largest(kMaxHostMessageBytes - kGuestFrameBytes);
    for (std::size_t i = 0; i < largest.size(); ++i)
        largest[i] = static_cast<std::uint8_t>(i * 13);
    for (const Bytes& sent : {status, ping, largest}) {
        ASSERT_TRUE(host.ToGuest(watcherId, sent));
        EXPECT_EQ(watcher.Read(), sent);
        const auto written = host.Next();
        ASSERT_TRUE(written);
        EXPECT_EQ(written->type, RelayMessageType::kWritten);
        EXPECT_EQ(written->guest, watcherId);
    }
}

TEST_F(RelayTest, ClosesAGuestOnceWhatWasSentBeforeIsWrittenAndTellsTheHost) {
    FakeHost host(Endpoint(), TestToken(1), TestToken(2));
    OpenRoom(host);
    RelayPeer guest;
    const RelayGuestId id = Arrive(host, guest, RelaySeat::kPlay, TestToken(2));
    const Bytes last{4, 4, 7};  // the end, status 7
    ASSERT_TRUE(host.ToGuest(id, Bytes{5, 9, 0, 0, 0}));
    ASSERT_TRUE(host.ToGuest(id, last));
    ASSERT_TRUE(host.CloseGuest(id));
    EXPECT_EQ(guest.Read(), (Bytes{5, 9, 0, 0, 0}));
    EXPECT_EQ(guest.Read(), last);
    EXPECT_TRUE(guest.ClosedWithin());
    EXPECT_EQ(guest.CloseCode(), 1000);
    // Two kWritten, then the guest is gone.
    std::vector<RelayMessageType> events;
    for (int i = 0; i < 3; ++i) {
        const auto event = host.Next();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->guest, id);
        events.push_back(event->type);
    }
    EXPECT_EQ(events, (std::vector{RelayMessageType::kWritten, RelayMessageType::kWritten,
                                   RelayMessageType::kLeft}));
    WaitForCounts({1, 0, 1});
}

TEST_F(RelayTest, AGuestThatLeavesIsToldToTheHost) {
    FakeHost host(Endpoint(), TestToken(1), TestToken(2));
    OpenRoom(host);
    RelayPeer guest;
    const RelayGuestId id = Arrive(host, guest, RelaySeat::kWatch, TestToken(2));
    guest.Close();
    const auto event = host.Next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, RelayMessageType::kLeft);
    EXPECT_EQ(event->guest, id);
    // A message for the guest gone is dropped, and the room goes on.
    ASSERT_TRUE(host.ToGuest(id, Bytes{5, 0, 0, 0, 0}));
    RelayPeer next;
    EXPECT_NE(Arrive(host, next, RelaySeat::kPlay, TestToken(2)), id);
}

TEST_F(RelayTest, TheKeysNextConnectionReplacesTheHostAndItsGuestsAreToTryAgain) {
    FakeHost first(Endpoint(), TestToken(1), TestToken(2));
    OpenRoom(first);
    RelayPeer guest;
    Arrive(first, guest, RelaySeat::kPlay, TestToken(2));
    FakeHost second(Endpoint(), TestToken(1), TestToken(2));
    OpenRoom(second);
    EXPECT_TRUE(guest.ClosedWithin());
    EXPECT_EQ(guest.CloseCode(), 1013);
    EXPECT_TRUE(first.Peer().ClosedWithin());
    // The room is the second's now: its guests reach it.
    RelayPeer again;
    Arrive(second, again, RelaySeat::kPlay, TestToken(2));
    WaitForCounts({1, 1, 2});
}

TEST_F(RelayTest, AHostIsRefusedForAWrongKeyOrAnythingButAHelloFirst) {
    // Room 1's number with key 3.
    const std::string room = RoomText(TestToken(1));
    RelayPeer wrongKey;
    ASSERT_EQ(wrongKey.Open(Endpoint(), RelayRoomPath(room) + "/host"), 101);
    ASSERT_TRUE(wrongKey.Write(EncodeHello(TestToken(3), TestToken(2))));
    EXPECT_EQ(wrongKey.Read(), EncodeRefused(RelayRefusal::kBadKey));
    EXPECT_TRUE(wrongKey.ClosedWithin());

    const Bytes hello = EncodeHello(TestToken(1), TestToken(2));
    const struct {
        const char* what;
        Bytes first;
    } cases[] = {
        {"a message to a guest", EncodeToGuest(1, Bytes{5, 0, 0, 0, 0})},
        {"a hello cut short", Bytes(hello.begin(), hello.end() - 1)},
        {"an unknown type", Bytes{9, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        RelayPeer host;
        ASSERT_EQ(host.Open(Endpoint(), RelayRoomPath(room) + "/host"), 101) << c.what;
        ASSERT_TRUE(host.Write(c.first)) << c.what;
        EXPECT_EQ(host.Read(), EncodeRefused(RelayRefusal::kMalformed)) << c.what;
        EXPECT_TRUE(host.ClosedWithin()) << c.what;
    }
    // A second hello, and a text message, after the room is open: the room closes.
    for (const bool text : {false, true}) {
        FakeHost host(Endpoint(), TestToken(1), TestToken(2));
        OpenRoom(host);
        ASSERT_TRUE(text ? host.Peer().WriteText("hello")
                         : host.Peer().Write(EncodeHello(TestToken(1), TestToken(2))));
        EXPECT_EQ(host.Peer().Read(), EncodeRefused(RelayRefusal::kMalformed)) << text;
        EXPECT_TRUE(host.Peer().ClosedWithin());
        WaitForCounts({0, 0, 0});
    }
}

TEST_F(RelayTest, AGuestAtARoomWithoutAHostIsToTryAgainAndOneWithAWrongTokenIsForbidden) {
    RelayPeer early;
    ASSERT_EQ(
        early.Open(Endpoint(), GuestTarget(RoomText(TestToken(1)), RelaySeat::kPlay, TestToken(2))),
        101);
    EXPECT_TRUE(early.ClosedWithin());
    EXPECT_EQ(early.CloseCode(), 1013);
    EXPECT_EQ(early.CloseReason(), "no game here now");

    FakeHost host(Endpoint(), TestToken(1), TestToken(2));
    OpenRoom(host);
    for (const RelaySeat seat : {RelaySeat::kPlay, RelaySeat::kWatch}) {
        RelayPeer wrong;
        EXPECT_EQ(wrong.Open(Endpoint(), GuestTarget(host.Room(), seat, TestToken(3))), 403);
        RelayPeer none;
        EXPECT_EQ(none.Open(Endpoint(), RelayRoomPath(host.Room()) +
                                            (seat == RelaySeat::kPlay ? "/play?" : "/watch?")),
                  403);
    }
    // When the host goes, its guests are to try again.
    RelayPeer guest;
    Arrive(host, guest, RelaySeat::kWatch, TestToken(2));
    host.Peer().Close();
    EXPECT_TRUE(guest.ClosedWithin());
    EXPECT_EQ(guest.CloseCode(), 1013);
    WaitForCounts({0, 0, 0});
}

TEST_F(RelayTest, ARoomTakesNineGuestsAndTheTenthIsTurnedAway) {
    FakeHost host(Endpoint(), TestToken(1), TestToken(2));
    OpenRoom(host);
    std::vector<std::unique_ptr<RelayPeer>> guests;
    for (int i = 0; i < kMaxGuests; ++i) {
        guests.push_back(std::make_unique<RelayPeer>());
        Arrive(host, *guests.back(), RelaySeat::kWatch, TestToken(2));
    }
    RelayPeer tenth;
    EXPECT_EQ(tenth.Open(Endpoint(), GuestTarget(host.Room(), RelaySeat::kWatch, TestToken(2))),
              503);
    WaitForCounts({1, kMaxGuests, 1 + kMaxGuests});
}

TEST_F(RelayTest, ServesTheGuestPageInEachRoomAndNothingElse) {
    const GuestPageFile* page = nullptr;
    const GuestPageFile* script = nullptr;
    for (const GuestPageFile& file : GuestPageFiles()) {
        if (file.path == "/")
            page = &file;
        if (file.path == "/guest.js")
            script = &file;
    }
    ASSERT_TRUE(page && script);
    const std::string room = RelayRoomPath(RoomText(TestToken(5)));
    for (const std::string& target : {room + "/", room + "/watch", room + "/?x=1"}) {
        const std::string answer = Get(target);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << target;
        EXPECT_NE(answer.find("Content-Type: text/html"), std::string::npos) << target;
        EXPECT_NE(answer.find("Content-Security-Policy: " + std::string(kGuestPagePolicy)),
                  std::string::npos)
            << target;
        EXPECT_NE(answer.find("X-Content-Type-Options: nosniff"), std::string::npos) << target;
        EXPECT_TRUE(answer.ends_with(page->body)) << target;
    }
    EXPECT_TRUE(Get(room + "/guest.js").ends_with(script->body));
    const std::string head =
        test::RawExchange(Endpoint(), "HEAD " + room + "/ HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(head.ends_with("\r\n\r\n"));
    const std::string front = Get("/");
    EXPECT_TRUE(front.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(front.find("Content-Type: text/plain"), std::string::npos);
    EXPECT_NE(front.find("relay"), std::string::npos);

    for (const std::string& target : std::vector<std::string>{
             "/r/", "/r/" + RoomText(TestToken(5)), room + "/nothing.js", room + "/r/", "/guest.js",
             "/watch", "/r/0123456789ABCDEF/", "/r/0123456789abcde/", "/r/0123456789abcdef0/",
             room + "/../../etc/passwd", room + "/host", "/favicon.ico"})
        EXPECT_TRUE(Get(target).starts_with("HTTP/1.1 404 Not Found\r\n")) << target;
    EXPECT_TRUE(test::RawExchange(Endpoint(), "POST " + room + "/ HTTP/1.1\r\nHost: x\r\n\r\n")
                    .starts_with("HTTP/1.1 405 Method Not Allowed\r\n"));
    // An upgrade at a path that is no room's WebSocket.
    for (const std::string& target :
         std::vector<std::string>{room + "/", "/play?x", "/r/zz/host"}) {
        RelayPeer peer;
        EXPECT_EQ(peer.Open(Endpoint(), target), 404) << target;
    }
}

// A room whose bytes a second do not hold its host back, and a guest that stops reading is waited
// for longer than the test.
class RelayUnthrottledTest : public RelayTest {
  protected:
    RelaySettings Settings() const override {
        RelaySettings settings = RelayTest::Settings();
        settings.roomBytesPerSecond = 1U << 30U;
        settings.times.write = std::chrono::seconds(60);
        return settings;
    }
};

TEST_F(RelayUnthrottledTest, AHostPastItsWindowForAGuestHasThatGuestClosedAndGoesOn) {
    FakeHost host(Endpoint(), TestToken(1), TestToken(2));
    OpenRoom(host);
    test::RelayEndpoint small = Endpoint();
    small.receiveBuffer = 4096;
    RelayPeer stalled;
    const RelayGuestId id = Arrive(host, stalled, RelaySeat::kWatch, TestToken(2), small);
    // Pictures without waiting for kWritten, to a guest that does not read: more than the
    // system's buffers take, so the relay's queue for it fills.
    const Bytes picture(60000, 3);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(host.ToGuest(id, picture));
    bool left = false;
    for (int i = 0; i < 1000 && !left; ++i) {
        const auto event = host.Next();
        ASSERT_TRUE(event);
        left = event->type == RelayMessageType::kLeft && event->guest == id;
    }
    EXPECT_TRUE(left);
    RelayPeer next;
    Arrive(host, next, RelaySeat::kPlay, TestToken(2));
    WaitForCounts({1, 1, 2});
}

TEST_F(RelayTest, TheLogHasRoomsAndCountsButNoTokenAndNoKey) {
    {
        FakeHost host(Endpoint(), TestToken(1), TestToken(2));
        OpenRoom(host);
        RelayPeer guest;
        Arrive(host, guest, RelaySeat::kPlay, TestToken(2));
        RelayPeer wrong;
        EXPECT_EQ(wrong.Open(Endpoint(), GuestTarget(host.Room(), RelaySeat::kPlay, TestToken(1))),
                  403);
        RelayPeer badKey;
        ASSERT_EQ(badKey.Open(Endpoint(), RelayRoomPath(host.Room()) + "/host"), 101);
        ASSERT_TRUE(badKey.Write(EncodeHello(TestToken(2), TestToken(1))));
        EXPECT_TRUE(badKey.ClosedWithin());
        guest.Close();
        ASSERT_TRUE(host.Next());
    }
    WaitForCounts({0, 0, 0});
    const std::string log = StopAndLog();
    EXPECT_NE(log.find("room " + RoomText(TestToken(1)) + " opened, rooms now 1"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("guests there now 1"), std::string::npos) << log;
    EXPECT_NE(log.find("room " + RoomText(TestToken(1)) + " closed, rooms now 0"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("bad key"), std::string::npos) << log;
    for (const std::uint8_t seed : {1, 2})
        EXPECT_EQ(log.find(TokenText(TestToken(seed))), std::string::npos) << log;
}

// A room whose peers are waited on for a short idle time.
class RelayIdleTest : public RelayTest {
  protected:
    static constexpr std::chrono::milliseconds kIdle{400};

    RelaySettings Settings() const override {
        RelaySettings settings = RelayTest::Settings();
        settings.times.idle = kIdle;
        return settings;
    }
};

// A host whose page is paused sends nothing for a while: its guests' pages, answering the relay's
// pings, stay in the room, while a guest that reads nothing is cut off after the idle time.
TEST_F(RelayIdleTest, AGuestAnsweringPingsOutlastsASilentHostAndOneThatReadsNothingIsCutOff) {
    FakeHost host(Endpoint(), TestToken(1), TestToken(2));
    OpenRoom(host);
    RelayPeer reading;
    RelayPeer deaf;
    Arrive(host, reading, RelaySeat::kWatch, TestToken(2));
    const RelayGuestId deafId = Arrive(host, deaf, RelaySeat::kWatch, TestToken(2));
    // A read answers the pings that come while it waits; nothing else comes.
    std::thread waiting([&reading] { static_cast<void>(reading.Read(6 * kIdle)); });
    const auto cut = host.Next();
    const auto next = host.Next(3 * kIdle);
    waiting.join();
    EXPECT_TRUE(cut && cut->type == RelayMessageType::kLeft && cut->guest == deafId)
        << "the guest that reads nothing was not cut off";
    EXPECT_FALSE(next) << "the guest answering pings was cut off too";
}

}  // namespace
}  // namespace kivo::share
