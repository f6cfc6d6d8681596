// The browser build's zlib streams, read back by zlib itself.
#include "host/web/zlib_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace kivo::web {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Noise(std::size_t size) {
    Bytes bytes(size);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : bytes) {
        state = state * 1103515245U + 12345U;
        byte = static_cast<std::uint8_t>(state >> 24U);
    }
    return bytes;
}

// A screen as the game draws one: runs of a few colours, rows repeating with a shift, a
// stretch of noise in the middle.
Bytes Screen() {
    Bytes screen(320 * 200);
    for (std::size_t i = 0; i < screen.size(); ++i)
        screen[i] = static_cast<std::uint8_t>((i / 320 / 8 + i % 320 / 40) % 4 * 17);
    const Bytes noise = Noise(700);
    std::copy(noise.begin(), noise.end(), screen.begin() + 30000);
    return screen;
}

Bytes Inflated(const Bytes& stream, std::size_t size) {
    Bytes back(size + 1);
    uLongf backSize = back.size();
    EXPECT_EQ(uncompress(back.data(), &backSize, stream.data(), stream.size()), Z_OK);
    back.resize(backSize);
    return back;
}

Bytes Stream(const Bytes& raw) {
    Bytes stream(ZlibStreamBound(raw.size()));
    stream.resize(ZlibStream(raw, stream));
    return stream;
}

// Noise (stored blocks, around the largest block of 65535 bytes and a screen of 64000) and
// runs longer than a match can be (258), at every distance a match may have.
TEST(ZlibStreamTest, ZlibInflatesWhatItWrites) {
    std::vector<std::pair<const char*, Bytes>> cases;
    for (const std::size_t size : {0U, 1U, 2U, 3U, 64000U, 65535U, 65536U, 3U * 65535U + 7U})
        cases.emplace_back("noise", Noise(size));
    cases.emplace_back("one colour", Bytes(64000, 7));
    cases.emplace_back("a screen", Screen());
    Bytes far = Noise(40000);
    std::copy_n(far.begin(), 20000, far.begin() + 20000);  // a match 20000 back, past 16384
    cases.emplace_back("a repeat far back", far);
    for (const auto& [what, raw] : cases) {
        SCOPED_TRACE(testing::Message() << what << " of " << raw.size());
        const Bytes stream = Stream(raw);
        ASSERT_LE(stream.size(), ZlibStreamBound(raw.size()));
        EXPECT_EQ(Inflated(stream, raw.size()), raw);
    }
}

// A screen of few colours comes out far smaller than stored (zlib's own, which searches harder,
// smaller still; both are printed).
TEST(ZlibStreamTest, AScreenOfFewColoursShrinks) {
    const Bytes screen = Screen();
    const std::size_t size = Stream(screen).size();
    Bytes deflated(compressBound(screen.size()));
    uLongf deflatedSize = deflated.size();
    ASSERT_EQ(compress2(deflated.data(), &deflatedSize, screen.data(), screen.size(), 6), Z_OK);
    std::printf("a screen: %zu bytes stored, %zu written here, %lu by zlib at level 6\n",
                ZlibStreamBound(screen.size()), size, deflatedSize);
    EXPECT_LT(size, screen.size() / 5);
}

}  // namespace
}  // namespace kivo::web
