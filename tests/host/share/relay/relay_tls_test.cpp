// @file The relay with --cert and --key: a certificate for localhost made for the test by openssl
// in a directory of its own; a client that trusts it gets the page and a room over TLS, one that
// does not is turned away by its own check, and a plain HTTP client is told the port speaks TLS.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/share/room_key.h"
#include "tests/host/share/relay/relay_test_fixture.h"

namespace kivo::share {
namespace {

// A self-signed certificate for localhost and 127.0.0.1, and its key; another one beside, which
// the relay does not have.
class TlsFiles {
  public:
    // mkdtemp rewrites the six X's in place, so the pattern has to be a mutable string. If it
    // fails, directory_ stays empty and made_ stays false, and the tests are skipped rather than
    // failed.
    TlsFiles() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kivo-relay-tls-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        // Set before openssl runs, so that the destructor removes the directory even when making a
        // certificate fails.
        directory_ = pattern;
        made_ = Make("relay") && Make("stranger");
    }
    ~TlsFiles() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        if (!directory_.empty())
            std::filesystem::remove_all(directory_, ignored);
    }
    // A copy's destructor would remove the directory while the original still names files in it.
    TlsFiles(const TlsFiles&) = delete;
    TlsFiles& operator=(const TlsFiles&) = delete;

    bool Made() const { return made_; }
    std::string Certificate(const std::string& name = "relay") const {
        return (directory_ / (name + ".crt")).string();
    }
    std::string Key() const { return (directory_ / "relay.key").string(); }

  private:
    // Writes name.crt and name.key through the shell and succeeds only if openssl exits with 0.
    // With -nodes the key is not encrypted, so it loads without a passphrase.
    bool Make(const std::string& name) const {
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
            "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
            (directory_ / (name + ".key")).string() + "' -out '" +
            (directory_ / (name + ".crt")).string() + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    std::filesystem::path directory_;
    bool made_ = false;
};

// Made at the first call and shared by the tests of this process, so openssl runs once per
// certificate; the directory goes when the process exits normally.
const TlsFiles& Files() {
    static const TlsFiles files;
    return files;
}

class RelayTlsTest : public RelayTest {
  protected:
    RelaySettings Settings() const override {
        RelaySettings settings = RelayTest::Settings();
        settings.certificateFile = Files().Certificate();
        settings.keyFile = Files().Key();
        return settings;
    }

    // GTEST_SKIP returns from here before the relay is built. TearDown still runs, and Stop
    // returns at once because the thread was never started.
    void SetUp() override {
        if (!Files().Made())
            GTEST_SKIP() << "no openssl to make the test's certificate";
        RelayTest::SetUp();
    }

    // Call it after SetUp, since the copied endpoint carries the port the relay got there.
    test::RelayEndpoint Trusting(const std::string& certificate) const {
        test::RelayEndpoint endpoint = Endpoint();
        endpoint.trustedCertificate = certificate;
        return endpoint;
    }
};

TEST_F(RelayTlsTest, AClientThatTrustsTheCertificateGetsThePageAndTheRoom) {
    const test::RelayEndpoint tls = Trusting(Files().Certificate());
    const std::string page = test::RawExchange(
        tls, "GET /r/" + RoomText(TestToken(1)) + "/watch HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page.substr(0, 100);
    EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos);

    FakeHost host(tls, TestToken(1), TestToken(2));
    EXPECT_EQ(host.Hello(),
              EncodeOpened({static_cast<std::uint8_t>(kMaxGuests), kDefaultRoomBytesPerSecond}));
    RelayPeer guest;
    // The endpoint is passed explicitly because the shorter Arrive uses the fixture's own, which
    // trusts no certificate and so would not speak TLS.
    const RelayGuestId id = Arrive(host, guest, RelaySeat::kPlay, TestToken(2), tls);
    ASSERT_TRUE(guest.Write(Bytes{1, 1, 'w'}));
    const auto event = host.Next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->message, (Bytes{1, 1, 'w'}));
    ASSERT_TRUE(host.ToGuest(id, Bytes{5, 1, 0, 0, 0}));
    EXPECT_EQ(guest.Read(), (Bytes{5, 1, 0, 0, 0}));
}

TEST_F(RelayTlsTest, AClientThatTrustsAnotherCertificateGetsNoConnection) {
    RelayPeer stranger;
    EXPECT_EQ(stranger.Open(Trusting(Files().Certificate("stranger")),
                            GuestTarget(RoomText(TestToken(1)), RelaySeat::kPlay, TestToken(2))),
              0);
}

// A page request and a host's upgrade get the same plain-text 400, so the path makes no difference
// before TLS.
TEST_F(RelayTlsTest, APlainHttpClientIsToldThePortSpeaksTlsAndNothingElse) {
    for (const std::string& request : std::vector<std::string>{
             "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n",
             "GET /r/" + RoomText(TestToken(1)) +
                 "/host HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n\r\n"}) {
        const std::string answer = test::RawExchange(Endpoint(), request);
        ASSERT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
        const std::size_t headersEnd = answer.find("\r\n\r\n");
        ASSERT_NE(headersEnd, std::string::npos);
        // The 4 skips the blank line's "\r\n\r\n", leaving the body whose size Content-Length must
        // match.
        const std::string body = answer.substr(headersEnd + 4);
        EXPECT_NE(answer.find("Content-Type: text/plain\r\n"), std::string::npos);
        EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
                  std::string::npos)
            << answer;
        EXPECT_NE(body.find("TLS"), std::string::npos) << body;
    }
    // The relay drops connections on its own thread, so the counts are polled until neither
    // request has left one behind.
    WaitForCounts({0, 0, 0});
}

}  // namespace
}  // namespace kivo::share
