// @file The browser's key events turned into key presses.
#include "host/web/browser_keys.h"

#include <array>
#include <optional>

#include "host/fixed_keys.h"
#include "host/web/browser_key_codes.h"

namespace kivo {
namespace {

bool IsAlt(const BrowserKeyEvent& event) {
    return event.code == "AltLeft" || event.code == "AltRight" || event.key == "Alt" ||
           event.key == "AltGraph";
}

bool IsPrintable(std::string_view key) {
    return key.size() == 1 && key[0] >= 32 && key[0] <= 126;
}

// The browser says what a keypad key types: its digit with NumLock on, "ArrowUp" and the like
// with it off.
bool TypesDigit(std::string_view key) {
    return key.size() == 1 && key[0] >= '0' && key[0] <= '9';
}

}  // namespace

std::uint16_t UsageOfCode(std::string_view code) {
    for (const CodeUsage& entry : kCodeUsages) {
        if (entry.code == code)
            return entry.usage;
    }
    return 0;
}

void BrowserKeyPresses::KeyEvent(const BrowserKeyEvent& event) {
    if (event.down) {
        KeyDown(event);
        return;
    }
    if (!altCode_.empty() && event.code == altCode_) {
        altCode_.clear();
        Report({});  // Alt alone ends a wait as a shift key alone does
    }
}

void BrowserKeyPresses::PageEvent(std::string_view code, std::string_view key, unsigned flags) {
    if ((flags & kKeyEventFocusLost) != 0) {
        FocusLost();
        return;
    }
    BrowserKeyEvent event;
    event.code = code;
    event.key = key;
    event.down = (flags & kKeyEventDown) != 0;
    event.repeat = (flags & kKeyEventRepeat) != 0;
    event.ctrl = (flags & kKeyEventCtrl) != 0;
    event.alt = (flags & kKeyEventAlt) != 0;
    event.altGraph = (flags & kKeyEventAltGraph) != 0;
    event.meta = (flags & kKeyEventMeta) != 0;
    KeyEvent(event);
}

void BrowserKeyPresses::KeyDown(const BrowserKeyEvent& event) {
    if (IsAlt(event)) {
        // Held down, it says nothing more; pressed afresh, it waits to be seen alone.
        if (!event.repeat)
            altCode_ = std::string(event.code);
        return;
    }
    // With another key, Alt was part of a combination, not a press.
    altCode_.clear();
    const std::uint16_t keyUsage = UsageOfCode(event.code);
    // Alt+Enter is the page's full-screen key.
    if (event.alt && (keyUsage == usage::kEnter || keyUsage == usage::kKeypadEnter))
        return;
    if (const std::optional<KeyText> text = FixedKeyText(keyUsage, TypesDigit(event.key))) {
        Report(text->View());
        return;
    }
    // Ctrl+letter types nothing; AltGr, which some systems report as Ctrl+Alt, still types.
    const bool controlHeld = (event.ctrl && !event.altGraph) || event.meta;
    if (!controlHeld && IsPrintable(event.key)) {
        Report(event.key);
        return;
    }
    Report({});  // a press that queues nothing
}

void BrowserKeyPresses::Report(std::string_view keyText) {
    ++pressesReported_;
    if (events_ != nullptr)
        events_->KeyPressed(keyText);
}

}  // namespace kivo
