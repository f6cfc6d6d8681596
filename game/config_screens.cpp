// @file The two configuration pages: the match settings on page 1, the speed settings on page 2.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "game/game.h"
#include "services/decoration.h"
#include "services/keyboard.h"
#include "services/sound.h"
#include "services/text.h"
#include "services/timing.h"

namespace kivo {

namespace {

constexpr int kLabelColour = 34;
constexpr int kValueColour = 64;
constexpr int kMarkerColour = 124;

constexpr int kFirstRow = 9;
constexpr int kPage1LastRow = 19;
constexpr int kPage2LastRow = 13;

// Page 1 rows.
constexpr int kGameTypeRow = 9;
constexpr int kRoundsRow = 11;
constexpr int kWallsRow = 13;
constexpr int kPlayer1ColourRow = 15;
constexpr int kPlayer2ColourRow = 17;
constexpr int kPlayer2IsRow = 19;

// Page 2 rows.
constexpr int kDelayRow = 9;
constexpr int kDotsRow = 11;
constexpr int kMajorDelayRow = 13;

constexpr std::int16_t kMaxRounds = 100;
constexpr std::int16_t kMaxColour = 255;
constexpr std::int32_t kDelayStep = 1000;
constexpr std::int32_t kMaxDelay = 10000;
constexpr std::int16_t kDotsStep = 10;
constexpr std::int16_t kMaxDots = 1000;

std::string_view WallsText() {
    return game.Settings.Walls == 1 ? "ON" : "OFF";
}

std::string_view Player2Text() {
    return game.Settings.Player2IsComputer == 1 ? "COMPUTER" : "HUMAN";
}

std::string_view GameTypeText() {
    switch (game.Settings.GameType) {
        case kGameNormal:
            return "NORMAL";
        case kGameObstacle:
            return "OBSTACLE";
        default:
            return "";
    }
}

bool IsNormal() {
    return game.Settings.GameType == kGameNormal;
}

// What the pages keep while they are open, made afresh on every visit. Player 2 shows "N/A"
// only after a switch to OBSTACLE on this visit, so its text is kept rather than derived.
struct PageState {
    std::string_view player2Text;
    MenuCursor marker{.column = 9,
                      .firstRow = kFirstRow,
                      .lastRow = kPage1LastRow,
                      .step = 2,
                      .currentRow = kFirstRow};
};

// Old values can come from an edited file: a step that would pass the width's limit stops at it.
template <typename Number>
Number Stepped(Number value, std::int32_t step) {
    const std::int64_t sum = std::int64_t{value} + step;
    return static_cast<Number>(std::clamp<std::int64_t>(sum, std::numeric_limits<Number>::min(),
                                                        std::numeric_limits<Number>::max()));
}

// The blanks go in a print of their own: those that do not fit the row wrap onto the next one,
// which is empty, instead of carrying the value with them.
void PrintBlanks(int count) {
    if (count > 0)
        PrintText(Blanks(static_cast<std::size_t>(count)), LineBreak::kNo);
}

void ShowText(int row, int column, int colour, std::string_view text, int blanks) {
    SetTextCursor(row, column);
    SetTextColour(colour);
    PrintText(text, LineBreak::kNo);
    PrintBlanks(blanks);
    SetTextColour(kMarkerColour);
}

void ShowNumber(int row, int column, int colour, std::int32_t n, int blanks) {
    SetTextCursor(row, column);
    SetTextColour(colour);
    PrintNumber(n, LineBreak::kNo);
    PrintBlanks(blanks);
    SetTextColour(kMarkerColour);
}

// A colour is shown in the colour it names.
void ShowColour(int row, std::int16_t colour, int blanks) {
    ShowNumber(row, 28, colour, colour, blanks);
}

void DrawMarker(const PageState& pages) {
    SetTextColour(kMarkerColour);
    pages.marker.Draw();
}

void DrawPage1(PageState& pages) {
    const SettingsRecord& s = game.Settings;
    MiddleClear();
    SetTextColour(kLabelColour);
    SlideInText(6, 11, "Config Menu PG1");
    SlideInText(7, 15, "PGDN, Esc to go back");
    SlideInText(kGameTypeRow, 11, "Game Type -");
    SlideInText(kRoundsRow, 11, "Rounds -");
    SlideInText(kWallsRow, 11, "Walls -");
    SlideInText(kPlayer1ColourRow, 11, "Player 1 color -");
    SlideInText(kPlayer2ColourRow, 11, "Player 2 color -");
    SlideInText(kPlayer2IsRow, 11, "Player 2 is -");
    ShowText(kGameTypeRow, 24, kValueColour, GameTypeText(), 0);
    ShowNumber(kRoundsRow, 20, kValueColour, s.Rounds, 0);
    ShowText(kWallsRow, 20, kValueColour, WallsText(), 0);
    ShowColour(kPlayer1ColourRow, game.Player1Colour(), 0);
    ShowColour(kPlayer2ColourRow, game.Player2Colour(), 0);
    ShowText(kPlayer2IsRow, 26, kValueColour, pages.player2Text, 0);
    pages.marker.lastRow = kPage1LastRow;
    DrawMarker(pages);
}

void DrawPage2(PageState& pages) {
    const SettingsRecord& s = game.Settings;
    MiddleClear();
    SetTextColour(kLabelColour);
    SlideInText(6, 11, "Config Menu PG2");
    SlideInText(7, 15, "PGUP, Esc to go back");
    SlideInText(kDelayRow, 11, "Delay -");
    SlideInText(kDotsRow, 11, "Dots -");
    SlideInText(kMajorDelayRow, 11, "Major Delay -");
    ShowNumber(kDelayRow, 19, kValueColour, s.Delay, 0);
    ShowNumber(kDotsRow, 18, kValueColour, s.Dots, 0);
    ShowText(kMajorDelayRow, 26, kValueColour, s.MajorDelay == 1 ? "ON" : "OFF", 0);
    pages.marker.lastRow = kPage2LastRow;
    DrawMarker(pages);
}

// Page 1's values after a switch of the game type, each over what it replaces.
void RefreshPage1Values(const PageState& pages) {
    const SettingsRecord& s = game.Settings;
    ShowText(kGameTypeRow, 24, kValueColour, GameTypeText(), 4);
    ShowNumber(kRoundsRow, 20, kValueColour, s.Rounds, 3);
    ShowText(kWallsRow, 20, kValueColour, WallsText(), 3);
    ShowColour(kPlayer1ColourRow, game.Player1Colour(), 2);
    // In OBSTACLE player 2's colour is 0, so its number comes out black: the row looks empty.
    ShowColour(kPlayer2ColourRow, game.Player2Colour(), 3);
    ShowText(kPlayer2IsRow, 26, kValueColour, pages.player2Text, 11);
    DrawMarker(pages);
}

void SwitchToObstacle(PageState& pages) {
    // The NORMAL settings go to the file first, so that switching back can restore them.
    SaveSettings();
    SettingsRecord& s = game.Settings;
    s.Rounds = 1;
    s.GameType = kGameObstacle;
    s.Walls = 1;
    game.Player2Colour() = 0;
    s.DotsOn = 0;
    s.Dots = 0;
    pages.player2Text = "N/A";
}

void SwitchToNormal(PageState& pages) {
    LoadSettings();
    pages.player2Text = Player2Text();
    game.Settings.GameType = kGameNormal;
}

// Left (step −1) or Right (step +1) on the marked row.
void StepValue(const PageState& pages, int step) {
    SettingsRecord& s = game.Settings;
    const bool right = step > 0;
    const int row = pages.marker.currentRow;
    if (game.ConfigPage == 1) {
        if (row == kRoundsRow && IsNormal()) {
            if (right ? s.Rounds < kMaxRounds : s.Rounds > 1)
                s.Rounds = Stepped(s.Rounds, step);
            ShowNumber(kRoundsRow, 20, kValueColour, s.Rounds, 2);
        } else if (row == kPlayer1ColourRow || (row == kPlayer2ColourRow && IsNormal())) {
            std::int16_t& colour =
                row == kPlayer1ColourRow ? game.Player1Colour() : game.Player2Colour();
            if (right ? colour < kMaxColour : colour > 1)
                colour = Stepped(colour, step);
            ShowColour(row, colour, 2);
        }
        return;
    }
    if (row == kDelayRow) {
        if (s.Delay != (right ? kMaxDelay : 0))
            s.Delay = Stepped(s.Delay, step * kDelayStep);
        ShowNumber(kDelayRow, 19, kValueColour, s.Delay, 3);
    } else if (row == kDotsRow && IsNormal()) {
        if (s.Dots != (right ? kMaxDots : 0))
            s.Dots = Stepped(s.Dots, step * kDotsStep);
        if (s.Dots == 0)
            s.DotsOn = 0;
        else if (s.Dots > 0)
            s.DotsOn = 1;
        ShowNumber(kDotsRow, 18, kValueColour, s.Dots, 3);
    }
}

void ChoosePage1Value(PageState& pages) {
    SettingsRecord& s = game.Settings;
    const int row = pages.marker.currentRow;
    if (row == kGameTypeRow) {
        if (IsNormal())
            SwitchToObstacle(pages);
        else
            SwitchToNormal(pages);
        RefreshPage1Values(pages);
        return;
    }
    if (!IsNormal())
        return;
    if (row == kRoundsRow) {
        const int rounds = s.Rounds + 10;
        s.Rounds = static_cast<std::int16_t>(rounds > kMaxRounds ? 10 : rounds);
        ShowNumber(kRoundsRow, 20, kValueColour, s.Rounds, 2);
    } else if (row == kWallsRow) {
        s.Walls = s.Walls == 1 ? 0 : 1;
        ShowText(kWallsRow, 20, kValueColour, WallsText(), 2);
    } else if (row == kPlayer2IsRow) {
        s.Player2IsComputer = s.Player2IsComputer == 1 ? 0 : 1;
        pages.player2Text = Player2Text();
        ShowText(kPlayer2IsRow, 26, kValueColour, pages.player2Text, 6);
    }
}

void ChoosePage2Value(const PageState& pages) {
    SettingsRecord& s = game.Settings;
    const int row = pages.marker.currentRow;
    if (row == kDelayRow && s.Delay < kMaxDelay) {
        s.Delay += kDelayStep;
        ShowNumber(kDelayRow, 19, kValueColour, s.Delay, 3);
    } else if (row == kDotsRow && IsNormal() && s.Dots < kMaxDots) {
        s.Dots = Stepped(s.Dots, kDotsStep);
        s.DotsOn = 1;
        ShowNumber(kDotsRow, 18, kValueColour, s.Dots, 3);
    } else if (row == kMajorDelayRow) {
        s.MajorDelay = s.MajorDelay == 1 ? 0 : 1;
        ShowText(kMajorDelayRow, 26, kValueColour, s.MajorDelay == 1 ? "ON " : "OFF", 0);
    }
}

// The rules in their order; returns false when the key leaves the pages.
bool HandleConfigKey(PageState& pages, const KeyText& key) {
    const bool pgUp = key == keys::kPgUp;
    const bool pgDn = key == keys::kPgDn;
    if ((pgUp && game.ConfigPage == 1) || (pgDn && game.ConfigPage == 2))
        Beep();
    if (pgUp && game.ConfigPage == 2) {
        DrawPage1(pages);
        game.ConfigPage = 1;
    }
    if (pgDn && game.ConfigPage == 1) {
        game.ConfigPage = 2;
        pages.marker.currentRow = std::min(pages.marker.currentRow, kDotsRow);
        DrawPage2(pages);
    }
    pages.marker.HandleKey(key);
    if (key == keys::kEsc || key == keys::kBackspace)
        return false;
    if (key == keys::kLeft || key == keys::kRight)
        StepValue(pages, key == keys::kRight ? 1 : -1);
    if (key == keys::kEnter || key == keys::kSpace) {
        if (game.ConfigPage == 1)
            ChoosePage1Value(pages);
        else
            ChoosePage2Value(pages);
    }
    return true;
}

}  // namespace

void ConfigScreens() {
    game.ConfigPage = 1;
    PageState pages{.player2Text = Player2Text()};
    DrawPage1(pages);
    while (HandleConfigKey(pages, PollKey())) {
    }
    // There is no leaving without saving.
    SaveSettings();
    MiddleClear();
    game.ConfigPage = 1;
}

}  // namespace kivo
