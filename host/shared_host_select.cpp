// @file Choosing the host for a program a guest may join: the share layer around CreateHost's.
// Kept apart from host_select.cpp so that a program without a second player links no network code.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/host_select.h"

#if !defined(__EMSCRIPTEN__)
#include "host/share/relay_link.h"
#include "host/share/share_host.h"
#include "host/share/share_links.h"
#include "host/share/share_server.h"
#include "host/share/share_setting.h"
#include "host/share/share_token.h"
#endif

namespace kivo {

#if !defined(__EMSCRIPTEN__)
namespace {

// How long the start waits for the relay's first answer before it prints the links and the game
// runs: a relay that answers is heard of at once, one that does not holds the game back no longer.
constexpr std::chrono::milliseconds kFirstContactPatience{3000};

share::ShareToken FreshToken() {
    const std::optional<share::ShareToken> token = share::NewToken();
    if (!token)
        RefuseSetting("KIVO_SHARE: the system gave no random bytes for the link's token");
    return *token;
}

// KIVO_SHARE=via:URL: the room at the relay, its links printed. Neither a relay that cannot be
// reached yet nor one that refuses the room stops the game: it is said, and the link keeps trying.
std::unique_ptr<share::ShareOutlet> RelayOutlet(std::string_view value) {
    const std::optional<share::RelayAddress> relay =
        share::ParseRelayUrl(value.substr(share::kRelaySettingStart.size()));
    if (!relay)
        RefuseSetting(share::RelaySettingError(value));
    const share::ShareToken token = FreshToken();
    // The host key is the room's alone: made once a run, so the room and its links outlive every
    // reconnection, and never printed.
    const share::ShareToken hostKey = FreshToken();
    auto link = std::make_unique<share::RelayLink>(*relay, token, hostKey);
    const share::FirstContact contact = link->AwaitFirstContact(kFirstContactPatience);
    const std::string base = share::RelayBase(*relay);
    const std::string links = share::RelayAnnouncement(base, link->Room(), token);
    std::fputs(links.c_str(), stdout);
    std::fflush(stdout);
    using Outcome = share::FirstContact::Outcome;
    if (contact.outcome == Outcome::kRefused) {
        std::fprintf(stderr, "KIVO_SHARE: the relay at %s refused the room (%s); trying again\n",
                     base.c_str(), contact.why.c_str());
    } else if (contact.outcome != Outcome::kOpen) {
        const std::string why = contact.why.empty() ? "no answer yet" : contact.why;
        std::fprintf(stderr,
                     "KIVO_SHARE: the relay at %s is not reachable yet (%s); the game tries again "
                     "while it runs\n",
                     base.c_str(), why.c_str());
    }
    return link;
}

// KIVO_SHARE=[ADDRESS:]PORT: the game listens, the links at each of the machine's addresses.
std::unique_ptr<share::ShareOutlet> ServerOutlet(std::string_view value) {
    const std::optional<share::ShareAddress> address = share::ParseShareSetting(value);
    if (!address)
        RefuseSetting(share::ShareSettingError(value));
    const share::ShareToken token = FreshToken();
    auto server = std::make_unique<share::ShareServer>(*address, token);
    const std::string links = share::ShareAnnouncement(
        share::LinkAddresses(*address, share::MachineAddresses()), server->Port(), token);
    std::fputs(links.c_str(), stdout);
    std::fflush(stdout);
    return server;
}

}  // namespace
#endif

std::unique_ptr<Host> CreateSharedHost(std::string_view windowTitle) {
#if defined(__EMSCRIPTEN__)
    // A page is its own host's only player: it has nowhere to listen.
    return CreateHost(windowTitle);
#else
    // Judged whether or not the game is shared: a mistyped value is said, not ignored.
    const char* fairValue = std::getenv("KIVO_SHARE_FAIR");
    const std::optional<bool> fair = share::ParseFairSetting(fairValue == nullptr ? "" : fairValue);
    if (!fair)
        RefuseSetting(share::FairSettingError(fairValue));
    const char* value = std::getenv("KIVO_SHARE");
    if (value == nullptr || *value == '\0')
        return CreateHost(windowTitle);
    // The host's own settings are judged first, so a bad one is said before any link is printed.
    const HostChoice host = ChooseHost(windowTitle);
    std::unique_ptr<share::ShareOutlet> outlet =
        share::NamesRelay(value) ? RelayOutlet(value) : ServerOutlet(value);
    return std::make_unique<share::ShareHost>(
        MakeChosenHost(host), std::move(outlet),
        share::FairMode{.on = *fair, .countNanoseconds = host.options.countNanoseconds});
#endif
}

}  // namespace kivo
