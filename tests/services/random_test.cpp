// The generator: its sequence from program start and the reseed bit mixing.
#include <gtest/gtest.h>

#include "services/random.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

TEST(Random, SequenceFromProgramStart) {
    test::StartHeadless();
    EXPECT_FLOAT_EQ(Random(), 0.7055475115776062f);
    EXPECT_FLOAT_EQ(Random(), 0.5334240198135376f);
    EXPECT_FLOAT_EQ(Random(), 0.5795186161994934f);
    for (int i = 3; i < 1000; ++i)
        Random();
    EXPECT_EQ(RandomState(), 7849384u);
}

TEST(Random, ValuesStayBelowOne) {
    test::StartHeadless();
    SetRandomState(0xFFFFFF);
    for (int i = 0; i < 5000; ++i) {
        const float r = Random();
        ASSERT_GE(r, 0.0f);
        ASSERT_LT(r, 1.0f);
    }
}

// Expected states worked out from the IEEE 754 bits of each seed.
TEST(Random, ReseedReplacesBits8To23AndKeepsTheLowByte) {
    test::StartHeadless();
    const struct {
        std::uint32_t before;
        double seed;
        std::uint32_t after;
    } cases[] = {
        {327680, 43200.25, 5827840},  // bits 0x40e51808...: 0x40e5 ^ 0x1808 = 0x58ed
        {0x123456, 0.0, 0x000056},    // all bits 0: only the low byte remains
        {0x1234FF, -1.5, 12581119},   // 0xbff8 ^ 0x0000
        {0xABCDEF, 45296.78125, 6225903},
    };
    for (const auto& c : cases) {
        SetRandomState(c.before);
        Reseed(c.seed);
        EXPECT_EQ(RandomState(), c.after) << c.seed;
    }
}

TEST(Random, ReseedingWithTheSameReadingDoesNotRepeatTheDraws) {
    test::StartHeadless();
    Reseed(43200.25);
    const float first = Random();
    Reseed(43200.25);
    EXPECT_NE(Random(), first);
}

}  // namespace
}  // namespace kivo
