// @file The links a share prints: which of the machine's addresses, in which order, in which form.
#include "host/share/share_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::share {
namespace {

using Family = ShareAddress::Family;

// Keeps only the text of each address, in the order given, so the expectations below compare which
// addresses come out and in what order, but not the family flag.
std::vector<std::string> Texts(const std::vector<MachineAddress>& addresses) {
    std::vector<std::string> texts;
    texts.reserve(addresses.size());
    for (const MachineAddress& address : addresses)
        texts.push_back(address.text);
    return texts;
}

TEST(ShareLinks, AddressesForEachWayOfListening) {
    // A machine with loopback, a LAN address of each family, a link-local one and an alias seen
    // twice (two interfaces can report one address).
    const std::vector<MachineAddress> machine = {
        {"127.0.0.1", false}, {"::1", true},       {"192.168.1.20", false}, {"fe80::1", true},
        {"fd00::2", true},    {"10.0.0.5", false}, {"10.0.0.5", false},     {"2001:db8::7", true},
    };
    const struct {
        ShareAddress listen;
        std::vector<std::string> expected;
    } cases[] = {
        {{Family::kEvery, "", 8420},
         {"192.168.1.20", "10.0.0.5", "fd00::2", "2001:db8::7", "127.0.0.1", "::1"}},
        {{Family::kIpv4, "0.0.0.0", 8420}, {"192.168.1.20", "10.0.0.5", "127.0.0.1"}},
        {{Family::kIpv6, "::", 8420}, {"fd00::2", "2001:db8::7", "::1"}},
        {{Family::kIpv4, "127.0.0.1", 8420}, {"127.0.0.1"}},
        {{Family::kIpv4, "192.168.1.20", 8420}, {"192.168.1.20"}},
        {{Family::kIpv6, "::1", 8420}, {"::1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Texts(LinkAddresses(c.listen, machine)), c.expected) << c.listen.address;
}

// An IPv6 host must stand in brackets, or its colons would run into the port's. The token goes
// behind the # as lowercase hex; a browser keeps that fragment to itself and leaves it out of the
// HTTP request.
TEST(ShareLinks, PlayAndWatchForms) {
    ShareToken token{};
    token.fill(0x5A);
    EXPECT_EQ(PlayLink({"127.0.0.1", false}, 8420, token),
              "http://127.0.0.1:8420/#5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
    EXPECT_EQ(WatchLink({"fd00::2", true}, 9, token),
              "http://[fd00::2]:9/watch#5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
}

// At a relay the room is part of the path and the token remains in the fragment. The play link has
// a slash before its #, the watch link has none.
TEST(ShareLinks, ARoomsLinksAtARelay) {
    ShareToken token{};
    token.fill(0x5A);
    const std::string room = "0123456789abcdef";
    EXPECT_EQ(RelayPlayLink("https://relay.example", room, token),
              "https://relay.example/r/0123456789abcdef/#5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
    EXPECT_EQ(RelayWatchLink("http://[::1]:8421", room, token),
              "http://[::1]:8421/r/0123456789abcdef/watch#5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
    // The same warning as on a network of its own, then one pair.
    const std::string lan = ShareAnnouncement({{"127.0.0.1", false}}, 8420, token);
    // Cuts the warning out of the LAN announcement, so its wording is not pinned here. Both
    // announcements must put it ahead of the play line.
    const std::string warning = lan.substr(0, lan.find("play  "));
    ASSERT_FALSE(warning.empty());
    EXPECT_EQ(
        RelayAnnouncement("https://relay.example", room, token),
        warning +
            "play  https://relay.example/r/0123456789abcdef/#5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a\n"
            "watch https://relay.example/r/0123456789abcdef/watch#"
            "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a\n");
}

// Asks the real machine, so it needs an IPv4 loopback interface wherever it runs.
TEST(ShareLinks, TheMachineHasLoopback) {
    const std::vector<MachineAddress> machine = MachineAddresses();
    EXPECT_NE(std::find(machine.begin(), machine.end(), MachineAddress{"127.0.0.1", false}),
              machine.end());
}

}  // namespace
}  // namespace kivo::share
