// @file SHA-256 against the NIST examples and lengths at the padding's edges (digests from the
// system's sha256sum), and the room a host key opens.
#include "host/share/room_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::share {
namespace {

// Two lower-case digits a byte, the high four bits first, as the expected texts are written: 0xBA
// gives "ba".
std::string Hex(const Sha256Digest& digest) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += kDigits[byte >> 4U];
        text += kDigits[byte & 0x0FU];
    }
    return text;
}

// The view carries its length, so the empty message hashes as no bytes at all.
std::string HexOf(std::string_view message) {
    const std::vector<std::uint8_t> bytes(message.begin(), message.end());
    return Hex(Sha256(bytes));
}

TEST(Sha256, GivesTheNistExamplesDigests) {
    EXPECT_EQ(HexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // These 56 bytes are one too many for the padding to fit, so a second block is needed.
    EXPECT_EQ(HexOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks of 64, so the padding fills a block of its own.
    EXPECT_EQ(HexOf(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The length goes in the block the message ends in only while 9 more bytes fit.
TEST(Sha256, PadsAtTheBlocksEdges) {
    // 55 + 9 = 64 just fits one block, while 56 and 63 spill into a second. 64 leaves nothing but
    // padding for the second, and 119 = 64 + 55 just fits two.
    const struct {
        std::size_t length;
        const char* digest;
    } cases[] = {
        {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexOf(std::string(c.length, 'a')), c.digest) << c.length << " bytes";
}

// Digests from Python's hashlib.
TEST(RoomKey, TheRoomIsTheKeysDigestsFirstEightBytesInHex) {
    ShareToken counting{};
    for (std::size_t i = 0; i < counting.size(); ++i)
        counting[i] = static_cast<std::uint8_t>(i);
    // Eight bytes of the digest make the 16 digits.
    EXPECT_EQ(RoomText(counting), "be45cb2605bf36be");
    ShareToken ones{};
    ones.fill(0xFF);
    EXPECT_EQ(RoomText(ones), "5ac6a5945f165009");
    // What RoomText writes, IsRoomText must accept, or a room made from a key would be refused.
    EXPECT_TRUE(IsRoomText(RoomText(ones)));
}

TEST(RoomKey, OnlySixteenLowerCaseHexDigitsAreARoom) {
    // One digit short, one long, upper case, a letter past f, and slashes. The last text is also
    // 16 characters long, so only its characters can rule it out.
    for (const std::string_view text :
         {"", "be45cb2605bf36b", "be45cb2605bf36be0", "BE45CB2605BF36BE", "be45cb2605bf36bg",
          "be45cb2605bf36b/", "../../etc/passwd"})
        EXPECT_FALSE(IsRoomText(text)) << text;
}

}  // namespace
}  // namespace kivo::share
