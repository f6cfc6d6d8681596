// @file Starting a share with KIVO_SHARE: the game on the headless host prints its links and takes
// a guest, whose picture ends as the game's last screen; values that cannot be used end the game
// with status 2 before anything else; the editor never shares. Hostile clients against the running
// game: it plays on as without a share and writes the same bytes, and they alone are cut off.
// Every connection is to 127.0.0.1.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/frame_buffer.h"
#include "host/pngfile.h"
#include "host/share/share_protocol.h"
#include "tests/support/share_guest.h"
#include "tests/support/test_support.h"

namespace kivo::share {
namespace {

using test::Clock;
using test::kPatience;
using test::RawGuest;

// A fresh game directory with the shipped files.
void CopyShippedFiles(const test::TempDir& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(KIVO_DATA_DIR))
        std::filesystem::copy_file(entry.path(), dir.Path() / entry.path().filename());
}

// The game started as a child with its standard output in a file, so the links it prints can be
// read while it runs.
class RunningGame {
  public:
    RunningGame(const test::TempDir& dir, const std::vector<std::string>& environment)
        : outPath_(dir.File("stdout")) {
        pid_ = ::fork();
        if (pid_ != 0)
            return;
        if (::chdir(dir.Path().c_str()) != 0)
            ::_exit(126);
        for (const std::string& setting : environment)
            ::putenv(const_cast<char*>(setting.c_str()));
        const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::execl(KIVO_GAME_PATH, KIVO_GAME_PATH, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ~RunningGame() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    RunningGame(const RunningGame&) = delete;
    RunningGame& operator=(const RunningGame&) = delete;

    // What it printed once it printed `lines` lines, or all it printed within kPatience.
    std::string AwaitLines(int lines) const {
        const auto deadline = Clock::now() + kPatience;
        std::string text;
        while (Clock::now() < deadline) {
            text = test::ReadFile(outPath_);
            if (std::count(text.begin(), text.end(), '\n') >= lines)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return text;
    }

    // Its exit status, waited for kPatience at most (-1 when it has not ended by then).
    int Status() {
        const auto deadline = Clock::now() + kPatience;
        int status = 0;
        while (Clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

  private:
    std::string outPath_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The port and token of what a share on 127.0.0.1 prints: the warning, then exactly one play and
// one watch link; no port when it printed anything else.
struct PrintedLinks {
    std::optional<int> port;
    std::string token;
};

PrintedLinks ReadLinks(const std::string& printed) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < printed.size();) {
        const std::size_t end = printed.find('\n', at);
        if (end == std::string::npos)
            return {};
        lines.push_back(printed.substr(at, end - at));
        at = end + 1;
    }
    const std::string playStart = "play  http://127.0.0.1:";
    if (lines.size() != 3 || !lines[0].ends_with("only to people you mean to play with.") ||
        !lines[1].starts_with(playStart))
        return {};
    const std::string rest = lines[1].substr(playStart.size());
    const std::size_t slash = rest.find("/#");
    const std::string port = rest.substr(0, slash);
    const std::string token = slash == std::string::npos ? "" : rest.substr(slash + 2);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isHex = [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); };
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit) ||
        token.size() != 32 || !std::all_of(token.begin(), token.end(), isHex) ||
        lines[2] != "watch http://127.0.0.1:" + port + "/watch#" + token)
        return {};
    return {std::stoi(port), token};
}

// Writes the key script into the named pipe the game reads it from; the game opens the pipe once
// its share listens, and waits there until the script is written.
bool WriteScriptToPipe(const std::string& pipePath, const std::string& script) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        // Without a reader a non-blocking open fails at once, so a game that died cannot hang it.
        const int fd = ::open(pipePath.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            const bool written =
                ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
            ::close(fd);
            return written;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// What a guest has been shown: its picture, and the exit status once the game said it ended.
struct GuestView {
    Pixels picture{};
    int exitStatus = -1;
};

// Reads the game's next message into the view; false when none came within kPatience.
bool FollowOne(RawGuest& guest, GuestView& view) {
    const auto message = guest.NextMessage();
    if (!message || message->empty())
        return false;
    const auto type = static_cast<ServerMessageType>((*message)[0]);
    if (type == ServerMessageType::kScreen || type == ServerMessageType::kChanges) {
        EXPECT_TRUE(ApplyPicture(*message, view.picture));
    } else if (type == ServerMessageType::kStatus) {
        const auto status = DecodeStatus(*message);
        if (status && status->status == GuestStatus::kEnded)
            view.exitStatus = status->exitStatus;
    }
    return true;
}

// Reads the game's messages into the view until `done` holds for it or the game has ended; false
// when neither came.
bool Follow(RawGuest& guest, GuestView& view, const std::function<bool(const GuestView&)>& done) {
    // Far more messages than the game sends in a test's time; each read waits kPatience at most.
    for (int messages = 0; messages < 100000; ++messages) {
        if (done(view))
            return true;
        if (!FollowOne(guest, view))
            return false;
        if (view.exitStatus >= 0)
            return true;
    }
    return false;
}

// As Follow, but only while messages come within what is left of `patience`.
bool FollowFor(RawGuest& guest, GuestView& view, std::chrono::milliseconds patience,
               const std::function<bool(const GuestView&)>& done) {
    const auto deadline = Clock::now() + patience;
    while (!done(view) && view.exitStatus < 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !guest.Readable(left) || !FollowOne(guest, view))
            return false;
    }
    return done(view);
}

// The screen a run of the game on its own, without a share, ends on after this key script.
Pixels ScreenAfter(const std::string& script) {
    const test::TempDir dir;
    CopyShippedFiles(dir);
    test::WriteFile(dir.File("keys"), script);
    const test::RunResult run = test::RunProgram(KIVO_GAME_PATH, {},
                                                 {{"KIVO_HOST", "headless"},
                                                  {"KIVO_KEYS", dir.File("keys")},
                                                  {"KIVO_SHOT", dir.File("end.png")}},
                                                 dir.Path().string());
    EXPECT_EQ(run.status, 124) << run.err;
    FrameBuffer end;
    EXPECT_TRUE(ReadScreenPng(dir.File("end.png"), end));
    return end.pixels;
}

TEST(ShareStart, TheHeadlessGamePrintsItsLinksAndAGuestPlaysToItsLastScreen) {
    test::TempDir dir;
    CopyShippedFiles(dir);
    const std::string pipePath = dir.File("keys");
    ASSERT_EQ(::mkfifo(pipePath.c_str(), 0600), 0);
    RunningGame game(dir, {"KIVO_HOST=headless", "KIVO_SHARE=127.0.0.1:0", "KIVO_KEYS=" + pipePath,
                           "KIVO_SHOT=" + dir.File("last.png")});

    // Named on loopback, the share is reached there alone: one link to play, one to watch.
    const std::string printed = game.AwaitLines(3);
    const PrintedLinks links = ReadLinks(printed);
    ASSERT_TRUE(links.port.has_value()) << printed;
    const int port = *links.port;
    ASSERT_GT(port, 0);
    ASSERT_LT(port, 65536);

    RawGuest guest(static_cast<std::uint16_t>(port));
    ASSERT_EQ(guest.Upgrade("/play?" + links.token), 101);
    const auto seat = guest.NextMessage();
    ASSERT_TRUE(seat.has_value());
    EXPECT_EQ(DecodeStatus(*seat).value_or(StatusMessage{}).status, GuestStatus::kPlaying);

    // The script has no key: the guest's alone take the game from the title to the main menu,
    // move its marker and end it, each once the guest sees the screen a run on its own shows.
    ASSERT_TRUE(WriteScriptToPipe(pipePath, "# the guest types\n"));
    GuestView view;
    const auto showing = [](const Pixels& screen) {
        return [screen](const GuestView& v) { return v.picture == screen; };
    };
    const Pixels title = ScreenAfter("");
    const Pixels menu = ScreenAfter("sync\npress x\nwait 100000\n");
    const Pixels markerDown = ScreenAfter("sync\npress x\nwait 100000\npress Down\nwait 1000\n");
    ASSERT_NE(title, menu);
    ASSERT_NE(menu, markerDown);
    ASSERT_TRUE(Follow(guest, view, showing(title)));
    guest.SendMessage(EncodeKeyPress(KeyText("x")));
    ASSERT_TRUE(Follow(guest, view, showing(menu)));
    guest.SendMessage(EncodeKeyPress(KeyText(keys::kDown)));
    ASSERT_TRUE(Follow(guest, view, showing(markerDown)));
    ASSERT_EQ(view.exitStatus, -1);
    guest.SendMessage(EncodeKeyPress(KeyText(keys::kEsc)));
    ASSERT_TRUE(Follow(guest, view, [](const GuestView& v) { return v.exitStatus >= 0; }));
    EXPECT_EQ(view.exitStatus, 0);
    EXPECT_EQ(game.Status(), 0);

    FrameBuffer last;
    ASSERT_TRUE(ReadScreenPng(dir.File("last.png"), last));
    EXPECT_EQ(view.picture, last.pixels);
}

// A socket listening on a free port of 127.0.0.1, to find the port in use.
class TakenPort {
  public:
    TakenPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(fd_, 1) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~TakenPort() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    int Port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

TEST(ShareStart, AValueThatCannotBeUsedEndsTheGameWithStatus2BeforeAnythingElse) {
    const TakenPort taken;
    ASSERT_GT(taken.Port(), 0);
    const std::string inUse = "127.0.0.1:" + std::to_string(taken.Port());
    struct Case {
        std::string value;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"share", "KIVO_SHARE: expected PORT, IPV4:PORT or [IPV6]:PORT"},
        {"65536", "KIVO_SHARE: expected PORT"},
        {"localhost:8420", "KIVO_SHARE: expected PORT"},
        {"127.0.0.1:", "KIVO_SHARE: expected PORT"},
        // A documentation address no machine here has.
        {"203.0.113.9:0", "KIVO_SHARE: 203.0.113.9 is no address of this machine"},
        {inUse, "KIVO_SHARE: 127.0.0.1 port " + std::to_string(taken.Port()) + " is in use"},
        // A relay's address that is none: judged before any connection is tried.
        {"via:", "KIVO_SHARE: expected via: and a relay's address"},
        {"via:relay.example", "KIVO_SHARE: expected via: and a relay's address"},
        {"via:https://relay.example/room", "got 'via:https://relay.example/room'"},
        {"via:http://127.0.0.1:0", "KIVO_SHARE: expected via: and a relay's address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const test::TempDir dir;
        CopyShippedFiles(dir);
        // The headless host would write its log as it starts, and a window host with no display
        // would fail on its own: neither gets that far.
        for (const std::string_view host : {"headless", "window"}) {
            const test::RunResult result = test::RunProgram(KIVO_GAME_PATH, {},
                                                            {{"KIVO_HOST", std::string(host)},
                                                             {"KIVO_SHARE", c.value},
                                                             {"KIVO_LOG", dir.File("log")},
                                                             {"DISPLAY", ""},
                                                             {"WAYLAND_DISPLAY", ""},
                                                             {"SDL_VIDEODRIVER", ""}},
                                                            dir.Path().string());
            EXPECT_EQ(result.status, 2) << host;
            EXPECT_NE(result.err.find(c.said), std::string::npos) << host << ": " << result.err;
            EXPECT_EQ(result.out, "") << host;
            EXPECT_FALSE(std::filesystem::exists(dir.File("log"))) << host;
        }
    }
}

TEST(ShareStart, ABadHostSettingEndsTheGameWithStatus2BeforeAnyLinkIsPrinted) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{{"KIVO_HOST", "tv"}}, "KIVO_HOST: expected 'window' or 'headless', got 'tv'"},
        {{{"KIVO_HOST", "Headless"}}, "KIVO_HOST: expected 'window' or 'headless'"},
        {{{"KIVO_HOST", "headless"}, {"KIVO_COUNT_NS", "0"}}, "KIVO_COUNT_NS: expected"},
        {{{"KIVO_COUNT_NS", "fast"}}, "KIVO_COUNT_NS: expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const test::TempDir dir;
        CopyShippedFiles(dir);
        // The share itself could start, listening or through a relay (where nothing answers):
        // only the host's settings are wrong.
        for (const std::string share : {"127.0.0.1:0", "via:http://127.0.0.1:1"}) {
            std::map<std::string, std::string> environment = {{"KIVO_SHARE", share},
                                                              {"KIVO_LOG", dir.File("log")},
                                                              {"DISPLAY", ""},
                                                              {"WAYLAND_DISPLAY", ""},
                                                              {"SDL_VIDEODRIVER", ""}};
            for (const auto& [name, value] : c.environment)
                environment.insert_or_assign(name, value);
            const test::RunResult result =
                test::RunProgram(KIVO_GAME_PATH, {}, environment, dir.Path().string());
            EXPECT_EQ(result.status, 2) << share;
            EXPECT_NE(result.err.find(c.said), std::string::npos) << share << ": " << result.err;
            EXPECT_EQ(result.out, "") << share;
            EXPECT_FALSE(std::filesystem::exists(dir.File("log"))) << share;
        }
    }
}

TEST(ShareStart, AFairSettingThatCannotBeUsedEndsTheGameWithStatus2BeforeAnythingElse) {
    const test::TempDir dir;
    CopyShippedFiles(dir);
    // Judged with a share and without one.
    for (const std::string_view share : {"127.0.0.1:0", ""}) {
        SCOPED_TRACE(share);
        const test::RunResult result = test::RunProgram(KIVO_GAME_PATH, {},
                                                        {{"KIVO_HOST", "headless"},
                                                         {"KIVO_SHARE", std::string(share)},
                                                         {"KIVO_SHARE_FAIR", "yes"},
                                                         {"KIVO_LOG", dir.File("log")}},
                                                        dir.Path().string());
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("KIVO_SHARE_FAIR: expected 0 or 1, got 'yes'"), std::string::npos)
            << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir.File("log")));
    }
}

TEST(ShareStart, TheLinksNameTheLoopbackAddressListenedOn) {
    struct Case {
        std::string value;
        std::string origin;
    };
    for (const Case& c :
         std::vector<Case>{{"127.0.0.1:0", "http://127.0.0.1:"}, {"[::1]:0", "http://[::1]:"}}) {
        const test::TempDir dir;
        CopyShippedFiles(dir);
        // No key and no guest: the run ends at the title, having printed its links.
        const test::RunResult result = test::RunProgram(
            KIVO_GAME_PATH, {}, {{"KIVO_HOST", "headless"}, {"KIVO_SHARE", c.value}},
            dir.Path().string());
        EXPECT_EQ(result.status, 124) << c.value << ": " << result.err;
        const std::size_t play = result.out.find("\nplay  " + c.origin);
        const std::size_t watch = result.out.find("\nwatch " + c.origin);
        EXPECT_NE(play, std::string::npos) << result.out;
        EXPECT_NE(watch, std::string::npos) << result.out;
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3) << result.out;
    }
}

TEST(ShareStart, TheEditorNeverShares) {
    const test::TempDir dir;
    CopyShippedFiles(dir);
    const TakenPort taken;
    const std::vector<std::string> values = {"share", "127.0.0.1:0",
                                             "127.0.0.1:" + std::to_string(taken.Port())};
    for (const std::string& value : values) {
        const test::RunResult result = test::RunProgram(
            KIVO_MAKER_PATH, {}, {{"KIVO_HOST", "headless"}, {"KIVO_SHARE", value}},
            dir.Path().string());
        // Its headless run ends as any does without keys, and prints no link.
        EXPECT_EQ(result.status, 124) << value << ": " << result.err;
        EXPECT_EQ(result.out.find("http://"), std::string::npos) << value;
    }
}

// --- Hostile clients against the running game ----------------------------------------------

// How the share met a misbehaving client: as it must (a wrong or missing token refused with no
// picture, every other fault cut off), otherwise, or not at all (the game had ended, or all the
// watchers' places were taken, before the fault could be made).
enum class Met : std::uint8_t { kAnswered, kMissed, kUnreached };

struct HostileClient {
    std::string what;
    std::function<Met(std::uint16_t port, const std::string& token)> misbehave;
};

Met AnsweredIf(bool answered) {
    return answered ? Met::kAnswered : Met::kMissed;
}

// Cut off for its fault: closed, and not by the game's end, which says so first.
Met CutOff(RawGuest& guest) {
    while (const auto message = guest.NextMessage()) {
        const auto status = DecodeStatus(*message);
        if (status && status->status == GuestStatus::kEnded)
            return Met::kUnreached;
    }
    return AnsweredIf(guest.ClosedByServer());
}

// Joins as a watcher with the right token, then sends these frames.
Met JoinsThenSends(std::uint16_t port, const std::string& token,
                   const std::vector<std::pair<std::uint8_t, test::Bytes>>& frames) {
    RawGuest guest(port);
    if (guest.Upgrade("/watch?" + token) != 101)
        return Met::kUnreached;
    for (const auto& [opcode, payload] : frames)
        guest.SendFrame(opcode, payload);
    return CutOff(guest);
}

// Refused at the upgrade with this status, and the connection closed with no message.
Met RefusedAt(std::uint16_t port, const std::string& target, int expected) {
    RawGuest guest(port);
    const int status = guest.Upgrade(target);
    if (status == 0)
        return Met::kUnreached;
    return AnsweredIf(status == expected && guest.ClosedByServer());
}

std::vector<HostileClient> HostileClients() {
    const auto binary = [](test::Bytes payload) {
        return std::vector<std::pair<std::uint8_t, test::Bytes>>{{2, std::move(payload)}};
    };
    std::vector<std::pair<std::uint8_t, test::Bytes>> flood;
    for (int i = 0; i <= 60; ++i)
        flood.emplace_back(2, EncodeKeyPress(KeyText("f")));
    return {
        {"not HTTP",
         [](std::uint16_t port, const std::string&) {
             RawGuest guest(port);
             if (!guest.Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)))
                 return Met::kUnreached;
             return AnsweredIf(guest.ClosedByServer());
         }},
        {"a WebSocket handshake without its key",
         [](std::uint16_t port, const std::string& token) {
             RawGuest guest(port);
             guest.Send("GET /watch?" + token +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n");
             const int status = guest.ResponseStatus();
             if (status == 0)
                 return Met::kUnreached;
             return AnsweredIf(status == 400 && guest.ClosedByServer());
         }},
        {"a wrong token",
         [](std::uint16_t port, const std::string& token) {
             std::string wrong = token;
             wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
             return RefusedAt(port, "/play?" + wrong, 403);
         }},
        {"no token",
         [](std::uint16_t port, const std::string&) { return RefusedAt(port, "/play?", 403); }},
        // Cut off on the frame's header alone: the rest of its 65 bytes never comes.
        {"a message over 64 bytes",
         [](std::uint16_t port, const std::string& token) {
             RawGuest guest(port);
             if (guest.Upgrade("/watch?" + token) != 101)
                 return Met::kUnreached;
             guest.Send(std::string("\x82\xc1\x01\x02\x03\x04\x05\x06", 8));
             return CutOff(guest);
         }},
        {"a malformed key press",
         [binary](std::uint16_t port, const std::string& token) {
             return JoinsThenSends(port, token, binary({1, 1, 0x80}));
         }},
        {"an unknown message",
         [binary](std::uint16_t port, const std::string& token) {
             return JoinsThenSends(port, token, binary({9, 0, 0}));
         }},
        {"a text message",
         [](std::uint16_t port, const std::string& token) {
             return JoinsThenSends(port, token, {{1, {'h', 'i'}}});
         }},
        {"61 presses in a second",
         [flood](std::uint16_t port, const std::string& token) {
             return JoinsThenSends(port, token, flood);
         }},
    };
}

// Every hostile client of the table over and over, each on a thread of its own, until Stop; and
// one that joined to watch and never reads, its receive buffer full, for the whole time.
class HostileCrowd {
  public:
    HostileCrowd(std::uint16_t port, const std::string& token)
        : clients_(HostileClients()), stalled_(port) {
        stalled_.ShrinkReceiveBuffer();
        stalledJoined_ = stalled_.Upgrade("/watch?" + token) == 101;
        results_ = std::vector<Result>(clients_.size());
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            threads_.emplace_back([this, i, port, token] {
                do {
                    const Met met = clients_[i].misbehave(port, token);
                    if (met != Met::kUnreached)
                        (met == Met::kAnswered ? results_[i].answered : results_[i].missed)++;
                } while (!stop_);
            });
        }
    }
    ~HostileCrowd() { Stop(); }
    HostileCrowd(const HostileCrowd&) = delete;
    HostileCrowd& operator=(const HostileCrowd&) = delete;

    // Ends the rounds under way and says how each kind of client was answered.
    void Stop() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            if (thread.joinable())
                thread.join();
        }
    }

    // Until each kind has been answered once, kPatience at most.
    void AwaitEachAnswered() const {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline &&
               std::any_of(results_.begin(), results_.end(),
                           [](const Result& result) { return result.answered == 0; }))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void ExpectEachAnswered() {
        Stop();
        EXPECT_TRUE(stalledJoined_) << "the guest that never reads joined";
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            EXPECT_GT(results_[i].answered.load(), 0) << clients_[i].what;
            EXPECT_EQ(results_[i].missed.load(), 0) << clients_[i].what;
        }
    }

  private:
    struct Result {
        std::atomic<int> answered{0};
        std::atomic<int> missed{0};
    };

    std::vector<HostileClient> clients_;
    RawGuest stalled_;
    bool stalledJoined_ = false;
    std::vector<Result> results_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Every file a run left in its directory, by name, but what the share alone adds (its links) and
// the script's pipe.
std::map<std::string, std::string> FilesLeft(const test::TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != "stdout" && name != "keys")
            files[name] = test::ReadFile(entry.path().string());
    }
    return files;
}

// A guest that reads every message the game sends, on a thread of its own, until the end.
class FollowingGuest {
  public:
    FollowingGuest(std::uint16_t port, const std::string& target)
        : guest_(std::make_unique<RawGuest>(port)) {
        joined_ = guest_->Upgrade(target) == 101;
        if (joined_)
            seat_ = DecodeStatus(guest_->NextMessage().value_or(test::Bytes{}));
        thread_ = std::thread(
            [this] { followed_ = Follow(*guest_, view_, [](const GuestView&) { return false; }); });
    }
    ~FollowingGuest() {
        if (thread_.joinable())
            thread_.join();
    }
    FollowingGuest(const FollowingGuest&) = delete;
    FollowingGuest& operator=(const FollowingGuest&) = delete;

    std::optional<GuestStatus> Seat() const {
        return seat_ ? std::optional(seat_->status) : std::nullopt;
    }
    // What it was shown once the game said it ended; false when it never said so.
    bool AwaitEnd(GuestView& view) {
        thread_.join();
        view = view_;
        return followed_ && view_.exitStatus >= 0;
    }

  private:
    std::unique_ptr<RawGuest> guest_;
    bool joined_ = false;
    std::optional<StatusMessage> seat_;
    GuestView view_;
    bool followed_ = false;
    std::thread thread_;
};

// A NORMAL round from the title, with the number of rounds changed on the way (so kivo.cfg is
// written), shot at the configuration page, twice in the race and once it has crashed.
constexpr const char* kRoundScript =
    "sync\npress x\nwait 100000\n"
    "press Enter\nwait 100000\npress Down\nwait 1000\npress Enter\nwait 1000\nshot config.png\n"
    "press Esc\nwait 100000\npress Down\nwait 1000\npress Enter\n"
    "wait 100000\nshot race1.png\nwait 300000\nshot race2.png\nwait 3000000\nshot crashed.png\n";

// The round as its script plays it, its files, shots and log (the beeps at their virtual times
// and the status) left in `dir`; shared, the game waits for its script in a pipe.
std::vector<std::string> RoundEnvironment(const test::TempDir& dir) {
    return {"KIVO_HOST=headless", "KIVO_KEYS=" + dir.File("keys"), "KIVO_LOG=" + dir.File("log"),
            "KIVO_SHOT=" + dir.File("end.png")};
}

TEST(ShareHostile, TheRoundPlaysAndWritesAsWithoutAShareWhileClientsMisbehave) {
    const test::TempDir alone;
    CopyShippedFiles(alone);
    test::WriteFile(alone.File("keys"), kRoundScript);
    RunningGame unshared(alone, RoundEnvironment(alone));
    ASSERT_EQ(unshared.Status(), 124);

    const test::TempDir dir;
    CopyShippedFiles(dir);
    ASSERT_EQ(::mkfifo(dir.File("keys").c_str(), 0600), 0);
    std::vector<std::string> environment = RoundEnvironment(dir);
    environment.emplace_back("KIVO_SHARE=127.0.0.1:0");
    RunningGame game(dir, environment);
    const PrintedLinks links = ReadLinks(game.AwaitLines(3));
    ASSERT_TRUE(links.port.has_value());
    const auto port = static_cast<std::uint16_t>(*links.port);

    FollowingGuest watcher(port, "/watch?" + links.token);
    ASSERT_EQ(watcher.Seat(), GuestStatus::kWatching);
    HostileCrowd crowd(port, links.token);
    // Each kind once before the round starts, and on and on while it is played.
    crowd.AwaitEachAnswered();
    ASSERT_TRUE(WriteScriptToPipe(dir.File("keys"), kRoundScript));
    EXPECT_EQ(game.Status(), 124);
    crowd.ExpectEachAnswered();

    // The same race at the same pace: the same shots, the beeps at the same virtual times, and the
    // same bytes in every file.
    const auto expected = FilesLeft(alone);
    for (const char* name : {"config.png", "race1.png", "race2.png", "crashed.png", "log"})
        ASSERT_EQ(expected.count(name), 1U) << name;
    EXPECT_NE(expected.at("race1.png"), expected.at("race2.png")) << "the race moved";
    EXPECT_NE(expected.at("kivo.cfg"), test::ReadFile(std::string(KIVO_DATA_DIR) + "/kivo.cfg"));
    const auto written = FilesLeft(dir);
    EXPECT_EQ(written.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        const auto found = written.find(name);
        ASSERT_NE(found, written.end()) << name;
        EXPECT_TRUE(found->second == bytes) << name << " differs from the run without a share";
    }

    // The watcher kept up to the end, shown the game's last screen and its status.
    GuestView view;
    ASSERT_TRUE(watcher.AwaitEnd(view));
    EXPECT_EQ(view.exitStatus, 124);
    FrameBuffer last;
    ASSERT_TRUE(ReadScreenPng(dir.File("end.png"), last));
    EXPECT_EQ(view.picture, last.pixels);
}

// A key as a script names it and as a guest sends it.
struct TypedKey {
    std::string_view scripted;
    std::string_view sent;
};

// The keys a guest types into the game, as a script for a run on its own: each press waits for
// the game to settle.
std::string ScriptOf(const std::vector<TypedKey>& keys) {
    std::string script = "sync\n";
    for (const TypedKey& key : keys)
        script += "press " + std::string(key.scripted) + "\nwait 100000\n";
    return script;
}

TEST(ShareHostile, TheGuestPlaysOnWhileClientsMisbehaveAndTheFilesAreTheSame) {
    // The guest goes to the configuration page, sets 20 rounds, goes back (which saves them) and
    // quits.
    const std::vector<TypedKey> keys = {{"x", "x"},
                                        {"Enter", keys::kEnter},
                                        {"Down", keys::kDown},
                                        {"Enter", keys::kEnter},
                                        {"Esc", keys::kEsc},
                                        {"Esc", keys::kEsc}};
    const test::TempDir alone;
    CopyShippedFiles(alone);
    test::WriteFile(alone.File("keys"), ScriptOf(keys));
    RunningGame unshared(alone, RoundEnvironment(alone));
    ASSERT_EQ(unshared.Status(), 0);

    const test::TempDir dir;
    CopyShippedFiles(dir);
    ASSERT_EQ(::mkfifo(dir.File("keys").c_str(), 0600), 0);
    std::vector<std::string> environment = RoundEnvironment(dir);
    environment.emplace_back("KIVO_SHARE=127.0.0.1:0");
    RunningGame game(dir, environment);
    const PrintedLinks links = ReadLinks(game.AwaitLines(3));
    ASSERT_TRUE(links.port.has_value());
    const auto port = static_cast<std::uint16_t>(*links.port);

    RawGuest player(port);
    ASSERT_EQ(player.Upgrade("/play?" + links.token), 101);
    const auto seat = player.NextMessage();
    ASSERT_EQ(DecodeStatus(seat.value_or(test::Bytes{})).value_or(StatusMessage{}).status,
              GuestStatus::kPlaying);
    // A second would-be player is told the seat is taken, and watches.
    FollowingGuest second(port, "/play?" + links.token);
    EXPECT_EQ(second.Seat(), GuestStatus::kSeatTaken);
    ASSERT_TRUE(WriteScriptToPipe(dir.File("keys"), "# the guest types\n"));

    auto crowd = std::make_unique<HostileCrowd>(port, links.token);
    crowd->AwaitEachAnswered();
    GuestView view;
    for (std::size_t typed = 0; typed < keys.size(); ++typed) {
        SCOPED_TRACE("after " + std::to_string(typed) + " keys");
        if (typed == 1) {
            crowd->ExpectEachAnswered();
            crowd.reset();
        }
        // Many connections at once that never finish their request hold nothing up either.
        std::vector<std::unique_ptr<RawGuest>> idle;
        if (typed == 3) {
            for (int i = 0; i < 40; ++i) {
                idle.push_back(std::make_unique<RawGuest>(port));
                idle.back()->Send("GET / HTTP/1.1\r\n");
            }
        }
        const std::vector<TypedKey> before(keys.begin(), keys.begin() + static_cast<long>(typed));
        const Pixels expected = ScreenAfter(ScriptOf(before));
        ASSERT_TRUE(
            Follow(player, view, [&](const GuestView& v) { return v.picture == expected; }));
        player.SendMessage(EncodeKeyPress(KeyText(keys[typed].sent)));
    }
    ASSERT_TRUE(Follow(player, view, [](const GuestView& v) { return v.exitStatus >= 0; }));
    EXPECT_EQ(view.exitStatus, 0);
    EXPECT_EQ(game.Status(), 0);

    // The settings the guest chose are saved byte for byte as by the same keys typed here.
    const auto expected = FilesLeft(alone);
    const auto written = FilesLeft(dir);
    EXPECT_NE(expected.at("kivo.cfg"), test::ReadFile(std::string(KIVO_DATA_DIR) + "/kivo.cfg"));
    for (const char* name : {"kivo.cfg", "coarses.dat", "sunday.crs", "end.png"}) {
        ASSERT_EQ(expected.count(name), 1U) << name;
        ASSERT_EQ(written.count(name), 1U) << name;
        EXPECT_TRUE(written.at(name) == expected.at(name)) << name;
    }
    EXPECT_EQ(written.size(), expected.size());
    GuestView watched;
    ASSERT_TRUE(second.AwaitEnd(watched));
    EXPECT_EQ(watched.exitStatus, 0);
    EXPECT_EQ(watched.picture, view.picture);
}

// A NORMAL round with player 2 at the guest's: kivo.cfg made for it (one round, walls on, player
// 2 HUMAN, colours 76 and 54, a delay of 1 count, no dots).
constexpr const char* kGuestRoundSettings = "1,1,76,54,0,1,1,0,0,0\r\n";
constexpr std::uint8_t kPlayer1Colour = 76;
constexpr std::uint8_t kPlayer2Colour = 54;
constexpr int kStartRow = 72;
// The host's script takes the title and the main menu to Begin at fixed virtual times, each a
// little after that screen has slid in (by 5210 and 13020 counts), so the race starts at the same
// virtual time shared or not, however late in real time a guest's pictures come.
constexpr const char* kToTheRace =
    "wait 5250\npress x\nwait 13050\npress Down\nwait 10\npress Enter\n";
// Shots at every count from the race's start for this long: the race reaches its head-on crash
// about 570 counts in without a turn.
constexpr int kShotCounts = 1200;

bool RaceShown(const Pixels& picture) {
    // The field's blue outline and player 1's grey start barrier.
    return picture[0] == 1 && picture[145 * kScreenWidth + 319] == 1 &&
           picture[kStartRow * kScreenWidth + 10] == 8;
}

// How many of player 1's pixels are on its start row: its trail's length and its head.
int Player1Moves(const Pixels& picture) {
    return static_cast<int>(std::count(picture.begin() + kStartRow * kScreenWidth,
                                       picture.begin() + (kStartRow + 1) * kScreenWidth,
                                       kPlayer1Colour));
}

// The columns of the pixels in this colour above the start row: one once the head has turned up,
// more once it has turned again.
std::set<int> ColumnsAboveTheStartRow(const Pixels& picture, std::uint8_t colour) {
    std::set<int> columns;
    for (int y = 1; y < kStartRow; ++y) {
        for (int x = 1; x < 319; ++x) {
            if (picture[static_cast<std::size_t>(y * kScreenWidth + x)] == colour)
                columns.insert(x);
        }
    }
    return columns;
}

bool OffTheStartRow(const Pixels& picture, std::uint8_t colour) {
    for (int y = 1; y < 145; ++y) {
        for (int x = 1; x < 319; ++x) {
            if (y != kStartRow && picture[static_cast<std::size_t>(y * kScreenWidth + x)] == colour)
                return true;
        }
    }
    return false;
}

TEST(ShareRound, AGuestSteersPlayer2InANormalRoundAndSeesTheHostsScreensInOrder) {
    // The race's start in virtual time, from a run on its own with the same script and settings:
    // its first beep.
    std::int64_t raceStart = -1;
    {
        const test::TempDir alone;
        CopyShippedFiles(alone);
        test::WriteFile(alone.File("kivo.cfg"), kGuestRoundSettings);
        test::WriteFile(alone.File("keys"), kToTheRace);
        const test::RunResult run = test::RunProgram(KIVO_GAME_PATH, {},
                                                     {{"KIVO_HOST", "headless"},
                                                      {"KIVO_KEYS", alone.File("keys")},
                                                      {"KIVO_LOG", alone.File("log")}},
                                                     alone.Path().string());
        ASSERT_EQ(run.status, 124) << run.err;
        const std::string log = test::ReadFile(alone.File("log"));
        ASSERT_TRUE(log.starts_with("beep ")) << log;
        raceStart = std::stoll(log.substr(5));
    }
    ASSERT_GT(raceStart, 18000);

    // The headless host's time is virtual, and nothing in a race waits on the guest: the race runs
    // as fast as the machine lets it, so where the guest's key lands is not fixed. What paces it in
    // real time here is the shot the script takes at every count of it (a player step is one
    // count of its poll and one of its Pause, so every screen the program shows at a poll or a
    // Pause is among them): about half a millisecond each, 0.3 s to the head-on crash, against the
    // milliseconds a key takes over loopback. The guest's pictures are checked against this run's
    // own screens, whatever the timing; the test cannot pass by chance, as only the guest's keys
    // can turn player 2 (the script has no key in the race, and without one the head goes
    // straight), and a picture the host never showed, or one out of order, is found out.
    test::TempDir dir;
    CopyShippedFiles(dir);
    test::WriteFile(dir.File("kivo.cfg"), kGuestRoundSettings);
    std::string script = kToTheRace;
    // The Enter at the main menu came at the race's start less the set-up's counts.
    script += "wait " + std::to_string(raceStart - (5250 + 13050 + 10)) + "\n";
    for (int i = 0; i < kShotCounts; ++i)
        script += "shot r" + std::to_string(10000 + i) + ".png\nwait 1\n";
    const std::string pipePath = dir.File("keys");
    ASSERT_EQ(::mkfifo(pipePath.c_str(), 0600), 0);
    RunningGame game(dir, {"KIVO_HOST=headless", "KIVO_SHARE=127.0.0.1:0", "KIVO_KEYS=" + pipePath,
                           "KIVO_SHOT=" + dir.File("last.png")});
    const PrintedLinks links = ReadLinks(game.AwaitLines(3));
    ASSERT_TRUE(links.port.has_value());
    RawGuest guest(static_cast<std::uint16_t>(*links.port));
    ASSERT_EQ(guest.Upgrade("/play?" + links.token), 101);
    ASSERT_EQ(
        DecodeStatus(guest.NextMessage().value_or(test::Bytes{})).value_or(StatusMessage{}).status,
        GuestStatus::kPlaying);
    ASSERT_TRUE(WriteScriptToPipe(pipePath, script));

    // The guest waits for the race, turns player 2 up with its w and left with its a, each once it
    // sees the turn before, watches on a while and ends the round with Esc.
    GuestView view;
    std::vector<Pixels> raced;
    const auto keep = [&](const GuestView& v) {
        if (raced.empty() || raced.back() != v.picture)
            raced.push_back(v.picture);
    };
    // Keys that come before the race's first moves are drained with what was typed before it.
    ASSERT_TRUE(Follow(guest, view, [&](const GuestView& v) {
        if (RaceShown(v.picture))
            keep(v);
        return RaceShown(v.picture) && Player1Moves(v.picture) >= 3;
    }));
    guest.SendMessage(EncodeKeyPress(KeyText("w")));
    // Each turn seen before the next key: up (w), then left (a).
    for (const std::size_t columns : {std::size_t{1}, std::size_t{2}}) {
        ASSERT_TRUE(Follow(guest, view, [&](const GuestView& v) {
            if (RaceShown(v.picture))
                keep(v);
            return !RaceShown(v.picture) ||
                   ColumnsAboveTheStartRow(v.picture, kPlayer2Colour).size() >= columns;
        }));
        ASSERT_TRUE(RaceShown(view.picture)) << "the race ended before player 2 turned";
        if (columns == 1)
            guest.SendMessage(EncodeKeyPress(KeyText("a")));
    }
    // A longer stretch of the race to compare: until player 1 has gone 100 cells (player 2's trail
    // stops it about 270 in).
    ASSERT_TRUE(Follow(guest, view, [&](const GuestView& v) {
        if (RaceShown(v.picture))
            keep(v);
        return !RaceShown(v.picture) || Player1Moves(v.picture) >= 100;
    }));
    ASSERT_TRUE(RaceShown(view.picture)) << "the race ended early";
    guest.SendMessage(EncodeKeyPress(KeyText(keys::kEsc)));
    // Esc in a race: the title again; x for the main menu, Esc there ends the game.
    const Pixels title = ScreenAfter("");
    const Pixels menu = ScreenAfter("sync\npress x\nwait 100000\n");
    ASSERT_TRUE(Follow(guest, view, [&](const GuestView& v) { return v.picture == title; }));
    // A screen is whole a moment before the game starts to read keys on it (the menu drains what
    // came while it was drawn): a key the guest sends the moment it sees one may be dropped, as
    // one typed then at the machine would be, so it is sent again while nothing comes of it.
    const auto pressUntil = [&](std::string_view key,
                                const std::function<bool(const GuestView&)>& done) {
        for (int tries = 0; tries < 5; ++tries) {
            guest.SendMessage(EncodeKeyPress(KeyText(key)));
            if (FollowFor(guest, view, std::chrono::milliseconds(500), done))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(pressUntil("x", [&](const GuestView& v) { return v.picture == menu; }));
    ASSERT_TRUE(pressUntil(keys::kEsc, [](const GuestView& v) { return v.exitStatus >= 0; }));
    EXPECT_EQ(view.exitStatus, 0);
    EXPECT_EQ(game.Status(), 0);

    // Player 2 turned, player 1 (whose w the guest's is not) did not.
    EXPECT_FALSE(OffTheStartRow(raced.back(), kPlayer1Colour));
    // The host's screens, each once, in the order shown.
    std::vector<Pixels> shown;
    for (int i = 0; i < kShotCounts; ++i) {
        FrameBuffer shot;
        ASSERT_TRUE(ReadScreenPng(dir.File("r" + std::to_string(10000 + i) + ".png"), shot)) << i;
        if (shown.empty() || shown.back() != shot.pixels)
            shown.push_back(shot.pixels);
    }
    ASSERT_GT(raced.size(), 2U);
    std::size_t at = 0;
    for (std::size_t i = 0; i < raced.size(); ++i) {
        while (at < shown.size() && shown[at] != raced[i])
            ++at;
        ASSERT_LT(at, shown.size()) << "the guest's race picture " << i << " of " << raced.size()
                                    << " is none of the host's screens after the one before";
    }
    FrameBuffer last;
    ASSERT_TRUE(ReadScreenPng(dir.File("last.png"), last));
    EXPECT_EQ(view.picture, last.pixels);
}

}  // namespace
}  // namespace kivo::share
