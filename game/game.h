// @file The game's procedures, by the file that holds them. They work on the state in state.h.
#pragma once

#include "game/state.h"

namespace kivo {

// program_flow.cpp: the program entry after the services are up; never returns.
[[noreturn]] void RunGame();
// One race of the round loop: the round set up (or the course restored for a replay), the race
// screen drawn, the race run until RoundResult is set.
void PlayRace();
// After a NORMAL race: the players' directions reset, and the crash and score screens unless the
// race was escaped; returns whether the match goes on with another round.
bool EndNormalRound();

// settings_file.cpp
void LoadSettings();
void SaveSettings();
// The save after a race: the same, but keeping the rounds the match began with.
void SaveSettingsAfterRace();

// title_menu.cpp
void TitleAndMenu();
void MainMenu();
void KeysScreen();
[[noreturn]] void HelpScreen();

// config_screens.cpp
void ConfigScreens();

// round_setup.cpp
void SetUpRound();
void RestoreCourse();
void DrawFieldFrame();
void DrawPlayfield();
void DrawHeads();

// race.cpp
void RaceLoop();

// controls.cpp
void ReadControls();

// computer_player.cpp
void ComputerStep();

// round_end.cpp
void CrashEffect();
void RoundOverScreen();
void GameOverScreen();

// courses.cpp
void CourseSelection();
void CourseResult();

}  // namespace kivo
