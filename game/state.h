// @file The game's one program-wide state: settings, players, the playfield and the counters of
// the running round, match and course list.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "coursefile/coursefile.h"

namespace kivo {

inline constexpr std::int16_t kGameNormal = 1;
inline constexpr std::int16_t kGameObstacle = 2;

// RoundResult values. A finished course counts as player 1's crash; CourseFinished tells them
// apart.
inline constexpr std::int16_t kRoundRunning = 0;
inline constexpr std::int16_t kRoundPlayer1Crashed = 1;
inline constexpr std::int16_t kRoundPlayer2Crashed = 2;
inline constexpr std::int16_t kRoundEscaped = 3;

// The values of the round's flags ReplayCourse, CourseFinished and QuitCourseSelection.
inline constexpr std::int16_t kFlagSet = 1;
inline constexpr std::int16_t kFlagClear = 0;

struct PlayerRecord {
    std::int16_t X = 0;
    std::int16_t Y = 0;
    Direction Dir = 0;
    std::int16_t Colour = 0;
    std::int16_t Score = 0;
    std::int16_t StartX = 0;
    std::int16_t StartY = 0;
    Direction StartDir = 0;
};

// The stored settings, in the order of the settings file, but for the players' colours: those
// come third and fourth, after Walls, and are held by the players (GameState::Player1Colour).
struct SettingsRecord {
    std::int16_t Rounds = 0;
    std::int16_t Walls = 0;
    std::int16_t Player2IsComputer = 0;
    std::int16_t GameType = 0;
    std::int32_t Delay = 0;
    std::int16_t DotsOn = 0;
    std::int16_t Dots = 0;
    std::int16_t MajorDelay = 0;
};

// The delay keys and the configuration pages step Settings.Delay by this, up to the limit.
inline constexpr std::int32_t kDelayStep = 1000;
inline constexpr std::int32_t kMaxDelay = 10000;

struct GameState {
    std::array<PlayerRecord, 3> PlayerState{};  // players 1 and 2; there is no player 0
    SettingsRecord Settings{};
    CellGrid Playfield{};
    CellGrid CourseBackup{};
    std::int16_t RoundResult = 0;
    std::int16_t TimerCount = 0;
    std::int16_t RoundsTotal = 0;
    std::int16_t MovingPlayers = 0;
    std::int16_t CourseFinished = 0;
    std::int16_t ReplayCourse = 0;
    std::int16_t QuitCourseSelection = 0;
    std::int16_t ConfigPage = 0;
    std::int16_t CourseCount = 0;
    CourseIndexList CourseIndex{};
    std::int16_t SelectedCourse = 0;
    std::string SelectedCourseFile;

    // The settings' colours are the players' Colour fields: one storage with two names.
    std::int16_t& Player1Colour() { return PlayerState[1].Colour; }
    std::int16_t& Player2Colour() { return PlayerState[2].Colour; }
};

// The game's state, created at program start with every number 0, every text empty and both
// grids 0. Program-wide by design: the game's operations all work on this one state.
extern GameState game;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Back to the program-start state (tests).
void ResetGameState();

}  // namespace kivo
