// @file The relay link on loopback, against a relay written here on Boost.Beast that the test
// drives message by message: the hello and the room's path, the guests' messages into the room and
// its pictures out within the relay's window, the end, a relay lost and back (the same room, the
// whole screen again), the pauses between tries, a relay that breaks the protocol or never reads.
// Every connection is to 127.0.0.1, and every wait is bounded.
#include "host/share/relay_link.h"

#include <gtest/gtest.h>

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "host/share/relay_protocol.h"
#include "host/share/room_key.h"
#include "host/share/share_protocol.h"
#include "tests/support/network_patience.h"
#include "tests/support/websocket_accept.h"

namespace kivo::share {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using Tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using test::AcceptWebSocket;
using test::Bytes;
using test::Eventually;
using test::kPatience;

// A relay's side of one host connection at a time, run on the test's thread a step at a time.
class FakeRelay {
  public:
    FakeRelay() : acceptor_(io_, Tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {}

    std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

    // The link's next connection, upgraded: the path it asked for, or nothing in time.
    std::optional<std::string> AcceptHost() {
        Drop();
        ws_ = std::make_unique<websocket::stream<beast::tcp_stream>>(io_);
        bool done = false;
        bool upgraded = false;
        std::string target;
        acceptor_.async_accept(
            beast::get_lowest_layer(*ws_).socket(), [&](beast::error_code error) {
                if (error) {
                    done = true;
                    return;
                }
                AcceptWebSocket(*ws_, [&](beast::error_code e, std::string asked) {
                    upgraded = !e;
                    target = std::move(asked);
                    done = true;
                });
            });
        if (!RunUntil([&] { return done; }, kPatience)) {
            acceptor_.cancel();
            RunUntil([&] { return done; }, kPatience);
            return std::nullopt;
        }
        if (!upgraded)
            return std::nullopt;
        ws_->binary(true);
        return target;
    }

    // The next message from the link; nothing when the connection closed or nothing came in
    // time (a read still under way is taken up by the next call).
    std::optional<Bytes> Read(std::chrono::milliseconds patience = kPatience) {
        if (!ws_)
            return std::nullopt;
        if (!reading_) {
            reading_ = true;
            readDone_ = false;
            ws_->async_read(readBuffer_, [this](beast::error_code error, std::size_t) {
                readDone_ = true;
                readFailed_ = static_cast<bool>(error);
            });
        }
        if (!RunUntil([this] { return readDone_; }, patience))
            return std::nullopt;
        reading_ = false;
        if (readFailed_) {
            closed_ = true;
            return std::nullopt;
        }
        const auto data = readBuffer_.cdata();
        Bytes message(static_cast<const std::uint8_t*>(data.data()),
                      static_cast<const std::uint8_t*>(data.data()) + data.size());
        readBuffer_.consume(readBuffer_.size());
        return message;
    }

    // Whether the link closed this connection within the time.
    bool ClosedByLink(std::chrono::milliseconds patience = kPatience) {
        const auto deadline = Clock::now() + patience;
        while (!closed_ && Clock::now() < deadline)
            Read(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        return closed_;
    }

    bool Send(const Bytes& message, bool text = false) {
        if (!ws_)
            return false;
        ws_->text(text);
        bool done = false;
        bool failed = false;
        ws_->async_write(net::buffer(message), [&](beast::error_code error, std::size_t) {
            failed = static_cast<bool>(error);
            done = true;
        });
        const bool sent = RunUntil([&] { return done; }, kPatience) && !failed;
        ws_->binary(true);
        return sent;
    }

    // The connection cut as by a relay that went away.
    void Drop() {
        if (!ws_)
            return;
        beast::error_code ignored;
        beast::get_lowest_layer(*ws_).socket().shutdown(Tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(*ws_).socket().close(ignored);
        RunUntil([this] { return !reading_ || readDone_; }, kPatience);
        reading_ = false;
        closed_ = false;
        ws_.reset();
    }

    // Reads the link's messages until one is the answer looked for, or nothing more comes.
    std::optional<Bytes> ReadUntil(const std::function<bool(const Bytes&)>& wanted) {
        std::optional<Bytes> message;
        while ((message = Read()) && !wanted(*message)) {
        }
        return message;
    }

  private:
    template <class Done>
    bool RunUntil(Done done, std::chrono::milliseconds patience) {
        const auto deadline = Clock::now() + patience;
        io_.restart();
        while (!done() && Clock::now() < deadline) {
            if (io_.run_one_until(deadline) == 0 && !done()) {
                if (io_.stopped())
                    io_.restart();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return done();
    }

    net::io_context io_;
    Tcp::acceptor acceptor_;
    std::unique_ptr<websocket::stream<beast::tcp_stream>> ws_;
    beast::flat_buffer readBuffer_;
    bool reading_ = false;
    bool readDone_ = false;
    bool readFailed_ = false;
    bool closed_ = false;
};

// A message from the link of the kind asked for, or nothing.
template <class T>
std::optional<T> As(const std::optional<Bytes>& bytes) {
    if (!bytes)
        return std::nullopt;
    const auto message = DecodeHostMessage(*bytes);
    if (message && std::holds_alternative<T>(*message))
        return std::get<T>(*message);
    return std::nullopt;
}

// A message to a guest as the relay got it: the guest and the share's message within.
struct ToGuest {
    RelayGuestId guest = 0;
    Bytes message;
};

std::optional<ToGuest> ToGuestOf(const Bytes& bytes) {
    const auto message = DecodeHostMessage(bytes);
    if (!message || !std::holds_alternative<RelayToGuest>(*message))
        return std::nullopt;
    const auto& toGuest = std::get<RelayToGuest>(*message);
    return ToGuest{toGuest.guest, Bytes(toGuest.message.begin(), toGuest.message.end())};
}

bool IsPicture(const Bytes& message) {
    return !message.empty() &&
           (message[0] == static_cast<std::uint8_t>(ServerMessageType::kScreen) ||
            message[0] == static_cast<std::uint8_t>(ServerMessageType::kChanges));
}

bool IsClose(const Bytes& bytes, RelayGuestId guest) {
    const auto close = As<RelayCloseGuest>(bytes);
    return close && close->guest == guest;
}

Pixels Noise(std::mt19937& random) {
    Pixels pixels{};
    for (auto& pixel : pixels)
        pixel = static_cast<std::uint8_t>(random() % 256);
    return pixels;
}

Pixels Plain(std::uint8_t colour) {
    Pixels pixels{};
    pixels.fill(colour);
    return pixels;
}

class RelayLinkTest : public ::testing::Test {
  protected:
    virtual RelayLinkTimes Times() const {
        RelayLinkTimes times;
        times.retry.first = std::chrono::milliseconds(20);
        times.retry.longest = std::chrono::milliseconds(80);
        return times;
    }

    void SetUp() override {
        token_ = *NewToken();
        hostKey_ = *NewToken();
        link_ = std::make_unique<RelayLink>(RelayAddress{false, "127.0.0.1", false, relay_.Port()},
                                            token_, hostKey_, Times());
    }

    std::string HostPath() const { return "/r/" + RoomText(hostKey_) + "/host"; }

    // The link's connection accepted, its hello checked and the room opened.
    void Open() {
        const auto target = relay_.AcceptHost();
        ASSERT_EQ(target, HostPath());
        const auto hello = As<RelayHello>(relay_.Read());
        ASSERT_TRUE(hello.has_value());
        EXPECT_EQ(hello->hostKey, hostKey_);
        EXPECT_EQ(hello->token, token_);
        ASSERT_TRUE(relay_.Send(EncodeOpened({kMaxGuests, 1U << 20U})));
        ASSERT_TRUE(Eventually([this] { return link_->Reachable(); }));
    }

    // A guest arrived, and its status read: the messages to it after that.
    void Arrive(RelayGuestId guest, RelaySeat seat, GuestStatus expected) {
        ASSERT_TRUE(relay_.Send(EncodeArrived(guest, seat)));
        const auto first = relay_.ReadUntil([&](const Bytes& bytes) {
            const auto toGuest = ToGuestOf(bytes);
            return toGuest && toGuest->guest == guest;
        });
        ASSERT_TRUE(first.has_value());
        const auto status = DecodeStatus(ToGuestOf(*first)->message);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->status, expected);
    }

    // The messages the link sends within the time, for this guest.
    std::vector<Bytes> MessagesFor(RelayGuestId guest, std::chrono::milliseconds patience) {
        std::vector<Bytes> messages;
        const auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            const auto bytes = relay_.Read(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (!bytes)
                continue;
            if (const auto toGuest = ToGuestOf(*bytes); toGuest && toGuest->guest == guest)
                messages.push_back(toGuest->message);
        }
        return messages;
    }

    FakeRelay relay_;
    ShareToken token_{};
    ShareToken hostKey_{};
    std::unique_ptr<RelayLink> link_;
};

TEST_F(RelayLinkTest, SaysHelloWithTheKeyAndTheTokenAtTheRoomsPathAndIsReachableOnceOpened) {
    EXPECT_FALSE(link_->Reachable());
    EXPECT_EQ(link_->Room(), RoomText(hostKey_));
    Open();
    const FirstContact contact = link_->AwaitFirstContact(kPatience);
    EXPECT_EQ(contact.outcome, FirstContact::Outcome::kOpen);
    EXPECT_EQ(link_->Openings(), 1);
}

TEST_F(RelayLinkTest, AGuestsKeysReachTheRoomAndItsPicturesGoOutWithinTheWindow) {
    Open();
    const Pixels first = Plain(3);
    link_->Present(first);
    Arrive(7, RelaySeat::kPlay, GuestStatus::kPlaying);
    EXPECT_TRUE(Eventually([this] { return link_->Keys().Seated() && link_->Guests() == 1; }));

    // The guest's key, framed by the relay, reaches the program's inbox.
    ASSERT_TRUE(relay_.Send(EncodeFromGuest(7, EncodeKeyPress(KeyText("x")))));
    std::array<KeyText, GuestKeyInbox::kCapacity> keys{};
    std::size_t taken = 0;
    EXPECT_TRUE(Eventually([&] { return (taken = link_->Keys().Take(keys)) > 0; }));
    ASSERT_EQ(taken, 1U);
    EXPECT_EQ(keys[0], "x");

    // Ten pictures, and no acknowledgement: the status and pictures in flight stay within the
    // window, the first picture among them.
    Pixels newest{};
    for (int i = 0; i < 10; ++i) {
        newest = Plain(static_cast<std::uint8_t>(10 + i));
        link_->Present(newest);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<Bytes> pictures = MessagesFor(7, std::chrono::milliseconds(300));
    ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kRelayWindow - 1));
    Pixels shown{};
    for (const Bytes& picture : pictures)
        ASSERT_TRUE(ApplyPicture(picture, shown));
    EXPECT_NE(shown, newest);
    // One written frees one place, and the newest picture takes it.
    ASSERT_TRUE(relay_.Send(EncodeWritten(7)));
    pictures = MessagesFor(7, std::chrono::milliseconds(300));
    ASSERT_EQ(pictures.size(), 1U);
    ASSERT_TRUE(ApplyPicture(pictures[0], shown));
    EXPECT_EQ(shown, newest);

    // A guest that sends what no page sends is cut off: closed at the relay, gone from the room.
    ASSERT_TRUE(relay_.Send(EncodeFromGuest(7, Bytes{0xEE})));
    EXPECT_TRUE(relay_.ReadUntil([](const Bytes& bytes) { return IsClose(bytes, 7); }));
    EXPECT_TRUE(Eventually([this] { return link_->Guests() == 0 && !link_->Keys().Seated(); }));
    // A guest that left frees the seat for the next.
    Arrive(8, RelaySeat::kPlay, GuestStatus::kPlaying);
    ASSERT_TRUE(relay_.Send(EncodeLeft(8)));
    EXPECT_TRUE(Eventually([this] { return link_->Guests() == 0; }));
    Arrive(9, RelaySeat::kWatch, GuestStatus::kWatching);
    Arrive(10, RelaySeat::kPlay, GuestStatus::kPlaying);
}

TEST_F(RelayLinkTest, TheEndReachesTheGuestThenItIsClosed) {
    Open();
    link_->Present(Plain(4));
    Arrive(7, RelaySeat::kWatch, GuestStatus::kWatching);
    link_->Ended(3);
    std::optional<StatusMessage> last;
    std::optional<Bytes> bytes;
    while ((bytes = relay_.Read()) && !IsClose(*bytes, 7)) {
        if (const auto toGuest = ToGuestOf(*bytes)) {
            last = DecodeStatus(toGuest->message);
            // The window: the relay writes each one.
            ASSERT_TRUE(relay_.Send(EncodeWritten(7)));
        }
    }
    ASSERT_TRUE(bytes.has_value()) << "no close for the guest";
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->status, GuestStatus::kEnded);
    EXPECT_EQ(last->exitStatus, 3);
}

TEST_F(RelayLinkTest, ARelayLostAndBackGetsTheSameRoomAndTheGuestTheWholeScreen) {
    Open();
    link_->Present(Plain(5));
    Arrive(7, RelaySeat::kPlay, GuestStatus::kPlaying);
    EXPECT_TRUE(Eventually([this] { return link_->Guests() == 1; }));

    relay_.Drop();
    EXPECT_TRUE(Eventually([this] { return !link_->Reachable(); }));
    // The guests went with the relay.
    EXPECT_EQ(link_->Guests(), 0);
    EXPECT_FALSE(link_->Keys().Seated());
    // The program goes on drawing while the relay is away.
    std::mt19937 random(7);
    const Pixels newest = Noise(random);
    link_->Present(newest);

    Open();
    EXPECT_EQ(link_->Openings(), 2);
    Arrive(8, RelaySeat::kPlay, GuestStatus::kPlaying);
    const auto picture = relay_.ReadUntil([](const Bytes& bytes) {
        const auto toGuest = ToGuestOf(bytes);
        return toGuest && toGuest->guest == 8 && IsPicture(toGuest->message);
    });
    ASSERT_TRUE(picture.has_value());
    const Bytes screen = ToGuestOf(*picture)->message;
    EXPECT_EQ(screen[0], static_cast<std::uint8_t>(ServerMessageType::kScreen));
    Pixels shown{};
    ASSERT_TRUE(ApplyPicture(screen, shown));
    EXPECT_EQ(shown, newest);
}

// Each of these breaks the protocol: the link drops the connection and tries again, hello and all.
TEST_F(RelayLinkTest, ARelayThatBreaksTheProtocolIsDroppedAndTriedAgain) {
    const struct {
        const char* what;
        bool open;  // the room opened first
        std::vector<Bytes> messages;
        bool text = false;
    } cases[] = {
        {"a guest before the room is open", false, {EncodeArrived(1, RelaySeat::kPlay)}},
        {"bytes of no message", false, {Bytes{0x63, 1, 2}}},
        {"a text message", false, {EncodeOpened({kMaxGuests, 1})}, true},
        {"opened twice", true, {EncodeOpened({kMaxGuests, 1})}},
        {"a guest announced twice",
         true,
         {EncodeArrived(4, RelaySeat::kWatch), EncodeArrived(4, RelaySeat::kWatch)}},
        {"more written than was sent",
         true,
         {EncodeArrived(4, RelaySeat::kWatch), EncodeWritten(4), EncodeWritten(4)}},
        {"a message longer than any a relay sends",
         true,
         {Bytes(kGuestFrameBytes + kMaxGuestMessageBytes + 1, 5)}},
        {"a refusal once open", true, {EncodeRefused(RelayRefusal::kRelayFull)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto target = relay_.AcceptHost();
        ASSERT_EQ(target, HostPath());
        ASSERT_TRUE(As<RelayHello>(relay_.Read()).has_value());
        if (c.open) {
            ASSERT_TRUE(relay_.Send(EncodeOpened({kMaxGuests, 1})));
        }
        for (const Bytes& message : c.messages)
            relay_.Send(message, c.text);
        EXPECT_TRUE(relay_.ClosedByLink());
    }
    Open();
}

TEST_F(RelayLinkTest, ARefusalAtTheStartIsSaidAndTheLinkTriesAgain) {
    ASSERT_TRUE(relay_.AcceptHost().has_value());
    ASSERT_TRUE(As<RelayHello>(relay_.Read()).has_value());
    ASSERT_TRUE(relay_.Send(EncodeRefused(RelayRefusal::kRelayFull)));
    const FirstContact contact = link_->AwaitFirstContact(kPatience);
    EXPECT_EQ(contact.outcome, FirstContact::Outcome::kRefused);
    EXPECT_NE(contact.why.find("rooms"), std::string::npos) << contact.why;
    Open();
}

TEST(RelayLinkStart, ARelayWhereNothingListensIsNotReachableAndNotAnError) {
    std::uint16_t port = 0;
    {
        // A port that was free a moment ago, and nothing listens at now.
        net::io_context io;
        Tcp::acceptor probe(io, Tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        port = probe.local_endpoint().port();
    }
    RelayLink link({false, "127.0.0.1", false, port}, *NewToken(), *NewToken());
    const FirstContact contact = link.AwaitFirstContact(kPatience);
    EXPECT_EQ(contact.outcome, FirstContact::Outcome::kUnreachable);
    EXPECT_NE(contact.why.find("connect"), std::string::npos) << contact.why;
    EXPECT_FALSE(link.Reachable());
    link.Present(Plain(1));
    link.Ended(0);
}

// The pauses between tries: each at least the one asked for, doubling to the longest, and back to
// the first after a connection that lasted.
class RelayLinkPauseTest : public RelayLinkTest {
  protected:
    RelayLinkTimes Times() const override {
        RelayLinkTimes times;
        times.retry.first = std::chrono::milliseconds(100);
        times.retry.longest = std::chrono::milliseconds(400);
        times.retry.lasting = std::chrono::milliseconds(600);
        return times;
    }

    // The time from a drop to the next try.
    std::chrono::milliseconds PauseAfterDrop() {
        const auto dropped = Clock::now();
        relay_.Drop();
        const auto target = relay_.AcceptHost();
        EXPECT_TRUE(target.has_value());
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - dropped);
    }
};

TEST_F(RelayLinkPauseTest, DoublingToTheLongestAndFromTheFirstAgainAfterALastingConnection) {
    ASSERT_TRUE(relay_.AcceptHost().has_value());
    std::vector<std::chrono::milliseconds> pauses(4);
    for (auto& pause : pauses)
        pause = PauseAfterDrop();
    const std::chrono::milliseconds expected[] = {
        std::chrono::milliseconds(100), std::chrono::milliseconds(200),
        std::chrono::milliseconds(400), std::chrono::milliseconds(400)};
    for (std::size_t i = 0; i < pauses.size(); ++i)
        EXPECT_GE(pauses[i], expected[i]) << "pause " << i;
    // Opened and held past `lasting`: the next pause is the first again, well short of the
    // longest.
    ASSERT_TRUE(As<RelayHello>(relay_.Read()).has_value());
    ASSERT_TRUE(relay_.Send(EncodeOpened({kMaxGuests, 1})));
    ASSERT_TRUE(Eventually([this] { return link_->Reachable(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto afterLasting = PauseAfterDrop();
    EXPECT_GE(afterLasting, std::chrono::milliseconds(100));
    EXPECT_LT(afterLasting, std::chrono::milliseconds(400));
}

// A relay that takes nothing in: the program's pictures still cost it no more than a copy.
TEST_F(RelayLinkTest, ARelayThatNeverReadsDoesNotHoldThePresentsUp) {
    Open();
    // Every guest of a room, each sent a window of noisy pictures, more than the sockets hold.
    for (RelayGuestId guest = 1; guest <= static_cast<RelayGuestId>(kMaxGuests); ++guest)
        ASSERT_TRUE(relay_.Send(EncodeArrived(guest, RelaySeat::kWatch)));
    std::mt19937 random(11);
    std::vector<Pixels> noise(8);
    for (Pixels& picture : noise)
        picture = Noise(random);
    constexpr int kPictures = 300;
    const auto start = Clock::now();
    for (int i = 0; i < kPictures; ++i)
        link_->Present(noise[i % noise.size()]);
    const auto elapsed = Clock::now() - start;
    std::printf("figure: %d noisy pictures presented to a relay that never reads: %.0f us each\n",
                kPictures, std::chrono::duration<double, std::micro>(elapsed).count() / kPictures);
    // Far short of the link's write timeout: a Present that waited on the relay would still be
    // waiting.
    EXPECT_LT(elapsed, Times().write / 2);
}

}  // namespace
}  // namespace kivo::share
