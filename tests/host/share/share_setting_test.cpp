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

TEST(ShareSetting, ReadsEveryForm) {
    const struct {
        const char* value = nullptr;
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
        ASSERT_TRUE(parsed.has_value()) << c.value;
        EXPECT_EQ(*parsed, c.expected) << c.value;
    }
}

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
        EXPECT_FALSE(ParseShareSetting(value).has_value()) << "'" << value << "'";
    }
}

TEST(ShareSetting, ErrorNamesTheVariableAndTheValue) {
    EXPECT_EQ(ShareSettingError("port80"),
              "KIVO_SHARE: expected PORT, IPV4:PORT or [IPV6]:PORT with PORT from 0 to 65535, "
              "got 'port80'");
}

TEST(ShareFairSetting, OneIsOnNothingOrZeroIsOffAnythingElseIsRefused) {
    EXPECT_EQ(ParseFairSetting("1"), std::optional<bool>(true));
    EXPECT_EQ(ParseFairSetting("0"), std::optional<bool>(false));
    EXPECT_EQ(ParseFairSetting(""), std::optional<bool>(false));
    for (const char* value : {"yes", "on", "true", "2", "01", " 1", "1 ", "-1", "10"})
        EXPECT_FALSE(ParseFairSetting(value).has_value()) << "'" << value << "'";
    EXPECT_EQ(FairSettingError("yes"), "KIVO_SHARE_FAIR: expected 0 or 1, got 'yes'");
}

bool IsLowerHex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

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
    for (std::size_t i = 0; i < known.size(); ++i)
        known[i] = static_cast<std::uint8_t>(0x10 * i + 0x0F - i);
    EXPECT_EQ(TokenText(known), "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
}

TEST(ShareToken, OnlyTheWholeTokenMatches) {
    const auto fresh = NewToken();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_TRUE(TokenMatches(TokenText(*fresh), *fresh));

    ShareToken token{};
    token.fill(0xAB);
    ASSERT_EQ(TokenText(token), "abababababababababababababababab");
    EXPECT_TRUE(TokenMatches("abababababababababababababababab", token));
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
