// @file The keys as the programs read them: KeyText, the texts of the named keys and their names
// in key scripts. Every host and the keyboard service take them from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kivo {

// A key as the programs read it: empty, one character as typed, or character 0 followed by the
// scan-code character of an extended key. Fixed size: reading keys never allocates.
class KeyText {
  public:
    constexpr KeyText() = default;
    constexpr explicit KeyText(std::string_view text) {
        length_ =
            static_cast<std::uint8_t>(text.size() < chars_.size() ? text.size() : chars_.size());
        for (std::size_t i = 0; i < length_; ++i)
            chars_[i] = text[i];
    }
    constexpr std::string_view View() const { return {chars_.data(), length_}; }
    constexpr bool Empty() const { return length_ == 0; }
    constexpr std::size_t Size() const { return length_; }
    constexpr char operator[](std::size_t i) const { return chars_[i]; }
    friend constexpr bool operator==(const KeyText& a, const KeyText& b) {
        return a.View() == b.View();
    }
    friend constexpr bool operator==(const KeyText& a, std::string_view b) { return a.View() == b; }

  private:
    std::array<char, 2> chars_{};
    std::uint8_t length_ = 0;
};

namespace keys {
inline constexpr std::string_view kEsc{"\x1b", 1};
inline constexpr std::string_view kEnter{"\r", 1};
inline constexpr std::string_view kSpace{" ", 1};
inline constexpr std::string_view kBackspace{"\b", 1};
inline constexpr std::string_view kTab{"\t", 1};
inline constexpr std::string_view kUp{"\0H", 2};
inline constexpr std::string_view kDown{"\0P", 2};
inline constexpr std::string_view kLeft{"\0K", 2};
inline constexpr std::string_view kRight{"\0M", 2};
inline constexpr std::string_view kPgUp{"\0I", 2};
inline constexpr std::string_view kPgDn{"\0Q", 2};
// A shift key alone: a press that ends a wait for a key and queues nothing.
inline constexpr std::string_view kShiftAlone{};
}  // namespace keys

struct NamedKey {
    std::string_view name;  // as key scripts write it
    std::string_view text;
};

inline constexpr std::array<NamedKey, 12> kNamedKeys{{
    {"Esc", keys::kEsc},
    {"Enter", keys::kEnter},
    {"Space", keys::kSpace},
    {"Backspace", keys::kBackspace},
    {"Tab", keys::kTab},
    {"Up", keys::kUp},
    {"Down", keys::kDown},
    {"Left", keys::kLeft},
    {"Right", keys::kRight},
    {"PgUp", keys::kPgUp},
    {"PgDn", keys::kPgDn},
    {"Shift", keys::kShiftAlone},
}};

}  // namespace kivo
