// @file The framing between a shared game and a relay: each message's bytes as worked out by hand
// from its layout, decoding giving back what was encoded, and a table of malformed messages that
// both sides refuse.
#include "host/share/relay_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kivo::share {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The head comes by value, so a copy grows and the caller's bytes, such as the hello that other
// rows reuse, stay as they were.
Bytes Concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Copies a decoded view into a vector, since std::span has no equality operator for EXPECT_EQ to
// use.
Bytes Viewed(std::span<const std::uint8_t> view) {
    return {view.begin(), view.end()};
}

// Every position gets a value of its own, so a shifted or swapped byte shows: Counting(0x10) runs
// from 0x10 to 0x1F.
ShareToken Counting(std::uint8_t from) {
    ShareToken token{};
    for (std::size_t i = 0; i < token.size(); ++i)
        token[i] = static_cast<std::uint8_t>(from + i);
    return token;
}

TEST(RelayProtocol, HostMessagesHaveTheirLayoutAndRoundTrip) {
    const ShareToken key = Counting(0);
    const ShareToken token = Counting(0x10);
    const Bytes hello = EncodeHello(key, token);
    // One type byte, then 16 of the key and 16 of the token: 1 + 16 + 16 = 33.
    ASSERT_EQ(hello.size(), 33U);
    EXPECT_EQ(hello[0], 1);
    EXPECT_EQ(hello[1], 0x00);
    // Indices 16 and 17 are the seam: the key's last byte, then the token's first. Swapped tokens
    // would fail here.
    EXPECT_EQ(hello[16], 0x0F);
    EXPECT_EQ(hello[17], 0x10);
    EXPECT_EQ(hello[32], 0x1F);
    const auto decodedHello = DecodeHostMessage(hello);
    // ASSERT stops the test here; going on would dereference an empty optional or make std::get
    // throw.
    ASSERT_TRUE(decodedHello && std::holds_alternative<RelayHello>(*decodedHello));
    EXPECT_EQ(std::get<RelayHello>(*decodedHello), (RelayHello{key, token}));

    // Guest 0x0A0B0C0D, a ping of nonce 7 behind.
    const Bytes ping{5, 7, 0, 0, 0};
    const Bytes toGuest = EncodeToGuest(0x0A0B0C0DU, ping);
    // The id goes low byte first, so 0x0A0B0C0D is written 0D 0C 0B 0A, and the guest's message
    // follows unchanged.
    EXPECT_EQ(toGuest, (Bytes{2, 0x0D, 0x0C, 0x0B, 0x0A, 5, 7, 0, 0, 0}));
    const auto header = ToGuestHeader(0x0A0B0C0DU);
    // The header made on its own must match the first five bytes of the whole encoding: the type
    // and the four-byte id.
    EXPECT_EQ(Bytes(header.begin(), header.end()), Bytes(toGuest.begin(), toGuest.begin() + 5));
    const auto decodedToGuest = DecodeHostMessage(toGuest);
    ASSERT_TRUE(decodedToGuest && std::holds_alternative<RelayToGuest>(*decodedToGuest));
    EXPECT_EQ(std::get<RelayToGuest>(*decodedToGuest).guest, 0x0A0B0C0DU);
    EXPECT_EQ(Viewed(std::get<RelayToGuest>(*decodedToGuest).message), ping);

    // An id near the top of the 32-bit range, with a low byte unlike the others, shows that none
    // of it is cut off.
    EXPECT_EQ(EncodeCloseGuest(0xFFFFFFFEU), (Bytes{3, 0xFE, 0xFF, 0xFF, 0xFF}));
    // The temporary bytes are gone after this line, which does no harm as only the id, a plain
    // number, is read later.
    const auto decodedClose = DecodeHostMessage(Bytes{3, 1, 2, 0, 0});
    ASSERT_TRUE(decodedClose && std::holds_alternative<RelayCloseGuest>(*decodedClose));
    // Bytes 1, 2, 0, 0 read low byte first: 1 + 2 * 256 = 0x201.
    EXPECT_EQ(std::get<RelayCloseGuest>(*decodedClose).guest, 0x201U);
}

TEST(RelayProtocol, TheLargestHostMessageIsTaken) {
    // The host's limit counts the frame too, so the payload is shortened by it and the framed
    // message is exactly kMaxHostMessageBytes long.
    const Bytes screen(kMaxHostMessageBytes - kGuestFrameBytes, 1);
    const Bytes framed = EncodeToGuest(3, screen);
    const auto decoded = DecodeHostMessage(framed);
    ASSERT_TRUE(decoded && std::holds_alternative<RelayToGuest>(*decoded));
    EXPECT_EQ(std::get<RelayToGuest>(*decoded).message.size(), screen.size());
}

TEST(RelayProtocol, RelayMessagesHaveTheirLayoutAndRoundTrip) {
    // Nine guests, 1 MiB (0x00100000) a second.
    EXPECT_EQ(EncodeOpened({9, 0x100000U}), (Bytes{1, 9, 0, 0, 0x10, 0}));
    // The two ends of the refusal codes, 1 and 4, are pinned as bytes; the loop below takes the
    // ones between through a round trip.
    EXPECT_EQ(EncodeRefused(RelayRefusal::kBadKey), (Bytes{2, 1}));
    EXPECT_EQ(EncodeRefused(RelayRefusal::kMalformed), (Bytes{2, 4}));
    EXPECT_EQ(EncodeArrived(0x01020304U, RelaySeat::kWatch), (Bytes{3, 4, 3, 2, 1, 2}));
    // 258 is 0x0102, so its low byte 2 comes before 1; an id under 256 would leave the second byte
    // untested.
    EXPECT_EQ(EncodeLeft(258), (Bytes{4, 2, 1, 0, 0}));
    // A pong of nonce 0xDEADBEEF from guest 1.
    const Bytes pong{2, 0xEF, 0xBE, 0xAD, 0xDE};
    EXPECT_EQ(EncodeFromGuest(1, pong), (Bytes{5, 1, 0, 0, 0, 2, 0xEF, 0xBE, 0xAD, 0xDE}));
    // Only the top bit is set, so it must land in the last byte and come back below as the same
    // unsigned number.
    EXPECT_EQ(EncodeWritten(0x80000000U), (Bytes{6, 0, 0, 0, 0x80}));

    const auto opened = DecodeRelayMessage(Bytes{1, 9, 0, 0, 0x10, 0});
    ASSERT_TRUE(opened && std::holds_alternative<RelayOpened>(*opened));
    EXPECT_EQ(std::get<RelayOpened>(*opened), (RelayOpened{9, 0x100000U}));
    for (const RelayRefusal refusal : {RelayRefusal::kBadKey, RelayRefusal::kRelayFull,
                                       RelayRefusal::kAddressLimit, RelayRefusal::kMalformed}) {
        const auto refused = DecodeRelayMessage(EncodeRefused(refusal));
        ASSERT_TRUE(refused && std::holds_alternative<RelayRefused>(*refused));
        EXPECT_EQ(std::get<RelayRefused>(*refused).refusal, refusal);
    }
    // Seat 1 is decoded here and seat 2 encoded above, so both seats' numbers are pinned by hand.
    const auto arrived = DecodeRelayMessage(Bytes{3, 4, 3, 2, 1, 1});
    ASSERT_TRUE(arrived && std::holds_alternative<RelayArrived>(*arrived));
    EXPECT_EQ(std::get<RelayArrived>(*arrived), (RelayArrived{0x01020304U, RelaySeat::kPlay}));
    const auto left = DecodeRelayMessage(Bytes{4, 2, 1, 0, 0});
    ASSERT_TRUE(left && std::holds_alternative<RelayLeft>(*left));
    EXPECT_EQ(std::get<RelayLeft>(*left).guest, 258U);
    // The decoded message views the bytes: they must outlive it.
    const Bytes fromGuestBytes = EncodeFromGuest(1, pong);
    const auto fromGuest = DecodeRelayMessage(fromGuestBytes);
    ASSERT_TRUE(fromGuest && std::holds_alternative<RelayFromGuest>(*fromGuest));
    EXPECT_EQ(std::get<RelayFromGuest>(*fromGuest).guest, 1U);
    EXPECT_EQ(Viewed(std::get<RelayFromGuest>(*fromGuest).message), pong);
    const auto written = DecodeRelayMessage(Bytes{6, 0, 0, 0, 0x80});
    ASSERT_TRUE(written && std::holds_alternative<RelayWritten>(*written));
    EXPECT_EQ(std::get<RelayWritten>(*written).guest, 0x80000000U);

    // This limit counts the guest's message without its five-byte header, unlike the host's.
    // Exactly the limit is taken; the malformed table has one byte more refused.
    const Bytes longest(kMaxGuestMessageBytes, 'a');
    EXPECT_TRUE(DecodeRelayMessage(EncodeFromGuest(2, longest)).has_value());
}

TEST(RelayProtocol, MalformedHostMessagesAreRefused) {
    const Bytes hello = EncodeHello(Counting(0), Counting(16));
    // Each row's first field only names it in a failure's output; the decoder sees the bytes
    // alone. The row over the limit has 5 + (kMaxHostMessageBytes - 4) bytes, one too many.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"type 0", {0, 1, 0, 0, 0}},
        {"unknown type", {4, 1, 0, 0, 0}},
        {"type 255", {255}},
        {"hello a byte short", Bytes(hello.begin(), hello.end() - 1)},
        {"hello a byte long", Concat(hello, {0})},
        {"hello alone", {1}},
        {"to a guest without a message", {2, 1, 0, 0, 0}},
        {"to a guest, id cut short", {2, 1, 0}},
        {"to a guest, a byte over the limit",
         Concat({2, 1, 0, 0, 0}, Bytes(kMaxHostMessageBytes - 4, 1))},
        {"close without an id", {3}},
        {"close, id cut short", {3, 1, 0, 0}},
        {"close with a byte behind", {3, 1, 0, 0, 0, 0}},
        // A relay's message sent the other way.
        {"a relay's kWritten", {6, 1, 0, 0, 0}},
    };
    // EXPECT rather than ASSERT, so one row wrongly taken doesn't hide the rows after it.
    for (const auto& c : cases)
        EXPECT_FALSE(DecodeHostMessage(c.bytes).has_value()) << c.what;
}

TEST(RelayProtocol, MalformedRelayMessagesAreRefused) {
    // Most rows spoil a valid message in one way: a byte more or less, or a value just outside its
    // range, such as refusals 0 and 5 around 1 to 4, or seats 0 and 3 around 1 and 2.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"type 0", {0, 1, 0, 0, 0}},
        {"type 7", {7, 1, 0, 0, 0}},
        {"opened a byte short", {1, 9, 0, 0, 0x10}},
        {"opened a byte long", {1, 9, 0, 0, 0x10, 0, 0}},
        {"opened for no guest", {1, 0, 0, 0, 0x10, 0}},
        {"opened with no bytes a second", {1, 9, 0, 0, 0, 0}},
        {"refused without a reason", {2}},
        {"refusal 0", {2, 0}},
        {"refusal 5", {2, 5}},
        {"refused with a byte behind", {2, 1, 0}},
        {"arrived without a seat", {3, 1, 0, 0, 0}},
        {"arrived at seat 0", {3, 1, 0, 0, 0, 0}},
        {"arrived at seat 3", {3, 1, 0, 0, 0, 3}},
        {"arrived with a byte behind", {3, 1, 0, 0, 0, 1, 0}},
        {"left, id cut short", {4, 1, 0, 0}},
        {"left with a byte behind", {4, 1, 0, 0, 0, 0}},
        {"from a guest, nothing", {5, 1, 0, 0, 0}},
        {"from a guest, id cut short", {5, 1, 0}},
        {"from a guest, a byte over a guest's limit",
         Concat({5, 1, 0, 0, 0}, Bytes(kMaxGuestMessageBytes + 1, 'a'))},
        {"written, id cut short", {6, 1}},
        {"written with a byte behind", {6, 1, 0, 0, 0, 9}},
    };
    // Decoding must give an empty optional for a bad length as well as for a bad value.
    for (const auto& c : cases)
        EXPECT_FALSE(DecodeRelayMessage(c.bytes).has_value()) << c.what;
}

TEST(RelayProtocol, ARoomsPathsStartWithItsNumber) {
    EXPECT_EQ(RelayRoomPath("be45cb2605bf36be"), "/r/be45cb2605bf36be");
    // kRelayHostPath brings its own leading slash. It is made a std::string first because a string
    // and a string_view don't join with +.
    EXPECT_EQ(RelayRoomPath("be45cb2605bf36be") + std::string(kRelayHostPath),
              "/r/be45cb2605bf36be/host");
}

}  // namespace
}  // namespace kivo::share
