// @file Game controllers as keys: the map, the stick's crossings and the player slots.
#include "host/window/gamepad_map.h"

#include <cstdlib>
#include <string_view>

namespace kivo {
namespace {

// kNone gives an empty view, which travels through DirectionKey so that a stick movement without a
// crossing queues no key.
std::string_view ArrowKey(PadDirection direction) {
    switch (direction) {
        case PadDirection::kUp:
            return keys::kUp;
        case PadDirection::kDown:
            return keys::kDown;
        case PadDirection::kLeft:
            return keys::kLeft;
        case PadDirection::kRight:
            return keys::kRight;
        case PadDirection::kNone:
            break;
    }
    return {};
}

std::string_view Player1Key(PadDirection direction) {
    switch (direction) {
        case PadDirection::kUp:
            return "w";
        case PadDirection::kDown:
            return "s";
        case PadDirection::kLeft:
            return "a";
        case PadDirection::kRight:
            return "d";
        case PadDirection::kNone:
            break;
    }
    return {};
}

// Returns nullopt for a button outside the d-pad, which sends ButtonPress on to its own map.
std::optional<PadDirection> DpadDirection(PadButton button) {
    switch (button) {
        case PadButton::kDpadUp:
            return PadDirection::kUp;
        case PadButton::kDpadDown:
            return PadDirection::kDown;
        case PadButton::kDpadLeft:
            return PadDirection::kLeft;
        case PadButton::kDpadRight:
            return PadDirection::kRight;
        default:
            return std::nullopt;
    }
}

}  // namespace

KeyText DirectionKey(PadDirection direction, PlayerSlot slot, ProgramPace pace) {
    switch (slot) {
        case PlayerSlot::kPlayer1:
            // The menus and pages read only the arrow keys. In a race the arrows steer player 2,
            // so there the first controller gives player 1's own keys.
            return KeyText(pace == ProgramPace::kRacing ? Player1Key(direction)
                                                        : ArrowKey(direction));
        case PlayerSlot::kPlayer2:
            return KeyText(ArrowKey(direction));
        case PlayerSlot::kNone:
            break;
    }
    return {};
}

// The d-pad is settled first, since it alone depends on the slot and the pace. The other buttons
// work for a controller without a slot too, so a third pad can still confirm or cancel.
std::optional<KeyText> ButtonPress(PadButton button, PlayerSlot slot, ProgramPace pace) {
    if (const std::optional<PadDirection> direction = DpadDirection(button)) {
        if (slot == PlayerSlot::kNone)
            return std::nullopt;
        return DirectionKey(*direction, slot, pace);
    }
    switch (button) {
        case PadButton::kA:
        case PadButton::kStart:
            return KeyText(keys::kEnter);
        case PadButton::kB:
            return KeyText(keys::kEsc);
        case PadButton::kLeftShoulder:
            return KeyText("-");
        case PadButton::kRightShoulder:
            return KeyText("+");
        default:
            return KeyText();
    }
}

// Axes arrive one at a time, so the last value of the other axis is kept and both are weighed on
// every move. From rest, x at 17000 presses right; y at 20000 then changes nothing, as it needs
// 17000 + 6000, and y at 23000 presses down.
PadDirection StickDirection::Move(PadAxis axis, int value) {
    if (axis == PadAxis::kLeftX) {
        x_ = value;
    } else if (axis == PadAxis::kLeftY) {
        y_ = value;
    } else {
        return PadDirection::kNone;
    }
    // The release comes before the press check, so one jump from 20000 to -20000 on x lets go of
    // right and presses left in the same call. After a release at 9000, a return to 12000 gives no
    // press, since that takes 16000.
    if (held_ != PadDirection::kNone && Lean(held_) < kReleaseAt)
        held_ = PadDirection::kNone;
    // Ties go to the horizontal axis: any fixed choice keeps a still stick from flickering.
    const PadDirection dominant = std::abs(x_) >= std::abs(y_)
                                      ? (x_ > 0 ? PadDirection::kRight : PadDirection::kLeft)
                                      : (y_ > 0 ? PadDirection::kDown : PadDirection::kUp);
    // A centred stick counts as leaning left by 0 here, and the threshold turns it away.
    if (dominant == held_ || Lean(dominant) < kPressAt)
        return PadDirection::kNone;
    if (held_ != PadDirection::kNone && Lean(dominant) < Lean(held_) + kTurnMargin)
        return PadDirection::kNone;
    held_ = dominant;
    return dominant;
}

// Signed: a stick pushed the opposite way leans by a negative amount and so counts as released. As
// an int, the extreme -32768 negates without overflow.
int StickDirection::Lean(PadDirection direction) const {
    switch (direction) {
        case PadDirection::kUp:
            return -y_;
        case PadDirection::kDown:
            return y_;
        case PadDirection::kLeft:
            return -x_;
        case PadDirection::kRight:
            return x_;
        case PadDirection::kNone:
            break;
    }
    return 0;
}

// Plugging a known controller again returns the slot it has. The index doubles as the PlayerSlot
// value, so kPlayer1 and kPlayer2 must stay the first two enumerators, in that order. With both
// slots taken the id is not remembered: it gets a slot only through another Plug after one is
// freed.
PlayerSlot PlayerSlots::Plug(std::int32_t controllerId) {
    if (const PlayerSlot known = SlotOf(controllerId); known != PlayerSlot::kNone)
        return known;
    for (std::size_t i = first_; i < holders_.size(); ++i) {
        if (!holders_[i].has_value()) {
            holders_[i] = controllerId;
            return static_cast<PlayerSlot>(i);
        }
    }
    return PlayerSlot::kNone;
}

void PlayerSlots::Unplug(std::int32_t controllerId) {
    for (std::optional<std::int32_t>& holder : holders_) {
        // An empty slot compares unequal to every id, so an unknown id changes nothing.
        if (holder == controllerId)
            holder.reset();
    }
}

PlayerSlot PlayerSlots::SlotOf(std::int32_t controllerId) const {
    for (std::size_t i = 0; i < holders_.size(); ++i) {
        if (holders_[i] == controllerId)
            return static_cast<PlayerSlot>(i);
    }
    return PlayerSlot::kNone;
}

}  // namespace kivo
