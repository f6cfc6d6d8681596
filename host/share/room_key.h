// @file A room at a relay: its number is the first bytes of SHA-256 of the host's key, so the relay
// can check that a connection claiming the room holds the key without having seen it before, and
// the same key names the same room after every reconnect. SHA-256 is written here, not taken from
// a library: it is compiled into the browser build too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/share/share_token.h"

namespace kivo::share {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The room's number: this many bytes of the digest, written as lower-case hex.
inline constexpr std::size_t kRoomBytes = 8;
inline constexpr std::size_t kRoomTextLength = 2 * kRoomBytes;

Sha256Digest Sha256(std::span<const std::uint8_t> bytes);

// The room the host key opens: 16 lower-case hex digits.
std::string RoomText(const ShareToken& hostKey);

// Whether a text could be a room's: kRoomTextLength lower-case hex digits.
bool IsRoomText(std::string_view text);

}  // namespace kivo::share
