// @file Browser keyboard events as the programs read keys: KeyboardEvent.code to the HID usage of
// the shared key table, characters from KeyboardEvent.key, and the Alt rule of the window host.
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
