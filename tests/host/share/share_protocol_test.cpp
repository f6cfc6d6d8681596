// @file The share layer's wire messages: what is encoded decodes to the same, every key a
// keyboard gives passes, and malformed messages from a peer are refused without touching the
// screen.
#include "host/share/share_protocol.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kivo::share {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The same seed gives the same picture on every platform, since the standard fixes the output of
// mt19937. Values stay within 0 to 3.
Pixels Noise(std::uint32_t seed) {
    std::mt19937 random(seed);
    Pixels pixels{};
    for (auto& cell : pixels)
        cell = static_cast<std::uint8_t>(random() % 4);  // few colours, as a real screen has
    return pixels;
}

// A zlib stream made here with zlib itself, not with the encoder under test.
Bytes Deflated(const Bytes& raw) {
    // compressBound gives the largest size the stream can need. compress then overwrites size with
    // the bytes really written, and the resize below drops the rest.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    // EXPECT, because ASSERT can only be used in a function that returns void.
    EXPECT_EQ(compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    out.resize(size);
    return out;
}

// Takes the head by value, so the caller's bytes stay as they are and calls can be nested to build
// one message from several parts.
Bytes Concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Besides the named keys, six single characters go through, among them space and ~, the two ends
// of printable ASCII.
TEST(GuestMessages, EveryKeyboardKeyRoundTrips) {
    std::vector<std::string_view> keys;
    keys.reserve(kNamedKeys.size() + 6);
    for (const NamedKey& named : kNamedKeys)
        keys.push_back(named.text);
    for (const std::string_view key : {"w", "8", " ", "~", "!", "W"})
        keys.push_back(key);
    for (const std::string_view key : keys) {
        const auto decoded = DecodeGuestMessage(EncodeKeyPress(KeyText(key)));
        // ASSERT, since the lines below dereference the result. The failure text gives the key's
        // size and not the key, which may hold a NUL, as the Up key does.
        ASSERT_TRUE(decoded.has_value()) << "key of " << key.size() << " bytes";
        ASSERT_TRUE(std::holds_alternative<KeyPressMessage>(*decoded));
        EXPECT_EQ(std::get<KeyPressMessage>(*decoded).key, key);
    }
}

// Pins the bytes themselves: a round trip alone would still pass if encoder and decoder shared the
// same mistake. 0x04030201 goes out as 1, 2, 3, 4, lowest byte first, and the Up key as its length
// 2 and then its two bytes.
TEST(GuestMessages, LayoutIsTypeThenLittleEndianFields) {
    EXPECT_EQ(EncodePong(0x04030201U), (Bytes{2, 1, 2, 3, 4}));
    EXPECT_EQ(EncodeKeyPress(KeyText(keys::kUp)), (Bytes{1, 2, 0, 'H'}));
    const auto pong = DecodeGuestMessage(Bytes{2, 0xEF, 0xBE, 0xAD, 0xDE});
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(std::get<PongMessage>(*pong).nonce, 0xDEADBEEFU);
}

// Only the code has a length byte; the key is whatever follows it up to the message's end. In the
// Num Lock case the 7 covers Numpad8 and the last '8' is the key.
TEST(GuestMessages, KeyEventsCarryFlagsCodeAndKey) {
    // Alt held, x down: flags 1 + 8, then the code's length, the code and the key.
    EXPECT_EQ(EncodeKeyEvent({9, "KeyX", "x"}), (Bytes{3, 9, 4, 'K', 'e', 'y', 'X', 'x'}));
    // The longest case is 3 bytes of head, 30 of code and 31 of key, 64 in all, the largest size
    // accepted; the malformed table has the same message with one byte more.
    const struct {
        const char* what;
        Bytes bytes;
        KeyEventMessage event;
    } cases[] = {
        {"keypad 8 with Num Lock",
         {3, 1, 7, 'N', 'u', 'm', 'p', 'a', 'd', '8', '8'},
         {1, "Numpad8", "8"}},
        {"a key outside ASCII", {3, 1, 4, 'K', 'e', 'y', 'E', 0xC3, 0xA9}, {1, "KeyE", "\xC3\xA9"}},
        {"Alt released",
         {3, 0, 7, 'A', 'l', 't', 'L', 'e', 'f', 't', 'A', 'l', 't'},
         {0, "AltLeft", "Alt"}},
        {"an unidentified key", {3, 1, 0}, {1, "", ""}},
        {"the keyboard lost", {3, 64, 0}, {64, "", ""}},
        {"64 bytes",
         Concat({3, 1, 30}, Concat(Bytes(30, 'A'), Bytes(31, 'b'))),
         {1, std::string(30, 'A'), std::string(31, 'b')}},
    };
    // Each row is checked both ways, so the bytes written by hand hold decoder and encoder to one
    // layout.
    for (const auto& c : cases) {
        const auto decoded = DecodeGuestMessage(c.bytes);
        ASSERT_TRUE(decoded.has_value()) << c.what;
        ASSERT_TRUE(std::holds_alternative<KeyEventMessage>(*decoded)) << c.what;
        EXPECT_EQ(std::get<KeyEventMessage>(*decoded), c.event) << c.what;
        EXPECT_EQ(EncodeKeyEvent(c.event), c.bytes) << c.what;
    }
}

// The controller's events at their kinds' lengths; an axis's value is an IEEE 754 double, its
// bytes little-endian (0.5 is 3FE0 0000 0000 0000, -1 is BFF0 0000 0000 0000).
TEST(GuestMessages, PadEventsCarryKindControllerAndTheirFields) {
    // Type, kind and controller come first. Connecting and disconnecting stop there at 3 bytes, a
    // button adds one byte for 4, and an axis adds its number and eight bytes of value for 12.
    // Fields a kind does not carry decode as zero.
    const struct {
        const char* what;
        Bytes bytes;
        PadEventMessage event;
    } cases[] = {
        {"connected", {4, 1, 0}, {1, 0, 0, 0}},
        {"disconnected", {4, 2, 3}, {2, 3, 0, 0}},
        {"button 13 down on controller 1", {4, 3, 1, 13}, {3, 1, 13, 0}},
        {"button 255 down on controller 255", {4, 3, 255, 255}, {3, 255, 255, 0}},
        {"axis 1 at 0.5", {4, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}, {4, 0, 1, 0.5}},
        {"axis 0 at -1", {4, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}, {4, 2, 0, -1}},
        // Beyond the stick's reach: the map's own scale holds it (AxisValue).
        {"axis 3 at 2", {4, 4, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x40}, {4, 0, 3, 2}},
    };
    for (const auto& c : cases) {
        const auto decoded = DecodeGuestMessage(c.bytes);
        ASSERT_TRUE(decoded.has_value()) << c.what;
        ASSERT_TRUE(std::holds_alternative<PadEventMessage>(*decoded)) << c.what;
        EXPECT_EQ(std::get<PadEventMessage>(*decoded), c.event) << c.what;
        EXPECT_EQ(EncodePadEvent(c.event), c.bytes) << c.what;
    }
}

// Guest and server messages number their types separately: 5 is a ping from the server but nothing
// a guest may send.
TEST(GuestMessages, MalformedOnesAreRefused) {
    // Many rows are one step away from a message that is accepted, so each limit is tested at its
    // edge. Flag 64, the keyboard lost, must stand alone: 65 adds the key-down flag 1 and is
    // refused, as is any code or key beside it. The axis values refused have all exponent bits
    // set, which in an IEEE 754 double means infinity or NaN.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"type 0", {0}},
        {"unknown type", {5, 0}},
        {"type 255", {255, 1, 'a'}},
        {"key press without a length", {1}},
        {"key press longer than two bytes", {1, 3, 'a', 'b', 'c'}},
        {"length says one, two follow", {1, 1, 'a', 'b'}},
        {"length says two, one follows", {1, 2, 0}},
        {"two printable characters", {1, 2, 'a', 'b'}},
        {"a NUL alone", {1, 1, 0}},
        {"an unknown scan code", {1, 2, 0, 'X'}},
        {"DEL", {1, 1, 127}},
        {"a byte above ASCII", {1, 1, 0xE9}},
        {"a line feed", {1, 1, '\n'}},
        {"ctrl-C", {1, 1, 3}},
        {"pong too short", {2, 1, 2, 3}},
        {"pong too long", {2, 1, 2, 3, 4, 5}},
        {"65 bytes", Concat({2, 1, 2, 3, 4}, Bytes(60, 0))},
        {"key event without a code length", {3, 1}},
        {"key event with an unknown flag", {3, 128, 1, 'A'}},
        {"key event's code running past its end", {3, 1, 5, 'K', 'e', 'y'}},
        {"a code with a dash", {3, 1, 5, 'K', 'e', 'y', '-', 'A', 'a'}},
        {"a code with a NUL", {3, 1, 2, 'A', 0}},
        {"a key with a line feed", {3, 1, 5, 'E', 'n', 't', 'e', 'r', '\n'}},
        {"a key with DEL", {3, 1, 1, 'A', 127}},
        {"the keyboard lost with a code", {3, 64, 7, 'A', 'l', 't', 'L', 'e', 'f', 't'}},
        {"the keyboard lost with a key", {3, 64, 0, 'a'}},
        {"the keyboard lost while a key is down", {3, 65, 0}},
        {"key event of 65 bytes", Concat({3, 1, 30}, Concat(Bytes(30, 'A'), Bytes(32, 'b')))},
        {"pad event without a kind", {4}},
        {"pad event without a controller", {4, 1}},
        {"pad event of kind 0", {4, 0, 0}},
        {"an axis followed, as only a paused page of the program's own sends",
         {4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"pad event of kind 6", {4, 6, 0, 0}},
        {"connected with a button", {4, 1, 0, 0}},
        {"disconnected with a button", {4, 2, 0, 0}},
        {"button down without a button", {4, 3, 0}},
        {"button down with a value", {4, 3, 0, 0, 0}},
        {"axis moved without a value", {4, 4, 0, 1}},
        {"axis moved with seven bytes of value", {4, 4, 0, 1, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
        {"axis moved with nine bytes of value", {4, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F, 0}},
        {"axis at NaN", {4, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F}},
        {"axis at infinity", {4, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x7F}},
        {"axis at minus infinity", {4, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0xFF}},
        {"pad event of 65 bytes", Concat({4, 1, 0}, Bytes(62, 0))},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(DecodeGuestMessage(c.bytes).has_value()) << c.what;
}

// One byte a cell makes 64000 bytes raw, so the limit of 1000 shows that a mostly empty screen is
// really compressed.
TEST(Pictures, WholeScreenRoundTripsAndIsSmallForATypicalScreen) {
    Pixels screen{};
    for (int x = 0; x < kScreenWidth; ++x)
        screen[static_cast<std::size_t>(20 * kScreenWidth + x)] = 15;  // a wall line
    const Bytes message = EncodeScreen(screen);
    EXPECT_EQ(message[0], static_cast<std::uint8_t>(ServerMessageType::kScreen));
    EXPECT_LT(message.size(), 1000U);
    // Starts from noise and not from zeros, so a cell the decoder failed to write would show.
    Pixels shown = Noise(1);
    ASSERT_TRUE(ApplyPicture(message, shown));
    EXPECT_EQ(shown, screen);

    const Pixels noisy = Noise(2);
    ASSERT_TRUE(ApplyPicture(EncodeScreen(noisy), shown));
    EXPECT_EQ(shown, noisy);
}

TEST(Pictures, ChangesTouchOnlyTheirAreas) {
    const Pixels before = Noise(3);
    const Pixels after = Noise(4);
    // One cell in the top left corner, a block in the middle, and a block that ends exactly at the
    // right and bottom edges: 310 + 10 = 320 and 190 + 10 = 200.
    const std::vector<ScreenArea> areas = {{0, 0, 1, 1}, {100, 50, 20, 30}, {310, 190, 10, 10}};
    Pixels shown = before;
    ASSERT_TRUE(ApplyPicture(EncodeChanges(after, areas), shown));
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            // An area's end is exclusive: the middle one covers columns 100 to 119 and rows 50 to
            // 79. The last needs no upper bound, as it reaches the screen's corner.
            const bool inside = (x == 0 && y == 0) || (x >= 100 && x < 120 && y >= 50 && y < 80) ||
                                (x >= 310 && y >= 190);
            const auto i = static_cast<std::size_t>(y * kScreenWidth + x);
            // ASSERT stops at the first wrong cell instead of reporting up to 64000 of them.
            ASSERT_EQ(shown[i], inside ? after[i] : before[i]) << x << "," << y;
        }
    }
}

// A changes message by hand: the areas' headers, then a zlib stream of `cells` bytes.
Bytes ChangesMessage(const std::vector<ScreenArea>& areas, std::size_t cells) {
    // Type 2, the count in one byte, then eight bytes for each area. Nothing ties the areas to the
    // cell count, so a case can make the two disagree.
    Bytes out{2, static_cast<std::uint8_t>(areas.size())};
    for (const ScreenArea& a : areas) {
        for (const std::uint16_t v : {a.x, a.y, a.width, a.height}) {
            out.push_back(static_cast<std::uint8_t>(v & 0xFF));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    // The value 7 never occurs in Noise, so any cell written from this stream would be seen.
    return Concat(out, Deflated(Bytes(cells, 7)));
}

TEST(Pictures, MalformedOnesLeaveTheScreenAsItWas) {
    // A zlib stream ends in a four-byte Adler-32 checksum. Cutting three bytes leaves the
    // compressed data whole and only the checksum incomplete, and that too must be refused.
    Bytes truncated = ChangesMessage({{0, 0, 10, 10}}, 100);
    truncated.resize(truncated.size() - 3);
    Bytes corrupt = ChangesMessage({{0, 0, 10, 10}}, 100);
    // With one area the stream starts at byte 10, after type, count and eight header bytes. Its
    // own header takes two more, so byte 12 is the first of the compressed data.
    corrupt[12] ^= 0xFF;
    // The area cases past an edge carry the right number of cells, so only their position can get
    // them refused. In the 16-bit case 300 + 65535 is 65835, which wraps to 299 and would seem to
    // fit into a width of 320. The cell counts lie one to either side of the right one: 64000 for
    // a screen, 100 for a 10 by 10 area.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"unknown type", {9}},
        {"a tone is no picture", EncodeTone(800, 150)},
        {"screen of one cell too few", Concat({1}, Deflated(Bytes(63999, 1)))},
        {"screen of one cell too many", Concat({1}, Deflated(Bytes(64001, 1)))},
        {"screen with a byte behind its stream",
         Concat(Concat({1}, Deflated(Bytes(64000, 1))), {0})},
        {"screen that is not deflate", Concat({1}, Bytes(100, 0xAB))},
        {"no areas", ChangesMessage({}, 0)},
        {"count without headers", {2, 3, 0, 0}},
        {"area past the right edge", ChangesMessage({{319, 0, 2, 1}}, 2)},
        {"area past the bottom", ChangesMessage({{0, 199, 1, 2}}, 2)},
        {"area whose end wraps 16 bits", ChangesMessage({{300, 0, 65535, 1}}, 65535)},
        {"area starting off the screen", ChangesMessage({{320, 0, 1, 1}}, 1)},
        {"area of width 0", ChangesMessage({{5, 5, 0, 1}}, 0)},
        {"more areas than allowed",
         ChangesMessage(std::vector<ScreenArea>(kMaxChangedAreas + 1, {0, 0, 1, 1}),
                        kMaxChangedAreas + 1)},
        {"fewer cells than the areas hold", ChangesMessage({{0, 0, 10, 10}}, 99)},
        {"more cells than the areas hold", ChangesMessage({{0, 0, 10, 10}}, 101)},
        {"second area fine, first off the screen",
         ChangesMessage({{0, 0, 1, 1}, {0, 200, 1, 1}}, 2)},
        {"stream cut short", truncated},
        {"stream corrupt", corrupt},
    };
    const Pixels before = Noise(5);
    for (const auto& c : cases) {
        // A fresh copy for each case, so a write made by one cannot fail the next.
        Pixels shown = before;
        EXPECT_FALSE(ApplyPicture(c.bytes, shown)) << c.what;
        EXPECT_EQ(shown, before) << c.what;
    }
}

// Each number of a tone takes two bytes, lowest first: 0x0201 and 0x0403 become 1, 2, 3, 4 behind
// the type.
TEST(ServerMessages, ToneStatusAndPingRoundTripAndRefuseOtherLengths) {
    const auto tone = DecodeTone(EncodeTone(800, 150));
    ASSERT_TRUE(tone.has_value());
    EXPECT_EQ(tone->hertz, 800);
    EXPECT_EQ(tone->milliseconds, 150);
    EXPECT_EQ(EncodeTone(0x0201, 0x0403), (Bytes{3, 1, 2, 3, 4}));

    const auto ended = DecodeStatus(EncodeStatus(GuestStatus::kEnded, 124));
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->status, GuestStatus::kEnded);
    EXPECT_EQ(ended->exitStatus, 124);

    const auto ping = DecodePing(EncodePing(77));
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(ping->nonce, 77U);

    // Refused here are messages too short or too long, a ping handed to the tone decoder, and
    // statuses 0 and 5, whose messages have the right length but a value that is no status.
    EXPECT_FALSE(DecodeTone(Bytes{3, 1, 2, 3}).has_value());
    EXPECT_FALSE(DecodeTone(EncodePing(1)).has_value());
    EXPECT_FALSE(DecodeStatus(Bytes{4, 0, 0}).has_value());
    EXPECT_FALSE(DecodeStatus(Bytes{4, 5, 0}).has_value());
    EXPECT_FALSE(DecodeStatus(Bytes{4, 1}).has_value());
    EXPECT_FALSE(DecodePing(Bytes{5, 1, 2, 3, 4, 5}).has_value());
}

}  // namespace
}  // namespace kivo::share
