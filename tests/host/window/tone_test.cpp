// @file The tone's square wave and how many beeps may wait in the queue, without a sound device.
#include "host/window/tone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kivo {
namespace {

// The lengths of the runs of equal samples.
std::vector<int> RunLengths(const std::vector<std::int16_t>& samples) {
    std::vector<int> runs;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i == 0 || samples[i] != samples[i - 1])
            runs.push_back(0);
        ++runs.back();
    }
    return runs;
}

TEST(Tone, BeepIsA150MillisecondSquareWaveNear800Hz) {
    // Half a period is rate / 1600 samples, rounded down, but never less than one sample.
    const struct {
        int rate;
        std::size_t samples;
        int halfPeriod;
    } cases[] = {{44100, 6615, 27}, {48000, 7200, 30}, {22050, 3307, 13}, {1000, 150, 1}};
    for (const auto& c : cases) {
        const std::vector<std::int16_t> beep = BeepSamples(c.rate);
        ASSERT_EQ(beep.size(), c.samples) << c.rate;
        EXPECT_EQ(beep.front(), 6000) << c.rate;
        for (const std::int16_t sample : beep) {
            ASSERT_TRUE(sample == 6000 || sample == -6000) << c.rate << ": " << sample;
        }
        const std::vector<int> runs = RunLengths(beep);
        for (std::size_t i = 0; i + 1 < runs.size(); ++i)
            ASSERT_EQ(runs[i], c.halfPeriod) << c.rate << ", run " << i;
        EXPECT_LE(runs.back(), c.halfPeriod) << c.rate;
    }
}

TEST(Tone, AtMostTwoBeepsWaitBeforeAnotherJoinsThem) {
    // A beep of 6615 samples is 13230 bytes.
    const struct {
        std::uint32_t queuedBytes;
        bool fits;
    } cases[] = {{0, true}, {13230, true}, {26460, true}, {26461, false}, {1'000'000, false}};
    for (const auto& c : cases)
        EXPECT_EQ(BeepFitsQueue(c.queuedBytes, 6615), c.fits) << c.queuedBytes;
}

}  // namespace
}  // namespace kivo
