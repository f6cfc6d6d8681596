// @file The relay link against the relay itself (RelayServer on a free port of 127.0.0.1) and a
// guest of the tests' own at the room's address: the two sides of the relay's protocol agree, the
// guest plays through it, and a relay restarted on its port gets the same room back, the guest at
// the same address the whole screen again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "host/share/relay/relay_server.h"
#include "host/share/relay_link.h"
#include "host/share/relay_protocol.h"
#include "host/share/room_key.h"
#include "tests/support/network_patience.h"
#include "tests/support/relay_peer.h"

namespace kivo::share {
namespace {

using test::Bytes;
using test::Eventually;

// The relay on a thread of its own, stopped when it goes.
class RunningRelay {
  public:
    explicit RunningRelay(std::uint16_t port) {
        RelaySettings settings;
        settings.listen = {ShareAddress::Family::kIpv4, "127.0.0.1", port};
        relay_ = std::make_unique<RelayServer>(settings, log_);
        thread_ = std::thread([this] { relay_->Run(); });
    }
    ~RunningRelay() {
        relay_->Stop();
        thread_.join();
    }
    RunningRelay(const RunningRelay&) = delete;
    RunningRelay& operator=(const RunningRelay&) = delete;

    std::uint16_t Port() const { return relay_->Port(); }

  private:
    std::ostringstream log_;
    std::unique_ptr<RelayServer> relay_;
    std::thread thread_;
};

Pixels Plain(std::uint8_t colour) {
    Pixels pixels{};
    pixels.fill(colour);
    return pixels;
}

// A guest at the room's play address: its status, then the screen it is shown once it equals
// `expected` (pictures before it are applied on the way), within the patience.
void JoinAndSee(test::RelayPeer& guest, std::uint16_t port, const std::string& target,
                const Pixels& expected) {
    ASSERT_EQ(guest.Open({.port = port, .from = "127.0.0.1", .trustedCertificate = {}}, target),
              101);
    const auto status = guest.Read();
    ASSERT_TRUE(status.has_value());
    const auto decoded = DecodeStatus(*status);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->status, GuestStatus::kPlaying);
    Pixels shown{};
    std::optional<Bytes> message;
    while (shown != expected && (message = guest.Read())) {
        if (!DecodePing(*message)) {
            ASSERT_TRUE(ApplyPicture(*message, shown));
        }
    }
    EXPECT_EQ(shown, expected);
}

TEST(RelayLinkThroughTheRelay, AGuestPlaysAndAfterARestartComesBackToTheSameRoom) {
    const ShareToken token = *NewToken();
    const ShareToken hostKey = *NewToken();
    auto relay = std::make_unique<RunningRelay>(0);
    const std::uint16_t port = relay->Port();
    RelayLinkTimes times;
    times.retry.first = std::chrono::milliseconds(20);
    RelayLink link({false, "127.0.0.1", false, port}, token, hostKey, times);
    ASSERT_EQ(link.AwaitFirstContact(test::kPatience).outcome, FirstContact::Outcome::kOpen);
    const std::string target = RelayRoomPath(RoomText(hostKey)) + "/play?" + TokenText(token);

    const Pixels first = Plain(6);
    link.Present(first);
    {
        test::RelayPeer guest;
        JoinAndSee(guest, port, target, first);
        ASSERT_TRUE(guest.Write(EncodeKeyPress(KeyText("q"))));
        std::array<KeyText, GuestKeyInbox::kCapacity> keys{};
        std::size_t taken = 0;
        EXPECT_TRUE(Eventually([&] { return (taken = link.Keys().Take(keys)) > 0; }));
        ASSERT_EQ(taken, 1U);
        EXPECT_EQ(keys[0], "q");

        relay.reset();
        EXPECT_TRUE(Eventually([&] { return !link.Reachable(); }));
        EXPECT_TRUE(guest.ClosedWithin());
    }
    const Pixels meanwhile = Plain(9);
    link.Present(meanwhile);
    relay = std::make_unique<RunningRelay>(port);
    ASSERT_TRUE(Eventually([&] { return link.Reachable(); }));
    EXPECT_EQ(link.Openings(), 2);
    test::RelayPeer guest;
    JoinAndSee(guest, port, target, meanwhile);
}

}  // namespace
}  // namespace kivo::share
