// @file Browser keyboard events as the programs read keys: KeyboardEvent.code to the HID usage of
// the shared key table, characters from KeyboardEvent.key, and the Alt rule of the window host.
// The browser host's program reads them here, and so does the share for its guest page's keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host.h"

namespace kivo {

// One keydown or keyup event as the page hands it over.
struct BrowserKeyEvent {
    std::string_view code;  // KeyboardEvent.code: the key's place ("ArrowUp", "Numpad8", "KeyA")
    std::string_view key;   // KeyboardEvent.key: the character typed, or the key's name
    bool down = true;       // keydown; false for keyup
    bool repeat = false;    // held down
    bool ctrl = false;
    bool alt = false;
    bool altGraph = false;
    bool meta = false;
};

// The flags a page hands over with a key event's code and key, one bit each; the pages have them
// in host/web/page_keys.js.
enum KeyEventFlag : unsigned {
    kKeyEventDown = 1,
    kKeyEventRepeat = 2,
    kKeyEventCtrl = 4,
    kKeyEventAlt = 8,
    kKeyEventAltGraph = 16,
    kKeyEventMeta = 32,
    kKeyEventFocusLost = 64,  // the page lost the keyboard; no key with it
    // No key's: a game controller's event in the browser host's own queue, which
    // host/web/browser_gamepads.h reads (PadEventKind).
    kKeyEventPad = 128,
};
// The flags a keyboard's event may carry, and so all a share's guest may send.
inline constexpr unsigned kAllKeyEventFlags = 127;
static_assert((kAllKeyEventFlags & kKeyEventPad) == 0);

// The HID usage of the key KeyboardEvent.code names, for the keys in the shared table; 0 for any
// other key.
std::uint16_t UsageOfCode(std::string_view code);

// Turns the page's key events into key presses, each reported exactly once: with its fixed text,
// with the character typed, or empty (a shift key alone, F1, Ctrl+letter).
class BrowserKeyPresses {
  public:
    // Where the presses go from now on; until then they are only counted.
    void Attach(HostEvents& events) { events_ = &events; }

    void KeyEvent(const BrowserKeyEvent& event);
    // One event as a page hands it over: its code, key and KeyEventFlag bits.
    void PageEvent(std::string_view code, std::string_view key, unsigned flags);
    // A game controller's press: the key text the controller map gives.
    void ControllerPress(std::string_view keyText) {
        altCode_.clear();
        Report(keyText);
    }
    // The page lost the keyboard: a held Alt was not pressed alone (Alt+Tab).
    void FocusLost() { altCode_.clear(); }

    // Every press reported so far, empty ones included.
    std::uint64_t PressesReported() const { return pressesReported_; }

  private:
    void KeyDown(const BrowserKeyEvent& event);
    void Report(std::string_view keyText);

    HostEvents* events_ = nullptr;
    // The Alt key held down with no other key since, empty when there is none: pressed and
    // released alone it is a press that queues nothing, as on the window host.
    std::string altCode_;
    std::uint64_t pressesReported_ = 0;
};

}  // namespace kivo
