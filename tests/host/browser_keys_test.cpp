// @file The browser host's keys without a browser: page key events fed in, the presses reported
// checked against the key texts the programs read.
#include "host/web/browser_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "host/key_text.h"

namespace kivo {
namespace {

// Copies each text into a string of its own, so that the comparison at the end does not depend on
// how long the reported view lives.
class RecordedPresses final : public HostEvents {
  public:
    void KeyPressed(std::string_view keyText) override { presses.emplace_back(keyText); }
    std::vector<std::string> presses;
};

// One bit each, so that a case can combine them with |. These are the test's own values and differ
// from the flags PageEvent takes, where Ctrl is 4 and not 1.
enum Modifier : unsigned {
    kNone = 0,
    kCtrl = 1,
    kAlt = 2,
    kAltGraph = 4,
    kMeta = 8,
    kRepeat = 16,
};

// The code names the place on the keyboard and the key what it types or does there. The event's
// down member is left at its default, which stands for a key going down.
BrowserKeyEvent Down(std::string_view code, std::string_view key, unsigned modifiers = kNone) {
    BrowserKeyEvent event;
    event.code = code;
    event.key = key;
    event.ctrl = (modifiers & kCtrl) != 0;
    event.alt = (modifiers & kAlt) != 0;
    event.altGraph = (modifiers & kAltGraph) != 0;
    event.meta = (modifiers & kMeta) != 0;
    event.repeat = (modifiers & kRepeat) != 0;
    return event;
}

// Takes its fields from Down, without modifiers, and clears only the down member.
BrowserKeyEvent Up(std::string_view code, std::string_view key) {
    BrowserKeyEvent event = Down(code, key);
    event.down = false;
    return event;
}

// A string is made from a view only explicitly, so the expected lists need this step. Going
// through the view also keeps the length: the arrow keys' texts begin with a zero byte, at which a
// plain character pointer would end.
std::string Text(std::string_view keyText) {
    return std::string(keyText);
}

// A press that queues nothing (a shift key alone, Ctrl+letter, a character outside ASCII).
const std::string kEmptyPress;

// The events are fed in order to a fresh object. An empty list of presses means that nothing is
// reported, while a list holding kEmptyPress means one report with an empty text.
struct KeyCase {
    const char* name;
    std::vector<BrowserKeyEvent> events;
    std::vector<std::string> presses;
};

// Printable keys are judged by what they type, not by their place: KeyZ typing w gives w. Ctrl or
// Meta empties the press, but Ctrl and Alt together with AltGr are a layout's way to a character,
// so @ comes through. Alt reports nothing until it goes up, and then only if no other key came
// between: Alt+x gives x alone.
TEST(BrowserKeyPresses, EveryKeyTheProgramsUse) {
    const KeyCase cases[] = {
        {"Esc", {Down("Escape", "Escape")}, {Text(keys::kEsc)}},
        {"Enter", {Down("Enter", "Enter")}, {Text(keys::kEnter)}},
        {"keypad Enter", {Down("NumpadEnter", "Enter")}, {Text(keys::kEnter)}},
        {"Backspace", {Down("Backspace", "Backspace")}, {Text(keys::kBackspace)}},
        {"Tab", {Down("Tab", "Tab")}, {Text(keys::kTab)}},
        {"Space", {Down("Space", " ")}, {Text(keys::kSpace)}},
        {"Up", {Down("ArrowUp", "ArrowUp")}, {Text(keys::kUp)}},
        {"Down", {Down("ArrowDown", "ArrowDown")}, {Text(keys::kDown)}},
        {"Left", {Down("ArrowLeft", "ArrowLeft")}, {Text(keys::kLeft)}},
        {"Right", {Down("ArrowRight", "ArrowRight")}, {Text(keys::kRight)}},
        {"PgUp", {Down("PageUp", "PageUp")}, {Text(keys::kPgUp)}},
        {"PgDn", {Down("PageDown", "PageDown")}, {Text(keys::kPgDn)}},
        {"Ctrl+Up is still Up", {Down("ArrowUp", "ArrowUp", kCtrl)}, {Text(keys::kUp)}},
        // Without NumLock the keypad is the cursor block; the browser names the key it acts as.
        {"keypad 8", {Down("Numpad8", "ArrowUp")}, {Text(keys::kUp)}},
        {"keypad 2", {Down("Numpad2", "ArrowDown")}, {Text(keys::kDown)}},
        {"keypad 4", {Down("Numpad4", "ArrowLeft")}, {Text(keys::kLeft)}},
        {"keypad 6", {Down("Numpad6", "ArrowRight")}, {Text(keys::kRight)}},
        {"keypad 9", {Down("Numpad9", "PageUp")}, {Text(keys::kPgUp)}},
        {"keypad 3", {Down("Numpad3", "PageDown")}, {Text(keys::kPgDn)}},
        {"keypad 5 without NumLock", {Down("Numpad5", "Clear")}, {kEmptyPress}},
        // With NumLock it types its digits.
        {"keypad 8, NumLock", {Down("Numpad8", "8")}, {"8"}},
        {"keypad 3, NumLock", {Down("Numpad3", "3")}, {"3"}},
        {"keypad 0, NumLock", {Down("Numpad0", "0")}, {"0"}},
        {"keypad +", {Down("NumpadAdd", "+")}, {"+"}},
        {"a", {Down("KeyA", "a")}, {"a"}},
        {"Shift+a", {Down("ShiftLeft", "Shift"), Down("KeyA", "A")}, {kEmptyPress, "A"}},
        {"Shift+= is +", {Down("Equal", "+")}, {"+"}},
        {"a layout's own place for w", {Down("KeyZ", "w")}, {"w"}},
        {"AltGr+q on a German layout", {Down("KeyQ", "@", kCtrl | kAlt | kAltGraph)}, {"@"}},
        {"Ctrl+c", {Down("KeyC", "c", kCtrl)}, {kEmptyPress}},
        {"Meta+a", {Down("KeyA", "a", kMeta)}, {kEmptyPress}},
        {"right Shift alone", {Down("ShiftRight", "Shift")}, {kEmptyPress}},
        {"F1", {Down("F1", "F1")}, {kEmptyPress}},
        {"Home", {Down("Home", "Home")}, {kEmptyPress}},
        {"é", {Down("KeyE", "\xC3\xA9")}, {kEmptyPress}},
        {"a dead key", {Down("BracketLeft", "Dead")}, {kEmptyPress}},
        {"held down, a press per repeat",
         {Down("KeyA", "a"), Down("KeyA", "a", kRepeat), Down("KeyA", "a", kRepeat)},
         {"a", "a", "a"}},
        {"a key going up is no press", {Down("KeyA", "a"), Up("KeyA", "a")}, {"a"}},
        // Alt counts only when it is released with no other key pressed meanwhile.
        {"Alt alone", {Down("AltLeft", "Alt"), Up("AltLeft", "Alt")}, {kEmptyPress}},
        {"AltGr alone", {Down("AltRight", "AltGraph"), Up("AltRight", "AltGraph")}, {kEmptyPress}},
        {"Alt held down is one press",
         {Down("AltLeft", "Alt"), Down("AltLeft", "Alt", kAlt | kRepeat),
          Down("AltLeft", "Alt", kAlt | kRepeat), Up("AltLeft", "Alt")},
         {kEmptyPress}},
        {"Alt+x", {Down("AltLeft", "Alt"), Down("KeyX", "x", kAlt), Up("AltLeft", "Alt")}, {"x"}},
        {"Alt+Enter is the page's", {Down("AltLeft", "Alt"), Down("Enter", "Enter", kAlt)}, {}},
        {"Alt still down", {Down("AltLeft", "Alt")}, {}},
    };
    // Both objects are new for each case, because Alt may still be held at the end of one and
    // would change the next. The recorder is declared first and so outlives the object it is
    // attached to.
    for (const KeyCase& c : cases) {
        RecordedPresses recorded;
        BrowserKeyPresses presses;
        presses.Attach(recorded);
        for (const BrowserKeyEvent& event : c.events)
            presses.KeyEvent(event);
        EXPECT_EQ(recorded.presses, c.presses) << c.name;
        // The count includes presses with an empty text: Shift followed by A makes two.
        EXPECT_EQ(presses.PressesReported(), c.presses.size()) << c.name;
    }
}

// The same down and up without the loss of focus would report one empty press, as the case of Alt
// alone shows. Losing the keyboard must therefore forget the pending Alt, or switching windows
// would count as a press.
TEST(BrowserKeyPresses, AltHeldWhenThePageLostTheKeyboardIsNoPress) {
    RecordedPresses recorded;
    BrowserKeyPresses presses;
    presses.Attach(recorded);
    presses.KeyEvent(Down("AltLeft", "Alt"));
    presses.FocusLost();  // Alt+Tab to another window
    presses.KeyEvent(Up("AltLeft", "Alt"));
    EXPECT_TRUE(recorded.presses.empty());
}

// The count is kept without a listener, so a caller can see that a key was pressed before Attach.
// Shift alone, whose text is empty, counts as much as the letter does.
TEST(BrowserKeyPresses, CountsPressesBeforeAnyoneListens) {
    BrowserKeyPresses presses;
    presses.KeyEvent(Down("KeyA", "a"));
    presses.KeyEvent(Down("ShiftLeft", "Shift"));
    EXPECT_EQ(presses.PressesReported(), 2u);
}

// The flags as the pages set them (host/web/page_keys.js), each bit read as its own modifier.
TEST(BrowserKeyPresses, PageEventsReadEachFlag) {
    // The cases give the bits their meaning: 1 is set while the key goes down, 4 is Ctrl, 8 Alt,
    // 16 AltGr and 32 Meta. The value 64 comes with an empty code and key, and tells that the
    // keyboard was lost.
    const struct {
        const char* name;
        // The code, the key and the flags of each event, in the order PageEvent takes them.
        std::vector<std::tuple<std::string_view, std::string_view, unsigned>> events;
        std::vector<std::string> presses;
    } cases[] = {
        {"down", {{"KeyA", "a", 1}}, {"a"}},
        {"up is no press", {{"KeyA", "a", 0}}, {}},
        {"Ctrl", {{"KeyA", "a", 1 | 4}}, {kEmptyPress}},
        {"Meta", {{"KeyA", "a", 1 | 32}}, {kEmptyPress}},
        {"AltGr reported as Ctrl+Alt", {{"KeyQ", "@", 1 | 4 | 8 | 16}}, {"@"}},
        {"Alt+Enter", {{"Enter", "Enter", 1 | 8}}, {}},
        {"Alt held is one press",
         {{"AltLeft", "Alt", 1}, {"AltLeft", "Alt", 1 | 2 | 8}, {"AltLeft", "Alt", 0}},
         {kEmptyPress}},
        {"the keyboard lost while Alt was held",
         {{"AltLeft", "Alt", 1}, {"", "", 64}, {"AltLeft", "Alt", 0}},
         {}},
    };
    // A fresh object for each case keeps a held Alt from reaching the next one.
    for (const auto& c : cases) {
        RecordedPresses recorded;
        BrowserKeyPresses presses;
        presses.Attach(recorded);
        for (const auto& [code, key, flags] : c.events)
            presses.PageEvent(code, key, flags);
        EXPECT_EQ(recorded.presses, c.presses) << c.name;
    }
}

// Zero is the answer for a code outside the table. A letter such as KeyA is one of these, since
// its text comes from the key the event names. The keypad's digits run from 1 at 0x59 to 9 at
// 0x61, with 0 after them at 0x62.
TEST(UsageOfCode, NamesTheSharedTablesKeys) {
    const struct {
        std::string_view code;
        std::uint16_t usage;
    } cases[] = {
        {"Enter", 0x28},     {"Escape", 0x29},   {"Backspace", 0x2A},   {"Tab", 0x2B},
        {"PageUp", 0x4B},    {"PageDown", 0x4E}, {"ArrowRight", 0x4F},  {"ArrowLeft", 0x50},
        {"ArrowDown", 0x51}, {"ArrowUp", 0x52},  {"NumpadEnter", 0x58}, {"Numpad1", 0x59},
        {"Numpad9", 0x61},   {"Numpad0", 0x62},  {"KeyA", 0},           {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(UsageOfCode(c.code), c.usage) << c.code;
}

}  // namespace
}  // namespace kivo
