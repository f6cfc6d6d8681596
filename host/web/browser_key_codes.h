// @file Which KeyboardEvent.code names each key of the shared key table (host/fixed_keys.h): the
// browser host reads it, and the share's guest page gets it as JavaScript made from it at build
// time, so a key means the same in both.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "host/fixed_keys.h"

namespace kivo {

struct CodeUsage {
    std::string_view code;
    std::uint16_t usage;
};

inline constexpr std::array<CodeUsage, 21> kCodeUsages{{
    {"Enter", usage::kEnter},
    {"Escape", usage::kEscape},
    {"Backspace", usage::kBackspace},
    {"Tab", usage::kTab},
    {"PageUp", usage::kPageUp},
    {"PageDown", usage::kPageDown},
    {"ArrowRight", usage::kRight},
    {"ArrowLeft", usage::kLeft},
    {"ArrowDown", usage::kDown},
    {"ArrowUp", usage::kUp},
    {"NumpadEnter", usage::kKeypadEnter},
    {"Numpad1", KeypadDigitUsage(1)},
    {"Numpad2", KeypadDigitUsage(2)},
    {"Numpad3", KeypadDigitUsage(3)},
    {"Numpad4", KeypadDigitUsage(4)},
    {"Numpad5", KeypadDigitUsage(5)},
    {"Numpad6", KeypadDigitUsage(6)},
    {"Numpad7", KeypadDigitUsage(7)},
    {"Numpad8", KeypadDigitUsage(8)},
    {"Numpad9", KeypadDigitUsage(9)},
    {"Numpad0", static_cast<std::uint16_t>(KeypadDigitUsage(9) + 1)},
}};

}  // namespace kivo
