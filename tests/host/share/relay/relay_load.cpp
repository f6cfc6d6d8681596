// @file relay_load RELAY ROOMS SECONDS: the relay program under load on loopback. It starts RELAY
// (kivo-relay) on a free port of 127.0.0.1, opens ROOMS rooms, each a host sending a race's
// stream (a whole screen, then 100 changes messages a second of a race step's size, within the
// relay's window) and a guest sending a key ten times a second, for SECONDS. Then it prints the
// relay's CPU time (from /proc/PID/stat), its peak memory (VmHWM) and the delay forwarding adds,
// host's send to guest's receive on this process's one clock (median and 99th percentile), and
// exits 1 unless every message sent arrived, in order.
//
// Everything runs on one thread here; every connection is to 127.0.0.1, and the run ends by
// itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/share/relay_protocol.h"
#include "host/share/room_key.h"
#include "host/share/share_token.h"
#include "tests/support/network_patience.h"
#include "tests/support/relay_peer_socket.h"

namespace kivo::share {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using Tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using test::Bytes;
using Shared = std::shared_ptr<const Bytes>;

// A race as the share sends it: ShareRaceBytes counts about 100 messages a race second, about
// 2.2 kB a second of them after the first picture, a few kB.
constexpr auto kStepInterval = std::chrono::milliseconds(10);
constexpr std::size_t kStepBytes = 22;
constexpr std::size_t kFirstPictureBytes = 4000;
constexpr auto kKeyInterval = std::chrono::milliseconds(100);
// For what is still on its way when the sending stops.
constexpr auto kDrainTime = std::chrono::seconds(3);
constexpr auto kSetUpTime = std::chrono::seconds(60);

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void PutU64(Bytes& bytes, std::size_t at, std::uint64_t value) {
    for (std::size_t i = 0; i < 8; ++i)
        bytes[at + i] = static_cast<std::uint8_t>((value >> (8U * i)) & 0xFFU);
}

std::uint64_t GetU64(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(bytes[at + i]) << (8U * i);
    return value;
}

struct Totals {
    std::vector<std::int64_t> delays;   // nanoseconds, host's send to guest's receive
    std::uint64_t pictures = 0;         // sent to guests
    std::uint64_t picturesSkipped = 0;  // a full window: as the share does, the step waits
    std::uint64_t picturesReceived = 0;
    std::uint64_t keys = 0;
    std::uint64_t keysReceived = 0;
    std::uint64_t outOfOrder = 0;
    std::uint64_t failures = 0;
    std::uint64_t bytesToRelay = 0;    // messages' bytes, host and guest to the relay
    std::uint64_t bytesFromRelay = 0;  // and the relay to them
    int roomsReady = 0;
};

// One WebSocket, writing what is queued one at a time. Asynchronous loops: each step starts the
// next and returns before it runs.
// NOLINTBEGIN(misc-no-recursion)
class Socket : public std::enable_shared_from_this<Socket> {
  public:
    explicit Socket(net::io_context& io) : ws_(io) {}

    // The handlers are type-erased so that Beast's connect and read compile once each, not once a
    // caller; the handshake is the test peer's, compiled apart.
    void Open(std::uint16_t port, const std::string& target,
              const std::function<void(beast::error_code)>& done) {
        beast::get_lowest_layer(ws_).async_connect(
            Tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
            [self = shared_from_this(), target, port, done](beast::error_code error) {
                if (error)
                    return done(error);
                beast::error_code ignored;
                beast::get_lowest_layer(self->ws_).socket().set_option(Tcp::no_delay(true),
                                                                       ignored);
                self->ws_.binary(true);
                auto response = std::make_shared<websocket::response_type>();
                test::peer::ShakeWebSocketHands(
                    self->ws_, *response, "127.0.0.1:" + std::to_string(port), target,
                    [response, done](beast::error_code failed) { done(failed); });
            });
    }

    void Send(Shared message) {
        queue_.push_back(std::move(message));
        WriteNext();
    }

    void ReadEach(const std::function<void(std::span<const std::uint8_t>, bool)>& take) {
        ws_.async_read(buffer_,
                       [self = shared_from_this(), take](beast::error_code error, std::size_t) {
                           if (error)
                               return take(std::span<const std::uint8_t>(), false);
                           const auto data = self->buffer_.cdata();
                           take(std::span<const std::uint8_t>(
                                    static_cast<const std::uint8_t*>(data.data()), data.size()),
                                true);
                           self->buffer_.consume(self->buffer_.size());
                           self->ReadEach(take);
                       });
    }

    void Close() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

  private:
    void WriteNext() {
        if (writing_ || queue_.empty())
            return;
        writing_ = true;
        const Shared next = queue_.front();
        queue_.pop_front();
        ws_.async_write(net::buffer(*next),
                        [self = shared_from_this(), next](beast::error_code error, std::size_t) {
                            self->writing_ = false;
                            if (!error)
                                self->WriteNext();
                        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<Shared> queue_;
    bool writing_ = false;
};

// A room: its host, its guest, the stream between them and the checks on it.
class LoadRoom : public std::enable_shared_from_this<LoadRoom> {
  public:
    LoadRoom(net::io_context& io, std::uint16_t port, int number, Totals& totals)
        : port_(port),
          totals_(totals),
          host_(std::make_shared<Socket>(io)),
          guest_(std::make_shared<Socket>(io)),
          stepTimer_(io),
          keyTimer_(io) {
        for (std::size_t i = 0; i < key_.size(); ++i) {
            key_[i] = static_cast<std::uint8_t>(number >> (8 * (i % 4)));
            token_[i] = static_cast<std::uint8_t>(i * 17 + static_cast<std::size_t>(number));
        }
        key_[15] = 0xA5;
        room_ = RelayRoomPath(RoomText(key_));
    }

    // Opens the room, then its guest; `ready` once both are in.
    template <class Ready>
    void Start(Ready ready) {
        host_->Open(
            port_, room_ + std::string(kRelayHostPath),
            [self = shared_from_this(), ready](beast::error_code error) {
                if (error)
                    return self->Fail(ready);
                self->host_->Send(std::make_shared<Bytes>(EncodeHello(self->key_, self->token_)));
                self->host_->ReadEach([self, ready](std::span<const std::uint8_t> bytes, bool ok) {
                    self->HostRead(bytes, ok, ready);
                });
            });
    }

    void StopSending() { sending_ = false; }
    void Close() {
        stepTimer_.cancel();
        keyTimer_.cancel();
        host_->Close();
        guest_->Close();
    }

  private:
    template <class Ready>
    void Fail(const Ready& ready) {
        ++totals_.failures;
        ready();
    }

    template <class Ready>
    void HostRead(std::span<const std::uint8_t> bytes, bool ok, const Ready& ready) {
        if (!ok) {
            if (sending_)
                ++totals_.failures;
            return;
        }
        totals_.bytesFromRelay += bytes.size();
        const auto message = DecodeRelayMessage(bytes);
        if (!message)
            return Fail(ready);
        if (std::holds_alternative<RelayOpened>(*message)) {
            guest_->Open(
                port_, room_ + "/play?" + TokenText(token_),
                [self = shared_from_this(), ready](beast::error_code error) {
                    if (error)
                        return self->Fail(ready);
                    self->guest_->ReadEach([self](std::span<const std::uint8_t> got, bool fine) {
                        self->GuestRead(got, fine);
                    });
                });
        } else if (const auto* arrived = std::get_if<RelayArrived>(&*message)) {
            guestId_ = arrived->guest;
            ++totals_.roomsReady;
            ready();
        } else if (std::holds_alternative<RelayWritten>(*message)) {
            --unacknowledged_;
        } else if (const auto* key = std::get_if<RelayFromGuest>(&*message)) {
            ++totals_.keysReceived;
            if (key->message.size() != 9 || GetU64(key->message, 1) != keysHeard_)
                ++totals_.outOfOrder;
            ++keysHeard_;
        } else {
            ++totals_.failures;
        }
    }

    void GuestRead(std::span<const std::uint8_t> bytes, bool ok) {
        if (!ok) {
            if (sending_)
                ++totals_.failures;
            return;
        }
        const std::int64_t now = Now();
        if (picturesSeen_ > 0)
            totals_.bytesFromRelay += bytes.size();
        ++totals_.picturesReceived;
        if (bytes.size() < 17 || GetU64(bytes, 1) != picturesSeen_) {
            ++totals_.outOfOrder;
        } else if (picturesSeen_ > 0 && measuring_) {
            totals_.delays.push_back(now - static_cast<std::int64_t>(GetU64(bytes, 9)));
        }
        ++picturesSeen_;
    }

  public:
    // The race: a step every 10 ms, a key every 100 ms, until StopSending; the steps after the
    // first picture count toward the delays.
    void Race() {
        measuring_ = true;
        Step();
        Key();
    }

  private:
    void Step() {
        if (!sending_)
            return;
        if (unacknowledged_ < kRelayWindow) {
            Bytes picture(picturesSent_ == 0 ? kFirstPictureBytes : kStepBytes, 0x11);
            picture[0] = 2;  // a changes message, as the share's
            PutU64(picture, 1, picturesSent_);
            PutU64(picture, 9, static_cast<std::uint64_t>(Now()));
            auto framed = std::make_shared<Bytes>(EncodeToGuest(guestId_, picture));
            // A race's steady stream: the first picture is once a guest.
            if (picturesSent_ > 0)
                totals_.bytesToRelay += framed->size();
            host_->Send(std::move(framed));
            ++unacknowledged_;
            ++picturesSent_;
            ++totals_.pictures;
        } else {
            ++totals_.picturesSkipped;
        }
        stepTimer_.expires_at(stepTimer_.expiry() + kStepInterval);
        if (stepTimer_.expiry() < Clock::now())
            stepTimer_.expires_after(kStepInterval);
        stepTimer_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error)
                self->Step();
        });
    }

    void Key() {
        if (!sending_)
            return;
        Bytes key(9, 0);
        key[0] = 1;
        PutU64(key, 1, keysSent_++);
        totals_.bytesToRelay += key.size();
        ++totals_.keys;
        guest_->Send(std::make_shared<Bytes>(std::move(key)));
        keyTimer_.expires_after(kKeyInterval);
        keyTimer_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error)
                self->Key();
        });
    }

    std::uint16_t port_;
    Totals& totals_;
    std::shared_ptr<Socket> host_;
    std::shared_ptr<Socket> guest_;
    net::steady_timer stepTimer_;
    net::steady_timer keyTimer_;
    ShareToken key_{};
    ShareToken token_{};
    std::string room_;
    RelayGuestId guestId_ = 0;
    int unacknowledged_ = 0;
    std::uint64_t picturesSent_ = 0;
    std::uint64_t picturesSeen_ = 0;
    std::uint64_t keysSent_ = 0;
    std::uint64_t keysHeard_ = 0;
    bool sending_ = true;
    bool measuring_ = false;
};
// NOLINTEND(misc-no-recursion)

// The relay program, a child of this one: its process id and the port it said it listens on.
struct RelayProcess {
    pid_t pid = -1;
    std::uint16_t port = 0;
    std::thread logReader;
};

std::optional<RelayProcess> StartRelay(const std::string& program, int rooms) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return std::nullopt;
    const std::string roomsText = std::to_string(rooms);
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        const char* arguments[] = {program.c_str(), "127.0.0.1:0", "--rooms", roomsText.c_str(),
                                   "--per-address", "1000000",     nullptr};
        ::execv(program.c_str(), const_cast<char* const*>(arguments));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    RelayProcess relay;
    relay.pid = pid;
    // The first line says the port; the rest of the log is read and dropped, so the relay never
    // waits on a full pipe.
    FILE* log = ::fdopen(pipeEnds[0], "r");
    char line[512];
    if (log == nullptr || std::fgets(line, sizeof line, log) == nullptr)
        return std::nullopt;
    const std::string_view text(line);
    const std::string_view marker = "listening on port ";
    const std::size_t at = text.find(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    const char* digits = line + at + marker.size();
    std::from_chars(digits, line + text.size(), relay.port);
    relay.logReader = std::thread([log] {
        char dropped[512];
        while (std::fgets(dropped, sizeof dropped, log) != nullptr) {
        }
        std::fclose(log);
    });
    return relay;
}

// The relay's user and system time, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's name in parentheses: state is the 3rd, utime the 14th.
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14)
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A line of /proc/PID/status in kB, e.g. VmHWM or VmRSS.
double StatusKilobytes(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name + ":"))
            return std::stod(line.substr(name.size() + 1));
    }
    return 0;
}

double Percentile(std::vector<std::int64_t>& values, double share) {
    if (values.empty())
        return 0;
    const auto at = values.begin() +
                    static_cast<std::ptrdiff_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return static_cast<double>(*at);
}

int Run(const std::string& program, int rooms, int seconds) {
    auto relay = StartRelay(program, rooms);
    if (!relay) {
        std::fprintf(stderr, "relay_load: cannot start %s\n", program.c_str());
        return 2;
    }
    const double idleKilobytes = StatusKilobytes(relay->pid, "VmRSS");
    net::io_context io(1);
    Totals totals;
    std::vector<std::shared_ptr<LoadRoom>> all;
    all.reserve(static_cast<std::size_t>(rooms));
    for (int i = 0; i < rooms; ++i)
        all.push_back(std::make_shared<LoadRoom>(io, relay->port, i, totals));
    // The rooms open one after another, as hosts come to a relay, not all in one instant.
    std::size_t next = 0;
    std::function<void()> openNext = [&] {
        if (next == all.size())
            return;
        all[next++]->Start(openNext);
    };
    openNext();
    const auto setUpEnd = Clock::now() + kSetUpTime;
    while (next < all.size() || totals.roomsReady + static_cast<int>(totals.failures) < rooms) {
        if (Clock::now() > setUpEnd || io.stopped())
            break;
        io.run_for(std::chrono::milliseconds(50));
    }
    const std::uint64_t setUpFailures = totals.failures;
    totals.bytesToRelay = 0;
    totals.bytesFromRelay = 0;
    for (const auto& room : all)
        room->Race();
    const double cpuStart = CpuSeconds(relay->pid);
    const auto start = Clock::now();
    io.run_for(std::chrono::seconds(seconds));
    const double cpuSeconds = CpuSeconds(relay->pid) - cpuStart;
    const double wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t bytesToRelay = totals.bytesToRelay;
    const std::uint64_t bytesFromRelay = totals.bytesFromRelay;
    for (const auto& room : all)
        room->StopSending();
    io.run_for(kDrainTime);
    const double peakKilobytes = StatusKilobytes(relay->pid, "VmHWM");
    for (const auto& room : all)
        room->Close();
    io.run_for(std::chrono::milliseconds(200));
    ::kill(relay->pid, SIGTERM);
    int status = 0;
    ::waitpid(relay->pid, &status, 0);
    relay->logReader.join();

    const double median = Percentile(totals.delays, 0.5) / 1000;
    const double p99 = Percentile(totals.delays, 0.99) / 1000;
    const std::uint64_t lost =
        totals.pictures - totals.picturesReceived + totals.keys - totals.keysReceived;
    std::printf("relay_load: %d rooms ready of %d, %.1f s measured\n", totals.roomsReady, rooms,
                wallSeconds);
    std::printf("relay cpu: %.2f s, %.1f%% of one core, %.3f%% a room\n", cpuSeconds,
                100 * cpuSeconds / wallSeconds, 100 * cpuSeconds / wallSeconds / rooms);
    std::printf("relay memory: idle %.0f kB, peak %.0f kB (VmHWM), %.1f kB a room\n", idleKilobytes,
                peakKilobytes, (peakKilobytes - idleKilobytes) / rooms);
    std::printf("bandwidth a room: %.0f B/s to the relay, %.0f B/s from it (messages' bytes)\n",
                static_cast<double>(bytesToRelay) / wallSeconds / rooms,
                static_cast<double>(bytesFromRelay) / wallSeconds / rooms);
    std::printf("forwarding delay: median %.0f us, 99th percentile %.0f us (%zu messages)\n",
                median, p99, totals.delays.size());
    std::printf(
        "pictures sent %llu, received %llu, skipped for a full window %llu; keys sent "
        "%llu, received %llu; out of order %llu; failures %llu\n",
        static_cast<unsigned long long>(totals.pictures),
        static_cast<unsigned long long>(totals.picturesReceived),
        static_cast<unsigned long long>(totals.picturesSkipped),
        static_cast<unsigned long long>(totals.keys),
        static_cast<unsigned long long>(totals.keysReceived),
        static_cast<unsigned long long>(totals.outOfOrder),
        static_cast<unsigned long long>(totals.failures));
    const bool whole = totals.roomsReady == rooms && setUpFailures == 0 && lost == 0 &&
                       totals.outOfOrder == 0 && totals.failures == 0;
    std::printf("%s\n",
                whole ? "every message arrived, in order" : "MESSAGES LOST OR OUT OF ORDER");
    return whole ? 0 : 1;
}

std::optional<int> Number(const char* text, int most) {
    int value = 0;
    const std::string_view view(text);
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size() || value < 1 || value > most)
        return std::nullopt;
    return value;
}

}  // namespace
}  // namespace kivo::share

int main(int argc, char** argv) {
    constexpr int kMostRooms = 2000;
    constexpr int kMostSeconds = 600;
    const auto rooms = argc == 4 ? kivo::share::Number(argv[2], kMostRooms) : std::nullopt;
    const auto seconds = argc == 4 ? kivo::share::Number(argv[3], kMostSeconds) : std::nullopt;
    if (!rooms || !seconds) {
        std::fprintf(stderr, "usage: relay_load RELAY ROOMS SECONDS (at most %d rooms, %d s)\n",
                     kMostRooms, kMostSeconds);
        return 2;
    }
    try {
        return kivo::share::Run(argv[1], *rooms, *seconds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "relay_load: %s\n", error.what());
        return 2;
    }
}
