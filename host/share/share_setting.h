// @file KIVO_SHARE: where a shared game listens. PORT listens on every address of the machine,
// IPV4:PORT or [IPV6]:PORT on that one alone (127.0.0.1:PORT on loopback only). Port 0 lets the
// system choose a free one; the links printed at the start name the port it chose. And
// KIVO_SHARE_FAIR: whether the share holds the host's own keys back (fair mode).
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

// KIVO_SHARE_FAIR: "1" holds the host's own keys back by the playing guest's one-way delay; "0",
// or nothing, does not. Nothing for any other value.
std::optional<bool> ParseFairSetting(std::string_view value);
std::string FairSettingError(std::string_view value);

}  // namespace kivo::share
