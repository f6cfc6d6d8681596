// @file A share guest on a plain socket.
#include "tests/support/share_guest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "host/share/share_protocol.h"

namespace kivo::test {

// Plays a share guest with just enough HTTP and WebSocket over a blocking TCP socket. Both
// constructors call Open before they connect, so the timeouts are in place for all later calls.
// After Upgrade, SendFrame writes masked frames and ReadFrame takes them apart; NextMessage,
// AnswerPingsFor and ClosedByServer loop over ReadFrame and pick the frames that matter to them.
// The share's pings arrive as binary messages, not as WebSocket ping frames, and go back through
// Pong. ReadExactly sets timedOut_ when a read fails, which tells silence from an ended
// connection.
void RawGuest::Open(int family) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The count goes into the seconds field as it is, so kPatience has to be in seconds.
    timeval patience{static_cast<time_t>(kPatience.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    // Each press goes out at once, as a browser sends a WebSocket's messages.
    const int noDelay = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

RawGuest::RawGuest(std::uint16_t port, bool ipv6) {
    Open(ipv6 ? AF_INET6 : AF_INET);
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        // A refused connection does not throw: connected_ stays false, and Upgrade then returns 0.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
}

RawGuest::RawGuest(const std::string& namespaceAddress, std::uint16_t port) {
    Open(AF_INET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // inet_pton gives 1 only for a well-formed IPv4 address, so connect is not tried with anything
    // else.
    connected_ = ::inet_pton(AF_INET, namespaceAddress.c_str(), &address.sin_addr) == 1 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawGuest::~RawGuest() {
    ::close(fd_);
}

void RawGuest::ShrinkReceiveBuffer() {
    const int size = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

bool RawGuest::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // With MSG_NOSIGNAL a connection the server has closed makes send fail instead of killing
        // the test with SIGPIPE. A send may take only part of the bytes, so the loop goes on with
        // the rest.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

int RawGuest::Upgrade(const std::string& target) {
    if (!connected_)
        return 0;
    Send("GET " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    return ResponseStatus();
}

int RawGuest::ResponseStatus() {
    std::string head;
    // Reads byte by byte to stop exactly after the blank line. Frames may follow the headers at
    // once, and bytes read too far would be lost to ReadFrame.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
        char c = 0;
        if (::recv(fd_, &c, 1, 0) != 1)
            return 0;
        head += c;
    }
    int status = 0;
    // An answer that does not start with HTTP/1.1 and a number leaves the status at 0.
    std::sscanf(head.c_str(), "HTTP/1.1 %d", &status);  // NOLINT(cert-err34-c)
    return status;
}

std::string RawGuest::WholeResponse() {
    std::string response;
    std::array<char, 4096> chunk{};
    while (response.size() < (std::size_t{1} << 20)) {
        const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
        // The server's close and a timeout both end the loop, and whatever came until then is
        // returned.
        if (n <= 0)
            break;
        response.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return response;
}

void RawGuest::SendFrame(std::uint8_t opcode, const Bytes& payload) {
    // The top bit marks the frame as the whole message: opcode 2 becomes 0x82.
    std::string frame(1, static_cast<char>(0x80 | opcode));
    // The top bit of the length byte says that the payload is masked. Five bytes give 0x85; 300
    // bytes give 0xFE, then 0x01 0x2C. The two-byte length holds at most 65535, which is the limit
    // for a payload here.
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    }
    // A client has to mask its frames, but any mask will do, so a fixed one keeps the bytes the
    // same in each run.
    const std::array<std::uint8_t, 4> mask{0x12, 0x34, 0x56, 0x78};
    frame.append(mask.begin(), mask.end());
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    Send(frame);
}

std::optional<Bytes> RawGuest::NextMessage() {
    // Pings keep coming while the screen stands still: they do not make the wait endless.
    const auto deadline = Clock::now() + kPatience;
    // The deadline is checked between frames, so a read begun just before it can still wait out
    // its own timeout.
    while (Clock::now() < deadline) {
        std::uint8_t opcode = 0;
        Bytes payload;
        if (!ReadFrame(opcode, payload) || opcode == 8)
            return std::nullopt;
        // Anything but a binary frame, such as a text frame or a WebSocket ping, is passed over
        // without an answer.
        if (opcode != 2)
            continue;
        if (const auto ping = share::DecodePing(payload)) {
            Pong(ping->nonce);
            continue;
        }
        timedOut_ = false;
        return payload;
    }
    // Frames kept coming but none was a message for the caller, so the connection is alive and
    // this counts as a timeout.
    timedOut_ = true;
    return std::nullopt;
}

bool RawGuest::Readable(std::chrono::milliseconds timeout) {
    pollfd watched{fd_, POLLIN, 0};
    // poll also reports a connection that has ended, so true means that a read would not block,
    // not that a message is there.
    return ::poll(&watched, 1, static_cast<int>(timeout.count())) == 1;
}

bool RawGuest::AnswerPingsFor(std::chrono::milliseconds duration) {
    const auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline) {
        std::uint8_t opcode = 0;
        Bytes payload;
        if (!ReadFrame(opcode, payload) || opcode == 8)
            return false;
        if (const auto ping = share::DecodePing(payload); opcode == 2 && ping)
            Pong(ping->nonce);
    }
    return true;
}

bool RawGuest::ClosedByServer() {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        std::uint8_t opcode = 0;
        Bytes payload;
        // A failed read proves a close only if it was not the timeout that ended it.
        if (!ReadFrame(opcode, payload))
            return !timedOut_;
        if (opcode == 8)
            return true;
    }
    return false;
}

void RawGuest::Pong(std::uint32_t nonce) {
    // The delay sleeps on the calling thread, so nothing is read meanwhile either.
    if (pongDelay_.count() > 0)
        std::this_thread::sleep_for(pongDelay_);
    SendMessage(share::EncodePong(nonce));
}

bool RawGuest::ReadExactly(std::uint8_t* into, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::recv(fd_, into, size, 0);
        if (got <= 0) {
            // A result of 0 is the end of the stream and clears the flag; only a receive that ran
            // into SO_RCVTIMEO sets it.
            timedOut_ = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            return false;
        }
        into += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool RawGuest::ReadFrame(std::uint8_t& opcode, Bytes& payload) {
    std::array<std::uint8_t, 8> head{};
    if (!ReadExactly(head.data(), 2))
        return false;
    opcode = head[0] & 0x0F;
    std::uint64_t length = head[1] & 0x7F;
    // 126 means that the length follows in two bytes, 127 in eight, highest byte first: 0x01 0x2C
    // gives 1 << 8 | 0x2C = 300. The array head is reused for them, so opcode is taken out before.
    if (length >= 126) {
        const std::size_t extra = length == 126 ? 2 : 8;
        if (!ReadExactly(head.data(), extra))
            return false;
        length = 0;
        for (std::size_t i = 0; i < extra; ++i)
            length = length << 8 | head[i];
    }
    // Refuses lengths above 4 MiB before resize, so a nonsense length cannot ask for a huge
    // allocation.
    if (length > (1U << 22))
        return false;
    payload.resize(length);
    return ReadExactly(payload.data(), payload.size());
}

}  // namespace kivo::test
