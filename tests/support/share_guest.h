// @file A share guest on a plain socket for the tests and benchmarks: what a browser sends, and
// whatever a hostile one might; every read and write waits kPatience at most, and it connects only
// to loopback (127.0.0.1 or ::1), or to an address of a network namespace a test made itself.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/network_patience.h"

namespace kivo::test {

using Clock = std::chrono::steady_clock;

class RawGuest {
  public:
    // Connects to 127.0.0.1, or to ::1.
    explicit RawGuest(std::uint16_t port, bool ipv6 = false);
    // Connects to an IPv4 address of a network namespace the test made (the delay test's host).
    RawGuest(const std::string& namespaceAddress, std::uint16_t port);
    ~RawGuest();
    RawGuest(const RawGuest&) = delete;
    RawGuest& operator=(const RawGuest&) = delete;

    // A receive buffer this small makes a guest that never reads fill up at once.
    void ShrinkReceiveBuffer();
    // Each ping answered this much later, as by a guest that far away.
    void DelayPongs(std::chrono::milliseconds delay) { pongDelay_ = delay; }
    bool Send(std::string_view bytes);
    // The status code of the answer to a WebSocket upgrade of `target`, 0 when there was none.
    int Upgrade(const std::string& target);
    // The status code of an HTTP answer, its headers read.
    int ResponseStatus();
    // A whole HTTP answer, read until the server closes the connection (at most 1 MiB).
    std::string WholeResponse();
    // One masked frame, as a browser sends it.
    void SendFrame(std::uint8_t opcode, const Bytes& payload);
    void SendMessage(const Bytes& payload) { SendFrame(2, payload); }
    // The next data message, answering pings; nothing once the connection has closed (or nothing
    // came in time).
    std::optional<Bytes> NextMessage();
    // Whether bytes are there to read within the timeout.
    bool Readable(std::chrono::milliseconds timeout);
    // Reads and answers pings for this long; false when the connection closed meanwhile.
    bool AnswerPingsFor(std::chrono::milliseconds duration);
    // Whether the server closed the connection (a close frame or the end of the stream) rather
    // than sending data messages, within kPatience.
    bool ClosedByServer();
    // Whether the last read ended because nothing came within kPatience, rather than because the
    // connection closed: after a ping answered on a screen that stands still, say.
    bool TimedOut() const { return timedOut_; }

  private:
    void Open(int family);
    bool ReadExactly(std::uint8_t* into, std::size_t size);
    bool ReadFrame(std::uint8_t& opcode, Bytes& payload);
    void Pong(std::uint32_t nonce);

    int fd_ = -1;
    bool connected_ = false;
    bool timedOut_ = false;
    std::chrono::milliseconds pongDelay_{0};
};

}  // namespace kivo::test
