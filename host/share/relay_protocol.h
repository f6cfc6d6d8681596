// @file Between a shared game and a relay: one binary WebSocket connection at /r/ROOM/host carries
// every guest of the room, each message framed with a type byte and the relay's id of the guest,
// fields little-endian. Guests speak the share's own protocol to the relay, which forwards their
// bytes and the host's unchanged: the relay decodes no picture.
//
// Decoding is strict on both sides (every length checked; anything short, long or unknown is
// refused): each side's bytes are a stranger's to the other.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/share/share_protocol.h"
#include "host/share/share_room.h"
#include "host/share/share_token.h"

namespace kivo::share {

// The most one message from the host may hold, its framing included: a whole screen of noise
// deflates to about 64 kB.
inline constexpr std::size_t kMaxHostMessageBytes = 72 * 1024;
// kToGuest messages the host may have sent to one guest that the relay has not yet written to it.
// The host writes the newest picture when a kWritten frees room, so a slow guest skips pictures.
inline constexpr int kRelayWindow = 4;

// Where a room lives at a relay: kRelayRoomsPath, the room's text (RoomText), then the share's own
// paths (the page at /, /watch and its files; the guests' WebSockets at /play?T and /watch?T) and
// the host's WebSocket at kRelayHostPath.
inline constexpr std::string_view kRelayRoomsPath = "/r/";
inline constexpr std::string_view kRelayHostPath = "/host";

// How a host tries its relay again, the game's and the browser's alike: the pause before the
// first try again, doubled after each failed one up to the longest, and how long a connection must
// have lasted for the pauses to start again from the first. A relay back after a restart is found
// soon, one that is gone is not hammered.
struct RelayRetry {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds longest{30000};
    std::chrono::milliseconds lasting{30000};
};

using RelayGuestId = std::uint32_t;

enum class HostMessageType : std::uint8_t {
    kHello = 1,       // 16 bytes host key, 16 bytes token; first and only once
    kToGuest = 2,     // u32 guest, then one share server message to the end
    kCloseGuest = 3,  // u32 guest: close it once what was sent to it before is written
};

enum class RelayMessageType : std::uint8_t {
    kOpened = 1,     // u8 max guests, u32 room bytes per second
    kRefused = 2,    // u8 RelayRefusal; then the relay closes
    kArrived = 3,    // u32 guest, u8 RelaySeat
    kLeft = 4,       // u32 guest: gone, no more messages for it
    kFromGuest = 5,  // u32 guest, then its message unchanged (at most kMaxGuestMessageBytes)
    kWritten = 6,    // u32 guest: one kToGuest message has been written to it
};

enum class RelayRefusal : std::uint8_t {
    kBadKey = 1,        // the room's number is not the host key's
    kRelayFull = 2,     // rooms at the relay's limit
    kAddressLimit = 3,  // too many connections from the host's address
    kMalformed = 4,     // a message the relay could not read, or one out of turn
};

// The seat a guest asked for with its link.
enum class RelaySeat : std::uint8_t { kPlay = 1, kWatch = 2 };

// Host to relay.
struct RelayHello {
    ShareToken hostKey{};
    ShareToken token{};
    friend bool operator==(const RelayHello&, const RelayHello&) = default;
};
// `message` views the bytes decoded: it lives as long as they do.
struct RelayToGuest {
    RelayGuestId guest = 0;
    std::span<const std::uint8_t> message;
};
struct RelayCloseGuest {
    RelayGuestId guest = 0;
    friend bool operator==(const RelayCloseGuest&, const RelayCloseGuest&) = default;
};
using HostMessage = std::variant<RelayHello, RelayToGuest, RelayCloseGuest>;

// Relay to host.
struct RelayOpened {
    std::uint8_t maxGuests = 0;
    std::uint32_t roomBytesPerSecond = 0;
    friend bool operator==(const RelayOpened&, const RelayOpened&) = default;
};
struct RelayRefused {
    RelayRefusal refusal = RelayRefusal::kMalformed;
    friend bool operator==(const RelayRefused&, const RelayRefused&) = default;
};
struct RelayArrived {
    RelayGuestId guest = 0;
    RelaySeat seat = RelaySeat::kWatch;
    friend bool operator==(const RelayArrived&, const RelayArrived&) = default;
};
struct RelayLeft {
    RelayGuestId guest = 0;
    friend bool operator==(const RelayLeft&, const RelayLeft&) = default;
};
// `message` views the bytes decoded: it lives as long as they do.
struct RelayFromGuest {
    RelayGuestId guest = 0;
    std::span<const std::uint8_t> message;
};
struct RelayWritten {
    RelayGuestId guest = 0;
    friend bool operator==(const RelayWritten&, const RelayWritten&) = default;
};
using RelayMessage =
    std::variant<RelayOpened, RelayRefused, RelayArrived, RelayLeft, RelayFromGuest, RelayWritten>;

// The type byte and the guest's id that go before a server message in kToGuest: a host that
// writes the header and the message as two buffers need not copy the message for each guest.
inline constexpr std::size_t kGuestFrameBytes = 5;
std::array<std::uint8_t, kGuestFrameBytes> ToGuestHeader(RelayGuestId guest);

std::vector<std::uint8_t> EncodeHello(const ShareToken& hostKey, const ShareToken& token);
// `message` non-empty and at most kMaxHostMessageBytes - kGuestFrameBytes long.
std::vector<std::uint8_t> EncodeToGuest(RelayGuestId guest, std::span<const std::uint8_t> message);
std::vector<std::uint8_t> EncodeCloseGuest(RelayGuestId guest);
// The message, or nothing for anything but a hello of 32 bytes, a kToGuest with a message of
// 1 byte or more, at most kMaxHostMessageBytes in all, or a kCloseGuest of its length.
std::optional<HostMessage> DecodeHostMessage(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> EncodeOpened(const RelayOpened& opened);
std::vector<std::uint8_t> EncodeRefused(RelayRefusal refusal);
std::vector<std::uint8_t> EncodeArrived(RelayGuestId guest, RelaySeat seat);
std::vector<std::uint8_t> EncodeLeft(RelayGuestId guest);
// `message` from 1 to kMaxGuestMessageBytes long.
std::vector<std::uint8_t> EncodeFromGuest(RelayGuestId guest,
                                          std::span<const std::uint8_t> message);
std::vector<std::uint8_t> EncodeWritten(RelayGuestId guest);
// The message, or nothing for anything else: an unknown type or refusal or seat, an opened room
// for no guest or no bytes, a guest's message empty or over kMaxGuestMessageBytes, any length
// but the type's.
std::optional<RelayMessage> DecodeRelayMessage(std::span<const std::uint8_t> bytes);

// "/r/ROOM" for a room's text: the start of every path of the room.
std::string RelayRoomPath(std::string_view roomText);

}  // namespace kivo::share
