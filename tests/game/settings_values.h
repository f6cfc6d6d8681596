// @file The ten settings in the order of the settings file, read through the game state, as the
// settings and configuration tests compare them.
#pragma once

#include <array>
#include <cstdint>

#include "game/state.h"

namespace kivo::test {

using SettingsValues = std::array<std::int32_t, 10>;

inline SettingsValues CurrentSettingsValues() {
    const SettingsRecord& s = game.Settings;
    return {s.Rounds,
            s.Walls,
            game.Player1Colour(),
            game.Player2Colour(),
            s.Player2IsComputer,
            s.GameType,
            s.Delay,
            s.DotsOn,
            s.Dots,
            s.MajorDelay};
}

}  // namespace kivo::test
