// @file The links a share prints.
#include "host/share/share_links.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>

#include "host/share/relay_protocol.h"

namespace kivo::share {

namespace {

bool IsLoopback(const MachineAddress& address) {
    return address.ipv6 ? address.text == "::1" : address.text.starts_with("127.");
}

bool IsLinkLocalIpv6(const MachineAddress& address) {
    std::array<unsigned char, sizeof(in6_addr)> bytes{};
    // Link-local is fe80::/10, ten fixed bits: the first byte whole and the top two bits of the
    // second. So febf still matches (0xBF & 0xC0 is 0x80) and fec0 does not. Text that inet_pton
    // can't parse counts as not link-local.
    return address.ipv6 && ::inet_pton(AF_INET6, address.text.c_str(), bytes.data()) == 1 &&
           bytes[0] == 0xFE && (bytes[1] & 0xC0U) == 0x80;
}

bool StandsForEvery(const ShareAddress& listen) {
    return listen.family == ShareAddress::Family::kEvery ||
           (listen.family == ShareAddress::Family::kIpv4 && listen.address == "0.0.0.0") ||
           (listen.family == ShareAddress::Family::kIpv6 && listen.address == "::");
}

std::string Origin(const MachineAddress& address, std::uint16_t port) {
    // The brackets keep an IPv6 address's own colons apart from the one before the port: ::1 with
    // port 8080 becomes [::1]:8080.
    const std::string host = address.ipv6 ? "[" + address.text + "]" : address.text;
    return "http://" + host + ":" + std::to_string(port);
}

constexpr std::string_view kShareWarning =
    "This game is shared: whoever has a link below can join it. Give a link only to people you "
    "mean to play with.\n";

std::string LinkLines(const std::string& play, const std::string& watch) {
    return "play  " + play + "\n" + "watch " + watch + "\n";
}

// The closing slash makes a browser resolve relative paths inside the room, and lets
// RelayWatchLink append its page name directly.
std::string RoomPage(std::string_view base, std::string_view room) {
    return std::string(base) + RelayRoomPath(room) + "/";
}

}  // namespace

std::vector<MachineAddress> MachineAddresses() {
    std::vector<MachineAddress> addresses;
    ifaddrs* list = nullptr;
    // On failure there is no list to free, and the caller gets an empty vector.
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface may be listed with no address at all, so the null test must come before the
        // family is read below.
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0)
            continue;
        std::array<char, INET6_ADDRSTRLEN> text{};
        const int family = entry->ifa_addr->sa_family;
        const void* raw = nullptr;
        // inet_ntop takes the bare address inside the socket address, not the structure around it,
        // and where that lies depends on the family.
        if (family == AF_INET) {
            raw = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        } else if (family == AF_INET6) {
            raw = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
        } else {
            continue;
        }
        // The text is copied into a string here, so the result outlives the list freed below.
        if (::inet_ntop(family, raw, text.data(), text.size()) != nullptr)
            addresses.push_back({text.data(), family == AF_INET6});
    }
    ::freeifaddrs(list);
    return addresses;
}

std::vector<MachineAddress> LinkAddresses(const ShareAddress& listen,
                                          const std::vector<MachineAddress>& machine) {
    // A named address is returned as it stands, without being looked up among the machine's or
    // filtered as link-local.
    if (!StandsForEvery(listen))
        return {{listen.address, listen.family == ShareAddress::Family::kIpv6}};
    const bool takeIpv4 = listen.family != ShareAddress::Family::kIpv6;
    const bool takeIpv6 = listen.family != ShareAddress::Family::kIpv4;
    std::vector<MachineAddress> others;
    std::vector<MachineAddress> loopback;
    for (const MachineAddress& address : machine) {
        // The address's own family picks which flag is asked; kEvery leaves both true.
        if ((address.ipv6 ? !takeIpv6 : !takeIpv4) || IsLinkLocalIpv6(address))
            continue;
        std::vector<MachineAddress>& into = IsLoopback(address) ? loopback : others;
        // An address listed twice keeps its first place, so no link is printed twice.
        if (std::find(into.begin(), into.end(), address) == into.end())
            into.push_back(address);
    }
    // IPv4 before IPv6 in each group, as most guests will type or click the first.
    const auto ipv4First = [](const MachineAddress& a, const MachineAddress& b) {
        // False for two of the same family, as a sort's ordering requires; the stable sort then
        // keeps them in the order the machine listed them.
        return !a.ipv6 && b.ipv6;
    };
    std::stable_sort(others.begin(), others.end(), ipv4First);
    std::stable_sort(loopback.begin(), loopback.end(), ipv4First);
    // Loopback goes last because it only serves a guest on this same machine.
    others.insert(others.end(), loopback.begin(), loopback.end());
    return others;
}

// The token stands behind the #, a part of the link that browsers keep to themselves when they
// request the page.
std::string PlayLink(const MachineAddress& address, std::uint16_t port, const ShareToken& token) {
    return Origin(address, port) + "/#" + TokenText(token);
}

std::string WatchLink(const MachineAddress& address, std::uint16_t port, const ShareToken& token) {
    return Origin(address, port) + std::string(kWatchPagePath) + "#" + TokenText(token);
}

// With no addresses the text is the warning alone.
std::string ShareAnnouncement(const std::vector<MachineAddress>& addresses, std::uint16_t port,
                              const ShareToken& token) {
    std::string text(kShareWarning);
    for (const MachineAddress& address : addresses)
        text += LinkLines(PlayLink(address, port, token), WatchLink(address, port, token));
    return text;
}

std::string RelayPlayLink(std::string_view base, std::string_view room, const ShareToken& token) {
    return RoomPage(base, room) + "#" + TokenText(token);
}

// Kept whole, the path would double the slash that RoomPage already ends with.
std::string RelayWatchLink(std::string_view base, std::string_view room, const ShareToken& token) {
    // The watch page's path without its leading /, as the room's page is a directory.
    return RoomPage(base, room) + std::string(kWatchPagePath.substr(1)) + "#" + TokenText(token);
}

std::string RelayAnnouncement(std::string_view base, std::string_view room,
                              const ShareToken& token) {
    return std::string(kShareWarning) +
           LinkLines(RelayPlayLink(base, room, token), RelayWatchLink(base, room, token));
}

}  // namespace kivo::share
