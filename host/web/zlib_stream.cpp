// @file A zlib stream, written whole: deflate's fixed codes over matches found through a small
// hash of three bytes, or stored blocks where those come out longer (noise).
#include "host/web/zlib_stream.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace kivo::web {

namespace {

// Deflate, a 32 KiB window, no dictionary: 0x78 0x01 (a multiple of 31).
constexpr std::uint8_t kHeaderMethod = 0x78;
constexpr std::uint8_t kHeaderFlags = 0x01;
constexpr std::size_t kHeaderBytes = 2;
constexpr std::size_t kTrailerBytes = 4;
// A stored block: a byte of its header bits, its length and the length's complement, then up to
// 65535 bytes.
constexpr std::size_t kMaxBlockBytes = 65535;
constexpr std::size_t kBlockHeaderBytes = 5;
// The largest prime below 65536, so both running sums fit in 16 bits.
constexpr std::uint32_t kAdlerModulus = 65521;

constexpr std::size_t kMinMatch = 3;
// The longest match has a length code of its own: 258 goes out as symbol 285 with no extra bits,
// while 257 is symbol 284 with 30 in its five extra bits.
constexpr std::size_t kMaxMatch = 258;
constexpr std::size_t kWindow = 32768;
constexpr unsigned kHashBits = 13;
// Candidates looked at for a match, newest first.
constexpr int kChainLength = 8;

// The length codes 257 … 285 and the distance codes 0 … 29: where each starts, and its extra bits.
constexpr std::array<std::uint16_t, 29> kLengthStarts{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceStarts{
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra{0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                      4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                      9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The checksum starts with low at 1, not 0. For the single byte 97, low and high both become 98,
// giving 0x00620062.
std::uint32_t Adler32(std::span<const std::uint8_t> bytes) {
    std::uint32_t low = 1;
    std::uint32_t high = 0;
    for (const std::uint8_t byte : bytes) {
        low = (low + byte) % kAdlerModulus;
        high = (high + low) % kAdlerModulus;
    }
    return high << 16U | low;
}

// Bits packed from the least significant end, as deflate reads them.
class BitWriter {
  public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    // The value must fit in count bits: higher bits would stay in the accumulator and mix with
    // what follows. Fewer than 8 bits are pending between calls, so the 64-bit accumulator has
    // ample room for the 13 bits that are the most written at once here.
    void Put(std::uint32_t value, unsigned count) {
        bits_ |= static_cast<std::uint64_t>(value) << filled_;
        filled_ += count;
        while (filled_ >= 8) {
            out_.push_back(static_cast<std::uint8_t>(bits_));
            bits_ >>= 8U;
            filled_ -= 8;
        }
    }
    // A Huffman code goes most significant bit first.
    void PutCode(std::uint32_t code, unsigned count) {
        std::uint32_t reversed = 0;
        for (unsigned i = 0; i < count; ++i)
            reversed |= ((code >> i) & 1U) << (count - 1 - i);
        Put(reversed, count);
    }
    // Pads the last partial byte with zero bits. The Adler-32 after the block starts on a byte
    // boundary, so this must run once the end symbol is in.
    void Flush() {
        if (filled_ > 0)
            out_.push_back(static_cast<std::uint8_t>(bits_));
        bits_ = 0;
        filled_ = 0;
    }

  private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t bits_ = 0;
    unsigned filled_ = 0;
};

// The fixed literal/length code of a symbol 0 … 287.
void PutSymbol(BitWriter& bits, unsigned symbol) {
    if (symbol < 144) {
        bits.PutCode(0x30 + symbol, 8);
    } else if (symbol < 256) {
        bits.PutCode(0x190 + symbol - 144, 9);
    } else if (symbol < 280) {
        bits.PutCode(symbol - 256, 7);
    } else {
        bits.PutCode(0xC0 + symbol - 280, 8);
    }
}

template <std::size_t N>
std::size_t CodeOf(const std::array<std::uint16_t, N>& starts, std::size_t value) {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), value) -
                                    starts.begin()) -
           1;
}

// Length 12 at distance 10 becomes symbol 265 with extra bit 1, then distance code 6 with 1 in two
// extra bits. The length has to be 3 to 258 and the distance 1 to 32768, as FixedBlock's search
// ensures.
void PutMatch(BitWriter& bits, std::size_t length, std::size_t distance) {
    const std::size_t lengthCode = CodeOf(kLengthStarts, length);
    PutSymbol(bits, static_cast<unsigned>(257 + lengthCode));
    bits.Put(static_cast<std::uint32_t>(length - kLengthStarts[lengthCode]),
             kLengthExtra[lengthCode]);
    const std::size_t distanceCode = CodeOf(kDistanceStarts, distance);
    // Fixed distance codes are plain five-bit numbers, yet still Huffman codes, so they go through
    // PutCode; the extra bits after them are plain values and go through Put.
    bits.PutCode(static_cast<std::uint32_t>(distanceCode), 5);
    bits.Put(static_cast<std::uint32_t>(distance - kDistanceStarts[distanceCode]),
             kDistanceExtra[distanceCode]);
}

// Reads three bytes, so the caller checks that at + kMinMatch is within the buffer. The top 13
// bits of the product pick one of 8192 chains; different triples may share one, which is why the
// search compares the bytes themselves.
unsigned Hash(std::span<const std::uint8_t> raw, std::size_t at) {
    const std::uint32_t three = static_cast<std::uint32_t>(raw[at]) << 16U |
                                static_cast<std::uint32_t>(raw[at + 1]) << 8U | raw[at + 2];
    return (three * 2654435761U) >> (32U - kHashBits);
}

// One final block of fixed codes.
std::vector<std::uint8_t> FixedBlock(std::span<const std::uint8_t> raw) {
    std::vector<std::uint8_t> out;
    out.reserve(raw.size() / 4 + 16);
    BitWriter bits(out);
    bits.Put(1, 1);  // the final block
    bits.Put(1, 2);  // fixed codes
    // Positions as 32 bits: a picture is far smaller.
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    // head holds the newest position for each hash, and previous links a position to the one
    // before it with the same hash. The links lead strictly backwards, so following them ends at
    // kNone.
    std::vector<std::uint32_t> head(std::size_t{1} << kHashBits, kNone);
    std::vector<std::uint32_t> previous(raw.size(), kNone);
    const auto insert = [&](std::size_t at) {
        // The last two positions have no three bytes to hash and stay out of the chains.
        if (at + kMinMatch > raw.size())
            return;
        const unsigned hash = Hash(raw, at);
        previous[at] = head[hash];
        head[hash] = static_cast<std::uint32_t>(at);
    };
    std::size_t at = 0;
    while (at < raw.size()) {
        std::size_t bestLength = 0;
        std::size_t bestDistance = 0;
        if (at + kMinMatch <= raw.size()) {
            const std::size_t longest = std::min(kMaxMatch, raw.size() - at);
            std::uint32_t candidate = head[Hash(raw, at)];
            // Links go to ever older positions, so the first one beyond the window ends the
            // search. kNone is tested before the distance is computed and before it could index
            // previous.
            for (int tries = 0;
                 tries < kChainLength && candidate != kNone && at - candidate <= kWindow;
                 ++tries, candidate = previous[candidate]) {
                std::size_t length = 0;
                // The match may run past the current position into the bytes it is itself
                // producing, which deflate allows. Five equal bytes become one literal and a match
                // of length 4 at distance 1.
                while (length < longest && raw[candidate + length] == raw[at + length])
                    ++length;
                // On equal lengths the newer candidate stays: its distance is smaller and needs no
                // more extra bits.
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = at - candidate;
                }
            }
        }
        // A shorter agreement can come from a hash shared by different triples. It has no length
        // code, so the byte goes out as a literal.
        if (bestLength >= kMinMatch) {
            PutMatch(bits, bestLength, bestDistance);
            // Positions inside the match are entered too, so later matches can start there.
            // Entering them after the search keeps a position from finding itself at distance 0.
            for (std::size_t i = 0; i < bestLength; ++i)
                insert(at + i);
            at += bestLength;
        } else {
            PutSymbol(bits, raw[at]);
            insert(at);
            ++at;
        }
    }
    PutSymbol(bits, 256);  // the block's end
    bits.Flush();
    return out;
}

std::size_t StoredBlocks(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out) {
    std::size_t at = 0;
    std::size_t from = 0;
    // The body runs at least once, so empty input still gives a final block of length 0.
    do {
        const std::size_t length = std::min(kMaxBlockBytes, raw.size() - from);
        const bool last = from + length == raw.size();
        // The final bit and the two type bits, zero for stored, share this byte with padding.
        // Blocks start and end on whole bytes, so no BitWriter is needed.
        out[at++] = last ? 1 : 0;
        out[at++] = static_cast<std::uint8_t>(length & 0xFFU);
        out[at++] = static_cast<std::uint8_t>(length >> 8U);
        // The complement lets a reader check the length: 5 is written as 05 00 FA FF.
        out[at++] = static_cast<std::uint8_t>(~length & 0xFFU);
        out[at++] = static_cast<std::uint8_t>((~length >> 8U) & 0xFFU);
        std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(from), length,
                    out.begin() + static_cast<std::ptrdiff_t>(at));
        at += length;
        from += length;
    } while (from < raw.size());
    return at;
}

}  // namespace

// Rounds up to whole blocks, with one even for no bytes: size 0 gives 11, and size 65536 needs two
// blocks and gives 65552. ZlibStream takes the fixed block only when it is shorter than the stored
// ones, so this covers both forms.
std::size_t ZlibStreamBound(std::size_t size) {
    const std::size_t blocks =
        std::max<std::size_t>(1, (size + kMaxBlockBytes - 1) / kMaxBlockBytes);
    return kHeaderBytes + blocks * kBlockHeaderBytes + size + kTrailerBytes;
}

std::size_t ZlibStream(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out) {
    std::size_t at = 0;
    out[at++] = kHeaderMethod;
    out[at++] = kHeaderFlags;
    // The whole fixed block is built in memory first, since its size is known only afterwards and
    // out has room just for the stored form.
    const std::vector<std::uint8_t> fixed = FixedBlock(raw);
    const std::size_t storedBytes = ZlibStreamBound(raw.size()) - kHeaderBytes - kTrailerBytes;
    if (fixed.size() < storedBytes) {
        std::copy(fixed.begin(), fixed.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        at += fixed.size();
    } else {
        at += StoredBlocks(raw, out.subspan(at));
    }
    // The checksum covers the uncompressed bytes, whichever form was written, and goes out most
    // significant byte first, unlike the block lengths.
    const std::uint32_t check = Adler32(raw);
    for (int shift = 24; shift >= 0; shift -= 8)
        out[at++] = static_cast<std::uint8_t>(check >> static_cast<unsigned>(shift));
    return at;
}

}  // namespace kivo::web
