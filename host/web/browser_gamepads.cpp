// @file The browser's game controllers turned into key presses.
#include "host/web/browser_gamepads.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace kivo {
namespace {

// The standard mapping's buttons in its order; the triggers (6 and 7) are no buttons here.
constexpr std::array<PadButton, 17> kStandardButtons{{
    PadButton::kA,
    PadButton::kB,
    PadButton::kX,
    PadButton::kY,
    PadButton::kLeftShoulder,
    PadButton::kRightShoulder,
    PadButton::kOther,
    PadButton::kOther,
    PadButton::kBack,
    PadButton::kStart,
    PadButton::kLeftStick,
    PadButton::kRightStick,
    PadButton::kDpadUp,
    PadButton::kDpadDown,
    PadButton::kDpadLeft,
    PadButton::kDpadRight,
    PadButton::kGuide,
}};

}  // namespace

// The negative test comes before the cast, which would turn -1 into a huge index. Index 12 gives
// kDpadUp; 17, one past the table, gives kOther.
PadButton StandardButton(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= kStandardButtons.size())
        return PadButton::kOther;
    return kStandardButtons[static_cast<std::size_t>(index)];
}

// Only the first two axes, the left stick's, steer; the rest become kOther.
PadAxis StandardAxis(int index) {
    switch (index) {
        case 0:
            return PadAxis::kLeftX;
        case 1:
            return PadAxis::kLeftY;
        default:
            return PadAxis::kOther;
    }
}

// NaN and infinities count as a centred stick. Clamping before the cast keeps the conversion to
// int in range: 2.0 gives kAxisLimit, -2.0 gives -kAxisLimit - 1.
int AxisValue(double value) {
    if (!std::isfinite(value))
        return 0;
    const double scaled = std::round(value * kAxisLimit);
    return static_cast<int>(std::clamp(scaled, -kAxisLimit - 1.0, static_cast<double>(kAxisLimit)));
}

// An entry in sticks_ marks a controller as known; the button and axis methods ignore one without
// it.
void BrowserGamepads::Connected(int pad) {
    // Announced again, it keeps its slot, and a spare stays one.
    if (sticks_.contains(pad))
        return;
    slots_.Plug(pad);
    sticks_.try_emplace(pad);
}

// The stick's state goes too, so a controller connected again under this index starts with a fresh
// one.
void BrowserGamepads::Disconnected(int pad) {
    slots_.Unplug(pad);
    sticks_.erase(pad);
}

std::optional<KeyText> BrowserGamepads::ButtonDown(int pad, int index, ProgramPace pace) const {
    if (!sticks_.contains(pad))
        return std::nullopt;
    return ButtonPress(StandardButton(index), slots_.SlotOf(pad), pace);
}

KeyText BrowserGamepads::AxisMoved(int pad, int index, double value, ProgramPace pace,
                                   bool pressing) {
    const auto stick = sticks_.find(pad);
    if (stick == sticks_.end())
        return {};
    // The stick moves before pressing is looked at, so that after a pause the next crossing is
    // judged from where the stick really is.
    const PadDirection crossed = stick->second.Move(StandardAxis(index), AxisValue(value));
    if (!pressing)
        return {};
    return DirectionKey(crossed, slots_.SlotOf(pad), pace);
}

// The kind arrives as a plain int, so an unknown number ends in the default case and gives no
// press.
std::optional<KeyText> BrowserGamepads::Event(int kind, int pad, int index, double value,
                                              ProgramPace pace) {
    switch (kind) {
        case kPadConnected:
            Connected(pad);
            break;
        case kPadDisconnected:
            // Its stick and buttons are gone with it: that player's head goes straight on.
            Disconnected(pad);
            break;
        case kPadButtonDown:
            return ButtonDown(pad, index, pace);
        case kPadAxisMoved:
        case kPadAxisFollowed:
            // An empty key means no direction was crossed or the move was only followed; it
            // becomes nullopt here, so the caller does not take it for a press.
            if (KeyText key = AxisMoved(pad, index, value, pace, kind == kPadAxisMoved);
                !key.Empty())
                return key;
            break;
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace kivo
