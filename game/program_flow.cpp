// @file The game's main program: the command line, the configuration-only start, and the endless
// loop of matches, each a title and menu followed by its rounds.
#include <string>

#include "game/field.h"
#include "game/game.h"
#include "services/decoration.h"
#include "services/keyboard.h"
#include "services/program.h"
#include "services/screen.h"
#include "services/text.h"

namespace kivo {

namespace {

[[noreturn]] void ConfigurationOnlyStart() {
    SetGraphicsMode();
    GreyBands(BandLayout::kScreen);
    LoadSettings();
    ConfigScreens();
    EndProgram();
}

// The defaults that LoadSettings then replaces, and the NORMAL start positions.
void StartMatch() {
    SettingsRecord& s = game.Settings;
    s.GameType = kGameNormal;
    s.Player2IsComputer = 1;
    s.Walls = 1;
    s.Rounds = 10;
    game.Player1Colour() = 76;
    game.Player2Colour() = 54;
    PlayerRecord& player1 = game.PlayerState[1];
    PlayerRecord& player2 = game.PlayerState[2];
    player1.Y = kStartRow;
    player1.X = kPlayer1StartColumn;
    player1.Dir = kPlayer1StartDir;
    player2.Y = kStartRow;
    player2.X = kPlayer2StartColumn;
    player2.Dir = kPlayer2StartDir;
    // Every match is scored from 0, so the game-over screen names this match's winner.
    player1.Score = 0;
    player2.Score = 0;
}

// Keys typed during the screens before are read first; the first y or n among them answers.
void AskPlayAgain() {
    for (;;) {
        const KeyText key = PollKey();
        if (key == "y" || key == "Y") {
            game.ReplayCourse = kFlagSet;
            return;
        }
        if (key == "n" || key == "N") {
            game.ReplayCourse = kFlagClear;
            return;
        }
    }
}

// A crash and Esc both lead straight to the question.
void EndObstacleRun() {
    if (game.CourseFinished == kFlagSet)
        CourseResult();
    game.RoundResult = kRoundRunning;
    game.CourseFinished = kFlagClear;
    ClearScreen();
    PrintText("Play coarse again (y/n)?", LineBreak::kYes);
    AskPlayAgain();
    ClearScreen();
}

// Rounds until the match ends: the title comes back after it.
void PlayRounds() {
    for (;;) {
        if (game.Settings.GameType == kGameObstacle && game.ReplayCourse != kFlagSet)
            CourseSelection();
        if (game.QuitCourseSelection == kFlagSet) {
            game.QuitCourseSelection = kFlagClear;
            return;
        }
        PlayRace();
        SaveSettingsAfterRace();
        if (game.Settings.GameType == kGameNormal) {
            if (!EndNormalRound())
                return;
        } else if (game.Settings.GameType == kGameObstacle) {
            EndObstacleRun();
        } else {
            // A game type from an edited file: one round of player 1 alone, then the end.
            EndProgram();
        }
    }
}

void PlayMatch() {
    StartMatch();
    LoadSettings();
    TitleAndMenu();
    game.RoundsTotal = game.Settings.Rounds;
    PlayRounds();
}

}  // namespace

void PlayRace() {
    if (game.ReplayCourse == kFlagClear)
        SetUpRound();
    if (game.ReplayCourse == kFlagSet)
        RestoreCourse();
    DrawFieldFrame();
    DrawPlayfield();
    DrawHeads();
    game.MovingPlayers = game.Settings.GameType == kGameNormal ? 2 : 1;
    RaceLoop();
}

bool EndNormalRound() {
    game.PlayerState[1].Dir = kPlayer1StartDir;
    game.PlayerState[2].Dir = kPlayer2StartDir;
    if (game.RoundResult == kRoundEscaped) {
        game.RoundResult = kRoundRunning;
        return false;
    }
    CrashEffect();
    RoundOverScreen();
    game.RoundResult = kRoundRunning;
    // Rounds of 0 or less from an edited file never count down to 0: the match runs until Esc.
    if (game.Settings.Rounds == 0) {
        GameOverScreen();
        return false;
    }
    ClearScreen();
    return true;
}

void RunGame() {
    game.ConfigPage = 1;
    game.QuitCourseSelection = kFlagClear;
    const std::string tail = CommandTail();
    if (tail == "/C" || tail == "/CONFIG")
        ConfigurationOnlyStart();
    if (tail == "/?" || tail.starts_with("/H"))
        HelpScreen();
    for (;;)
        PlayMatch();
}

}  // namespace kivo
