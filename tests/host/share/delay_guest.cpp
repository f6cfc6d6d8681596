// @file The guest of the delay test, run in its own network namespace across the delayed link: it
// times the link's round trip with TCP connections, takes the seat, starts a race from the menus
// and then steers player 2 up and left in turns, timing each key from its sending to the first
// picture in which player 2's head moves the new way. It says every figure, and fails when the
// median turn takes longer than the round trip and one tick.
//
// Usage: delay_guest ADDRESS PORT TOKEN TICK_MS COLOUR (player 2's colour in the game's settings)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
#include "tests/support/share_guest.h"

namespace {

using kivo::KeyText;
using kivo::share::Pixels;
using kivo::test::Clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int kConnections = 5;
constexpr int kTurns = 8;
// After a turn is seen, the head runs on this long before the next key: a few cells of each way.
constexpr auto kRunOn = std::chrono::milliseconds(150);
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

// The guest's picture, kept up to date from the game's messages.
class Picture {
  public:
    explicit Picture(kivo::test::RawGuest& guest) : guest_(guest) {}

    // Applies what comes within the timeout; false when the connection failed or the game ended.
    bool Take(std::chrono::milliseconds timeout) {
        if (!guest_.Readable(timeout))
            return true;
        const auto message = guest_.NextMessage();
        if (!message || message->empty())
            return false;
        const auto type = static_cast<kivo::share::ServerMessageType>((*message)[0]);
        if (type == kivo::share::ServerMessageType::kScreen ||
            type == kivo::share::ServerMessageType::kChanges) {
            if (!kivo::share::ApplyPicture(*message, pixels))
                return false;
            ++pictures;
        } else if (type == kivo::share::ServerMessageType::kStatus) {
            const auto status = kivo::share::DecodeStatus(*message);
            return status && status->status != kivo::share::GuestStatus::kEnded;
        }
        return true;
    }

    // Reads until the picture has stood still for kStill; false when it never did.
    bool AwaitStill() {
        const auto deadline = Clock::now() + kLongestScreen;
        auto changed = Clock::now();
        Pixels before = pixels;
        while (Clock::now() < deadline) {
            if (!Take(std::chrono::milliseconds(20)))
                return false;
            if (pixels != before) {
                before = pixels;
                changed = Clock::now();
            } else if (pictures > 0 && Clock::now() - changed >= kStill) {
                return true;
            }
        }
        return false;
    }

    Pixels pixels{};
    int pictures = 0;

  private:
    kivo::test::RawGuest& guest_;
};

struct Cell {
    int x = 0;
    int y = 0;
};

// Player 2's head, followed cell by cell through the pictures.
class Head {
  public:
    Head(const Picture& picture, int colour)
        : picture_(picture), colour_(colour), at_{kivo::kPlayer2StartColumn, kivo::kStartRow} {}

    // Follows the head through the cells of its colour next to it; the way of its last step.
    Cell Follow() {
        for (int steps = 0; steps < kivo::kScreenWidth * kivo::kScreenHeight; ++steps) {
            const std::optional<Cell> next = NextCell();
            if (!next)
                break;
            way_ = {next->x - at_.x, next->y - at_.y};
            trail_.push_back(at_);
            at_ = *next;
        }
        return way_;
    }

  private:
    std::optional<Cell> NextCell() const {
        constexpr std::array<Cell, 4> kWays{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
        for (const Cell& way : kWays) {
            const Cell cell{at_.x + way.x, at_.y + way.y};
            if (cell.x < 0 || cell.y < 0 || cell.x >= kivo::kScreenWidth ||
                cell.y >= kivo::kScreenHeight)
                continue;
            const bool behind =
                !trail_.empty() && trail_.back().x == cell.x && trail_.back().y == cell.y;
            if (!behind &&
                picture_.pixels[static_cast<std::size_t>(cell.y * kivo::kScreenWidth + cell.x)] ==
                    colour_)
                return cell;
        }
        return std::nullopt;
    }

    const Picture& picture_;
    int colour_;
    Cell at_;
    Cell way_{-1, 0};
    std::vector<Cell> trail_;
};

bool SendKey(kivo::test::RawGuest& guest, std::string_view key) {
    guest.SendMessage(kivo::share::EncodeKeyPress(KeyText(key)));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: delay_guest ADDRESS PORT TOKEN TICK_MS COLOUR\n");
        return 2;
    }
    const std::string address = argv[1];
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    const std::string token = argv[3];
    const double tick = std::atof(argv[4]);
    const int colour = std::atoi(argv[5]);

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
    Picture picture(guest);
    // The title, then the main menu with its marker on Config: down to Begin, and the race is on.
    const std::vector<std::string_view> menuKeys = {"x", kivo::keys::kDown, kivo::keys::kEnter};
    for (const std::string_view key : menuKeys) {
        if (!picture.AwaitStill() || !SendKey(guest, key)) {
            std::fprintf(stderr, "delay_guest: the game's screens did not come\n");
            return 1;
        }
    }

    // Up and left in turns: a staircase away from player 1's row.
    struct Turn {
        std::string_view key;
        Cell way;
    };
    const std::array<Turn, 2> kStairs{{{"w", {0, -1}}, {"a", {-1, 0}}}};
    Head head(picture, colour);
    std::vector<double> turns;
    for (int i = 0; i < kTurns; ++i) {
        const Turn& turn = kStairs[static_cast<std::size_t>(i) % kStairs.size()];
        // The head runs on a while after the last turn (or the race's start) before the next.
        const auto runOnEnd = Clock::now() + (i == 0 ? kStill : kRunOn);
        while (Clock::now() < runOnEnd) {
            if (!picture.Take(std::chrono::milliseconds(5)))
                return 1;
            head.Follow();
        }
        const auto sent = Clock::now();
        SendKey(guest, turn.key);
        const auto deadline = sent + kLongestScreen;
        bool seen = false;
        while (!seen && Clock::now() < deadline) {
            if (!picture.Take(std::chrono::milliseconds(5)))
                return 1;
            const Cell way = head.Follow();
            seen = way.x == turn.way.x && way.y == turn.way.y;
        }
        if (!seen) {
            std::fprintf(stderr, "delay_guest: player 2 never turned on key %d\n", i + 1);
            return 1;
        }
        turns.push_back(Milliseconds(Clock::now() - sent).count());
    }
    SendKey(guest, kivo::keys::kEsc);

    const double median = Median(turns);
    const double longest = *std::max_element(turns.begin(), turns.end());
    std::printf("figure: round trip %.1f ms (TCP connections, median of %d), tick %.1f ms\n",
                *roundTrip, kConnections, tick);
    std::printf("figure: the guest's key to player 2 turning on its picture, %d turns:", kTurns);
    for (const double t : turns)
        std::printf(" %.1f", t);
    std::printf(
        " ms\nfigure: median %.1f ms, longest %.1f ms; the round trip and a tick: %.1f ms\n",
        median, longest, *roundTrip + tick);
    if (median > *roundTrip + tick) {
        std::fprintf(stderr,
                     "delay_guest: the median turn took longer than the round trip and a "
                     "tick\n");
        return 1;
    }
    return 0;
}
