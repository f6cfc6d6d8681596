// @file Choosing the host for a program a guest may join: the share layer around CreateHost's.
// Kept apart from host_select.cpp so that a program without a second player links no network code.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "host/host_select.h"

#if defined(__EMSCRIPTEN__)
#include "host/web/host_web.h"
#else
#include "host/share/share_host.h"
#include "host/share/share_links.h"
#include "host/share/share_server.h"
#include "host/share/share_setting.h"
#include "host/share/share_token.h"
#endif

namespace kivo {

std::unique_ptr<Host> CreateSharedHost(std::string_view windowTitle) {
#if defined(__EMSCRIPTEN__)
    // A page listens nowhere: the player shares the game from the page, through a relay.
    return MakeSharedWebHost(ChooseHost(windowTitle).options);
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
    const std::optional<share::ShareAddress> address = share::ParseShareSetting(value);
    if (!address)
        RefuseSetting(share::ShareSettingError(value));
    const std::optional<share::ShareToken> token = share::NewToken();
    if (!token)
        RefuseSetting("KIVO_SHARE: the system gave no random bytes for the link's token");
    auto server = std::make_unique<share::ShareServer>(*address, *token);
    const std::string links = share::ShareAnnouncement(
        share::LinkAddresses(*address, share::MachineAddresses()), server->Port(), *token);
    std::fputs(links.c_str(), stdout);
    std::fflush(stdout);
    return std::make_unique<share::ShareHost>(
        MakeChosenHost(host), std::move(server),
        share::FairMode{.on = *fair, .countNanoseconds = host.options.countNanoseconds});
#endif
}

}  // namespace kivo
