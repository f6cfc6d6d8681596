// @file The share's token.
#include "host/share/share_token.h"

#include <sys/random.h>

#include <cerrno>

namespace kivo::share {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// Attempts at a read the system interrupts; getrandom gives 16 bytes whole once it gives any.
constexpr int kRandomAttempts = 8;

}  // namespace

std::optional<ShareToken> NewToken() {
    ShareToken token{};
    for (int attempt = 0; attempt < kRandomAttempts; ++attempt) {
        const ssize_t got = ::getrandom(token.data(), token.size(), 0);
        if (got == static_cast<ssize_t>(token.size()))
            return token;
        if (got >= 0 || errno != EINTR)
            break;
    }
    return std::nullopt;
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
