// @file The share's token: 128 bits from the system's random source, which a guest's link carries
// and every connection must show.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::share {

inline constexpr std::size_t kTokenBytes = 16;
// Written as lower-case hex, two digits a byte.
inline constexpr std::size_t kTokenTextLength = 2 * kTokenBytes;

using ShareToken = std::array<std::uint8_t, kTokenBytes>;

// A fresh token from the system's random source (getentropy), or nothing when it gives none.
std::optional<ShareToken> NewToken();

std::string TokenText(const ShareToken& token);
// The token a text written by TokenText gives, or nothing for any other text.
std::optional<ShareToken> TokenFromText(std::string_view text);

// Whether `offered` is the token's text. The time it takes depends on the length offered only, not
// on how many of its characters are right, so a guest cannot guess the token a digit at a time.
bool TokenMatches(std::string_view offered, const ShareToken& token);

}  // namespace kivo::share
