// @file The guest of the home routers test: from its own home network, through a relay, it plays
// a whole NORMAL match as player 2 and works every screen of it itself. It takes the seat, keeps
// the title's picture, goes from the main menu to Begin, and in each round turns player 2 up once
// the heads move (it runs into the top wall, or player 1 into its trail; it must turn in one round
// at least), then answers the crash and the round's score, and after the last round the match's
// winner, with Space. The match over, the title must come back as it first was; x and Esc there end
// the game, whose end the guest must be told with status 0.
//
// Usage: match_guest ADDRESS PORT TARGET ROUNDS PLAYER2_COLOUR
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "game/field.h"
#include "host/key_text.h"
#include "host/share/share_protocol.h"
#include "tests/support/guest_screen.h"
#include "tests/support/share_guest.h"

namespace {

using kivo::test::Clock;
using kivo::test::GuestScreen;

// A screen that waits for a key stands still this long once it is whole; a race never does.
constexpr auto kStill = std::chrono::milliseconds(400);
constexpr auto kLongestScreen = std::chrono::seconds(20);
// Steps of player 2's head before its turn: it is past the round's first key reads.
constexpr int kStepsBeforeTurn = 5;

const Clock::time_point kStarted = Clock::now();

double SecondsIn() {
    return std::chrono::duration<double>(Clock::now() - kStarted).count();
}

int Fail(const char* what) {
    std::fprintf(stderr, "match_guest, %.1f s in: %s\n", SecondsIn(), what);
    return 1;
}

// Plays one round: waits for player 2's head to move, turns it up, and waits for the crash to
// stand still. Whether the head turned, or nothing when the round never ended. On a loaded machine
// the heads can meet before the turn comes; the round is played all the same.
std::optional<bool> PlayRound(GuestScreen& screen, int colour2) {
    kivo::test::Head head2(screen, colour2, {kivo::kPlayer2StartColumn, kivo::kStartRow}, {-1, 0});
    const auto deadline = Clock::now() + kLongestScreen;
    while (head2.Steps() < kStepsBeforeTurn) {
        if (Clock::now() >= deadline || !screen.Take(std::chrono::milliseconds(5)))
            return std::nullopt;
        head2.Follow();
    }
    screen.Send("w");
    bool turned = false;
    auto changed = Clock::now();
    kivo::share::Pixels before = screen.pixels;
    while (Clock::now() - changed < kStill) {
        if (Clock::now() >= deadline || !screen.Take(std::chrono::milliseconds(5)))
            return std::nullopt;
        turned = turned || head2.Follow() == kivo::test::Cell{0, -1};
        if (screen.pixels != before) {
            before = screen.pixels;
            changed = Clock::now();
        }
    }
    return turned;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: match_guest ADDRESS PORT TARGET ROUNDS PLAYER2_COLOUR\n");
        return 2;
    }
    const std::string address = argv[1];
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    const std::string target = argv[3];
    const int rounds = std::atoi(argv[4]);
    const int colour2 = std::atoi(argv[5]);

    kivo::test::RawGuest guest(address, port);
    if (guest.Upgrade(target) != 101)
        return Fail("the relay refused the seat");
    GuestScreen screen(guest);
    if (!screen.AwaitStill(kStill, kLongestScreen))
        return Fail("the title did not come");
    const kivo::share::Pixels title = screen.pixels;
    // The main menu with its marker on Config: down to Begin.
    for (const std::string_view key : {std::string_view("x"), kivo::keys::kDown}) {
        screen.Send(key);
        if (!screen.AwaitStill(kStill, kLongestScreen))
            return Fail("the main menu did not come");
    }
    screen.Send(kivo::keys::kEnter);
    int turns = 0;
    for (int round = 1; round <= rounds; ++round) {
        const std::optional<bool> turned = PlayRound(screen, colour2);
        if (!turned)
            return Fail("a round did not run to its end");
        turns += *turned ? 1 : 0;
        std::printf("%.1f s in: round %d of %d played, player 2 %s\n", SecondsIn(), round, rounds,
                    *turned ? "turned up" : "crashed before its turn");
        // The crash waits for a key, then the round's score for another.
        screen.Send(" ");
        if (!screen.AwaitStill(kStill, kLongestScreen))
            return Fail("the round's score did not come");
        screen.Send(" ");
    }
    // After the last round's score, the match's winner, then a new match at the title.
    if (!screen.AwaitStill(kStill, kLongestScreen))
        return Fail("the match's end did not come");
    screen.Send(" ");
    if (!screen.AwaitStill(kStill, kLongestScreen) || screen.pixels != title)
        return Fail("the title did not come back after the match");
    screen.Send("x");
    if (!screen.AwaitStill(kStill, kLongestScreen))
        return Fail("the main menu did not come after the match");
    screen.Send(kivo::keys::kEsc);
    const auto deadline = Clock::now() + kLongestScreen;
    while (!screen.exitStatus && Clock::now() < deadline) {
        if (!screen.Take(std::chrono::milliseconds(50)) && !screen.exitStatus)
            return Fail("the connection dropped before the game ended");
    }
    if (screen.exitStatus != 0)
        return Fail("the game did not end with status 0");
    // Only the guest's keys can turn player 2: it does in every round but one on a loaded machine.
    if (turns == 0)
        return Fail("player 2 never turned: the guest's keys did not steer it");
    std::printf("the match played through the relay; the game ended with status 0\n");
    return 0;
}
