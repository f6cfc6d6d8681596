// @file Random key scripts for the headless host, from a seeded generator so a soak repeats:
// the keys of one race and the screens after it, and a wander through the whole program.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace kivo::soak {

// What sets the pace of a race: the delay setting at its start, the Pause calls of one player
// step (1, 5 with the major delay, one more in OBSTACLE) and the moving players.
struct RacePace {
    std::int32_t delay = 0;
    int pausesPerStep = 1;
    int players = 1;
};

// Steering, delay and stray keys at random moments around the race's pace, then Esc once every
// earlier key has surely been read, then one key for each screen that may wait after the race.
std::string RaceScript(std::mt19937& rng, const RacePace& pace);

// Presses of menu, race and answer keys at random moments, ending with Esc presses.
std::string WanderScript(std::mt19937& rng, int presses);

}  // namespace kivo::soak
