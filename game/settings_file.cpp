// @file The settings file "kivo.cfg": the ten settings as one line of numbers.
#include <string_view>

#include "game/game.h"
#include "services/textfile.h"

namespace kivo {

namespace {

constexpr std::string_view kSettingsFileName = "kivo.cfg";
constexpr int kSettingsChannel = 1;

// Every field but the rounds as the settings hold them; the rounds as the caller says.
void WriteSettings(std::int16_t rounds) {
    const SettingsRecord& s = game.Settings;
    OpenForWriting(kSettingsFileName, kSettingsChannel);
    WriteRecord(kSettingsChannel,
                {rounds, s.Walls, game.Player1Colour(), game.Player2Colour(), s.Player2IsComputer,
                 s.GameType, s.Delay, s.DotsOn, s.Dots, s.MajorDelay});
    CloseAllFiles();
}

}  // namespace

void LoadSettings() {
    SettingsRecord& s = game.Settings;
    OpenForReading(kSettingsFileName, kSettingsChannel);
    ReadNumber(kSettingsChannel, s.Rounds);
    ReadNumber(kSettingsChannel, s.Walls);
    ReadNumber(kSettingsChannel, game.Player1Colour());
    ReadNumber(kSettingsChannel, game.Player2Colour());
    ReadNumber(kSettingsChannel, s.Player2IsComputer);
    ReadNumber(kSettingsChannel, s.GameType);
    ReadNumber(kSettingsChannel, s.Delay);
    ReadNumber(kSettingsChannel, s.DotsOn);
    ReadNumber(kSettingsChannel, s.Dots);
    ReadNumber(kSettingsChannel, s.MajorDelay);
    CloseAllFiles();
}

void SaveSettings() {
    WriteSettings(game.Settings.Rounds);
}

// While a match runs Settings.Rounds counts down; the file keeps the rounds the match began
// with, so the next match has as many as the player chose.
void SaveSettingsAfterRace() {
    WriteSettings(game.RoundsTotal);
}

}  // namespace kivo
