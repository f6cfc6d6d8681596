// @file The game's state object.
#include "state.h"

namespace kivo {

GameState game;

void ResetGameState() {
    game.PlayerState.fill(PlayerRecord{});
    SettingsRecord& s = game.Settings;
    s.Rounds = s.Walls = s.Player2IsComputer = s.GameType = s.DotsOn = s.Dots = s.MajorDelay = 0;
    s.Delay = 0;
    for (auto& row : game.Playfield)
        row.fill(0);
    for (auto& row : game.CourseBackup)
        row.fill(0);
    game.RoundResult = game.TimerCount = game.RoundsTotal = game.MovingPlayers = 0;
    game.CourseFinished = game.ReplayCourse = game.QuitCourseSelection = game.ConfigPage = 0;
    game.CourseCount = 0;
    game.CourseIndex.fill(CourseIndexEntry{});
    game.SelectedCourse = 0;
    game.SelectedCourseFile.clear();
}

}  // namespace kivo
