// The browser build's zlib streams of stored blocks, read back by zlib itself.
#include "host/web/stored_zlib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace kivo::web {
namespace {

std::vector<std::uint8_t> Noise(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : bytes) {
        state = state * 1103515245U + 12345U;
        byte = static_cast<std::uint8_t>(state >> 24U);
    }
    return bytes;
}

// Around the largest stored block (65535 bytes) and a whole screen (64000).
TEST(StoredZlibTest, ZlibInflatesWhatItWrites) {
    for (const std::size_t size : {0U, 1U, 64000U, 65534U, 65535U, 65536U, 3U * 65535U + 7U}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> raw = Noise(size);
        std::vector<std::uint8_t> stream(StoredZlibBound(size));
        const std::size_t written = StoredZlib(raw, stream);
        ASSERT_LE(written, stream.size());
        // A 2-byte header, 5 bytes before each block of at most 65535, a 4-byte Adler-32.
        const std::size_t blocks = size == 0 ? 1 : (size + 65534) / 65535;
        EXPECT_EQ(written, 2 + 5 * blocks + size + 4);

        std::vector<std::uint8_t> back(size + 1);
        uLongf backSize = back.size();
        ASSERT_EQ(uncompress(back.data(), &backSize, stream.data(), written), Z_OK);
        back.resize(backSize);
        EXPECT_EQ(back, raw);
    }
}

}  // namespace
}  // namespace kivo::web
