// @file Reading KIVO_SHARE and KIVO_SHARE_FAIR.
#include "host/share/share_setting.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>

namespace kivo::share {

namespace {

std::optional<std::uint16_t> ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint32_t port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

// inet_pton is strict: four decimal parts without leading zeros for IPv4, and no zone for IPv6.
bool IsNumericAddress(int family, const std::string& text) {
    std::array<unsigned char, sizeof(in6_addr)> bytes{};
    return ::inet_pton(family, text.c_str(), bytes.data()) == 1;
}

}  // namespace

std::optional<ShareAddress> ParseShareSetting(std::string_view value) {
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
