// @file Whole runs of the game as a child process on the headless host, with long random key
// scripts through the menus, the configuration pages and the rounds of both game types.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "tests/soak/soak_budget.h"
#include "tests/soak/soak_directory.h"
#include "tests/soak/soak_keys.h"
#include "tests/support/test_support.h"

namespace kivo::soak {
namespace {

constexpr int kRoundsPerProgramRun = 100;  // one whole run for this many rounds of the soak size
constexpr int kPressesPerRun = 400;

// Shipped, OBSTACLE, and what only an edited file holds.
constexpr std::array<const char*, 5> kSettingsFiles = {
    "10,1,76,54,1,1,1000,0,0,0\r\n", "3,1,76,0,1,2,0,0,0,0\r\n", "0,2,300,-1,0,1,-50,1,32767,2\r\n",
    "2,0,9,8,0,2,-1,1,500,1\r\n", "1,1,76,54,1,7,0,0,0,0\r\n"};

int Beeps(const std::string& log) {
    std::istringstream lines(log);
    int beeps = 0;
    for (std::string word; lines >> word;)
        beeps += word == "beep" ? 1 : 0;
    return beeps;
}

TEST(ProgramSoak, RandomRunsEndByTheScriptOrByQuittingNeverByACrash) {
    const int runs = std::clamp(SoakRounds() / kRoundsPerProgramRun, 2, 200);
    int beeps = 0;
    int racing = 0;  // runs that started a race
    for (int run = 0; run < runs; ++run) {
        const SoakDirectory dir;
        std::mt19937 rng(SoakSeed() + static_cast<std::uint32_t>(run));
        const char* settings =
            kSettingsFiles[static_cast<std::size_t>(run) % kSettingsFiles.size()];
        test::WriteFile(dir.File("kivo.cfg"), settings);
        test::WriteFile(dir.File("keys"), WanderScript(rng, kPressesPerRun));
        const test::RunResult result = test::RunProgram(KIVO_GAME_PATH, {},
                                                        {{"KIVO_HOST", "headless"},
                                                         {"KIVO_KEYS", dir.File("keys")},
                                                         {"KIVO_LOG", dir.File("log")},
                                                         {"KIVO_CLOCK", "23:59:50.00"}},
                                                        dir.Path().string());
        const std::string log = test::ReadFile(dir.File("log"));
        beeps += Beeps(log);
        racing += Beeps(log) > 0 ? 1 : 0;
        SCOPED_TRACE("run " + std::to_string(run) + " with seed " +
                     std::to_string(SoakSeed() + static_cast<std::uint32_t>(run)) + ", settings " +
                     settings);
        EXPECT_TRUE(result.status == 0 || result.status == 124)
            << "status " << result.status << ": " << result.err;
        if (result.status == 124) {
            EXPECT_NE(result.err.find("script ended"), std::string::npos) << result.err;
        }
        EXPECT_NE(log.find("exit " + std::to_string(result.status)), std::string::npos)
            << "the host's last duties were done";
    }
    std::printf("soak: %d whole runs of the game, %d of them raced, %d beeps (races, delay keys)\n",
                runs, racing, beeps);
    EXPECT_GT(racing, 0) << "the scripts got through the menus into a race";
}

}  // namespace
}  // namespace kivo::soak
