// @file The soak's random key scripts.
#include "tests/soak/soak_keys.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kivo::soak {

namespace {

// The keyboard service reads one key per player step and drops presses that find its 15 places
// full; a pause of this many steps lets it read all of them.
constexpr std::int64_t kStepsToEmptyTheQueue = 20;
// The screens after a race that wait for a key: the crash circles, the scores, the game over.
constexpr int kScreensAfterARace = 3;

constexpr std::array<std::string_view, 19> kRaceKeys = {
    "w", "a", "s", "d", "Up", "Down", "Left",  "Right", "8",  "2",
    "4", "6", "-", "+", "=",  "x",    "Space", "Enter", "Esc"};
// Esc ends a race; one press in this many keys is an early Esc.
constexpr int kEarlyEscOneIn = 150;

constexpr std::array<std::string_view, 23> kWanderKeys = {
    "Up",    "Down", "Down", "Enter", "Enter", "Space",     "Space", "Left",
    "Right", "PgUp", "PgDn", "w",     "a",     "s",         "d",     "y",
    "n",     "Y",    "+",    "-",     "8",     "Backspace", "x"};
// Esc quits from the main menu; one press in this many is an Esc, so that most runs get far.
constexpr int kWanderEscOneIn = 150;

int Uniform(std::mt19937& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

std::int64_t Uniform64(std::mt19937& rng, std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(rng);
}

void Press(std::string& script, std::int64_t wait, std::string_view key) {
    script += "wait " + std::to_string(wait) + "\npress " + std::string(key) + "\n";
}

}  // namespace

std::string RaceScript(std::mt19937& rng, const RacePace& pace) {
    const std::int64_t tick =
        pace.players * (std::int64_t{pace.pausesPerStep} * std::max(pace.delay, 0) + 1);
    // From a key every count or so to one every forty ticks.
    const std::array<std::int64_t, 4> spacings = {1, tick, 4 * tick, 40 * tick};
    const std::int64_t spacing = spacings[static_cast<std::size_t>(Uniform(rng, 0, 3))];
    std::string script;
    int slower = 0;
    const int presses = Uniform(rng, 0, 80);
    for (int i = 0; i < presses; ++i) {
        std::string_view key = kRaceKeys[static_cast<std::size_t>(
            Uniform(rng, 0, static_cast<int>(kRaceKeys.size()) - 2))];
        if (Uniform(rng, 1, kEarlyEscOneIn) == 1)
            key = "Esc";
        slower += key == "+" || key == "=" ? 1 : 0;
        Press(script, Uniform64(rng, 0, spacing), key);
    }
    // "+" slows a step down only while the delay is below 10 000.
    std::int64_t slowestDelay = std::max(pace.delay, 0);
    if (slowestDelay < 10000)
        slowestDelay = std::min<std::int64_t>(slowestDelay + 1000LL * slower, 10999);
    const std::int64_t slowestStep = std::int64_t{pace.pausesPerStep} * slowestDelay + 1;
    std::int64_t beforeEsc = kStepsToEmptyTheQueue * pace.players * slowestStep;
    // Now and then a race runs on long enough to end in a crash.
    if (Uniform(rng, 1, 5) == 1)
        beforeEsc += Uniform64(rng, 0, 3000 * tick);
    Press(script, beforeEsc, "Esc");
    for (int screen = 0; screen < kScreensAfterARace; ++screen)
        script += "sync\npress Space\n";
    return script;
}

std::string WanderScript(std::mt19937& rng, int presses) {
    std::string script;
    for (int i = 0; i < presses; ++i) {
        std::string_view key = kWanderKeys[static_cast<std::size_t>(
            Uniform(rng, 0, static_cast<int>(kWanderKeys.size()) - 1))];
        if (Uniform(rng, 1, kWanderEscOneIn) == 1)
            key = "Esc";
        // No sync: the menus poll instead of waiting, and a script held at a sync there is out
        // of keys.
        Press(script, Uniform(rng, 0, 1) == 0 ? Uniform(rng, 0, 50) : Uniform(rng, 0, 30000), key);
    }
    for (int i = 0; i < 4; ++i)
        Press(script, 20000, "Esc");
    return script;
}

}  // namespace kivo::soak
