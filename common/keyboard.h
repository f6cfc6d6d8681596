// @file The keyboard: the 15-key queue, polling, waiting and line input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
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

inline constexpr std::size_t kKeyQueueCapacity = 15;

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
}  // namespace keys

// The next queued key, removed from the queue; empty when none is waiting. Never blocks.
KeyText PollKey();
// Fifteen PollKey calls: with the 15-key bound the queue is empty afterwards.
void DrainKeys();
// Blocks until a key is pressed after the call; that key stays queued.
void WaitKey();
// Reads a line at the text cursor, echoed in the text colour, until Enter. Printable characters
// are taken up to the end of the text row; Backspace erases the last one.
std::string ReadLine();

}  // namespace kivo
