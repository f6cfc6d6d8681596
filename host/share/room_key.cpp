// @file SHA-256 (FIPS 180-4) and the room a host key opens.
#include "host/share/room_key.h"

#include <algorithm>
#include <bit>

namespace kivo::share {

namespace {

// Hashes a byte sequence with SHA-256 and turns the start of the digest into a room's hex text.
// Sha256 passes each full block of the input straight to Compress, then pads the remainder in a
// small local buffer and compresses that too. Each Compress call builds on the state the previous
// one left, so blocks must go in input order. The state lives in the call, so separate calls share
// nothing but constants.
constexpr std::size_t kBlockBytes = 64;
constexpr std::size_t kLengthBytes = 8;

constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> kInitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr std::string_view kHexDigits = "0123456789abcdef";

using State = std::array<std::uint32_t, 8>;

// Built by shifts, so the result is the same whatever the machine's byte order: bytes 01 02 03 04
// give 0x01020304. `at` must be at most 60.
std::uint32_t BigEndianAt(std::span<const std::uint8_t, kBlockBytes> block, std::size_t at) {
    return static_cast<std::uint32_t>(block[at]) << 24U |
           static_cast<std::uint32_t>(block[at + 1]) << 16U |
           static_cast<std::uint32_t>(block[at + 2]) << 8U |
           static_cast<std::uint32_t>(block[at + 3]);
}

void Compress(State& state, std::span<const std::uint8_t, kBlockBytes> block) {
    std::array<std::uint32_t, 64> schedule{};
    for (std::size_t i = 0; i < 16; ++i)
        schedule[i] = BigEndianAt(block, 4 * i);
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t s0 = std::rotr(schedule[i - 15], 7) ^ std::rotr(schedule[i - 15], 18) ^
                                 (schedule[i - 15] >> 3U);
        const std::uint32_t s1 = std::rotr(schedule[i - 2], 17) ^ std::rotr(schedule[i - 2], 19) ^
                                 (schedule[i - 2] >> 10U);
        // Unsigned addition wraps modulo 2^32, as the algorithm requires. Entry 16 reads entries
        // 0, 1, 9 and 14, so the words must be filled in rising order.
        schedule[i] = schedule[i - 16] + s0 + schedule[i - 7] + s1;
    }
    State work = state;
    for (std::size_t i = 0; i < 64; ++i) {
        // The names are references into `work`, so the assignments below carry over to the next
        // round.
        auto& [a, b, c, d, e, f, g, h] = work;
        const std::uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t first = h + sum1 + choice + kRoundConstants[i] + schedule[i];
        const std::uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t second = sum0 + majority;
        // The shift runs from h back to a, so each value is read before it is overwritten; `first`
        // and `second` must be computed before it starts.
        h = g;
        g = f;
        f = e;
        e = d + first;
        d = c;
        c = b;
        b = a;
        a = first + second;
    }
    for (std::size_t i = 0; i < state.size(); ++i)
        state[i] += work[i];
}

}  // namespace

Sha256Digest Sha256(std::span<const std::uint8_t> bytes) {
    State state = kInitialState;
    // 130 bytes give 128 here and leave a rest of 2; under 64 bytes this is 0 and the first loop
    // does nothing.
    const std::size_t whole = bytes.size() - bytes.size() % kBlockBytes;
    for (std::size_t at = 0; at < whole; at += kBlockBytes)
        Compress(state, bytes.subspan(at).first<kBlockBytes>());
    // The rest, a 1 bit, zeros, and the length in bits: one block or two.
    std::array<std::uint8_t, 2 * kBlockBytes> tail{};
    const std::size_t rest = bytes.size() - whole;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end(), tail.begin());
    tail[rest] = 0x80;
    // A rest of 55 needs 55 + 1 + 8 = 64 bytes and fits one block; 56 needs 65 and takes two.
    const std::size_t tailBytes =
        rest + 1 + kLengthBytes <= kBlockBytes ? kBlockBytes : 2 * kBlockBytes;
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8U;
    // Fills from the last byte backwards, which makes the length big-endian: 3 input bytes are 24
    // bits, so the last byte is 0x18.
    for (std::size_t i = 0; i < kLengthBytes; ++i)
        tail[tailBytes - 1 - i] = static_cast<std::uint8_t>((bits >> (8U * i)) & 0xFFU);
    for (std::size_t at = 0; at < tailBytes; at += kBlockBytes)
        Compress(state, std::span<const std::uint8_t>(tail).subspan(at).first<kBlockBytes>());
    Sha256Digest digest{};
    for (std::size_t i = 0; i < state.size(); ++i) {
        for (std::size_t j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<std::uint8_t>((state[i] >> (24U - 8U * j)) & 0xFFU);
    }
    return digest;
}

std::string RoomText(const ShareToken& hostKey) {
    const Sha256Digest digest = Sha256(hostKey);
    std::string text;
    text.reserve(kRoomTextLength);
    // Two digits per byte keep leading zeros, so byte 0x0a becomes "0a" and the length stays
    // fixed.
    for (std::size_t i = 0; i < kRoomBytes; ++i) {
        text += kHexDigits[digest[i] >> 4U];
        text += kHexDigits[digest[i] & 0x0FU];
    }
    return text;
}

// The length is tested first, so empty text fails; upper-case digits fail because kHexDigits lacks
// them.
bool IsRoomText(std::string_view text) {
    return text.size() == kRoomTextLength && std::all_of(text.begin(), text.end(), [](char digit) {
               return kHexDigits.find(digit) != std::string_view::npos;
           });
}

}  // namespace kivo::share
