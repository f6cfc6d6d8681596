// @file The window host's keys without a window: SDL key and text events fed to the pairing, the
// presses it reports checked against the key texts the programs read.
#include "host/window/key_map.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kivo {
namespace {

class RecordedPresses final : public HostEvents {
  public:
    void KeyPressed(std::string_view keyText) override { presses.emplace_back(keyText); }
    std::vector<std::string> presses;
};

SDL_Keysym Key(SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod = KMOD_NONE) {
    SDL_Keysym key{};
    key.sym = sym;
    key.scancode = scancode;
    key.mod = mod;
    return key;
}

// A press that queues nothing (a shift key alone, Ctrl+letter, a character outside ASCII).
const std::string kEmptyPress;

std::string Text(std::string_view keyText) {
    return std::string(keyText);
}

struct KeyCase {
    const char* name;
    SDL_Keysym key;
    const char* text;  // the text input event that follows the key down, if any
    std::vector<std::string> presses;
    HostKey hostKey = HostKey::kNone;
};

TEST(KeyMap, EveryKeyTheProgramsUse) {
    const KeyCase cases[] = {
        {"Esc", Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), nullptr, {Text(keys::kEsc)}},
        {"Enter", Key(SDLK_RETURN, SDL_SCANCODE_RETURN), nullptr, {Text(keys::kEnter)}},
        {"keypad Enter", Key(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER), nullptr, {Text(keys::kEnter)}},
        {"keypad Enter, NumLock",
         Key(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_NUM),
         nullptr,
         {Text(keys::kEnter)}},
        {"Space", Key(SDLK_SPACE, SDL_SCANCODE_SPACE), " ", {Text(keys::kSpace)}},
        {"Backspace",
         Key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE),
         nullptr,
         {Text(keys::kBackspace)}},
        {"Tab", Key(SDLK_TAB, SDL_SCANCODE_TAB), nullptr, {Text(keys::kTab)}},
        {"Up", Key(SDLK_UP, SDL_SCANCODE_UP), nullptr, {Text(keys::kUp)}},
        {"Down", Key(SDLK_DOWN, SDL_SCANCODE_DOWN), nullptr, {Text(keys::kDown)}},
        {"Left", Key(SDLK_LEFT, SDL_SCANCODE_LEFT), nullptr, {Text(keys::kLeft)}},
        {"Right", Key(SDLK_RIGHT, SDL_SCANCODE_RIGHT), nullptr, {Text(keys::kRight)}},
        {"PgUp", Key(SDLK_PAGEUP, SDL_SCANCODE_PAGEUP), nullptr, {Text(keys::kPgUp)}},
        {"PgDn", Key(SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN), nullptr, {Text(keys::kPgDn)}},
        {"Up, NumLock", Key(SDLK_UP, SDL_SCANCODE_UP, KMOD_NUM), nullptr, {Text(keys::kUp)}},
        // Without NumLock the keypad is the cursor block.
        {"keypad 8", Key(SDLK_KP_8, SDL_SCANCODE_KP_8), nullptr, {Text(keys::kUp)}},
        {"keypad 2", Key(SDLK_KP_2, SDL_SCANCODE_KP_2), nullptr, {Text(keys::kDown)}},
        {"keypad 4", Key(SDLK_KP_4, SDL_SCANCODE_KP_4), nullptr, {Text(keys::kLeft)}},
        {"keypad 6", Key(SDLK_KP_6, SDL_SCANCODE_KP_6), nullptr, {Text(keys::kRight)}},
        {"keypad 9", Key(SDLK_KP_9, SDL_SCANCODE_KP_9), nullptr, {Text(keys::kPgUp)}},
        {"keypad 3", Key(SDLK_KP_3, SDL_SCANCODE_KP_3), nullptr, {Text(keys::kPgDn)}},
        // With NumLock its digits come from the text events.
        {"keypad 8, NumLock", Key(SDLK_KP_8, SDL_SCANCODE_KP_8, KMOD_NUM), "8", {"8"}},
        {"keypad 2, NumLock", Key(SDLK_KP_2, SDL_SCANCODE_KP_2, KMOD_NUM), "2", {"2"}},
        {"keypad 4, NumLock", Key(SDLK_KP_4, SDL_SCANCODE_KP_4, KMOD_NUM), "4", {"4"}},
        {"keypad 6, NumLock", Key(SDLK_KP_6, SDL_SCANCODE_KP_6, KMOD_NUM), "6", {"6"}},
        {"keypad 9, NumLock", Key(SDLK_KP_9, SDL_SCANCODE_KP_9, KMOD_NUM), "9", {"9"}},
        {"keypad 3, NumLock", Key(SDLK_KP_3, SDL_SCANCODE_KP_3, KMOD_NUM), "3", {"3"}},
        {"a", Key(SDLK_a, SDL_SCANCODE_A), "a", {"a"}},
        {"Shift+a", Key(SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT), "A", {"A"}},
        {"z", Key(SDLK_z, SDL_SCANCODE_Z), "z", {"z"}},
        {"1", Key(SDLK_1, SDL_SCANCODE_1), "1", {"1"}},
        {"0", Key(SDLK_0, SDL_SCANCODE_0), "0", {"0"}},
        {"-", Key(SDLK_MINUS, SDL_SCANCODE_MINUS), "-", {"-"}},
        {"=", Key(SDLK_EQUALS, SDL_SCANCODE_EQUALS), "=", {"="}},
        {"Shift+= is +", Key(SDLK_EQUALS, SDL_SCANCODE_EQUALS, KMOD_LSHIFT), "+", {"+"}},
        {"keypad +", Key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, KMOD_NUM), "+", {"+"}},
        {"Alt+Enter",
         Key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT),
         nullptr,
         {},
         HostKey::kFullscreen},
        {"AltGr+keypad Enter",
         Key(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_RALT),
         nullptr,
         {},
         HostKey::kFullscreen},
        {"F12", Key(SDLK_F12, SDL_SCANCODE_F12), nullptr, {}, HostKey::kScreenshot},
        {"Pause", Key(SDLK_PAUSE, SDL_SCANCODE_PAUSE), nullptr, {}, HostKey::kPause},
        {"left Shift alone",
         Key(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT),
         nullptr,
         {Text(keys::kShiftAlone)}},
        {"right Shift alone",
         Key(SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, KMOD_RSHIFT),
         nullptr,
         {Text(keys::kShiftAlone)}},
        {"Ctrl+c", Key(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL), nullptr, {kEmptyPress}},
        {"é", Key(SDLK_e, SDL_SCANCODE_E), "\xC3\xA9", {kEmptyPress}},
    };
    for (const KeyCase& c : cases) {
        RecordedPresses recorded;
        KeyPressPairing pairing;
        pairing.Attach(recorded);
        EXPECT_EQ(pairing.KeyDown(c.key, false), c.hostKey) << c.name;
        if (c.text != nullptr)
            pairing.TextInput(c.text);
        pairing.EventsDrained();
        EXPECT_EQ(recorded.presses, c.presses) << c.name;
    }
}

class KeyPressPairingTest : public testing::Test {
  protected:
    KeyPressPairingTest() { pairing_.Attach(recorded_); }

    HostKey Down(const SDL_Keysym& key, bool repeat = false) {
        return pairing_.KeyDown(key, repeat);
    }
    const std::vector<std::string>& Presses() const { return recorded_.presses; }

    const SDL_Keysym a_ = Key(SDLK_a, SDL_SCANCODE_A);
    const SDL_Keysym shift_ = Key(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
    RecordedPresses recorded_;
    KeyPressPairing pairing_;
};

TEST_F(KeyPressPairingTest, TextOfAReportedPressIsNoSecondPress) {
    // Where a mapped key or a host key brings text of its own, the key has spoken already.
    Down(Key(SDLK_TAB, SDL_SCANCODE_TAB));
    pairing_.TextInput("\t");
    Down(Key(SDLK_KP_8, SDL_SCANCODE_KP_8));
    pairing_.TextInput("8");
    Down(Key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT));
    pairing_.TextInput("\r");
    Down(a_);
    pairing_.TextInput("a");
    pairing_.TextInput("a");
    pairing_.EventsDrained();
    EXPECT_EQ(Presses(), (std::vector<std::string>{Text(keys::kTab), Text(keys::kUp), "a"}));
    EXPECT_EQ(pairing_.PressesReported(), 3u);
}

TEST_F(KeyPressPairingTest, PressWithoutTextEndsEmptyOnceEventsAreDrained) {
    Down(shift_);
    EXPECT_TRUE(Presses().empty()) << "its text input event may still follow";
    pairing_.EventsDrained();
    pairing_.EventsDrained();
    EXPECT_EQ(Presses(), (std::vector<std::string>{kEmptyPress}));
}

TEST_F(KeyPressPairingTest, PressWithoutTextEndsEmptyAtItsKeyUp) {
    Down(shift_);
    pairing_.KeyUp(SDL_SCANCODE_LSHIFT);
    EXPECT_EQ(Presses(), (std::vector<std::string>{kEmptyPress}));

    // The key up of some other key leaves the press waiting for its text.
    Down(a_);
    pairing_.KeyUp(SDL_SCANCODE_B);
    pairing_.TextInput("a");
    // A mapped press ends with nothing more at its key up.
    Down(Key(SDLK_UP, SDL_SCANCODE_UP));
    pairing_.KeyUp(SDL_SCANCODE_UP);
    pairing_.EventsDrained();
    EXPECT_EQ(Presses(), (std::vector<std::string>{kEmptyPress, "a", Text(keys::kUp)}));
}

TEST_F(KeyPressPairingTest, NextKeyDownEndsAPressStillWithoutText) {
    Down(shift_);
    Down(a_);
    pairing_.TextInput("a");
    EXPECT_EQ(Presses(), (std::vector<std::string>{kEmptyPress, "a"}));
}

TEST_F(KeyPressPairingTest, TextWithoutAPendingPressIsAPressPerCharacter) {
    // Text after its key is up (an input method), and several characters from one key.
    Down(a_);
    pairing_.TextInput("a");
    pairing_.KeyUp(SDL_SCANCODE_A);
    pairing_.TextInput("b");
    Down(Key(SDLK_x, SDL_SCANCODE_X));
    pairing_.TextInput("xy");
    pairing_.EventsDrained();
    EXPECT_EQ(Presses(), (std::vector<std::string>{"a", "b", "x", "y"}));
}

TEST_F(KeyPressPairingTest, TextOutsideAsciiEndsThePressAtOnce) {
    // Its press is over: the program sees it before the queue is drained, and further text
    // before the next key down is not taken for its characters.
    Down(Key(SDLK_e, SDL_SCANCODE_E));
    pairing_.TextInput("\xC3\xA9");
    EXPECT_EQ(Presses(), (std::vector<std::string>{kEmptyPress}));
    pairing_.TextInput("e");
    pairing_.EventsDrained();
    EXPECT_EQ(Presses(), (std::vector<std::string>{kEmptyPress}));
}

TEST_F(KeyPressPairingTest, EveryRepeatIsAPressButHostKeysActOnce) {
    const SDL_Keysym up = Key(SDLK_UP, SDL_SCANCODE_UP);
    Down(up);
    Down(up, true);
    Down(up, true);
    Down(a_);
    pairing_.TextInput("a");
    Down(a_, true);
    pairing_.TextInput("a");
    const SDL_Keysym f12 = Key(SDLK_F12, SDL_SCANCODE_F12);
    EXPECT_EQ(Down(f12), HostKey::kScreenshot);
    EXPECT_EQ(Down(f12, true), HostKey::kNone);
    const SDL_Keysym altEnter = Key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT);
    EXPECT_EQ(Down(altEnter), HostKey::kFullscreen);
    EXPECT_EQ(Down(altEnter, true), HostKey::kNone);
    pairing_.EventsDrained();
    const std::string upText = Text(keys::kUp);
    EXPECT_EQ(Presses(), (std::vector<std::string>{upText, upText, upText, "a", "a"}));
}

// The host's keys and the Alt that makes them up never reach the program, nor does an Alt that
// goes with the window system's keys; Alt pressed and released alone is an empty press, as a
// shift key alone is. Each event comes in a pump of its own unless the system queues them together.
TEST_F(KeyPressPairingTest, AltReachesTheProgramOnlyWhenReleasedAlone) {
    const SDL_Keysym alt = Key(SDLK_LALT, SDL_SCANCODE_LALT, KMOD_LALT);
    const SDL_Keysym altEnter = Key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT);

    // Alt+Enter, a key at a time: nothing, not even while Alt is held.
    Down(alt);
    pairing_.EventsDrained();
    EXPECT_EQ(pairing_.PressesReported(), 0u) << "a held Alt ends no wait";
    Down(alt, true);
    pairing_.EventsDrained();
    EXPECT_EQ(Down(altEnter), HostKey::kFullscreen);
    pairing_.EventsDrained();
    pairing_.KeyUp(SDL_SCANCODE_RETURN);
    pairing_.EventsDrained();
    pairing_.KeyUp(SDL_SCANCODE_LALT);
    pairing_.EventsDrained();
    EXPECT_EQ(pairing_.PressesReported(), 0u) << "Alt+Enter";

    // Alt+Tab taken by the window system: the window loses the keyboard, and SDL releases the
    // keys it held just before it says so.
    Down(alt);
    pairing_.EventsDrained();
    pairing_.KeyUp(SDL_SCANCODE_LALT);
    pairing_.FocusLost();
    pairing_.EventsDrained();
    EXPECT_EQ(pairing_.PressesReported(), 0u) << "Alt, then the focus lost";
    // And Alt+Tab back: SDL reports the Alt still held as pressed just after the focus returns.
    pairing_.FocusGained();
    Down(alt);
    pairing_.EventsDrained();
    pairing_.KeyUp(SDL_SCANCODE_LALT);
    pairing_.EventsDrained();
    EXPECT_EQ(pairing_.PressesReported(), 0u) << "Alt held from another window";

    // Alt with a key of the program's: only that key.
    Down(alt);
    Down(Key(SDLK_a, SDL_SCANCODE_A, KMOD_LALT));
    pairing_.TextInput("a");
    pairing_.KeyUp(SDL_SCANCODE_A);
    pairing_.KeyUp(SDL_SCANCODE_LALT);
    pairing_.EventsDrained();
    EXPECT_EQ(Presses(), (std::vector<std::string>{"a"}));

    // Alt, and AltGr in either of its guises, alone: one empty press each, once released.
    Down(alt);
    pairing_.KeyUp(SDL_SCANCODE_LALT);
    pairing_.EventsDrained();
    Down(Key(SDLK_RALT, SDL_SCANCODE_RALT, KMOD_RALT));
    pairing_.EventsDrained();
    pairing_.KeyUp(SDL_SCANCODE_RALT);
    pairing_.EventsDrained();
    Down(Key(SDLK_MODE, SDL_SCANCODE_RALT, KMOD_MODE));
    pairing_.KeyUp(SDL_SCANCODE_RALT);
    // Released alone and followed by another key in the same pump: first the Alt, then the key.
    Down(alt);
    pairing_.KeyUp(SDL_SCANCODE_LALT);
    Down(Key(SDLK_UP, SDL_SCANCODE_UP));
    pairing_.EventsDrained();
    EXPECT_EQ(Presses(), (std::vector<std::string>{"a", kEmptyPress, kEmptyPress, kEmptyPress,
                                                   kEmptyPress, Text(keys::kUp)}));
}

// When the window gets the keyboard, SDL reports every modifier still held down as pressed, in the
// same pump as the focus event; the first time the window has the keyboard no pause swallows them
// (a window manager that gives a new window no focus, Shift+Alt+Tab onto it).
TEST_F(KeyPressPairingTest, ModifiersThatComeDownWithTheFocusAreNoPress) {
    const SDL_Keysym held[] = {
        shift_,
        Key(SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, KMOD_RSHIFT),
        Key(SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_LCTRL),
        Key(SDLK_RCTRL, SDL_SCANCODE_RCTRL, KMOD_RCTRL),
        Key(SDLK_LGUI, SDL_SCANCODE_LGUI, KMOD_LGUI),
        Key(SDLK_RGUI, SDL_SCANCODE_RGUI, KMOD_RGUI),
        Key(SDLK_LALT, SDL_SCANCODE_LALT, KMOD_LALT),
        Key(SDLK_MODE, SDL_SCANCODE_RALT, KMOD_MODE),
    };
    for (const SDL_Keysym& key : held) {
        pairing_.FocusGained();
        Down(key);
        pairing_.EventsDrained();
        pairing_.KeyUp(key.scancode);
        pairing_.EventsDrained();
        EXPECT_EQ(pairing_.PressesReported(), 0u) << SDL_GetKeyName(key.sym);
        pairing_.FocusLost();
    }
    // Several at once (Ctrl+Alt held from a workspace switch), the program's key after them.
    pairing_.FocusGained();
    Down(Key(SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_LCTRL));
    Down(Key(SDLK_LALT, SDL_SCANCODE_LALT, KMOD_LCTRL | KMOD_LALT));
    pairing_.EventsDrained();
    pairing_.KeyUp(SDL_SCANCODE_LALT);
    pairing_.KeyUp(SDL_SCANCODE_LCTRL);
    pairing_.EventsDrained();
    EXPECT_EQ(pairing_.PressesReported(), 0u) << "Ctrl and Alt";
    // Pressed in a later pump, a modifier is the program's again.
    Down(shift_);
    pairing_.EventsDrained();
    EXPECT_EQ(Presses(), (std::vector<std::string>{kEmptyPress}));
}

TEST_F(KeyPressPairingTest, ShiftAloneStillEndsAWaitAtOnce) {
    Down(shift_);
    pairing_.EventsDrained();
    EXPECT_EQ(Presses(), (std::vector<std::string>{kEmptyPress}));
    pairing_.KeyUp(SDL_SCANCODE_LSHIFT);
    pairing_.EventsDrained();
    pairing_.FocusLost();
    EXPECT_EQ(Presses(), (std::vector<std::string>{kEmptyPress}));
}

TEST_F(KeyPressPairingTest, KeyThatEndsThePauseIsNotReportedNorItsText) {
    // A press still waiting for its text when the pause ends goes out first, empty.
    Down(shift_);
    pairing_.TakeResumingKey(SDL_SCANCODE_A);
    pairing_.TextInput("a");
    pairing_.EventsDrained();
    pairing_.KeyUp(SDL_SCANCODE_A);
    // The keys after it are the program's again.
    Down(a_);
    pairing_.TextInput("a");
    EXPECT_EQ(Presses(), (std::vector<std::string>{kEmptyPress, "a"}));
}

TEST_F(KeyPressPairingTest, ControllerPressesJoinTheKeyboardsAtOnce) {
    Down(a_);
    pairing_.ControllerPress(keys::kEnter);
    pairing_.TextInput("a");
    pairing_.ControllerPress(keys::kShiftAlone);
    pairing_.EventsDrained();
    // The key's text still finds its press: a controller between them takes nothing from it.
    EXPECT_EQ(Presses(), (std::vector<std::string>{Text(keys::kEnter), "a", kEmptyPress}));
    EXPECT_EQ(pairing_.PressesReported(), 3u);
}

TEST(ResumesPause, AnyKeyButModifiersAndTheHostsOwn) {
    const struct {
        SDL_Keysym key;
        bool resumes;
    } cases[] = {
        {Key(SDLK_a, SDL_SCANCODE_A), true},
        {Key(SDLK_SPACE, SDL_SCANCODE_SPACE), true},
        {Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), true},
        {Key(SDLK_UP, SDL_SCANCODE_UP), true},
        {Key(SDLK_F1, SDL_SCANCODE_F1), true},
        {Key(SDLK_PAUSE, SDL_SCANCODE_PAUSE), true},
        {Key(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT), false},
        {Key(SDLK_RCTRL, SDL_SCANCODE_RCTRL, KMOD_RCTRL), false},
        {Key(SDLK_LALT, SDL_SCANCODE_LALT, KMOD_LALT), false},
        {Key(SDLK_MODE, SDL_SCANCODE_RALT, KMOD_MODE), false},
        {Key(SDLK_LGUI, SDL_SCANCODE_LGUI, KMOD_LGUI), false},
        {Key(SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK), false},
        {Key(SDLK_F12, SDL_SCANCODE_F12), false},
        {Key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResumesPause(c.key), c.resumes) << SDL_GetKeyName(c.key.sym);
}

TEST(KeyPressPairing, CountsPressesBeforeAnyoneListens) {
    // WaitForKeyPress watches the count, empty presses included.
    KeyPressPairing pairing;
    pairing.KeyDown(Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), false);
    pairing.KeyDown(Key(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT), false);
    pairing.EventsDrained();
    pairing.KeyDown(Key(SDLK_F12, SDL_SCANCODE_F12), false);
    EXPECT_EQ(pairing.PressesReported(), 2u);
}

}  // namespace
}  // namespace kivo
