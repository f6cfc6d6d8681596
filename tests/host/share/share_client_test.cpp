// @file The guest's side of a share: the links it takes, a share it plays, watches, loses and finds
// again, and a hostile game (a WebSocket server of the test's own) whose every malformed message
// closes the connection with the screen as it was. Every connection is to loopback.
#include "host/share/share_client.h"

#include <gtest/gtest.h>

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/share/guest_key_inbox.h"
#include "host/share/share_links.h"
#include "host/share/share_server.h"
#include "tests/support/network_patience.h"

namespace kivo::share {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace net = boost::asio;
using Tcp = net::ip::tcp;
using test::Bytes;
using test::kPatience;
constexpr std::string_view kTokenText = "00112233445566778899aabbccddeeff";

const ShareToken kToken = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

TEST(JoinLink, TakesTheLinksAShareWrites) {
    struct Case {
        std::string link;
        ShareAddress address;
        bool watch;
    };
    const std::string token(kTokenText);
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8420/#" + token,
         {ShareAddress::Family::kIpv4, "127.0.0.1", 8420},
         false},
        {"http://192.168.1.20:65535/watch#" + token,
         {ShareAddress::Family::kIpv4, "192.168.1.20", 65535},
         true},
        {"http://[::1]:1/#" + token, {ShareAddress::Family::kIpv6, "::1", 1}, false},
        {"http://[2001:db8::7]:8420/watch#" + token,
         {ShareAddress::Family::kIpv6, "2001:db8::7", 8420},
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseJoinLink(c.link), (JoinLink{c.address, kToken, c.watch})) << c.link;
    }
    // And whatever a share prints reads back as the address, port, token and seat it names.
    for (const MachineAddress& address :
         {MachineAddress{"10.1.2.3", false}, MachineAddress{"fd00::42", true}}) {
        const auto family =
            address.ipv6 ? ShareAddress::Family::kIpv6 : ShareAddress::Family::kIpv4;
        EXPECT_EQ(ParseJoinLink(PlayLink(address, 9000, kToken)),
                  (JoinLink{{family, address.text, 9000}, kToken, false}));
        EXPECT_EQ(ParseJoinLink(WatchLink(address, 9000, kToken)),
                  (JoinLink{{family, address.text, 9000}, kToken, true}));
    }
}

TEST(JoinLink, RefusesAnythingElse) {
    const std::string token(kTokenText);
    const std::vector<std::string> links = {
        "",
        "127.0.0.1:8420/#" + token,               // no scheme
        "https://127.0.0.1:8420/#" + token,       // a share speaks plain HTTP
        "HTTP://127.0.0.1:8420/#" + token,        // not as printed
        "http://127.0.0.1:8420/",                 // no token
        "http://127.0.0.1:8420/#",                // an empty one
        "http://127.0.0.1:8420#" + token,         // no path
        "http://127.0.0.1:8420/play#" + token,    // the page is / or /watch
        "http://127.0.0.1:8420/watch/#" + token,  // the same
        "http://127.0.0.1:8420/?x#" + token,      // a query
        "http://127.0.0.1:8420/#" + token.substr(1),
        "http://127.0.0.1:8420/#" + token + "0",
        "http://127.0.0.1:8420/#00112233445566778899AABBCCDDEEFF",  // upper case
        "http://127.0.0.1:8420/#00112233445566778899aabbccddeefg",  // no hex digit
        "http://127.0.0.1:8420/#" + token + " ",
        "http://localhost:8420/#" + token,  // host names are never printed
        "http://8420/#" + token,            // a port alone
        "http://127.0.0.1/#" + token,       // no port
        "http://127.0.0.1:0/#" + token,     // port 0 is listened on, never linked
        "http://127.0.0.1:65536/#" + token,
        "http://127.0.0.1:08420/#" + token,
        "http://127.000.0.1:8420/#" + token,
        "http://0.0.0.0:8420/#" + token,  // every address, none to connect to
        "http://[::]:8420/#" + token,
        "http://::1:8420/#" + token,             // IPv6 without brackets
        "http://[fe80::1%eth0]:8420/#" + token,  // a zone
        "http://user@127.0.0.1:8420/#" + token,
        "http://127.0.0.1:8420/#" + token + "#" + token,
    };
    for (const std::string& link : links)
        EXPECT_EQ(ParseJoinLink(link), std::nullopt) << link;
}

JoinLink LoopbackLink(std::uint16_t port, bool watch = false, const ShareToken& token = kToken) {
    return {{ShareAddress::Family::kIpv4, "127.0.0.1", port}, token, watch};
}

// A client as the window has it: what it last took, looked at until a condition holds.
class Guest {
  public:
    explicit Guest(const JoinLink& link, const ClientTimes& times = {})
        : client_(
              link, [] {}, times) {}

    // Takes the news until `done` holds for them (true) or kPatience has passed (false).
    bool Until(const std::function<bool(const Guest&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            const JoinView view = client_.Take(screen);
            state = view.state;
            exitStatus = view.exitStatus;
            pictures = view.picture;
            tones += view.tones;
            if (done(*this))
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool UntilState(JoinState wanted) {
        return Until([wanted](const Guest& g) { return g.state == wanted; });
    }
    bool UntilShown(const Pixels& wanted) {
        return Until([&wanted](const Guest& g) { return g.screen == wanted; });
    }
    void Type(std::string_view key) { client_.SendKey(KeyText(key)); }

    Pixels screen{};
    JoinState state = JoinState::kConnecting;
    int exitStatus = 0;
    std::uint64_t pictures = 0;
    int tones = 0;

  private:
    ShareClient client_;
};

Pixels Pattern(int seed) {
    Pixels pixels{};
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i / 7 + static_cast<std::size_t>(seed)) % 16);
    return pixels;
}

// The playing guest's presses the share took, waited for until `count` came or kPatience passed.
std::vector<KeyText> PressesTaken(GuestKeyInbox& inbox, std::size_t count) {
    std::vector<KeyText> taken;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (taken.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::array<KeyText, 8> keys{};
        const std::size_t got = inbox.Take(keys);
        taken.insert(taken.end(), keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(got));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return taken;
}

const ShareAddress kLoopbackAnyPort{ShareAddress::Family::kIpv4, "127.0.0.1", 0};

TEST(ShareClient, PlaysAShareAsItsGuest) {
    ShareServer server(kLoopbackAnyPort, kToken);
    const Pixels first = Pattern(1);
    server.Present(first);
    Guest guest(LoopbackLink(server.Port()));
    ASSERT_TRUE(guest.UntilState(JoinState::kPlaying));
    ASSERT_TRUE(guest.UntilShown(first));

    // What changed comes as changes, laid on the screen the guest has.
    Pixels second = first;
    for (int x = 100; x < 140; ++x)
        second[50 * kScreenWidth + x] = 15;
    server.Present(second);
    ASSERT_TRUE(guest.UntilShown(second));

    // Only what a keyboard there could type goes out; the rest would cost the guest its seat.
    guest.Type("x");
    guest.Type("\x03");
    guest.Type(keys::kDown);
    const std::vector<KeyText> taken = PressesTaken(server.Keys(), 2);
    EXPECT_EQ(taken, (std::vector<KeyText>{KeyText("x"), KeyText(keys::kDown)}));
    EXPECT_EQ(server.Guests(), 1);

    server.Beep();
    server.Beep();
    EXPECT_TRUE(guest.Until([](const Guest& g) { return g.tones == 2; }));
    server.Ended(3);
    ASSERT_TRUE(guest.UntilState(JoinState::kEnded));
    EXPECT_EQ(guest.exitStatus, 3);
    EXPECT_EQ(guest.screen, second);
}

TEST(ShareClient, ReachesAShareOnIpv6Loopback) {
    ShareServer server(ShareAddress{ShareAddress::Family::kIpv6, "::1", 0}, kToken);
    server.Present(Pattern(8));
    const std::optional<JoinLink> link =
        ParseJoinLink(PlayLink({"::1", true}, server.Port(), kToken));
    ASSERT_TRUE(link.has_value());
    Guest guest(*link);
    EXPECT_TRUE(guest.UntilState(JoinState::kPlaying));
    EXPECT_TRUE(guest.UntilShown(Pattern(8)));
}

TEST(ShareClient, AFloodOfKeysStaysWithinTheSharesLimit) {
    ShareServer server(kLoopbackAnyPort, kToken);
    Guest guest(LoopbackLink(server.Port()));
    ASSERT_TRUE(guest.UntilState(JoinState::kPlaying));
    for (int i = 0; i < 3 * kMaxPressesPerSecond; ++i) {
        guest.Type("a");
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const std::vector<KeyText> taken = PressesTaken(server.Keys(), kGuestPressesPerSecond);
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(kGuestPressesPerSecond));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(PressesTaken(server.Keys(), 0).size(), 0U);
    EXPECT_EQ(server.Guests(), 1) << "the share cut the guest off";
    EXPECT_EQ(guest.state, JoinState::kPlaying);
}

TEST(ShareClient, AWrongTokenOrNoGameIsSaidAndShowsNothing) {
    ShareServer server(kLoopbackAnyPort, kToken);
    server.Present(Pattern(3));
    ShareToken wrong = kToken;
    wrong[15] ^= 1U;
    Guest refused(LoopbackLink(server.Port(), false, wrong));
    ASSERT_TRUE(refused.UntilState(JoinState::kWrongLink));
    EXPECT_EQ(refused.pictures, 0U);
    EXPECT_EQ(refused.screen, Pixels{});

    // A port nobody listens on: said, and tried again.
    std::uint16_t closedPort = 0;
    {
        net::io_context io;
        Tcp::acceptor acceptor(io, Tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        closedPort = acceptor.local_endpoint().port();
    }
    Guest nobody(LoopbackLink(closedPort), ClientTimes{.retry = std::chrono::milliseconds(20)});
    EXPECT_TRUE(nobody.UntilState(JoinState::kUnreachable));
    EXPECT_EQ(nobody.pictures, 0U);
}

TEST(ShareClient, ADroppedConnectionIsSaidAndTriedAgainForTheWholeScreen) {
    std::optional<ShareServer> server(std::in_place, kLoopbackAnyPort, kToken);
    const std::uint16_t port = server->Port();
    server->Present(Pattern(4));
    Guest guest(LoopbackLink(port), ClientTimes{.retry = std::chrono::milliseconds(50)});
    ASSERT_TRUE(guest.UntilShown(Pattern(4)));
    server.reset();  // gone without an end: a dropped network
    ASSERT_TRUE(guest.UntilState(JoinState::kDropped));
    server.emplace(ShareAddress{ShareAddress::Family::kIpv4, "127.0.0.1", port}, kToken);
    server->Present(Pattern(5));
    ASSERT_TRUE(guest.UntilState(JoinState::kPlaying));
    EXPECT_TRUE(guest.UntilShown(Pattern(5)));
}

// A game of the test's own on 127.0.0.1 that says whatever a test has it say.
class HostileGame {
  public:
    HostileGame() : acceptor_(io_, Tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {}
    std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

    // The next guest, its handshake done; `target` is what its request asked for. The request's
    // lines are read here: the guest's client is under test, not Beast's parser.
    std::unique_ptr<websocket::stream<Tcp::socket>> Accept(std::string* target = nullptr) {
        auto ws = std::make_unique<websocket::stream<Tcp::socket>>(acceptor_.accept());
        std::string head;
        net::read_until(ws->next_layer(), net::dynamic_buffer(head), "\r\n\r\n");
        http::request<http::empty_body> request;
        std::size_t at = head.find("\r\n");
        const std::string first = head.substr(0, at);
        const std::size_t space = first.find(' ');
        request.method_string(first.substr(0, space));
        request.target(first.substr(space + 1, first.rfind(' ') - space - 1));
        for (at += 2; at < head.size();) {
            const std::size_t end = head.find("\r\n", at);
            const std::string line = head.substr(at, end - at);
            if (const std::size_t colon = line.find(':'); colon != std::string::npos)
                request.set(line.substr(0, colon),
                            line.substr(line.find_first_not_of(' ', colon + 1)));
            at = end + 2;
        }
        if (target != nullptr)
            *target = std::string(request.target());
        ws->accept(request);
        ws->binary(true);
        return ws;
    }

  private:
    net::io_context io_;
    Tcp::acceptor acceptor_;
};

void Say(websocket::stream<Tcp::socket>& ws, const Bytes& message, bool text = false) {
    beast::error_code ignored;
    ws.text(text);
    ws.write(net::buffer(message), ignored);
    ws.binary(true);
}

// The guest's next message, or nothing once it has closed the connection.
std::optional<Bytes> Heard(websocket::stream<Tcp::socket>& ws) {
    beast::flat_buffer buffer;
    beast::error_code error;
    ws.read(buffer, error);
    if (error)
        return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(buffer.cdata().data());
    return Bytes(data, data + buffer.size());
}

TEST(ShareClient, AMessageTheGameNeverSendsClosesTheConnectionWithTheScreenAsItWas) {
    const Bytes screen = EncodeScreen(Pattern(6));
    const std::array<ScreenArea, 1> corner{ScreenArea{0, 0, 2, 2}};
    Bytes trailing = EncodeChanges(Pattern(7), corner);
    trailing.push_back(0);
    const std::array<ScreenArea, 1> offScreen{ScreenArea{310, 0, 20, 1}};
    Bytes pastTheEdge = EncodeChanges(Pattern(7), corner);
    pastTheEdge[2] = static_cast<std::uint8_t>(offScreen[0].x & 0xFFU);
    pastTheEdge[3] = static_cast<std::uint8_t>(offScreen[0].x >> 8U);
    pastTheEdge[6] = static_cast<std::uint8_t>(offScreen[0].width);
    Bytes shortScreen = screen;
    shortScreen.resize(screen.size() - 4);
    Bytes tooLong(kMaxServerMessageBytes + 1, 0);
    tooLong[0] = static_cast<std::uint8_t>(ServerMessageType::kScreen);
    struct Case {
        const char* what;
        Bytes message;
        bool text = false;
    };
    const std::vector<Case> cases = {
        {"changes with a byte behind them", trailing},
        {"changes past the screen's edge", pastTheEdge},
        {"a screen cut short", shortScreen},
        {"a tone a byte short", {3, 1, 2, 3}},
        {"a seat there is not", {4, 9, 0}},
        {"a ping a byte short", {5, 1, 2, 3}},
        {"a type there is not", {99, 0}},
        {"nothing", {}},
        {"a text message", {5, 1, 2, 3, 4}, true},
        {"a message over the most a guest takes", tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostileGame game;
        Guest guest(LoopbackLink(game.Port()), ClientTimes{.retry = std::chrono::milliseconds(20)});
        const auto ws = game.Accept();
        Say(*ws, EncodeStatus(GuestStatus::kPlaying, 0));
        Say(*ws, screen);
        ASSERT_TRUE(guest.UntilShown(Pattern(6)));
        Say(*ws, c.message, c.text);
        // A guest still listening would answer this ping.
        Say(*ws, EncodePing(7));
        EXPECT_EQ(Heard(*ws), std::nullopt);
        EXPECT_TRUE(guest.UntilState(JoinState::kDropped));
        EXPECT_EQ(guest.screen, Pattern(6));
        // And it comes back for more.
        const auto again = game.Accept();
        Say(*again, EncodePing(8));
        EXPECT_EQ(Heard(*again), EncodePong(8));
    }
}

// The token goes in the request for the seat, as the guest page sends it; keys go out only from a
// guest the game seated as its player.
TEST(ShareClient, AsksForItsSeatWithTheTokenAndSendsKeysOnlyWhilePlaying) {
    struct Case {
        bool watchLink;
        GuestStatus seat;
        JoinState state;
        std::string target;
    };
    const std::string token(kTokenText);
    const std::vector<Case> cases = {
        {false, GuestStatus::kPlaying, JoinState::kPlaying, "/play?" + token},
        {false, GuestStatus::kSeatTaken, JoinState::kSeatTaken, "/play?" + token},
        {true, GuestStatus::kWatching, JoinState::kWatching, "/watch?" + token},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " seated as " + std::to_string(static_cast<int>(c.seat)));
        HostileGame game;
        Guest guest(LoopbackLink(game.Port(), c.watchLink));
        std::string target;
        const auto ws = game.Accept(&target);
        EXPECT_EQ(target, c.target);
        Say(*ws, EncodeStatus(c.seat, 0));
        ASSERT_TRUE(guest.UntilState(c.state));
        guest.Type("q");
        // Posted before the ping is sent, the key goes out before the pong if it goes at all.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Say(*ws, EncodePing(9));
        if (c.seat == GuestStatus::kPlaying) {
            EXPECT_EQ(Heard(*ws), EncodeKeyPress(KeyText("q")));
        }
        EXPECT_EQ(Heard(*ws), EncodePong(9));
    }
}

}  // namespace
}  // namespace kivo::share
