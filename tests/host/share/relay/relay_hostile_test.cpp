// @file Hostile peers at the relay, from another loopback address (127.0.0.2), while a live room
// (host and guest from 127.0.0.1) goes on: a wrong room, garbage before and after the upgrade,
// oversized and text messages, a guest flooding its host, a guest that never reads, a wrong key
// for the live room's number, 500 connections at once from one address. After each, the live
// room still gets every message in order; at the end the relay holds what it held before.
#include <gtest/gtest.h>

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <memory>
#include <string>
#include <vector>

#include "host/share/room_key.h"
#include "tests/host/share/relay/relay_test_fixture.h"

namespace kivo::share {
namespace {

namespace net = boost::asio;

constexpr const char* kStranger = "127.0.0.2";

class RelayHostileTest : public RelayTest {
  protected:
    RelaySettings Settings() const override {
        RelaySettings settings = RelayTest::Settings();
        settings.times.request = std::chrono::milliseconds(500);
        settings.times.write = std::chrono::milliseconds(500);
        return settings;
    }

    void SetUp() override {
        RelayTest::SetUp();
        live_ = std::make_unique<FakeHost>(Endpoint(), TestToken(1), TestToken(2));
        target_ = std::make_unique<FakeHost>(Endpoint(), TestToken(3), TestToken(4));
        OpenRoom(*live_);
        liveGuest_ = Arrive(*live_, guest_, RelaySeat::kPlay, TestToken(2));
        OpenRoom(*target_);
        before_ = Counts();
    }

    // Three messages from the live room's host to its guest and one back, each as it was sent,
    // in order.
    void LiveRoomGoesOn(const char* after) {
        SCOPED_TRACE(after);
        for (std::uint8_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(live_->ToGuest(liveGuest_, Bytes{5, round_, i, 0, 0}));
        }
        for (std::uint8_t i = 0; i < 3; ++i) {
            EXPECT_EQ(guest_.Read(), (Bytes{5, round_, i, 0, 0}));
            const auto written = live_->Next();
            ASSERT_TRUE(written);
            EXPECT_EQ(written->type, RelayMessageType::kWritten);
        }
        ASSERT_TRUE(guest_.Write(Bytes{2, round_, 0, 0, 0}));
        const auto pong = live_->Next();
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->type, RelayMessageType::kFromGuest);
        EXPECT_EQ(pong->message, (Bytes{2, round_, 0, 0, 0}));
        ++round_;
    }

    // A stranger's guest in the target room, its arrival read by the room's host.
    RelayGuestId Stranger(RelayPeer& guest) {
        return Arrive(*target_, guest, RelaySeat::kWatch, TestToken(4), Endpoint(kStranger));
    }

    // The target room's host reads on until the relay tells it the guest left.
    void TargetHearsItLeft(RelayGuestId guest) {
        for (int i = 0; i < 10000; ++i) {
            const auto event = target_->Next();
            ASSERT_TRUE(event) << "no word of guest " << guest << " leaving";
            if (event->type == RelayMessageType::kLeft && event->guest == guest)
                return;
        }
        ADD_FAILURE() << "guest " << guest << " never left";
    }

    // Made once the relay listens.
    std::unique_ptr<FakeHost> live_;
    std::unique_ptr<FakeHost> target_;
    RelayPeer guest_;
    RelayGuestId liveGuest_ = 0;
    RelayCounts before_;
    std::uint8_t round_ = 0;
};

TEST_F(RelayHostileTest, StrangersAreRefusedOrCutOffAloneAndTheLiveRoomGetsEverythingInOrder) {
    const test::RelayEndpoint stranger = Endpoint(kStranger);
    LiveRoomGoesOn("nothing yet");

    RelayPeer wrongRoom;
    EXPECT_EQ(wrongRoom.Open(stranger, "/r/nothing/play?" + TokenText(TestToken(2))), 404);
    RelayPeer emptyRoom;
    EXPECT_EQ(emptyRoom.Open(stranger,
                             GuestTarget(RoomText(TestToken(9)), RelaySeat::kPlay, TestToken(2))),
              101);
    EXPECT_TRUE(emptyRoom.ClosedWithin());
    LiveRoomGoesOn("wrong rooms");

    for (const std::string& garbage :
         {std::string("\x16\x03\x01garbage\r\n\r\n"), std::string(8000, 'G'),
          "GET / HTTP/1.1\r\nX: " + std::string(5000, 'x') + "\r\n\r\n",
          std::string("GET /r/") + std::string(3, '\0') + " HTTP/1.1\r\n\r\n"}) {
        const std::string answer = test::RawExchange(stranger, garbage);
        EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 4")) << answer.substr(0, 40);
    }
    LiveRoomGoesOn("garbage before the upgrade");

    // After the upgrade: a text message and one over a guest's limit, each cut off.
    for (const int kind : {0, 1}) {
        RelayPeer guest;
        const RelayGuestId id = Stranger(guest);
        ASSERT_TRUE(kind == 0 ? guest.WriteText("hi")
                              : guest.Write(Bytes(kMaxGuestMessageBytes + 1, 1)));
        EXPECT_TRUE(guest.ClosedWithin());
        TargetHearsItLeft(id);
    }
    RelayPeer squatter;
    ASSERT_EQ(squatter.Open(stranger, RelayRoomPath(live_->Room()) + "/host"), 101);
    ASSERT_TRUE(squatter.Write(EncodeHello(TestToken(9), TestToken(9))));
    EXPECT_EQ(squatter.Read(), EncodeRefused(RelayRefusal::kBadKey));
    LiveRoomGoesOn("garbage after the upgrade");

    {
        RelayPeer flood;
        const RelayGuestId id = Stranger(flood);
        for (int i = 0; i < kMaxGuestMessagesPerSecond + 100 && flood.Write(Bytes{2, 0, 0, 0, 0});
             ++i) {
        }
        EXPECT_TRUE(flood.ClosedWithin());
        TargetHearsItLeft(id);
    }
    LiveRoomGoesOn("a flood");

    {
        // The target's host keeps its window full for a guest that never reads, until the relay
        // gives up on writing to it.
        RelayPeer silent;
        const RelayGuestId id = Stranger(silent);
        const Bytes picture(60000, 7);
        int unacknowledged = 0;
        bool left = false;
        for (int i = 0; i < 5000 && !left; ++i) {
            if (unacknowledged < kRelayWindow) {
                ASSERT_TRUE(target_->ToGuest(id, picture));
                ++unacknowledged;
                continue;
            }
            const auto event = target_->Next();
            ASSERT_TRUE(event);
            if (event->type == RelayMessageType::kWritten)
                --unacknowledged;
            left = event->type == RelayMessageType::kLeft;
        }
        EXPECT_TRUE(left);
    }
    LiveRoomGoesOn("a silent reader");

    {
        net::io_context io;
        std::vector<net::ip::tcp::socket> crowd;
        for (int i = 0; i < 500; ++i) {
            net::ip::tcp::socket socket(io);
            boost::system::error_code error;
            socket.open(net::ip::tcp::v4(), error);
            socket.bind({net::ip::make_address(kStranger), 0}, error);
            socket.connect({net::ip::make_address("127.0.0.1"), Endpoint().port}, error);
            if (!error)
                crowd.push_back(std::move(socket));
        }
        EXPECT_EQ(crowd.size(), 500U);
        LiveRoomGoesOn("500 connections from one address");
        EXPECT_TRUE(Get("/").starts_with("HTTP/1.1 200 OK\r\n"));
        // The stranger's next connection is turned away with a word, and only the stranger's.
        RelayPeer late;
        EXPECT_EQ(
            late.Open(stranger, GuestTarget(target_->Room(), RelaySeat::kWatch, TestToken(4))),
            503);
    }
    LiveRoomGoesOn("the crowd gone");
    WaitForCounts(before_);
}

}  // namespace
}  // namespace kivo::share
