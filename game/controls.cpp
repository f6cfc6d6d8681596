// @file The race's keyboard step: one key per call for the delay, Esc and both players' steering.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "game/game.h"
#include "services/keyboard.h"
#include "services/sound.h"
#include "services/timing.h"

namespace kivo {

namespace {

struct SteeringKey {
    std::string_view key;
    Direction dir;
    Direction reverse;  // the key is ignored while the player heads this way
};

constexpr std::array<SteeringKey, 4> kPlayer1Keys{{
    {"w", kDirUp, kDirDown},
    {"s", kDirDown, kDirUp},
    {"a", kDirLeft, kDirRight},
    {"d", kDirRight, kDirLeft},
}};

constexpr std::array<SteeringKey, 8> kPlayer2Keys{{
    {keys::kUp, kDirUp, kDirDown},
    {keys::kDown, kDirDown, kDirUp},
    {keys::kLeft, kDirLeft, kDirRight},
    {keys::kRight, kDirRight, kDirLeft},
    {"8", kDirUp, kDirDown},
    {"2", kDirDown, kDirUp},
    {"4", kDirLeft, kDirRight},
    {"6", kDirRight, kDirLeft},
}};

void ChangeDelay(const KeyText& key) {
    std::int32_t& delay = game.Settings.Delay;
    if (key == "-" && delay > kDelayStep) {
        delay -= kDelayStep;
        Beep();
    }
    if ((key == "+" || key == "=") && delay < kMaxDelay) {
        delay += kDelayStep;
        Beep();
    }
}

// The reversal test looks at the current Dir, not at the last move: two keys read between two
// moves can still turn a head back onto its own trail, deliberately.
void Steer(const KeyText& key, std::span<const SteeringKey> steering, PlayerRecord& player) {
    for (const SteeringKey& entry : steering) {
        if (key == entry.key) {
            if (player.Dir != entry.reverse) {
                player.Dir = entry.dir;
            }
            return;
        }
    }
}

}  // namespace

void ReadControls() {
    const KeyText key = PollKey();
    if (key.Empty()) {
        return;
    }
    ChangeDelay(key);
    if (key == keys::kEsc) {
        game.RoundResult = kRoundEscaped;
    }
    Steer(key, kPlayer1Keys, game.PlayerState[1]);
    // While the computer steers player 2, its keys are read and dropped.
    if (game.Settings.Player2IsComputer != 1) {
        Steer(key, kPlayer2Keys, game.PlayerState[2]);
    }
}

}  // namespace kivo
