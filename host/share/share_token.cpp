// @file The share's token.
#include "host/share/share_token.h"

// getentropy: in glibc's <sys/random.h> and in Emscripten's, which fills it from the browser's
// crypto.getRandomValues, so that a game in a browser tab makes its tokens as a desktop one does.
#include <sys/random.h>

namespace kivo::share {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

}  // namespace

std::optional<ShareToken> NewToken() {
    ShareToken token{};
    // Whole or not at all: getentropy takes up to 256 bytes at once and retries an interrupted
    // read itself.
    if (::getentropy(token.data(), token.size()) != 0)
        return std::nullopt;
    return token;
}

std::string TokenText(const ShareToken& token) {
    std::string text;
    text.reserve(kTokenTextLength);
    for (const std::uint8_t byte : token) {
        text += kHexDigits[byte >> 4U];
        text += kHexDigits[byte & 0x0FU];
    }
    return text;
}

std::optional<ShareToken> TokenFromText(std::string_view text) {
    if (text.size() != kTokenTextLength)
        return std::nullopt;
    ShareToken token{};
    for (std::size_t i = 0; i < kTokenTextLength; ++i) {
        const std::size_t digit = kHexDigits.find(text[i]);
        if (digit == std::string_view::npos)
            return std::nullopt;
        token[i / 2] = static_cast<std::uint8_t>(token[i / 2] << 4U | digit);
    }
    return token;
}

bool TokenMatches(std::string_view offered, const ShareToken& token) {
    if (offered.size() != kTokenTextLength)
        return false;
    const std::string expected = TokenText(token);
    unsigned difference = 0;
    for (std::size_t i = 0; i < kTokenTextLength; ++i)
        difference |=
            static_cast<unsigned char>(offered[i]) ^ static_cast<unsigned char>(expected[i]);
    return difference == 0;
}

}  // namespace kivo::share
