// @file kivo-join LINK: a guest in a window of its own. The window host shows the shared game's
// screen as it shows a program's, with its scaler, palette, tone, controllers, Alt+Enter and F12,
// and hands the keys typed in it to the game as the guest's; the title says how the guest stands.
// It reads and writes no file of the game's. Behind kivo-play --join, which starts it under its
// own name.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "host/frame_buffer.h"
#include "host/host.h"
#include "host/share/share_client.h"
#include "host/window/host_window.h"

namespace kivo {
namespace {

constexpr const char* kLinkForms = "http://ADDRESS:PORT/#TOKEN or http://ADDRESS:PORT/watch#TOKEN";

// The window's presses, on their way to the game.
class GuestKeys final : public HostEvents {
  public:
    explicit GuestKeys(share::ShareClient& client) : client_(client) {}
    void KeyPressed(std::string_view keyText) override { client_.SendKey(KeyText(keyText)); }

  private:
    share::ShareClient& client_;
};

// What the title says behind the program's name, as the guest page's status line does.
std::string TitleNote(const share::JoinView& view) {
    switch (view.state) {
        case share::JoinState::kConnecting:
            return "connecting";
        case share::JoinState::kPlaying:
            return "playing as player 2";
        case share::JoinState::kWatching:
            return "watching";
        case share::JoinState::kSeatTaken:
            return "watching: another guest plays player 2";
        case share::JoinState::kEnded:
            return "the game has ended (status " + std::to_string(view.exitStatus) + ")";
        case share::JoinState::kWrongLink:
            return "the link is wrong, or the game is no longer shared";
        case share::JoinState::kUnreachable:
            return "no game answers at the link, trying again";
        case share::JoinState::kDropped:
            return "the connection dropped, trying again";
    }
    return {};
}

// Shows what the game sends until the window is closed (ProgramExit).
[[noreturn]] void Follow(Host& host, share::ShareClient& client, FrameBuffer& screen) {
    std::string note;
    std::uint64_t picture = 0;
    for (;;) {
        host.Idle();
        const share::JoinView view = client.Take(screen.pixels);
        if (view.picture != picture) {
            picture = view.picture;
            ++screen.changeCount;
        }
        for (int i = 0; i < view.tones; ++i)
            host.Beep();
        if (std::string now = TitleNote(view); now != note) {
            note = std::move(now);
            host.SetTitleNote(note);
        }
    }
}

int Join(const share::JoinLink& link) {
    HostOptions options;
    options.pauses = false;
    const std::unique_ptr<Host> host = MakeWindowHost(options);
    FrameBuffer screen;
    int status = 0;
    {
        // Ended before the window: it wakes the window from the network thread.
        share::ShareClient client(link, [&host] { host->Wake(); });
        GuestKeys keys(client);
        host->Attach(screen, keys);
        try {
            Follow(*host, client, screen);
        } catch (const ProgramExit& exit) {
            status = exit.status;
            if (!exit.message.empty())
                std::fprintf(stderr, "%s\n", exit.message.c_str());
        }
    }
    host->End(status);
    return status;
}

}  // namespace
}  // namespace kivo

int main(int argc, char** argv) {
    const std::string_view path = argc > 0 ? argv[0] : "kivo-join";
    const std::string name(path.substr(path.find_last_of('/') + 1));
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LINK, the play or watch link a shared game printed: %s\n",
                     name.c_str(), kivo::kLinkForms);
        return 2;
    }
    const std::optional<kivo::share::JoinLink> link = kivo::share::ParseJoinLink(argv[1]);
    if (!link) {
        std::fprintf(stderr, "%s: '%s' is no link a shared game prints: expected %s\n",
                     name.c_str(), argv[1], kivo::kLinkForms);
        return 2;
    }
    try {
        return kivo::Join(*link);
    } catch (const kivo::ProgramExit& exit) {
        // The window could not be opened, or a setting of its cannot be used.
        std::fprintf(stderr, "%s\n", exit.message.c_str());
        return exit.status;
    }
}
