// @file The guest of the delay test, run in its own network namespace across the delayed link: it
// times the link's round trip with TCP connections, takes the seat, starts a race from the menus,
// then steers player 2 in turns and types turns of player 1 at the host's keyboard (xdotool, on
// the X server named by DISPLAY), timing each key to the first picture in which the head goes the
// new way. It says every figure, and fails when the guest's median turn takes longer than the
// round trip and one tick, or in fair mode when the host's comes sooner than the round trip.
//
// Usage: delay_guest ADDRESS PORT TOKEN TICK_MS PLAYER1_COLOUR PLAYER2_COLOUR plain|fair
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "game/field.h"
#include "host/key_text.h"
#include "host/share/share_protocol.h"
#include "tests/support/guest_screen.h"
#include "tests/support/share_guest.h"

namespace {

using kivo::share::Pixels;
using kivo::test::Cell;
using kivo::test::Clock;
using kivo::test::GuestScreen;
using kivo::test::Head;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int kConnections = 5;
// Before each turn's key the head runs on this long: several cells of each way.
constexpr auto kRunOn = std::chrono::milliseconds(150);
// The heads' steps seen before the first turn.
constexpr int kStepsBeforeTurns = 5;
// After a guest has sat down, the share's first ping and its answer.
constexpr auto kFirstPingAnswered = std::chrono::milliseconds(2500);
// A menu is ready for a key once its picture has stood still this long.
constexpr auto kStill = std::chrono::milliseconds(400);
constexpr auto kLongestScreen = std::chrono::seconds(10);

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[(values.size() - 1) / 2];
}

// The link's round trip: a TCP connection is made in one.
std::optional<double> ConnectRoundTrip(const std::string& address, std::uint16_t port) {
    std::vector<double> times;
    for (int i = 0; i < kConnections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        if (fd < 0 || ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
            if (fd >= 0)
                ::close(fd);
            return std::nullopt;
        }
        const auto start = Clock::now();
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        const auto took = Clock::now() - start;
        ::close(fd);
        if (!connected)
            return std::nullopt;
        times.push_back(Milliseconds(took).count());
    }
    return Median(times);
}

// One turn: the key that gives it, sent by the guest or typed at the host's keyboard, and the way
// the head goes after it.
struct Turn {
    std::string_view key;
    Cell way;
};

// Types a key at the host's keyboard (the X server the game's window is on).
std::optional<pid_t> TypeAtTheHost(std::string_view key) {
    const std::string text(key);
    std::array<const char*, 4> arguments{"xdotool", "key", text.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawnp takes the arguments as char* const*, and does not change them.
    if (::posix_spawnp(&pid, "xdotool", nullptr, nullptr, const_cast<char**>(arguments.data()),
                       environ) != 0)
        return std::nullopt;
    return pid;
}

// Times each turn from its key to the first picture in which the head goes the new way, the head
// running on a while before each key; nothing when a turn never came.
std::optional<std::vector<double>> TimeTurns(GuestScreen& picture, Head& head,
                                             const std::vector<Turn>& turns, bool atTheHost) {
    std::vector<double> times;
    for (const Turn& turn : turns) {
        const auto runOnEnd = Clock::now() + kRunOn;
        while (Clock::now() < runOnEnd) {
            if (!picture.Take(std::chrono::milliseconds(5)))
                return std::nullopt;
            head.Follow();
        }
        const auto sent = Clock::now();
        std::optional<pid_t> typist;
        if (atTheHost) {
            typist = TypeAtTheHost(turn.key);
            if (!typist)
                return std::nullopt;
        } else {
            picture.Send(turn.key);
        }
        const auto deadline = sent + kLongestScreen;
        bool seen = false;
        while (!seen && Clock::now() < deadline) {
            if (!picture.Take(std::chrono::milliseconds(5)))
                return std::nullopt;
            seen = head.Follow() == turn.way;
        }
        if (typist)
            ::waitpid(*typist, nullptr, 0);
        if (!seen)
            return std::nullopt;
        times.push_back(Milliseconds(Clock::now() - sent).count());
    }
    return times;
}

void PrintTimes(const char* what, const std::vector<double>& times) {
    std::printf("figure: %s, %zu turns:", what, times.size());
    for (const double t : times)
        std::printf(" %.1f", t);
    std::printf(" ms; median %.1f ms, longest %.1f ms\n", Median(times),
                *std::max_element(times.begin(), times.end()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: delay_guest ADDRESS PORT TOKEN TICK_MS PLAYER1_COLOUR "
                     "PLAYER2_COLOUR plain|fair\n");
        return 2;
    }
    const std::string address = argv[1];
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    const std::string token = argv[3];
    const double tick = std::atof(argv[4]);
    const int colour1 = std::atoi(argv[5]);
    const int colour2 = std::atoi(argv[6]);
    const bool fair = std::string_view(argv[7]) == "fair";

    const std::optional<double> roundTrip = ConnectRoundTrip(address, port);
    if (!roundTrip) {
        std::fprintf(stderr, "delay_guest: cannot connect to %s port %u\n", address.c_str(), port);
        return 1;
    }
    kivo::test::RawGuest guest(address, port);
    if (guest.Upgrade("/play?" + token) != 101) {
        std::fprintf(stderr, "delay_guest: the share refused the seat\n");
        return 1;
    }
    const auto seated = Clock::now();
    GuestScreen picture(guest);
    // The title, then the main menu with its marker on Config: down to Begin, and the race is on.
    for (const std::string_view key :
         {std::string_view("x"), kivo::keys::kDown, kivo::keys::kEnter}) {
        if (!picture.AwaitStill(kStill, kLongestScreen)) {
            std::fprintf(stderr, "delay_guest: the game's screens did not come\n");
            return 1;
        }
        picture.Send(key);
    }

    // Each head in a staircase away from the start row, player 2 up and left from the right,
    // player 1 up and right from the left: they never meet while the turns are timed.
    Head head2(picture, colour2, {kivo::kPlayer2StartColumn, kivo::kStartRow}, {-1, 0});
    Head head1(picture, colour1, {kivo::kPlayer1StartColumn, kivo::kStartRow}, {1, 0});
    const std::vector<Turn> guestTurns = {{"w", {0, -1}}, {"a", {-1, 0}}, {"w", {0, -1}},
                                          {"a", {-1, 0}}, {"w", {0, -1}}, {"a", {-1, 0}}};
    const std::vector<Turn> hostTurns = {
        {"w", {0, -1}}, {"d", {1, 0}}, {"w", {0, -1}}, {"d", {1, 0}}};
    // The race is on once the heads move: a key before it would be read as typed.
    const auto raceDeadline = Clock::now() + kLongestScreen;
    while (head2.Steps() < kStepsBeforeTurns && Clock::now() < raceDeadline) {
        if (!picture.Take(std::chrono::milliseconds(5)))
            return 1;
        head1.Follow();
        head2.Follow();
    }
    const auto guestTimes = TimeTurns(picture, head2, guestTurns, false);
    // Fair mode holds the host's keys once the guest's first answer to a ping is in, 2 s after it
    // sat down: the host's turns are timed after that.
    while (Clock::now() < seated + kFirstPingAnswered)
        picture.Take(std::chrono::milliseconds(5));
    const auto hostTimes = guestTimes ? TimeTurns(picture, head1, hostTurns, true) : std::nullopt;
    picture.Send(kivo::keys::kEsc);
    if (!guestTimes || !hostTimes) {
        std::fprintf(stderr, "delay_guest: a head never turned (%s)\n",
                     guestTimes ? "player 1, at the host" : "player 2, the guest's");
        return 1;
    }

    std::printf("figure: %s; round trip %.1f ms (TCP connections, median of %d), tick %.1f ms\n",
                fair ? "fair mode" : "no fair mode", *roundTrip, kConnections, tick);
    PrintTimes("the guest's key to player 2 turning on the guest's picture", *guestTimes);
    PrintTimes("a key at the host to player 1 turning on the guest's picture", *hostTimes);
    int status = 0;
    if (Median(*guestTimes) > *roundTrip + tick) {
        std::fprintf(stderr,
                     "delay_guest: the guest's median turn took longer than the round "
                     "trip and a tick (%.1f ms)\n",
                     *roundTrip + tick);
        status = 1;
    }
    // Held half the round trip and shown half a round trip later, the host's turn cannot come
    // sooner than the round trip.
    if (fair && Median(*hostTimes) < *roundTrip) {
        std::fprintf(stderr,
                     "delay_guest: in fair mode the host's median turn came sooner than "
                     "the round trip\n");
        status = 1;
    }
    return status;
}
