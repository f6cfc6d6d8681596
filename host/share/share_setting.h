// @file KIVO_SHARE: where a shared game listens. PORT listens on every address of the machine,
// IPV4:PORT or [IPV6]:PORT on that one alone (127.0.0.1:PORT on loopback only). Port 0 lets the
// system choose a free one; the links printed at the start name the port it chose. And
// KIVO_SHARE_FAIR: whether the share holds the host's own keys back (fair mode). Or via:URL, the
// base URL of a relay that the game connects out to and that guests join it through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::share {

struct ShareAddress {
    enum class Family : std::uint8_t { kEvery, kIpv4, kIpv6 };
    Family family = Family::kEvery;
    std::string address;  // the address as given, without brackets; empty for kEvery
    std::uint16_t port = 0;
    friend bool operator==(const ShareAddress&, const ShareAddress&) = default;
};

// The address a value names, or nothing for a value that is no PORT, IPV4:PORT or [IPV6]:PORT:
// a port is 1 to 5 digits from 0 to 65535 without a sign, blanks or leading zeros, an address is
// numeric (no host names, no IPv6 zone).
std::optional<ShareAddress> ParseShareSetting(std::string_view value);

// What to say of a value that cannot be used.
std::string ShareSettingError(std::string_view value);

// A KIVO_SHARE value that starts with this names a relay, the rest its base URL.
inline constexpr std::string_view kRelaySettingStart = "via:";

// Where a relay is: a scheme, a host and a port.
struct RelayAddress {
    bool secure = false;     // https: TLS, with the relay's certificate and name checked
    std::string host;        // a host name or a numeric address (IPv6 without its brackets)
    bool ipv6 = false;       // host is an IPv6 address
    std::uint16_t port = 0;  // the one given, else the scheme's own (80 or 443)
    friend bool operator==(const RelayAddress&, const RelayAddress&) = default;
};

// The relay a base URL names, or nothing for anything but http://HOST[:PORT] or
// https://HOST[:PORT] with at most one / behind: the scheme in lower case, HOST a host name (labels
// of letters, digits and inner hyphens, 63 characters at most each, 253 in all), an IPv4 address or
// an IPv6 address in brackets (no zone), PORT from 1 to 65535; no user, path, query or fragment.
// A name whose last label is all digits must be an IPv4 address.
std::optional<RelayAddress> ParseRelayUrl(std::string_view url);

// The base URL the guests' links start with: scheme://HOST, with :PORT where it is not the
// scheme's own, and no / behind.
std::string RelayBase(const RelayAddress& relay);

// Whether a KIVO_SHARE value names a relay (via:URL); ParseRelayUrl then judges the URL.
bool NamesRelay(std::string_view value);
std::string RelaySettingError(std::string_view value);

// KIVO_SHARE_FAIR: "1" holds the host's own keys back by the playing guest's one-way delay; "0",
// or nothing, does not. Nothing for any other value.
std::optional<bool> ParseFairSetting(std::string_view value);
std::string FairSettingError(std::string_view value);

}  // namespace kivo::share
