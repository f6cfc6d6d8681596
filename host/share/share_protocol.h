// @file The share layer's wire messages: what the sharing program sends a guest (the screen, what
// changed in it, the tone, the guest's status, a ping) and what a guest may send back (a key
// press, a pong, a key event, a game controller's event). Each is one binary WebSocket message: a
// type byte, then fixed-width fields in little-endian order. Pictures are palette indices
// compressed with zlib's deflate.
//
// Decoding is strict: a guest's bytes are a stranger's, so every length is checked before it is
// read, every rectangle against the screen, and anything short, long or unknown is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/frame_buffer.h"
#include "host/key_text.h"

namespace kivo::share {

// Server to guest.
enum class ServerMessageType : std::uint8_t {
    kScreen = 1,   // the whole screen: deflate(320 × 200 indices)
    kChanges = 2,  // u8 count, count × (u16 x, y, width, height), deflate(their indices, in order)
    kTone = 3,     // u16 hertz, u16 milliseconds
    kStatus = 4,   // u8 GuestStatus, u8 exit status (for kEnded)
    kPing = 5,     // u32 nonce
};

// Guest to server.
enum class GuestMessageType : std::uint8_t {
    kKeyPress = 1,  // u8 length (0 … 2), the key text as the programs read it
    kPong = 2,      // u32 nonce, the one the last ping carried
    // A browser's key event as a page hands it over (host/web/browser_keys.h): u8 KeyEventFlag
    // bits, u8 code length, KeyboardEvent.code, then KeyboardEvent.key (UTF-8) to the end.
    kKeyEvent = 3,
    // A game controller's event as the guest page reads it (host/web/page_gamepads.js), to be
    // read with the browser host's controller map (host/web/browser_gamepads.h): u8 PadEventKind
    // (connected, disconnected, button down or axis moved), u8 controller index; a button down
    // adds u8 button index, an axis moved u8 axis index and the axis's value as a little-endian
    // IEEE 754 double, finite. Each kind has its one length.
    kPadEvent = 4,
};

enum class GuestStatus : std::uint8_t {
    kPlaying = 1,    // the guest's keys are player 2's
    kWatching = 2,   // a watcher: keys are dropped
    kSeatTaken = 3,  // another guest plays; this one may only watch
    kEnded = 4,      // the program has ended, with the exit status beside
};

// The most a guest may send in one message; anything longer closes its connection.
inline constexpr std::size_t kMaxGuestMessageBytes = 64;
// A changes message holds at most this many rectangles; more are merged into fewer first.
inline constexpr std::size_t kMaxChangedAreas = 64;

// A rectangle of the screen, in cells.
struct ScreenArea {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    friend bool operator==(const ScreenArea&, const ScreenArea&) = default;
};

// Non-empty and wholly on the screen.
bool OnScreen(const ScreenArea& area);

using Pixels = std::array<std::uint8_t, kScreenWidth * kScreenHeight>;

struct KeyPressMessage {
    KeyText key;
    friend bool operator==(const KeyPressMessage&, const KeyPressMessage&) = default;
};
struct PongMessage {
    std::uint32_t nonce = 0;
    friend bool operator==(const PongMessage&, const PongMessage&) = default;
};
struct KeyEventMessage {
    std::uint8_t flags = 0;
    std::string code;
    std::string key;
    friend bool operator==(const KeyEventMessage&, const KeyEventMessage&) = default;
};
struct PadEventMessage {
    std::uint8_t kind = 0;   // a PadEventKind but kPadAxisFollowed
    std::uint8_t pad = 0;    // the page's index of the controller
    std::uint8_t index = 0;  // the button's or the axis's; 0 where the kind has none
    double value = 0;        // an axis's; 0 for the other kinds
    friend bool operator==(const PadEventMessage&, const PadEventMessage&) = default;
};
using GuestMessage = std::variant<KeyPressMessage, PongMessage, KeyEventMessage, PadEventMessage>;

// Whether a second keyboard at the sharing machine could give this key text: a shift key alone
// (empty), one printable ASCII character, Esc, Enter, Backspace, Tab, or a named extended key.
bool IsKeyboardKey(std::string_view keyText);

std::vector<std::uint8_t> EncodeKeyPress(const KeyText& key);
std::vector<std::uint8_t> EncodePong(std::uint32_t nonce);
std::vector<std::uint8_t> EncodeKeyEvent(const KeyEventMessage& event);
// A controller's event of a kind DecodeGuestMessage takes, with a finite value.
std::vector<std::uint8_t> EncodePadEvent(const PadEventMessage& event);
// The message, or nothing when it is anything but a well-formed key press of a keyboard key, a
// pong, a key event or a controller's event, at most kMaxGuestMessageBytes long. A key event has
// only known flags, a code of letters and digits (as every KeyboardEvent.code is), a key without
// control characters, and a lost keyboard comes with neither. A controller's event is connected,
// disconnected, button down or axis moved (a page's pause is the program's own, not a guest's),
// at its kind's length, with a finite axis value.
std::optional<GuestMessage> DecodeGuestMessage(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> EncodeScreen(const Pixels& pixels);
// The areas of `pixels`, each on the screen, at most kMaxChangedAreas and at least one.
std::vector<std::uint8_t> EncodeChanges(const Pixels& pixels, std::span<const ScreenArea> areas);
std::vector<std::uint8_t> EncodeTone(std::uint16_t hertz, std::uint16_t milliseconds);
std::vector<std::uint8_t> EncodeStatus(GuestStatus status, std::uint8_t exitStatus);
std::vector<std::uint8_t> EncodePing(std::uint32_t nonce);

struct ToneMessage {
    std::uint16_t hertz = 0;
    std::uint16_t milliseconds = 0;
};
struct StatusMessage {
    GuestStatus status = GuestStatus::kWatching;
    std::uint8_t exitStatus = 0;
};
struct PingMessage {
    std::uint32_t nonce = 0;
};

// A guest's side: applies a picture message to its copy of the screen. False, with the screen
// unchanged, for anything malformed: a rectangle off the screen, a deflate stream that does not
// give exactly the cells named, bytes behind it.
bool ApplyPicture(std::span<const std::uint8_t> bytes, Pixels& screen);
std::optional<ToneMessage> DecodeTone(std::span<const std::uint8_t> bytes);
std::optional<StatusMessage> DecodeStatus(std::span<const std::uint8_t> bytes);
std::optional<PingMessage> DecodePing(std::span<const std::uint8_t> bytes);

}  // namespace kivo::share
