// @file A zlib stream of stored blocks.
#include "host/web/stored_zlib.h"

#include <algorithm>

namespace kivo::web {

namespace {

// Deflate, a 32 KiB window, no dictionary, the fastest level: 0x78 0x01 (a multiple of 31).
constexpr std::uint8_t kHeaderMethod = 0x78;
constexpr std::uint8_t kHeaderFlags = 0x01;
constexpr std::size_t kHeaderBytes = 2;
constexpr std::size_t kTrailerBytes = 4;
// A stored block: a byte of its header bits, its length and the length's complement, then up to
// 65535 bytes.
constexpr std::size_t kMaxBlockBytes = 65535;
constexpr std::size_t kBlockHeaderBytes = 5;
constexpr std::uint8_t kFinalBlock = 0x01;
constexpr std::uint32_t kAdlerModulus = 65521;

std::uint32_t Adler32(std::span<const std::uint8_t> bytes) {
    std::uint32_t low = 1;
    std::uint32_t high = 0;
    for (const std::uint8_t byte : bytes) {
        low = (low + byte) % kAdlerModulus;
        high = (high + low) % kAdlerModulus;
    }
    return high << 16U | low;
}

}  // namespace

std::size_t StoredZlibBound(std::size_t size) {
    const std::size_t blocks =
        std::max<std::size_t>(1, (size + kMaxBlockBytes - 1) / kMaxBlockBytes);
    return kHeaderBytes + blocks * kBlockHeaderBytes + size + kTrailerBytes;
}

std::size_t StoredZlib(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out) {
    std::size_t at = 0;
    out[at++] = kHeaderMethod;
    out[at++] = kHeaderFlags;
    std::size_t from = 0;
    do {
        const std::size_t length = std::min(kMaxBlockBytes, raw.size() - from);
        const bool last = from + length == raw.size();
        out[at++] = last ? kFinalBlock : 0;
        out[at++] = static_cast<std::uint8_t>(length & 0xFFU);
        out[at++] = static_cast<std::uint8_t>(length >> 8U);
        out[at++] = static_cast<std::uint8_t>(~length & 0xFFU);
        out[at++] = static_cast<std::uint8_t>((~length >> 8U) & 0xFFU);
        std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(from), length,
                    out.begin() + static_cast<std::ptrdiff_t>(at));
        at += length;
        from += length;
    } while (from < raw.size());
    const std::uint32_t check = Adler32(raw);
    for (int shift = 24; shift >= 0; shift -= 8)
        out[at++] = static_cast<std::uint8_t>(check >> static_cast<unsigned>(shift));
    return at;
}

}  // namespace kivo::web
