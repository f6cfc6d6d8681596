// @file The game's state object.
#include "game/state.h"

namespace kivo {

GameState game;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// One assignment from a fresh state, so no field can be left out of the reset.
void ResetGameState() {
    game = GameState{};
}

}  // namespace kivo
