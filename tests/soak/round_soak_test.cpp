// @file The round soak: thousands of rounds of both game types with random settings and random
// keys, in-process on the headless host. Each round must end, leave the moving heads on the grid
// and keep the resident memory flat; the sanitizer build catches any access out of bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/soak/round_soak.h"
#include "tests/soak/soak_budget.h"
#include "tests/soak/soak_directory.h"

namespace kivo::soak {
namespace {

// The resident memory may move by a page or two of bookkeeping, not by a round's worth of data.
constexpr std::int64_t kFlatMemoryBytes = 1 << 20;

// Rounds for the sizes of the three tests: half of them NORMAL, two fifths OBSTACLE.
int Share(int percent) {
    return std::max(10, SoakRounds() * percent / 100);
}

class RoundSoak : public ::testing::Test {
  protected:
    // Plays the rounds and checks what every soak must show.
    static SoakTally Soak(GameMix mix, int rounds) {
        SoakTally tally = PlayRounds(mix, rounds, std::max(1, rounds / 5), SoakSeed());
        std::printf(
            "soak: %d rounds in %d matches, %.2f s, %.0f rounds/s; %d crashes, %d Esc, %d "
            "finishes, %d heads one step past the edge; resident %lld kB after the warm-up, "
            "%lld kB at the end\n",
            tally.rounds, tally.matches, tally.seconds, tally.rounds / tally.seconds, tally.crashes,
            tally.escapes, tally.finishes, tally.edgeCrashes,
            static_cast<long long>(tally.residentAfterWarmUp / 1024),
            static_cast<long long>(tally.residentAtEnd / 1024));
        EXPECT_EQ(tally.rounds, rounds);
        EXPECT_TRUE(tally.faults.empty()) << tally.faults.size() << " faulty rounds";
        for (std::size_t i = 0; i < tally.faults.size() && i < 3; ++i)
            ADD_FAILURE() << tally.faults[i];
#ifndef KIVO_SANITIZE
        // The sanitizer's quarantine holds freed memory back on purpose; only the normal build's
        // resident size tells a leak.
        EXPECT_LT(std::llabs(tally.residentAtEnd - tally.residentAfterWarmUp), kFlatMemoryBytes);
#endif
        return tally;
    }

    InSoakDirectory dir_;
};

TEST_F(RoundSoak, NormalRoundsEndWithTheHeadsOnTheGrid) {
    const SoakTally tally = Soak(GameMix::kNormal, Share(50));
    // The keys really played: rounds ended both ways.
    EXPECT_GT(tally.crashes, 0);
    EXPECT_GT(tally.escapes, 0);
}

TEST_F(RoundSoak, ObstacleRunsOnShippedAndRandomCoursesEnd) {
    const SoakTally tally = Soak(GameMix::kObstacle, Share(40));
    EXPECT_GT(tally.shippedCourseRuns, 0);
    EXPECT_GT(tally.randomCourseRuns, 0);
    EXPECT_GT(tally.replays, 0);
    EXPECT_GT(tally.crashes, 0);
}

TEST_F(RoundSoak, OtherGameTypesPlayTheirOneRound) {
    Soak(GameMix::kOtherTypes, Share(10));
}

}  // namespace
}  // namespace kivo::soak
