// @file SDL key events as the programs read keys: the key map and the pairing of key presses with
// the text input events that carry their characters.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string_view>

#include "host/host.h"
#include "host/key_text.h"

namespace kivo {

// The host's own keys, which never reach the program.
enum class HostKey {
    kNone,
    kFullscreen,  // Alt+Enter
    kScreenshot,  // F12
    kPause,       // Pause: the host's clock stops until the next key
};

// What a key press means before any text input event is seen.
enum class KeyRole {
    kMapped,   // reported at once with a fixed KeyText
    kHostKey,  // Alt+Enter, F12: the host's own, never reported
    kText,     // its KeyText comes with the text input event that follows, if any
};

struct KeyMapping {
    KeyRole role = KeyRole::kText;
    KeyText text;                      // for kMapped
    HostKey hostKey = HostKey::kNone;  // for kHostKey
};

KeyMapping MapKey(const SDL_Keysym& key);

// Whether a key going down ends the host's pause: any key but the host's own and the modifiers,
// which come back held down with the keyboard focus (Alt+Tab). Pause itself ends it too.
bool ResumesPause(const SDL_Keysym& key);

// Pairs key down events with the text input events that follow them, so that every key press is
// reported exactly once: with its fixed text, with the characters typed, or empty.
class KeyPressPairing {
  public:
    // Where the presses go from now on; until then they are only counted.
    void Attach(HostEvents& events) { events_ = &events; }

    // A key went down (repeat: held down). Returns the host key it asks for, kNone for a repeat.
    HostKey KeyDown(const SDL_Keysym& key, bool repeat);
    void TextInput(const char* utf8);
    void KeyUp(SDL_Scancode scancode);
    // The window lost the keyboard (Alt+Tab, a click elsewhere): a held Alt was not pressed alone.
    void FocusLost();
    // The window has the keyboard again. SDL then reports the modifiers held down as pressed, in
    // the same pump: they were pressed for another window (Alt+Tab, Shift+Alt+Tab back here), and
    // neither their going down nor their release is a press.
    void FocusGained() { focusJustGained_ = true; }
    // The event queue is empty.
    void EventsDrained();
    // A game controller's press, reported at once (empty: a press that queues nothing).
    void ControllerPress(std::string_view keyText) { Report(keyText); }
    // A key that ended the host's pause: neither it nor the text that follows it is reported.
    void TakeResumingKey(SDL_Scancode scancode);

    // Every press reported so far, empty ones included.
    std::uint64_t PressesReported() const { return pressesReported_; }

  private:
    // A key press whose text input event may still follow.
    enum class PressState { kNone, kAwaitingText, kReported };

    // Alt or AltGr pressed with no other key since: it may be the start of the host's Alt+Enter
    // or of the window system's Alt+Tab, so it is held back until it is released alone.
    enum class AltState { kNone, kHeld, kReleasedAlone };

    void FinishPendingPress();
    void FinishAlt();
    void Report(std::string_view keyText);

    HostEvents* events_ = nullptr;
    PressState pressState_ = PressState::kNone;
    SDL_Scancode pressScancode_ = SDL_SCANCODE_UNKNOWN;
    AltState altState_ = AltState::kNone;
    SDL_Scancode altScancode_ = SDL_SCANCODE_UNKNOWN;
    bool focusJustGained_ = false;
    std::uint64_t pressesReported_ = 0;
};

}  // namespace kivo
