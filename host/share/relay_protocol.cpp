// @file Between a shared game and a relay: the framing, encoded and strictly decoded.
#include "host/share/relay_protocol.h"

#include <algorithm>

namespace kivo::share {

namespace {

// With tokens of 16 bytes a hello is 33 bytes. Opened and arrived are both 6 bytes long, so the
// type byte, not the length, tells messages apart.
constexpr std::size_t kHelloBytes = 1 + 2 * kTokenBytes;
constexpr std::size_t kOpenedBytes = 1 + 1 + 4;
constexpr std::size_t kRefusedBytes = 2;
constexpr std::size_t kArrivedBytes = kGuestFrameBytes + 1;

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
void PutU32(Bytes& out, std::uint32_t value) {
    for (unsigned shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFFU));
}

// Nothing is checked here: the caller must have made sure that four bytes follow `at`. Each byte
// is widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit a signed
// int.
std::uint32_t GetU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(bytes[at + i]) << (8U * i);
    return value;
}

// Type at 0, guest at 1 to 4, tail from 5. Without a tail the result is exactly what GuestAlone
// accepts.
Bytes Framed(std::uint8_t type, RelayGuestId guest, std::span<const std::uint8_t> tail = {}) {
    Bytes out;
    out.reserve(kGuestFrameBytes + tail.size());
    out.push_back(type);
    PutU32(out, guest);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// constexpr so that the enumerators can serve as case labels over a raw byte.
template <typename Type>
constexpr std::uint8_t Byte(Type type) {
    return static_cast<std::uint8_t>(type);
}

// The guest's id of a message that is the frame alone.
std::optional<RelayGuestId> GuestAlone(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kGuestFrameBytes)
        return std::nullopt;
    return GetU32(bytes, 1);
}

// The key is at bytes 1 to 16 and the token at 17 to 32, the order EncodeHello writes. The exact
// length check comes first and keeps both copies in bounds.
std::optional<HostMessage> DecodeHello(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kHelloBytes)
        return std::nullopt;
    RelayHello hello;
    std::copy_n(bytes.begin() + 1, kTokenBytes, hello.hostKey.begin());
    std::copy_n(bytes.begin() + 1 + kTokenBytes, kTokenBytes, hello.token.begin());
    return hello;
}

// Guests at byte 1, the rate at 2 to 5. The length is tested before bytes[1] is read, and a zero
// in either field is refused.
std::optional<RelayMessage> DecodeOpened(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kOpenedBytes || bytes[1] == 0)
        return std::nullopt;
    const RelayOpened opened{bytes[1], GetU32(bytes, 2)};
    if (opened.roomBytesPerSecond == 0)
        return std::nullopt;
    return opened;
}

// The range is checked before the cast, so the result is always a named refusal. This relies on
// the values running without a gap from kBadKey to kMalformed: one added after kMalformed needs a
// new upper bound.
std::optional<RelayMessage> DecodeRefused(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kRefusedBytes || bytes[1] < Byte(RelayRefusal::kBadKey) ||
        bytes[1] > Byte(RelayRefusal::kMalformed))
        return std::nullopt;
    return RelayRefused{static_cast<RelayRefusal>(bytes[1])};
}

std::optional<RelayMessage> DecodeArrived(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kArrivedBytes)
        return std::nullopt;
    const std::uint8_t seat = bytes[kGuestFrameBytes];
    if (seat != Byte(RelaySeat::kPlay) && seat != Byte(RelaySeat::kWatch))
        return std::nullopt;
    return RelayArrived{GetU32(bytes, 1), static_cast<RelaySeat>(seat)};
}

// Five bytes are a frame with no message and are refused; six carry a message of one byte. The
// result views the caller's bytes.
std::optional<RelayMessage> DecodeFromGuest(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= kGuestFrameBytes || bytes.size() > kGuestFrameBytes + kMaxGuestMessageBytes)
        return std::nullopt;
    return RelayFromGuest{GetU32(bytes, 1), bytes.subspan(kGuestFrameBytes)};
}

}  // namespace

// The same five bytes Framed would start with, but without an allocation. Guest 258 gives 02 02 01
// 00 00: the type, then the id with its lowest byte first.
std::array<std::uint8_t, kGuestFrameBytes> ToGuestHeader(RelayGuestId guest) {
    std::array<std::uint8_t, kGuestFrameBytes> header{Byte(HostMessageType::kToGuest)};
    for (std::size_t i = 0; i < 4; ++i)
        header[1 + i] = static_cast<std::uint8_t>((guest >> (8U * i)) & 0xFFU);
    return header;
}

std::vector<std::uint8_t> EncodeHello(const ShareToken& hostKey, const ShareToken& token) {
    Bytes out{Byte(HostMessageType::kHello)};
    out.insert(out.end(), hostKey.begin(), hostKey.end());
    out.insert(out.end(), token.begin(), token.end());
    return out;
}

// The length is not checked here. The longest message the decoder still takes is 73728 - 5 = 73723
// bytes.
std::vector<std::uint8_t> EncodeToGuest(RelayGuestId guest, std::span<const std::uint8_t> message) {
    return Framed(Byte(HostMessageType::kToGuest), guest, message);
}

std::vector<std::uint8_t> EncodeCloseGuest(RelayGuestId guest) {
    return Framed(Byte(HostMessageType::kCloseGuest), guest);
}

// The test for empty must come before bytes[0] is read. The upper limit matters only to kToGuest,
// as the other types have a fixed length.
std::optional<HostMessage> DecodeHostMessage(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kMaxHostMessageBytes)
        return std::nullopt;
    switch (bytes[0]) {
        case Byte(HostMessageType::kHello):
            return DecodeHello(bytes);
        case Byte(HostMessageType::kToGuest):
            if (bytes.size() <= kGuestFrameBytes)
                return std::nullopt;
            return RelayToGuest{GetU32(bytes, 1), bytes.subspan(kGuestFrameBytes)};
        case Byte(HostMessageType::kCloseGuest):
            if (const auto guest = GuestAlone(bytes))
                return RelayCloseGuest{*guest};
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Zeros are encoded as they are, though DecodeOpened refuses them: the caller must give both
// fields a value.
std::vector<std::uint8_t> EncodeOpened(const RelayOpened& opened) {
    Bytes out{Byte(RelayMessageType::kOpened), opened.maxGuests};
    PutU32(out, opened.roomBytesPerSecond);
    return out;
}

std::vector<std::uint8_t> EncodeRefused(RelayRefusal refusal) {
    return {Byte(RelayMessageType::kRefused), Byte(refusal)};
}

// The seat follows the frame at index 5, where DecodeArrived looks for it.
std::vector<std::uint8_t> EncodeArrived(RelayGuestId guest, RelaySeat seat) {
    Bytes out = Framed(Byte(RelayMessageType::kArrived), guest);
    out.push_back(Byte(seat));
    return out;
}

std::vector<std::uint8_t> EncodeLeft(RelayGuestId guest) {
    return Framed(Byte(RelayMessageType::kLeft), guest);
}

std::vector<std::uint8_t> EncodeFromGuest(RelayGuestId guest,
                                          std::span<const std::uint8_t> message) {
    return Framed(Byte(RelayMessageType::kFromGuest), guest, message);
}

std::vector<std::uint8_t> EncodeWritten(RelayGuestId guest) {
    return Framed(Byte(RelayMessageType::kWritten), guest);
}

// The first byte picks the decoder, and each decoder checks the length for its own type, so there
// is no common limit here as there is in DecodeHostMessage.
std::optional<RelayMessage> DecodeRelayMessage(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return std::nullopt;
    switch (bytes[0]) {
        case Byte(RelayMessageType::kOpened):
            return DecodeOpened(bytes);
        case Byte(RelayMessageType::kRefused):
            return DecodeRefused(bytes);
        case Byte(RelayMessageType::kArrived):
            return DecodeArrived(bytes);
        case Byte(RelayMessageType::kLeft):
            if (const auto guest = GuestAlone(bytes))
                return RelayLeft{*guest};
            return std::nullopt;
        case Byte(RelayMessageType::kFromGuest):
            return DecodeFromGuest(bytes);
        case Byte(RelayMessageType::kWritten):
            if (const auto guest = GuestAlone(bytes))
                return RelayWritten{*guest};
            return std::nullopt;
        // An unknown type is refused, not skipped, so a new message type must be known to the host
        // before a relay sends it.
        default:
            return std::nullopt;
    }
}

// The text is added as it stands, neither checked nor escaped, and no slash follows: "AB" gives
// "/r/AB", ready for kRelayHostPath to be appended.
std::string RelayRoomPath(std::string_view roomText) {
    std::string path(kRelayRoomsPath);
    path += roomText;
    return path;
}

}  // namespace kivo::share
