// @file The settings file "kivo.cfg": the ten settings as one line of numbers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "game/game.h"
#include "services/textfile.h"

namespace kivo {

namespace {

constexpr std::string_view kSettingsFileName = "kivo.cfg";
constexpr int kSettingsChannel = 1;

// A setting as the file holds it: 16 bits wide, but for the delay's 32.
using SettingField = std::variant<std::int16_t*, std::int32_t*>;
constexpr std::size_t kSettingsFieldCount = 10;
using SettingFieldList = std::array<SettingField, kSettingsFieldCount>;

// The ten settings in the order of the file, the rounds taken from where the caller keeps them.
SettingFieldList SettingFields(std::int16_t& rounds) {
    SettingsRecord& s = game.Settings;
    return {&rounds,
            &s.Walls,
            &game.Player1Colour(),
            &game.Player2Colour(),
            &s.Player2IsComputer,
            &s.GameType,
            &s.Delay,
            &s.DotsOn,
            &s.Dots,
            &s.MajorDelay};
}

// WriteRecord takes its items as one braced list: the positions spell it out.
template <std::size_t... Position>
void WriteFields(const SettingFieldList& fields, std::index_sequence<Position...> /*positions*/) {
    const auto value = [](const SettingField& field) {
        return std::visit([](const auto* number) { return FileItem{std::int32_t{*number}}; },
                          field);
    };
    WriteRecord(kSettingsChannel, {value(fields[Position])...});
}

// Every field but the rounds as the settings hold them; the rounds as the caller says.
void WriteSettings(std::int16_t rounds) {
    OpenForWriting(kSettingsFileName, kSettingsChannel);
    WriteFields(SettingFields(rounds), std::make_index_sequence<kSettingsFieldCount>{});
    CloseAllFiles();
}

}  // namespace

void LoadSettings() {
    OpenForReading(kSettingsFileName, kSettingsChannel);
    for (const SettingField& field : SettingFields(game.Settings.Rounds))
        std::visit([](auto* number) { ReadNumber(kSettingsChannel, *number); }, field);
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
