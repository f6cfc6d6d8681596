// @file KIVO_SHARE's and KIVO_SHARE_FAIR's values, and the share's token: fresh, written as hex,
// matched whole only.
#include "host/share/share_setting.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "host/share/share_token.h"

namespace kivo::share {
namespace {

using Family = ShareAddress::Family;

// A bare port gives the family kEvery and an empty address; an address before the port gives its
// own family and keeps its text. The brackets around an IPv6 address only mark where it ends, so
// "[::1]:8420" is expected as "::1" with port 8420. Both ends of the port range, 0 and 65535, are
// accepted.
TEST(ShareSetting, ReadsEveryForm) {
    const struct {
        const char* value = nullptr;
        // Family, address text without brackets, port.
        ShareAddress expected;
    } cases[] = {
        {"8420", {Family::kEvery, "", 8420}},
        {"0", {Family::kEvery, "", 0}},
        {"65535", {Family::kEvery, "", 65535}},
        {"127.0.0.1:8420", {Family::kIpv4, "127.0.0.1", 8420}},
        {"0.0.0.0:1", {Family::kIpv4, "0.0.0.0", 1}},
        {"192.168.1.20:9000", {Family::kIpv4, "192.168.1.20", 9000}},
        {"[::1]:8420", {Family::kIpv6, "::1", 8420}},
        {"[::]:8420", {Family::kIpv6, "::", 8420}},
        {"[fd00:1:2::3]:80", {Family::kIpv6, "fd00:1:2::3", 80}},
        {"[::ffff:127.0.0.1]:8420", {Family::kIpv6, "::ffff:127.0.0.1", 8420}},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseShareSetting(c.value);
        // A refused value stops the test here, before the empty optional would be dereferenced
        // below.
        ASSERT_TRUE(parsed.has_value()) << c.value;
        EXPECT_EQ(*parsed, c.expected) << c.value;
    }
}

// The port is plain decimal up to 65535, so a sign, a blank, a leading zero or 65536 refuses the
// whole value. Host names are refused too: the address must be written in numbers. "::1:8420"
// needs its brackets because without them it reads as an IPv6 address whose last group is 8420.
// The brackets take IPv6 alone, without a zone such as "%eth0".
TEST(ShareSetting, RefusesWhatIsNoAddressAndPort) {
    for (const char* value : {"",
                              " 8420",
                              "8420 ",
                              "+8420",
                              "-1",
                              "65536",
                              "99999",
                              "123456",
                              "08420",
                              "84a0",
                              "0x20",
                              ":8420",
                              "127.0.0.1",
                              "127.0.0.1:",
                              "127.0.0.1:65536",
                              "127.0.0.1: 80",
                              "127.0.0:8420",
                              "127.0.0.1.1:8420",
                              "256.0.0.1:8420",
                              "127.0.0.01:8420",
                              "localhost:8420",
                              "host.example:8420",
                              "::1:8420",
                              "[::1]",
                              "[::1]:",
                              "[]:8420",
                              "[::1:8420",
                              "::1]:8420",
                              "[127.0.0.1]:8420",
                              "[fe80::1%eth0]:8420",
                              "[::g]:8420",
                              "[[::1]]:8420"}) {
        // The quotes keep a leading or trailing blank, or the empty value, visible in a failure
        // message.
        EXPECT_FALSE(ParseShareSetting(value).has_value()) << "'" << value << "'";
    }
}

// The whole message is compared, so a change to its wording has to be made here as well.
TEST(ShareSetting, ErrorNamesTheVariableAndTheValue) {
    EXPECT_EQ(ShareSettingError("port80"),
              "KIVO_SHARE: expected PORT, IPV4:PORT or [IPV6]:PORT with PORT from 0 to 65535, "
              "got 'port80'");
}

TEST(RelaySetting, ReadsEveryFormOfABaseUrl) {
    const struct {
        const char* url = nullptr;
        // In order: whether the scheme is https, the host without brackets, whether the host is an
        // IPv6 address, and the port, which is 80 or 443 by scheme when the URL gives none. The
        // host keeps its upper-case letters.
        RelayAddress expected;
        const char* base = nullptr;
    } cases[] = {
        {"http://relay.example", {false, "relay.example", false, 80}, "http://relay.example"},
        {"https://relay.example/", {true, "relay.example", false, 443}, "https://relay.example"},
        {"https://relay.example:8443",
         {true, "relay.example", false, 8443},
         "https://relay.example:8443"},
        {"http://relay.example:443",
         {false, "relay.example", false, 443},
         "http://relay.example:443"},
        {"https://relay.example:443/",
         {true, "relay.example", false, 443},
         "https://relay.example"},
        {"http://localhost:8421", {false, "localhost", false, 8421}, "http://localhost:8421"},
        {"http://Relay-1.Example", {false, "Relay-1.Example", false, 80}, "http://Relay-1.Example"},
        {"http://a", {false, "a", false, 80}, "http://a"},
        {"http://9live.example", {false, "9live.example", false, 80}, "http://9live.example"},
        {"http://127.0.0.1:8421/", {false, "127.0.0.1", false, 8421}, "http://127.0.0.1:8421"},
        {"https://[::1]:8421", {true, "::1", true, 8421}, "https://[::1]:8421"},
        {"http://[fd00::7]", {false, "fd00::7", true, 80}, "http://[fd00::7]"},
        {"http://x:65535", {false, "x", false, 65535}, "http://x:65535"},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseRelayUrl(c.url);
        ASSERT_TRUE(parsed.has_value()) << c.url;
        EXPECT_EQ(*parsed, c.expected) << c.url;
        // RelayBase has to put the brackets back around an IPv6 host, which the parsed address
        // holds without them.
        EXPECT_EQ(RelayBase(*parsed), c.base) << c.url;
    }
    // The longest name: four labels of 63, 61 and 63 characters, 253 in all with the dots.
    const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(61, 'c') + "." + std::string(63, 'd');
    // 63 + 63 + 61 + 63 letters and three dots make 253. Checking the sum keeps the next line
    // exactly on the limit if a label is edited.
    ASSERT_EQ(longest.size(), 253U);
    EXPECT_TRUE(ParseRelayUrl("http://" + longest).has_value());
}

// Only a scheme in lower case, a host and an optional port from 1 to 65535 may appear, with one
// slash at the end at most. Unlike the share's own port, 0 is refused here. A name whose last
// label is all digits, such as "example.123" or "1.2.3", must be a valid IPv4 address or it is
// refused, though a label may begin with a digit.
TEST(RelaySetting, RefusesWhatIsNoBaseUrl) {
    // One letter more than the longest name, 254 in all, with no label above 63, so the total
    // length alone is the reason to refuse it.
    const std::string tooLong = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(62, 'c') + "." + std::string(63, 'd');
    for (const std::string& url :
         std::initializer_list<std::string>{"",
                                            "relay.example",
                                            "//relay.example",
                                            "ftp://relay.example",
                                            "ws://relay.example",
                                            "wss://relay.example",
                                            "HTTP://relay.example",
                                            "http:relay.example",
                                            "http:/relay.example",
                                            "http://",
                                            "http:///",
                                            "https://:443",
                                            "http://relay.example//",
                                            "http://relay.example/r/",
                                            "http://relay.example/path",
                                            "http://relay.example?x=1",
                                            "http://relay.example#top",
                                            "http://user@relay.example",
                                            "http://user:pw@relay.example",
                                            "http://relay.example:",
                                            "http://relay.example:0",
                                            "http://relay.example:65536",
                                            "http://relay.example:080",
                                            "http://relay.example:+80",
                                            "http://relay.example:80:80",
                                            "http://relay.example.",
                                            "http://.relay.example",
                                            "http://relay..example",
                                            "http://-relay.example",
                                            "http://relay-.example",
                                            "http://relay_1.example",
                                            "http://relay example",
                                            " http://relay.example",
                                            "http://relay.example ",
                                            "http://r\xC3\xA9lay.example",
                                            "http://" + tooLong,
                                            "http://" + std::string(64, 'a') + ".example",
                                            "http://256.0.0.1",
                                            "http://1.2.3",
                                            "http://127.0.0.01",
                                            "http://example.123",
                                            "http://[::1",
                                            "http://::1",
                                            "http://[::1]x",
                                            "http://[]",
                                            "http://[127.0.0.1]",
                                            "http://[fe80::1%eth0]",
                                            "http://[::1]:",
                                            std::string("http://relay\0.example", 21)}) {
        EXPECT_FALSE(ParseRelayUrl(url).has_value()) << "'" << url << "'";
    }
}

// NamesRelay looks at the prefix alone, in lower case and at the very start. "via:" therefore
// names a relay even though the empty URL after it is one that ParseRelayUrl refuses.
TEST(RelaySetting, TheViaFormAndItsErrorNameTheVariable) {
    EXPECT_TRUE(NamesRelay("via:http://relay.example"));
    EXPECT_TRUE(NamesRelay("via:"));
    for (const char* value : {"8420", "127.0.0.1:8420", "VIA:http://x", "via", " via:http://x"})
        EXPECT_FALSE(NamesRelay(value)) << value;
    // The error quotes the value with its prefix, as it was set, not just the URL part.
    EXPECT_EQ(RelaySettingError("via:ftp://x"),
              "KIVO_SHARE: expected via: and a relay's address, http://HOST[:PORT] or "
              "https://HOST[:PORT], got 'via:ftp://x'");
}

// The result has three outcomes: on, off, and an empty optional for a refused value.
TEST(ShareFairSetting, OneIsOnNothingOrZeroIsOffAnythingElseIsRefused) {
    EXPECT_EQ(ParseFairSetting("1"), std::optional<bool>(true));
    EXPECT_EQ(ParseFairSetting("0"), std::optional<bool>(false));
    // Compared with an optional holding false, because an empty optional is not equal to it: an
    // unset value must read as off, not as refused.
    EXPECT_EQ(ParseFairSetting(""), std::optional<bool>(false));
    for (const char* value : {"yes", "on", "true", "2", "01", " 1", "1 ", "-1", "10"})
        EXPECT_FALSE(ParseFairSetting(value).has_value()) << "'" << value << "'";
    EXPECT_EQ(FairSettingError("yes"), "KIVO_SHARE_FAIR: expected 0 or 1, got 'yes'");
}

// True for an empty text as well, so the caller checks the length separately.
bool IsLowerHex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Freshness is checked by collecting 32 tokens in a set, where a repeated one would leave fewer
// than 32 entries. The written form is checked on a token with known bytes.
TEST(ShareToken, FreshEachTimeAndWrittenAsHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 32; ++i) {
        const auto token = NewToken();
        ASSERT_TRUE(token.has_value());
        const std::string text = TokenText(*token);
        EXPECT_EQ(text.size(), 32U);
        EXPECT_TRUE(IsLowerHex(text)) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 32U);
    ShareToken known{};
    // Byte i gets the high digit i and the low digit 15 - i: byte 0 is 0x0F, byte 1 is 0x10 + 0x0F
    // - 1 = 0x1E, byte 15 is 0xF0. Each hex digit thus occurs once in either place, and swapped
    // digits or reversed bytes would change the text.
    for (std::size_t i = 0; i < known.size(); ++i)
        known[i] = static_cast<std::uint8_t>(0x10 * i + 0x0F - i);
    EXPECT_EQ(TokenText(known), "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
}

// A token has to match its own text, and a text that differs in length, in a single digit or in
// letter case must not.
TEST(ShareToken, OnlyTheWholeTokenMatches) {
    const auto fresh = NewToken();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_TRUE(TokenMatches(TokenText(*fresh), *fresh));

    ShareToken token{};
    // A fixed token lets the near misses below be written out by hand.
    token.fill(0xAB);
    ASSERT_EQ(TokenText(token), "abababababababababababababababab");
    EXPECT_TRUE(TokenMatches("abababababababababababababababab", token));
    // The near misses include a wrong first digit, a wrong last digit, a digit missing and a digit
    // added. Upper case stands for the same bytes but is refused, as the text itself has to match.
    // The last entry is a shortened token filled up with two NUL characters, which must not pass
    // for the missing digits.
    for (const std::string& offered : std::initializer_list<std::string>{
             "", "abababababababababababababababa", "abababababababababababababababab0",
             "abababababababababababababababaa", "bbababababababababababababababab",
             "ABABABABABABABABABABABABABABABAB", "00000000000000000000000000000000",
             std::string("ababababababababababababababab") + std::string(2, '\0')}) {
        EXPECT_FALSE(TokenMatches(offered, token)) << "'" << offered << "'";
    }
}

}  // namespace
}  // namespace kivo::share
