// @file The share's network side on loopback, against a guest written here on plain sockets: the
// token at the upgrade, the seat and the watchers, the whole screen equal to the program's, keys
// into the program's queue, and hostile guests (bad requests, wrong tokens, malformed, oversized
// and flooding messages, a guest that never reads), each cut off alone while the game goes on.
// Every connection is to 127.0.0.1, and every read waits a bounded time.
#include "host/share/share_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/headless/host_headless.h"
#include "host/program_exit.h"
#include "host/share/share_host.h"
#include "host/web/browser_gamepads.h"
#include "host/web/browser_keys.h"
#include "services/keyboard.h"
#include "services/program.h"
#include "services/screen.h"
#include "services/services_state.h"
#include "services/sound.h"
#include "services/timing.h"
#include "tests/support/share_guest.h"
#include "tests/support/test_support.h"

namespace kivo::share {
namespace {

using test::Bytes;
using test::Clock;
using test::kPatience;
using test::RawGuest;

std::string PlayTarget(const ShareToken& token) {
    return "/play?" + TokenText(token);
}
std::string WatchTarget(const ShareToken& token) {
    return "/watch?" + TokenText(token);
}

const Pixels& ProgramScreen() {
    return detail::Services().screen.pixels;
}

// The services on a share host around the headless host, with the network side on a free port of
// 127.0.0.1.
class ShareServerTest : public ::testing::Test {
  protected:
    // The network side's times for the test: those a game has unless a test shortens them.
    virtual ShareTimes Times() const { return {}; }

    void SetUp() override {
        token_ = *NewToken();
        auto server = std::make_unique<ShareServer>(
            ShareAddress{ShareAddress::Family::kIpv4, "127.0.0.1", 0}, token_, Times());
        server_ = server.get();
        HeadlessConfig config;
        // A press far in the virtual future keeps the headless run from ending while the guests
        // are the only ones typing.
        config.script = ParseHeadlessScript("wait 100000000000\npress Esc\n").script;
        auto inner = MakeHeadlessHost(std::move(config));
        host_ = std::make_unique<ShareHost>(std::move(inner), std::move(server));
        StartServices(*host_, "", {"TEST", "Test"});
    }

    void TearDown() override {
        test::StartHeadless();
        host_.reset();
    }

    // A guest that joined: its status and its first picture read.
    std::unique_ptr<RawGuest> Joined(const std::string& target, GuestStatus expected,
                                     Pixels* shown = nullptr) {
        auto guest = std::make_unique<RawGuest>(server_->Port());
        EXPECT_EQ(guest->Upgrade(target), 101);
        const auto message = guest->NextMessage();
        const auto status = message ? DecodeStatus(*message) : std::nullopt;
        EXPECT_TRUE(status.has_value()) << target;
        EXPECT_EQ(status.value_or(StatusMessage{}).status, expected) << target;
        Pixels picture{};
        const auto screen = guest->NextMessage();
        EXPECT_TRUE(screen && ApplyPicture(*screen, picture));
        if (shown != nullptr)
            *shown = picture;
        return guest;
    }

    // Polls as a program's loop does until a key comes, for kPatience at most.
    static KeyText NextKey() {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            const KeyText key = PollKey();
            if (!key.Empty())
                return key;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return {};
    }

    // Waits until the server counts this many guests (they join and leave on its own thread).
    void AwaitGuests(int count) {
        const auto deadline = Clock::now() + kPatience;
        while (server_->Guests() != count && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(server_->Guests(), count);
    }

    ShareToken token_{};
    ShareServer* server_ = nullptr;
    std::unique_ptr<ShareHost> host_;
};

TEST_F(ShareServerTest, ThePlayerSeesTheProgramsScreenAndTypesIntoItsQueue) {
    FillBox(10, 10, 100, 60, 4);
    DrawLine(0, 199, 319, 0, 14);
    Pause(1);
    Pixels shown{};
    auto guest = Joined(PlayTarget(token_), GuestStatus::kPlaying, &shown);
    EXPECT_EQ(shown, ProgramScreen());

    guest->SendMessage(EncodeKeyPress(KeyText("x")));
    EXPECT_EQ(NextKey(), "x");
    guest->SendMessage(EncodeKeyPress(KeyText(keys::kEnter)));
    EXPECT_EQ(NextKey(), keys::kEnter);

    // What changes next comes as changes, laid on what the guest has.
    SetPixel(300, 150, 9);
    Pause(1);
    const auto changes = guest->NextMessage();
    ASSERT_TRUE(changes.has_value());
    EXPECT_EQ((*changes)[0], static_cast<std::uint8_t>(ServerMessageType::kChanges));
    ASSERT_TRUE(ApplyPicture(*changes, shown));
    EXPECT_EQ(shown, ProgramScreen());

    Beep();
    const auto tone = guest->NextMessage();
    ASSERT_TRUE(tone && DecodeTone(*tone));
    EXPECT_EQ(DecodeTone(*tone)->hertz, 800);
    EXPECT_EQ(DecodeTone(*tone)->milliseconds, 150);
}

TEST_F(ShareServerTest, ThePlayersKeyEventsAreReadByTheBrowserHostsKeyRules) {
    auto player = Joined(PlayTarget(token_), GuestStatus::kPlaying);
    auto watcher = Joined(WatchTarget(token_), GuestStatus::kWatching);
    const struct {
        const char* what;
        std::vector<KeyEventMessage> events;
        std::string_view expected;
    } cases[] = {
        {"a letter", {{kKeyEventDown, "KeyQ", "q"}}, "q"},
        {"keypad 8 with Num Lock types its digit", {{kKeyEventDown, "Numpad8", "8"}}, "8"},
        {"keypad 8 without it is the up arrow", {{kKeyEventDown, "Numpad8", "ArrowUp"}}, keys::kUp},
        {"Ctrl+a types nothing, the next key arrives",
         {{kKeyEventDown | kKeyEventCtrl, "KeyA", "a"}, {kKeyEventDown, "KeyB", "b"}},
         "b"},
        {"AltGr types", {{kKeyEventDown | kKeyEventCtrl | kKeyEventAltGraph, "KeyQ", "@"}}, "@"},
        {"Alt alone queues nothing",
         {{kKeyEventDown, "AltLeft", "Alt"}, {0, "AltLeft", "Alt"}, {kKeyEventDown, "KeyC", "c"}},
         "c"},
    };
    for (const auto& c : cases) {
        for (const KeyEventMessage& event : c.events) {
            watcher->SendMessage(EncodeKeyEvent(event));
            player->SendMessage(EncodeKeyEvent(event));
        }
        EXPECT_EQ(NextKey(), c.expected) << c.what;
        // The watcher's events gave nothing, and each event gave one press at most.
        EXPECT_TRUE(PollKey().Empty()) << c.what;
    }
}

PadEventMessage Plugged(std::uint8_t pad) {
    return {kPadConnected, pad};
}
PadEventMessage Unplugged(std::uint8_t pad) {
    return {kPadDisconnected, pad};
}
PadEventMessage Button(std::uint8_t pad, std::uint8_t button) {
    return {kPadButtonDown, pad, button};
}
// The left stick's vertical axis (standard axis 1; up is negative).
PadEventMessage StickY(std::uint8_t pad, double value) {
    return {kPadAxisMoved, pad, 1, value};
}

// The guest's controllers are the sharing machine's second and on: the first steers player 2,
// whose keys are the arrows; the stick presses past 16000 of 32767 (0.49) and lets go below 10000
// (0.31), so 0.4 is between the two.
TEST_F(ShareServerTest, ThePlayersControllersGiveWhatTheMapGivesPlayerTwo) {
    auto player = Joined(PlayTarget(token_), GuestStatus::kPlaying);
    auto watcher = Joined(WatchTarget(token_), GuestStatus::kWatching);
    const struct {
        const char* what;
        std::vector<PadEventMessage> events;
        std::string_view expected;
    } cases[] = {
        {"the d-pad's up is the up arrow", {Plugged(0), Button(0, 12)}, keys::kUp},
        {"A is Enter", {Button(0, 0)}, keys::kEnter},
        {"Start is Enter", {Button(0, 9)}, keys::kEnter},
        {"B is Esc", {Button(0, 1)}, keys::kEsc},
        {"the left shoulder is -", {Button(0, 4)}, "-"},
        {"the right shoulder is +", {Button(0, 5)}, "+"},
        {"X queues nothing, the next press arrives", {Button(0, 2), Button(0, 15)}, keys::kRight},
        {"a second controller steers no one: its d-pad gives nothing, its A Enter",
         {Plugged(1), Button(1, 13), Button(1, 0)},
         keys::kEnter},
        {"the stick between the thresholds gives nothing, past the first the up arrow",
         {StickY(0, -0.4), StickY(0, -0.6)},
         keys::kUp},
        {"held up, back between the thresholds and out again: nothing; back to the centre and "
         "out again: one press",
         {StickY(0, -0.4), StickY(0, -0.6), StickY(0, -0.1), StickY(0, -0.6)},
         keys::kUp},
        {"the second controller's stick steers no one", {StickY(1, 1), Button(0, 14)}, keys::kLeft},
        {"an unplugged controller gives nothing and frees player 2 for the next plugged",
         {Unplugged(0), Button(0, 12), Plugged(2), Button(2, 13)},
         keys::kDown},
        {"the next plugged steers player 2 with its stick too", {StickY(2, 0.6)}, keys::kDown},
    };
    for (const auto& c : cases) {
        for (const PadEventMessage& event : c.events) {
            watcher->SendMessage(EncodePadEvent(event));
            player->SendMessage(EncodePadEvent(event));
        }
        EXPECT_EQ(NextKey(), c.expected) << c.what;
    }
    // Nothing more came: the next key is the one typed now.
    player->SendMessage(EncodeKeyPress(KeyText("q")));
    EXPECT_EQ(NextKey(), "q");
}

// Axis movements have their own budget: a second of them at the most, with a press after, keep
// the player seated.
TEST_F(ShareServerTest, AStickMovedEveryFrameIsNoFlood) {
    auto player = Joined(PlayTarget(token_), GuestStatus::kPlaying);
    player->SendMessage(EncodePadEvent(Plugged(0)));
    for (int i = 1; i < kMaxPadMovesPerSecond; ++i)
        player->SendMessage(EncodePadEvent(StickY(0, i % 2 == 0 ? 0.2 : -0.2)));
    player->SendMessage(EncodePadEvent(Button(0, 13)));
    EXPECT_EQ(NextKey(), keys::kDown);
}

TEST_F(ShareServerTest, NoTokenNoPicture) {
    std::string wrong = TokenText(token_);
    wrong[5] = wrong[5] == 'a' ? 'b' : 'a';
    for (const std::string& target :
         {"/play?" + wrong, "/watch?" + wrong, std::string("/play?"), std::string("/play"),
          "/" + TokenText(token_), "/play?" + TokenText(token_) + "0",
          "/play?" + TokenText(token_).substr(1)}) {
        RawGuest guest(server_->Port());
        EXPECT_EQ(guest.Upgrade(target), 403) << target;
        EXPECT_TRUE(guest.ClosedByServer()) << target;
    }
    // A plain request gets the guest page's own files and nothing else.
    for (const std::string& request :
         {std::string("GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n"),
          std::string("GET /guest.html HTTP/1.1\r\nHost: x\r\n\r\n"),
          std::string("GET /%2e%2e/README.md HTTP/1.1\r\nHost: x\r\n\r\n")}) {
        RawGuest plain(server_->Port());
        plain.Send(request);
        EXPECT_EQ(plain.ResponseStatus(), 404) << request;
    }

    for (const std::string& request :
         {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
          std::string("GET / HTTP/1.1\r\nHost: x\r\nX: ") + std::string(5000, 'a') + "\r\n\r\n",
          std::string("POST /play HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789")}) {
        RawGuest guest(server_->Port());
        guest.Send(request);
        EXPECT_TRUE(guest.ClosedByServer()) << request.substr(0, 20);
    }
    EXPECT_EQ(server_->Guests(), 0);
}

// The guest page: its files from memory, the page itself at both links' paths, with headers that
// keep it to its own scripts and this port, unsniffed and uncached.
TEST_F(ShareServerTest, ServesTheGuestPageFromMemory) {
    struct Case {
        std::string target;
        std::string contentType;
        std::string inBody;
    };
    const std::vector<Case> cases = {
        {"/", "text/html", "<canvas id=\"screen\""},
        {"/watch", "text/html", "<canvas id=\"screen\""},
        {"/?aspect=0", "text/html", "<script src=\"guest.js\">"},
        {"/guest.js", "text/javascript", "new WebSocket("},
        {"/guest.css", "text/css", "#screen"},
        // The browser host's own layout of the screen, the same file.
        {"/screen_layout.js", "text/javascript", "function kivoScreen("},
        {"/page_sound.js", "text/javascript", "function kivoPageSound("},
        // How the pages hand key events over, with the flags the key rules read.
        {"/page_keys.js", "text/javascript",
         "down: " + std::to_string(kKeyEventDown) + ", repeat: " + std::to_string(kKeyEventRepeat) +
             ", ctrl: " + std::to_string(kKeyEventCtrl) + ", alt: " + std::to_string(kKeyEventAlt) +
             ", altGraph: " + std::to_string(kKeyEventAltGraph) + ", meta: " +
             std::to_string(kKeyEventMeta) + ", focusLost: " + std::to_string(kKeyEventFocusLost) +
             ", pad: " + std::to_string(kKeyEventPad) + ","},
        // How the pages read game controllers.
        {"/page_gamepads.js", "text/javascript", "function kivoGamepads("},
        // Made from the programs' tables: the controllers' event kinds and the wire's types.
        {"/guest_tables.js", "text/javascript",
         "pad: { connected: " + std::to_string(kPadConnected) + ", disconnected: " +
             std::to_string(kPadDisconnected) + ", buttonDown: " + std::to_string(kPadButtonDown) +
             ", axisMoved: " + std::to_string(kPadAxisMoved) + " }"},
        {"/guest_tables.js", "text/javascript",
         "padEvent: " + std::to_string(static_cast<int>(GuestMessageType::kPadEvent))},
    };
    for (const Case& c : cases) {
        RawGuest guest(server_->Port());
        guest.Send("GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string response = guest.WholeResponse();
        EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << c.target;
        EXPECT_NE(response.find("Content-Type: " + c.contentType), std::string::npos) << c.target;
        EXPECT_NE(response.find("Content-Security-Policy: default-src 'none'; script-src 'self';"),
                  std::string::npos)
            << c.target;
        EXPECT_NE(response.find("X-Content-Type-Options: nosniff"), std::string::npos) << c.target;
        EXPECT_NE(response.find("Cache-Control: no-store"), std::string::npos) << c.target;
        EXPECT_NE(response.find(c.inBody), std::string::npos) << c.target;
    }
    RawGuest head(server_->Port());
    head.Send("HEAD /guest.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string headAnswer = head.WholeResponse();
    EXPECT_TRUE(headAnswer.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(headAnswer.ends_with("\r\n\r\n")) << "a HEAD answer has no body";
    RawGuest post(server_->Port());
    post.Send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(post.ResponseStatus(), 405);
}

TEST_F(ShareServerTest, PicturesComeAtMostOneADisplayFrameTheNewestLast) {
    Pixels shown{};
    auto guest = Joined(WatchTarget(token_), GuestStatus::kWatching, &shown);
    // A picture a millisecond, as a loop that draws between its polls may present.
    const auto start = Clock::now();
    constexpr int kPictures = 100;
    for (int i = 0; i < kPictures; ++i) {
        SetPixel(i, 5, i % 15 + 1);
        Pause(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double frames =
        std::chrono::duration<double>(Clock::now() - start).count() * 60;  // 60 a second
    int pictures = 0;
    while (shown != ProgramScreen()) {
        const auto message = guest->NextMessage();
        ASSERT_TRUE(message && ApplyPicture(*message, shown));
        ++pictures;
    }
    std::printf("figure: %d pictures presented in %.0f display frames reached a guest as %d\n",
                kPictures, frames, pictures);
    // One a frame, and one more for the last picture, which goes out once its frame comes.
    EXPECT_LE(pictures, static_cast<int>(frames) + 2);
}

TEST_F(ShareServerTest, OneSeatEightWatchers) {
    auto player = Joined(PlayTarget(token_), GuestStatus::kPlaying);
    auto second = Joined(PlayTarget(token_), GuestStatus::kSeatTaken);
    std::vector<std::unique_ptr<RawGuest>> watchers;
    for (int i = 1; i < kMaxWatchers; ++i)
        watchers.push_back(Joined(WatchTarget(token_), GuestStatus::kWatching));
    AwaitGuests(1 + kMaxWatchers);
    RawGuest tooMany(server_->Port());
    EXPECT_EQ(tooMany.Upgrade(WatchTarget(token_)), 101);
    EXPECT_TRUE(tooMany.ClosedByServer());

    // A watcher's keys are dropped; the player's arrive.
    second->SendMessage(EncodeKeyPress(KeyText("q")));
    watchers.front()->SendMessage(EncodeKeyPress(KeyText("r")));
    player->SendMessage(EncodeKeyPress(KeyText("p")));
    EXPECT_EQ(NextKey(), "p");
    EXPECT_TRUE(PollKey().Empty());

    // The player leaves: the seat is free, and the same link takes them back with the whole screen.
    player.reset();
    AwaitGuests(kMaxWatchers);
    SetPixel(1, 1, 7);
    Pause(1);
    Pixels shown{};
    player = Joined(PlayTarget(token_), GuestStatus::kPlaying, &shown);
    EXPECT_EQ(shown, ProgramScreen());
    player->SendMessage(EncodeKeyPress(KeyText("b")));
    EXPECT_EQ(NextKey(), "b");
}

TEST_F(ShareServerTest, AGuestBreakingARuleIsCutOffAlone) {
    auto player = Joined(PlayTarget(token_), GuestStatus::kPlaying);
    const struct {
        const char* what;
        std::uint8_t opcode;
        Bytes payload;
    } cases[] = {
        {"a text message", 1, {'h', 'i'}},
        {"65 bytes", 2, Bytes(65, 1)},
        {"a key no keyboard gives", 2, {1, 1, 0x80}},
        {"an unknown message", 2, {9, 0, 0}},
        {"a key event with a control character", 2, {3, 1, 0, '\t'}},
        {"an axis at NaN", 2, {4, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F}},
        {"a pong to no ping", 2, EncodePong(12345)},
    };
    for (const auto& c : cases) {
        auto watcher = Joined(WatchTarget(token_), GuestStatus::kWatching);
        watcher->SendFrame(c.opcode, c.payload);
        EXPECT_TRUE(watcher->ClosedByServer()) << c.what;
    }
    auto flooder = Joined(WatchTarget(token_), GuestStatus::kWatching);
    for (int i = 0; i <= kMaxPressesPerSecond; ++i)
        flooder->SendMessage(EncodeKeyPress(KeyText("f")));
    EXPECT_TRUE(flooder->ClosedByServer()) << "more than 60 presses in a second";
    auto eventFlooder = Joined(WatchTarget(token_), GuestStatus::kWatching);
    for (int i = 0; i <= kMaxPressesPerSecond; ++i)
        eventFlooder->SendMessage(EncodeKeyEvent({kKeyEventDown, "KeyF", "f"}));
    EXPECT_TRUE(eventFlooder->ClosedByServer()) << "more than 60 key events in a second";
    auto padFlooder = Joined(WatchTarget(token_), GuestStatus::kWatching);
    for (int i = 0; i <= kMaxPadMovesPerSecond; ++i)
        padFlooder->SendMessage(EncodePadEvent({kPadAxisMoved, 0, 0, 0.1}));
    EXPECT_TRUE(padFlooder->ClosedByServer()) << "more axis movements in a second than allowed";
    auto buttonFlooder = Joined(WatchTarget(token_), GuestStatus::kWatching);
    for (int i = 0; i <= kMaxPressesPerSecond; ++i)
        buttonFlooder->SendMessage(EncodePadEvent(Button(0, 2)));
    EXPECT_TRUE(buttonFlooder->ClosedByServer()) << "more than 60 buttons down in a second";
    AwaitGuests(1);

    player->SendMessage(EncodeKeyPress(KeyText("k")));
    EXPECT_EQ(NextKey(), "k");
    // The player may type as fast as the rule allows: 60 presses in the second, with the k.
    for (int i = 0; i < kMaxPressesPerSecond - 2; ++i)
        player->SendMessage(EncodeKeyPress(KeyText("")));
    player->SendMessage(EncodeKeyPress(KeyText("z")));
    EXPECT_EQ(NextKey(), "z");
}

TEST_F(ShareServerTest, AGuestThatNeverReadsHoldsNothingUp) {
    RawGuest stalled(server_->Port());
    stalled.ShrinkReceiveBuffer();
    ASSERT_EQ(stalled.Upgrade(PlayTarget(token_)), 101);
    std::mt19937 random(3);
    const auto start = Clock::now();
    constexpr int kPictures = 300;
    for (int i = 0; i < kPictures; ++i) {
        // Noise: each picture deflates to tens of kilobytes, far more than the guest takes in.
        for (int y = 0; y < kScreenHeight; y += 2) {
            for (int x = 0; x < kScreenWidth; ++x)
                SetPixel(x, y, static_cast<int>(random() % 256));
        }
        Pause(100);
    }
    const double perPicture =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kPictures;
    std::printf(
        "figure: %d noisy pictures with a guest that never reads: %.0f us each to draw "
        "and present\n",
        kPictures, perPicture);
    // Another guest gets the newest picture, not a backlog.
    Pixels shown{};
    auto watcher = Joined(WatchTarget(token_), GuestStatus::kWatching, &shown);
    EXPECT_EQ(shown, ProgramScreen());
}

TEST_F(ShareServerTest, TheEndReachesEveryGuestWithItsStatus) {
    auto player = Joined(PlayTarget(token_), GuestStatus::kPlaying);
    auto watcher = Joined(WatchTarget(token_), GuestStatus::kWatching);
    SetPixel(2, 2, 5);
    // The program ends with status 3, as a host that ends the run would end it.
    EXPECT_EQ(test::ExitStatusOf([] { throw ProgramExit(3); }), 3);
    for (RawGuest* guest : {player.get(), watcher.get()}) {
        Pixels shown{};
        std::optional<Bytes> message;
        // The last picture, then the end.
        while ((message = guest->NextMessage()) && ApplyPicture(*message, shown)) {
        }
        ASSERT_TRUE(message.has_value());
        const auto status = DecodeStatus(*message);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->status, GuestStatus::kEnded);
        EXPECT_EQ(status->exitStatus, 3);
        EXPECT_EQ(shown[2 * kScreenWidth + 2], 5);
        EXPECT_TRUE(guest->ClosedByServer());
    }
}

TEST_F(ShareServerTest, ConnectionsThatNeverAskAreFewAtATime) {
    std::vector<std::unique_ptr<RawGuest>> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(std::make_unique<RawGuest>(server_->Port()));
        idle.back()->Send("GET / HTTP/1.1\r\n");
    }
    RawGuest oneMore(server_->Port());
    EXPECT_TRUE(oneMore.ClosedByServer());
    idle.clear();
    // Their places are free again once they are gone.
    const auto deadline = Clock::now() + kPatience;
    std::unique_ptr<RawGuest> guest;
    while (Clock::now() < deadline) {
        guest = std::make_unique<RawGuest>(server_->Port());
        if (guest->Upgrade(WatchTarget(token_)) == 101)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    AwaitGuests(1);
}

// The network side with a write given 300 ms.
class StuckWriteTest : public ShareServerTest {
  protected:
    ShareTimes Times() const override {
        ShareTimes times;
        times.write = std::chrono::milliseconds(300);
        return times;
    }
};

TEST_F(StuckWriteTest, AGuestThatNeverReadsIsCutOff) {
    RawGuest stalled(server_->Port());
    stalled.ShrinkReceiveBuffer();
    ASSERT_EQ(stalled.Upgrade(PlayTarget(token_)), 101);
    AwaitGuests(1);
    std::mt19937 random(5);
    const auto deadline = Clock::now() + kPatience;
    while (server_->Guests() > 0 && Clock::now() < deadline) {
        for (int y = 0; y < kScreenHeight; y += 2) {
            for (int x = 0; x < kScreenWidth; ++x)
                SetPixel(x, y, static_cast<int>(random() % 256));
        }
        Pause(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(server_->Guests(), 0);
    // With the seat free again, nothing the stalled guest sent still counts.
    Pixels shown{};
    auto player = Joined(PlayTarget(token_), GuestStatus::kPlaying, &shown);
    EXPECT_EQ(shown, ProgramScreen());
}

// The network side pinging every 200 ms and cutting off a guest silent for 1 s.
class SilenceTest : public ShareServerTest {
  protected:
    ShareTimes Times() const override {
        ShareTimes times;
        times.ping = std::chrono::milliseconds(200);
        times.silence = std::chrono::milliseconds(1000);
        return times;
    }
};

TEST_F(SilenceTest, AGuestWhoAnswersStaysAndOneWhoDoesNotGoes) {
    auto answering = Joined(PlayTarget(token_), GuestStatus::kPlaying);
    auto silent = Joined(WatchTarget(token_), GuestStatus::kWatching);
    // Meanwhile the silent guest reads its pings and leaves them unanswered.
    bool stayed = false;
    std::thread answers(
        [&] { stayed = answering->AnswerPingsFor(std::chrono::milliseconds(2000)); });
    EXPECT_TRUE(silent->ClosedByServer());
    answers.join();
    EXPECT_TRUE(stayed);
    AwaitGuests(1);
    answering->SendMessage(EncodeKeyPress(KeyText("a")));
    EXPECT_EQ(NextKey(), "a");
}

// The network side pinging every 50 ms.
class RoundTripTest : public ShareServerTest {
  protected:
    ShareTimes Times() const override {
        ShareTimes times;
        times.ping = std::chrono::milliseconds(50);
        return times;
    }
};

TEST_F(RoundTripTest, PingsMeasureThePlayersRoundTripAlone) {
    EXPECT_FALSE(server_->PlayerRoundTrip().has_value()) << "no guest";
    auto player = Joined(PlayTarget(token_), GuestStatus::kPlaying);
    auto watcher = Joined(WatchTarget(token_), GuestStatus::kWatching);
    EXPECT_FALSE(server_->PlayerRoundTrip().has_value()) << "no ping answered yet";
    // The player answers 30 ms late, the watcher at once; only the player's answers count.
    constexpr auto kLate = std::chrono::milliseconds(30);
    player->DelayPongs(kLate);
    std::thread watcherAnswers([&] { watcher->AnswerPingsFor(std::chrono::milliseconds(600)); });
    EXPECT_TRUE(player->AnswerPingsFor(std::chrono::milliseconds(600)));
    watcherAnswers.join();
    const auto roundTrip = server_->PlayerRoundTrip();
    ASSERT_TRUE(roundTrip.has_value());
    EXPECT_GE(*roundTrip, kLate);
    EXPECT_LT(*roundTrip, kLate + std::chrono::milliseconds(500));
    std::printf("figure: a player answering 30 ms late on loopback is measured %.1f ms away\n",
                std::chrono::duration<double, std::milli>(*roundTrip).count());
    // Once the player has gone there is no round trip, and the watcher's give none.
    player.reset();
    const auto deadline = Clock::now() + kPatience;
    while (server_->PlayerRoundTrip().has_value() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(server_->PlayerRoundTrip().has_value());
    EXPECT_TRUE(watcher->AnswerPingsFor(std::chrono::milliseconds(200)));
    EXPECT_FALSE(server_->PlayerRoundTrip().has_value());
}

TEST(ShareServerListen, OnIpv6LoopbackOnly) {
    const ShareToken token = *NewToken();
    ShareServer server(ShareAddress{ShareAddress::Family::kIpv6, "::1", 0}, token);
    RawGuest overIpv6(server.Port(), true);
    EXPECT_EQ(overIpv6.Upgrade("/watch?" + TokenText(token)), 101);
    // Listening on ::1 alone: the same port on 127.0.0.1 is not the share (nothing there, as a
    // rule, or whatever else may listen there).
    RawGuest overIpv4(server.Port());
    EXPECT_NE(overIpv4.Upgrade("/watch?" + TokenText(token)), 101);
}

TEST(ShareServerListen, AnAddressInUseOrNotHereIsRefusedNamingTheVariable) {
    const ShareToken token = *NewToken();
    const ShareServer first(ShareAddress{ShareAddress::Family::kIpv4, "127.0.0.1", 0}, token);
    const struct {
        ShareAddress address;
        const char* says = nullptr;
    } cases[] = {
        {{ShareAddress::Family::kIpv4, "127.0.0.1", first.Port()}, "in use"},
        // A documentation address (TEST-NET-3): binding to it fails, nothing is sent anywhere.
        {{ShareAddress::Family::kIpv4, "203.0.113.7", 0}, "no address of this machine"},
    };
    for (const auto& c : cases) {
        try {
            const ShareServer second(c.address, token);
            ADD_FAILURE() << c.address.address << " was taken";
        } catch (const ProgramExit& exit) {
            EXPECT_EQ(exit.status, 2);
            EXPECT_EQ(exit.message.rfind("KIVO_SHARE: ", 0), 0U) << exit.message;
            EXPECT_NE(exit.message.find(c.says), std::string::npos) << exit.message;
        }
    }
}

}  // namespace
}  // namespace kivo::share
