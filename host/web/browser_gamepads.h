// @file The browser's game controllers (the Gamepad API's standard mapping) as the window host's:
// the same buttons map, the same stick crossings and the same player slots.
#pragma once

#include <map>
#include <optional>

#include "host/key_text.h"
#include "host/window/gamepad_map.h"

namespace kivo {

// The kinds of a game controller's event (kKeyEventPad) the browser host's page queues, with the
// controller's index, the button's or axis's and an axis's value; the page has them in
// host/web/host_web_page.js.
enum PadEventKind : int {
    kPadConnected = 1,
    kPadDisconnected = 2,
    kPadButtonDown = 3,
    kPadAxisMoved = 4,
    // An axis moved while the page was paused: the stick follows it, but nothing is pressed.
    kPadAxisFollowed = 5,
};

// The button at this index of the standard mapping.
PadButton StandardButton(int index);
// The axis at this index of the standard mapping.
PadAxis StandardAxis(int index);
// A standard axis's value (-1 … 1) on the window host's scale.
int AxisValue(double value);

// The controllers the page has seen, by the page's index for each.
class BrowserGamepads {
  public:
    // The first controller steers `first` (PlayerSlots).
    explicit BrowserGamepads(PlayerSlot first = PlayerSlot::kPlayer1) : slots_(first) {}

    void Connected(int pad);
    void Disconnected(int pad);
    // A button went down: the press it gives, as ButtonPress gives it.
    std::optional<KeyText> ButtonDown(int pad, int index, ProgramPace pace) const;
    // An axis moved: the key of the direction the stick crossed into, empty when none. Followed
    // (pressing is false, as while the page is paused), the stick moves but gives no key.
    KeyText AxisMoved(int pad, int index, double value, ProgramPace pace, bool pressing = true);
    // One event of a page's, of any PadEventKind: the press it gives, as ButtonDown and AxisMoved
    // give it; none for a connection, an axis that crossed into no direction or was followed, and
    // a kind of no event.
    std::optional<KeyText> Event(int kind, int pad, int index, double value, ProgramPace pace);

  private:
    PlayerSlots slots_;
    std::map<int, StickDirection> sticks_;
};

}  // namespace kivo
