// @file The round soak: rounds of random settings and random keys played in-process on the
// headless host through the game's own procedures, each checked as it ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::soak {

// Which game types the matches of a soak draw.
enum class GameMix {
    kNormal,     // two players, either one steered by keys or player 2 by the computer
    kObstacle,   // player 1 on the shipped courses and on random ones
    kOtherTypes  // game types an edited file can hold besides 1 and 2: one round of player 1
};

struct SoakTally {
    int rounds = 0;
    int matches = 0;
    int crashes = 0;
    int escapes = 0;
    int finishes = 0;
    int shippedCourseRuns = 0;
    int randomCourseRuns = 0;
    int replays = 0;
    // Heads that ended a round one step past the grid's edge: a crash into the edge of a field
    // without the wrap (walls other than 0).
    int edgeCrashes = 0;
    std::int64_t residentAfterWarmUp = 0;
    std::int64_t residentAtEnd = 0;
    double seconds = 0;
    // One line per faulty round: what was played and what went wrong.
    std::vector<std::string> faults;
};

// Plays the rounds in the current directory, which must hold the shipped files of data/. The
// resident memory is read after the first warmUpRounds rounds and at the end.
SoakTally PlayRounds(GameMix mix, int rounds, int warmUpRounds, std::uint32_t seed);

}  // namespace kivo::soak
