// @file The relay's limits, each met by a newcomer that is refused with a word while the others go
// on: rooms, connections from one address (127.0.0.3 here), and a room's bytes a second, which
// slow its host down without cutting anyone off.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/share/room_key.h"
#include "tests/host/share/relay/relay_test_fixture.h"

namespace kivo::share {
namespace {

constexpr int kRooms = 2;
constexpr int kPerAddress = 3;
constexpr std::uint32_t kRoomBytes = 40000;

class RelayLimitsTest : public RelayTest {
  protected:
    RelaySettings Settings() const override {
        RelaySettings settings = RelayTest::Settings();
        settings.rooms = kRooms;
        settings.connectionsPerAddress = kPerAddress;
        settings.roomBytesPerSecond = kRoomBytes;
        return settings;
    }
};

TEST_F(RelayLimitsTest, AHostPastTheRoomsIsRefusedAndTheOpenRoomsGoOn) {
    FakeHost first(Endpoint(), TestToken(1), TestToken(2));
    OpenRoom(first);
    FakeHost second(Endpoint(), TestToken(3), TestToken(4));
    OpenRoom(second);
    FakeHost third(Endpoint(), TestToken(5), TestToken(6));
    EXPECT_EQ(third.Hello(), EncodeRefused(RelayRefusal::kRelayFull));
    EXPECT_TRUE(third.Peer().ClosedWithin());
    // A room's own host coming back is no new room.
    FakeHost firstAgain(Endpoint(), TestToken(1), TestToken(2));
    OpenRoom(firstAgain);
    RelayPeer guest;
    const RelayGuestId id = Arrive(firstAgain, guest, RelaySeat::kPlay, TestToken(2));
    ASSERT_TRUE(firstAgain.ToGuest(id, Bytes{5, 1, 2, 3, 4}));
    EXPECT_EQ(guest.Read(), (Bytes{5, 1, 2, 3, 4}));
    // A room closed makes a place.
    second.Peer().Close();
    WaitForCounts({1, 1, 2});
    FakeHost thirdAgain(Endpoint(), TestToken(5), TestToken(6));
    OpenRoom(thirdAgain);
}

TEST_F(RelayLimitsTest, AnAddressPastItsConnectionsIsRefusedAndTheOthersAreNot) {
    const test::RelayEndpoint crowded = Endpoint("127.0.0.3");
    FakeHost host(crowded, TestToken(1), TestToken(2));
    OpenRoom(host);
    RelayPeer guests[kPerAddress - 1];
    for (RelayPeer& guest : guests)
        Arrive(host, guest, RelaySeat::kWatch, TestToken(2), crowded);
    RelayPeer oneTooMany;
    EXPECT_EQ(oneTooMany.Open(crowded, GuestTarget(host.Room(), RelaySeat::kWatch, TestToken(2))),
              503);
    const std::string page = test::RawExchange(
        crowded, "GET " + RelayRoomPath(host.Room()) + "/ HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << page;
    EXPECT_NE(page.find("too many connections"), std::string::npos) << page;
    FakeHost otherHost(crowded, TestToken(3), TestToken(4));
    EXPECT_EQ(otherHost.Hello(), EncodeRefused(RelayRefusal::kAddressLimit));
    // Another address is not held back, and the crowded one's connections go on.
    RelayPeer elsewhere;
    Arrive(host, elsewhere, RelaySeat::kPlay, TestToken(2));
    ASSERT_TRUE(guests[0].Write(Bytes{1, 1, 'a'}));
    const auto event = host.Next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->message, (Bytes{1, 1, 'a'}));
    WaitForCounts({1, kPerAddress, kPerAddress + 1});
}

// 120 messages of a kilobyte at 40 kB a second, a second's worth at once: at least two seconds.
TEST_F(RelayLimitsTest, ARoomPastItsBytesIsSlowedAndNobodyIsCutOff) {
    FakeHost host(Endpoint(), TestToken(1), TestToken(2));
    OpenRoom(host);
    RelayPeer guest;
    const RelayGuestId id = Arrive(host, guest, RelaySeat::kPlay, TestToken(2));
    constexpr int kMessages = 120;
    const auto start = std::chrono::steady_clock::now();
    for (int sent = 0; sent < kMessages; sent += kRelayWindow) {
        for (int i = sent; i < sent + kRelayWindow; ++i)
            ASSERT_TRUE(host.ToGuest(id, Bytes(1000, static_cast<std::uint8_t>(i))));
        for (int i = sent; i < sent + kRelayWindow; ++i) {
            EXPECT_EQ(guest.Read(), Bytes(1000, static_cast<std::uint8_t>(i)));
            const auto written = host.Next();
            ASSERT_TRUE(written);
            EXPECT_EQ(written->type, RelayMessageType::kWritten);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double least = (kMessages * (1000.0 + kGuestFrameBytes) - kRoomBytes) / kRoomBytes;
    EXPECT_GE(seconds, least * 0.9);
    WaitForCounts({1, 1, 2});
}

}  // namespace
}  // namespace kivo::share
