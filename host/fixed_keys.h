// @file The keys whose KeyText does not depend on the keyboard layout, keyed by their USB HID
// usage code (keyboard page). SDL's scancodes are these codes, and every browser KeyboardEvent.code
// names one of them, so the window host and the browser host read the same table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "host/key_text.h"

namespace kivo {

namespace usage {
inline constexpr std::uint16_t kEnter = 0x28;
inline constexpr std::uint16_t kEscape = 0x29;
inline constexpr std::uint16_t kBackspace = 0x2A;
inline constexpr std::uint16_t kTab = 0x2B;
inline constexpr std::uint16_t kPageUp = 0x4B;
inline constexpr std::uint16_t kPageDown = 0x4E;
inline constexpr std::uint16_t kRight = 0x4F;
inline constexpr std::uint16_t kLeft = 0x50;
inline constexpr std::uint16_t kDown = 0x51;
inline constexpr std::uint16_t kUp = 0x52;
inline constexpr std::uint16_t kKeypadEnter = 0x58;
inline constexpr std::uint16_t kKeypad1 = 0x59;  // keypad 2 … 9 follow in order, then keypad 0
}  // namespace usage

// The keypad key for digit 1 … 9.
constexpr std::uint16_t KeypadDigitUsage(int digit) {
    return static_cast<std::uint16_t>(usage::kKeypad1 + digit - 1);
}

struct FixedKey {
    std::uint16_t usage = 0;
    std::string_view text;
    // The keypad's cursor block: these keys give their digit instead while NumLock is on.
    bool onlyWithoutNumLock = false;
};

inline constexpr std::array<FixedKey, 17> kFixedKeys{{
    {usage::kEnter, keys::kEnter},
    {usage::kKeypadEnter, keys::kEnter},
    {usage::kEscape, keys::kEsc},
    {usage::kBackspace, keys::kBackspace},
    {usage::kTab, keys::kTab},
    {usage::kUp, keys::kUp},
    {usage::kDown, keys::kDown},
    {usage::kLeft, keys::kLeft},
    {usage::kRight, keys::kRight},
    {usage::kPageUp, keys::kPgUp},
    {usage::kPageDown, keys::kPgDn},
    // Without NumLock the keypad is the cursor block, as on a PC keyboard.
    {KeypadDigitUsage(8), keys::kUp, true},
    {KeypadDigitUsage(2), keys::kDown, true},
    {KeypadDigitUsage(4), keys::kLeft, true},
    {KeypadDigitUsage(6), keys::kRight, true},
    {KeypadDigitUsage(9), keys::kPgUp, true},
    {KeypadDigitUsage(3), keys::kPgDn, true},
}};

// The fixed text of the key with this usage code, or nothing when its text is what it types (or
// it types nothing the programs read).
constexpr std::optional<KeyText> FixedKeyText(std::uint16_t keyUsage, bool numLock) {
    for (const FixedKey& key : kFixedKeys) {
        if (key.usage == keyUsage && !(key.onlyWithoutNumLock && numLock))
            return KeyText(key.text);
    }
    return std::nullopt;
}

}  // namespace kivo
