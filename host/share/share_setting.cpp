// @file Reading KIVO_SHARE and KIVO_SHARE_FAIR.
#include "host/share/share_setting.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>

namespace kivo::share {

namespace {

// Each character is checked by hand, so a sign or a blank fails like a letter does. Zero passes
// here: ParseShareSetting accepts it, while ParseRelayUrl turns it away itself.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
    // Five digits reach 99999 at most, so the 32-bit sum below cannot overflow. "0" passes; "080"
    // does not.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint32_t port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // Five digits can still be too many: 70000 would wrap to 4464 in the cast below.
    if (port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

// inet_pton is strict: four decimal parts without leading zeros for IPv4, and no zone for IPv6.
bool IsNumericAddress(int family, const std::string& text) {
    // Sized for the larger family, so that an IPv4 address fits too; the parsed bytes are then
    // dropped.
    std::array<unsigned char, sizeof(in6_addr)> bytes{};
    return ::inet_pton(family, text.c_str(), bytes.data()) == 1;
}

constexpr std::string_view kHttpStart = "http://";
constexpr std::string_view kHttpsStart = "https://";
constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;
constexpr std::size_t kMaxHostNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

bool IsLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The emptiness test must stay first: front() and back() are undefined on an empty view.
bool IsLabel(std::string_view label) {
    return !label.empty() && label.size() <= kMaxLabelLength && IsLetterOrDigit(label.front()) &&
           IsLetterOrDigit(label.back()) && std::all_of(label.begin(), label.end(), [](char c) {
               return IsLetterOrDigit(c) || c == '-';
           });
}

// A host name, or an IPv4 address: a browser reads a name whose last label is a number as an
// address, so such a name must be one.
bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > kMaxHostNameLength)
        return false;
    std::string_view rest = name;
    std::string_view label;
    for (;;) {
        const std::size_t dot = rest.find('.');
        // Without a dot left, `dot` is npos and the label is all of the rest. A dot at either end
        // or two in a row give an empty label, which IsLabel refuses.
        label = rest.substr(0, dot);
        if (!IsLabel(label))
            return false;
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    // `label` is now the last one: "10.0.1" ends in digits but is no full IPv4 address, so it is
    // refused, while "1.example" passes.
    return !IsDigits(label) || IsNumericAddress(AF_INET, std::string(name));
}

}  // namespace

std::optional<RelayAddress> ParseRelayUrl(std::string_view url) {
    RelayAddress relay;
    if (url.starts_with(kHttpsStart)) {
        relay.secure = true;
        url.remove_prefix(kHttpsStart.size());
    } else if (url.starts_with(kHttpStart)) {
        url.remove_prefix(kHttpStart.size());
    } else {
        return std::nullopt;
    }
    // Just one slash is dropped; a second stays in the host or the port and fails there.
    if (url.ends_with('/'))
        url.remove_suffix(1);
    relay.port = relay.secure ? kHttpsPort : kHttpPort;
    std::string_view host = url;
    // Brackets come first, because an IPv6 address has colons of its own that the search for the
    // port's colon would stop at.
    if (url.starts_with('[')) {
        const std::size_t close = url.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // For "[::1]:8080", `close` is 4: the host is the 3 characters "::1", and ":8080" is left
        // for the port.
        host = url.substr(1, close - 1);
        url.remove_prefix(close + 1);
        relay.ipv6 = true;
    } else {
        host = url.substr(0, url.find(':'));
        url.remove_prefix(host.size());
    }
    // Anything left must be a colon and a port: "[::1]x" fails at the x, "host:" at its empty
    // port.
    if (!url.empty()) {
        if (url.front() != ':')
            return std::nullopt;
        const auto port = ParsePort(url.substr(1));
        if (!port || *port == 0)
            return std::nullopt;
        relay.port = *port;
    }
    relay.host = std::string(host);
    if (relay.ipv6 ? !IsNumericAddress(AF_INET6, relay.host) : !IsHostName(host))
        return std::nullopt;
    return relay;
}

std::string RelayBase(const RelayAddress& relay) {
    std::string base = relay.secure ? std::string(kHttpsStart) : std::string(kHttpStart);
    base += relay.ipv6 ? "[" + relay.host + "]" : relay.host;
    // Compared with its own scheme's port: http on 443 keeps ":443", https on 443 drops it.
    if (relay.port != (relay.secure ? kHttpsPort : kHttpPort))
        base += ":" + std::to_string(relay.port);
    return base;
}

bool NamesRelay(std::string_view value) {
    return value.starts_with(kRelaySettingStart);
}

std::string RelaySettingError(std::string_view value) {
    return "KIVO_SHARE: expected via: and a relay's address, http://HOST[:PORT] or "
           "https://HOST[:PORT], got '" +
           std::string(value) + "'";
}

std::optional<ShareAddress> ParseShareSetting(std::string_view value) {
    // The last colon, since an IPv6 address holds others. A bare "::1" splits into ":" and port 1,
    // and is refused below as no IPv4 address.
    const std::size_t colon = value.rfind(':');
    if (colon == std::string_view::npos) {
        const auto port = ParsePort(value);
        if (!port)
            return std::nullopt;
        return ShareAddress{ShareAddress::Family::kEvery, {}, *port};
    }
    const auto port = ParsePort(value.substr(colon + 1));
    if (!port)
        return std::nullopt;
    const std::string_view host = value.substr(0, colon);
    // "[]" is too short for this branch and is refused by the IPv4 check instead.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        std::string address(host.substr(1, host.size() - 2));
        if (!IsNumericAddress(AF_INET6, address))
            return std::nullopt;
        return ShareAddress{ShareAddress::Family::kIpv6, std::move(address), *port};
    }
    std::string address(host);
    if (!IsNumericAddress(AF_INET, address))
        return std::nullopt;
    return ShareAddress{ShareAddress::Family::kIpv4, std::move(address), *port};
}

// An unusable value such as "true" gives an empty optional, which differs from a contained false:
// test that there is a value before reading it.
std::optional<bool> ParseFairSetting(std::string_view value) {
    if (value.empty() || value == "0")
        return false;
    if (value == "1")
        return true;
    return std::nullopt;
}

std::string FairSettingError(std::string_view value) {
    return "KIVO_SHARE_FAIR: expected 0 or 1, got '" + std::string(value) + "'";
}

std::string ShareSettingError(std::string_view value) {
    return "KIVO_SHARE: expected PORT, IPV4:PORT or [IPV6]:PORT with PORT from 0 to 65535, got '" +
           std::string(value) + "'";
}

}  // namespace kivo::share
