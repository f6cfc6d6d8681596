// @file Game controllers as keys, without SDL: the button and direction map, the stick's crossings
// into a direction, and which player each controller steers. The window host (SDL's game
// controllers) and the browser host (the Gamepad API) both name their buttons and axes so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/key_text.h"

namespace kivo {

enum class PadDirection { kNone, kUp, kDown, kLeft, kRight };

// A controller's buttons in the layout both SDL and the browsers' standard mapping give, named
// for the common controller's places; any other button is kOther.
enum class PadButton {
    kA,
    kB,
    kX,
    kY,
    kBack,
    kGuide,
    kStart,
    kLeftStick,
    kRightStick,
    kLeftShoulder,
    kRightShoulder,
    kDpadUp,
    kDpadDown,
    kDpadLeft,
    kDpadRight,
    kOther,
};

// The left stick's axes steer; any other axis is kOther.
enum class PadAxis { kLeftX, kLeftY, kOther };

// How far an axis can lean, as SDL gives it: -32768 … 32767.
inline constexpr int kAxisLimit = 32767;

// The player a controller steers: the first two plugged in steer players 1 and 2.
enum class PlayerSlot { kPlayer1, kPlayer2, kNone };

// What the program is doing when a press comes: waiting for a key (a menu, a question) or
// drawing between its polls (a race). Only the first controller's directions depend on it.
enum class ProgramPace { kWaiting, kRacing };

// The key a direction gives; empty for a controller that steers no player.
KeyText DirectionKey(PadDirection direction, PlayerSlot slot, ProgramPace pace);

// The press a button gives. Unmapped buttons give an empty press (it ends a wait for a key and
// queues nothing, as a shift key alone does); nullopt where there is no press at all (a d-pad
// button of a controller that steers no player).
std::optional<KeyText> ButtonPress(PadButton button, PlayerSlot slot, ProgramPace pace);

// The left stick: one press when it crosses into a direction, none while it is held there or
// when it returns to the centre.
class StickDirection {
  public:
    // How far the dominant axis must lean for a press, and how far back it must come before the
    // direction is let go: noise around either threshold gives no stream of presses.
    static constexpr int kPressAt = 16000;
    static constexpr int kReleaseAt = 10000;
    // A held direction turns into the other axis only when that one leads by this much, so a
    // stick held on the diagonal stays put.
    static constexpr int kTurnMargin = 6000;

    // An axis moved (-32768 … 32767; up is negative). Returns the direction just crossed into,
    // kNone when none was.
    PadDirection Move(PadAxis axis, int value);
    PadDirection Held() const { return held_; }

  private:
    int Lean(PadDirection direction) const;

    int x_ = 0;
    int y_ = 0;
    PadDirection held_ = PadDirection::kNone;
};

// Player slots in plugging order. A controller unplugged frees its slot for the next one plugged
// in, while the other keeps its own: a pad that drops out and comes back gets its player back.
class PlayerSlots {
  public:
    // The slots handed out begin at `first`: from kPlayer2, the first controller plugged in steers
    // player 2 and any more steer none, as a second and a third controller at one machine do.
    explicit PlayerSlots(PlayerSlot first = PlayerSlot::kPlayer1)
        : first_(first == PlayerSlot::kPlayer2 ? 1 : 0) {}

    PlayerSlot Plug(std::int32_t controllerId);
    void Unplug(std::int32_t controllerId);
    PlayerSlot SlotOf(std::int32_t controllerId) const;

  private:
    std::size_t first_ = 0;
    std::array<std::optional<std::int32_t>, 2> holders_{};
};

}  // namespace kivo
