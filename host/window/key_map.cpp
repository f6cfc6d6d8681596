// @file The key map and the pairing of key presses with their text.
#include "host/window/key_map.h"

#include <optional>

#include "host/fixed_keys.h"

namespace kivo {
namespace {

constexpr KeyMapping HostsOwn(HostKey key) {
    return {KeyRole::kHostKey, KeyText(), key};
}

// The HID usage of the key that gives this keycode: the keycode, not the key's place, decides, so
// a layout that moves Esc or the arrows moves them for the programs too. Keys without a character
// carry their scancode (the HID usage) in the keycode; the four control characters do not.
std::uint16_t UsageOfKeycode(SDL_Keycode sym) {
    if ((sym & SDLK_SCANCODE_MASK) != 0)
        return static_cast<std::uint16_t>(sym & ~SDLK_SCANCODE_MASK);
    switch (sym) {
        case SDLK_RETURN:
            return usage::kEnter;
        case SDLK_ESCAPE:
            return usage::kEscape;
        case SDLK_BACKSPACE:
            return usage::kBackspace;
        case SDLK_TAB:
            return usage::kTab;
        default:
            return 0;
    }
}

bool IsAlt(SDL_Keycode sym) {
    return sym == SDLK_LALT || sym == SDLK_RALT || sym == SDLK_MODE;
}

// The keys that come back held down with the keyboard focus: the modifiers and the locks.
bool IsModifier(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
        case SDLK_LCTRL:
        case SDLK_RCTRL:
        case SDLK_LGUI:
        case SDLK_RGUI:
        case SDLK_CAPSLOCK:
        case SDLK_NUMLOCKCLEAR:
        case SDLK_SCROLLLOCK:
            return true;
        default:
            return IsAlt(sym);
    }
}

}  // namespace

KeyMapping MapKey(const SDL_Keysym& key) {
    const bool alt = (key.mod & KMOD_ALT) != 0;
    const bool numLock = (key.mod & KMOD_NUM) != 0;
    switch (key.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            if (alt)
                return HostsOwn(HostKey::kFullscreen);
            break;
        case SDLK_F12:
            return HostsOwn(HostKey::kScreenshot);
        case SDLK_PAUSE:
            return HostsOwn(HostKey::kPause);
        default:
            break;
    }
    if (const std::optional<KeyText> text = FixedKeyText(UsageOfKeycode(key.sym), numLock))
        return {KeyRole::kMapped, *text, HostKey::kNone};
    return {};
}

bool ResumesPause(const SDL_Keysym& key) {
    if (IsModifier(key.sym))
        return false;
    const KeyMapping mapping = MapKey(key);
    return mapping.role != KeyRole::kHostKey || mapping.hostKey == HostKey::kPause;
}

HostKey KeyPressPairing::KeyDown(const SDL_Keysym& key, bool repeat) {
    // A modifier that comes down with the focus was pressed for another window (Alt+Tab,
    // Shift+Alt+Tab, the shortcut that switched windows): it says nothing here, now or when let go.
    if (focusJustGained_ && IsModifier(key.sym)) {
        FinishPendingPress();
        FinishAlt();
        pressScancode_ = key.scancode;
        pressState_ = PressState::kReported;
        return HostKey::kNone;
    }
    if (IsAlt(key.sym)) {
        // Held down, it says nothing more; pressed afresh, it waits to be seen alone.
        if (repeat)
            return HostKey::kNone;
        FinishPendingPress();
        FinishAlt();
        altState_ = AltState::kHeld;
        altScancode_ = key.scancode;
        pressScancode_ = key.scancode;
        pressState_ = PressState::kReported;
        return HostKey::kNone;
    }
    // With another key, Alt was part of a combination (Alt+Enter among them), not a press.
    if (altState_ == AltState::kHeld)
        altState_ = AltState::kNone;
    FinishPendingPress();
    FinishAlt();
    pressScancode_ = key.scancode;
    const KeyMapping mapping = MapKey(key);
    switch (mapping.role) {
        case KeyRole::kMapped:
            Report(mapping.text.View());
            pressState_ = PressState::kReported;
            break;
        case KeyRole::kHostKey:
            pressState_ = PressState::kReported;
            return repeat ? HostKey::kNone : mapping.hostKey;
        case KeyRole::kText:
            pressState_ = PressState::kAwaitingText;
            break;
    }
    return HostKey::kNone;
}

void KeyPressPairing::TextInput(const char* utf8) {
    // Text that belongs to a press already reported (or to the host's keys) is not a new press.
    if (pressState_ == PressState::kReported)
        return;
    for (const char* c = utf8; *c != '\0'; ++c) {
        const auto code = static_cast<unsigned char>(*c);
        if (code < 32 || code > 126)
            continue;
        Report(std::string_view(c, 1));
        if (pressState_ == PressState::kAwaitingText)
            pressState_ = PressState::kReported;
    }
    // A character outside 32 … 126 is still a key press, one that queues nothing.
    FinishPendingPress();
}

void KeyPressPairing::KeyUp(SDL_Scancode scancode) {
    // Reported once the queue is drained: losing the keyboard also releases every key, and its
    // focus event follows the key up in the same pump.
    if (altState_ == AltState::kHeld && scancode == altScancode_)
        altState_ = AltState::kReleasedAlone;
    if (scancode != pressScancode_)
        return;
    FinishPendingPress();
    pressState_ = PressState::kNone;
}

void KeyPressPairing::TakeResumingKey(SDL_Scancode scancode) {
    FinishPendingPress();
    FinishAlt();
    if (altState_ == AltState::kHeld)
        altState_ = AltState::kNone;
    pressScancode_ = scancode;
    pressState_ = PressState::kReported;
}

void KeyPressPairing::FocusLost() {
    altState_ = AltState::kNone;
}

void KeyPressPairing::EventsDrained() {
    // A key's text input event is queued together with its key event, so a press still without
    // text here has none (a shift key alone, F1, Ctrl+letter).
    FinishPendingPress();
    FinishAlt();
    focusJustGained_ = false;
}

void KeyPressPairing::FinishAlt() {
    if (altState_ != AltState::kReleasedAlone)
        return;
    altState_ = AltState::kNone;
    Report({});  // Alt alone ends a wait as a shift key alone does
}

void KeyPressPairing::FinishPendingPress() {
    if (pressState_ != PressState::kAwaitingText)
        return;
    pressState_ = PressState::kReported;
    Report({});  // a press that queues nothing
}

void KeyPressPairing::Report(std::string_view keyText) {
    ++pressesReported_;
    if (events_ != nullptr)
        events_->KeyPressed(keyText);
}

}  // namespace kivo
