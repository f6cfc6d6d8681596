// @file The links a share prints at its start: one to play and one to watch for each address of
// the machine a guest can reach it at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/share/share_setting.h"
#include "host/share/share_token.h"

namespace kivo::share {

// Where the watchers' link leads: the same page, which watches when it finds itself there.
inline constexpr std::string_view kWatchPagePath = "/watch";
// Where a guest's WebSocket asks for its seat, the token behind: /play?TOKEN or /watch?TOKEN.
inline constexpr std::string_view kPlayRequestStart = "/play?";
inline constexpr std::string_view kWatchRequestStart = "/watch?";

// An address of one of the machine's interfaces that is up, in numeric form.
struct MachineAddress {
    std::string text;
    bool ipv6 = false;
    friend bool operator==(const MachineAddress&, const MachineAddress&) = default;
};

// The machine's addresses, from getifaddrs.
std::vector<MachineAddress> MachineAddresses();

// The addresses a guest can reach a share listening at `listen` at: the one it names, or for an
// address that stands for every one, those of the machine of its family (both for a port alone),
// the machine's other addresses first and loopback last. IPv6 link-local addresses, which need
// an interface named beside them, are left out.
std::vector<MachineAddress> LinkAddresses(const ShareAddress& listen,
                                          const std::vector<MachineAddress>& machine);

// http://ADDRESS:PORT/#TOKEN, and http://ADDRESS:PORT/watch#TOKEN (an IPv6 address in brackets).
std::string PlayLink(const MachineAddress& address, std::uint16_t port, const ShareToken& token);
std::string WatchLink(const MachineAddress& address, std::uint16_t port, const ShareToken& token);

// A room's pages at a relay: BASE/r/ROOM/#TOKEN to play and BASE/r/ROOM/watch#TOKEN to watch,
// BASE as RelayBase writes it.
std::string RelayPlayLink(std::string_view base, std::string_view room, const ShareToken& token);
std::string RelayWatchLink(std::string_view base, std::string_view room, const ShareToken& token);

// What a share prints at its start: a warning to share the links with nobody else, then for each
// address a line "play  LINK" and a line "watch LINK", each ended by a line break.
std::string ShareAnnouncement(const std::vector<MachineAddress>& addresses, std::uint16_t port,
                              const ShareToken& token);
// The same warning, then the one pair of links to the room at the relay.
std::string RelayAnnouncement(std::string_view base, std::string_view room,
                              const ShareToken& token);

}  // namespace kivo::share
