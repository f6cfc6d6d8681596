// @file The two configuration pages: the match settings on page 1, the speed settings on page 2.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "game/game.h"
#include "game/row_text.h"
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

constexpr int kTitleRow = 6;
constexpr int kHintRow = 7;
constexpr int kLabelColumn = 11;
constexpr int kHintColumn = 15;
constexpr int kMarkerColumn = 9;
constexpr int kFirstRow = 9;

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
constexpr std::int16_t kDotsStep = 10;
constexpr std::int16_t kMaxDots = 1000;

constexpr std::string_view kOn = "ON";
constexpr std::string_view kOff = "OFF";

// Walls and Major Delay: on only at exactly 1.
std::string_view OnOffText(std::int16_t flag) {
    return flag == 1 ? kOn : kOff;
}

// The blanks behind an on/off text that let "ON" cover an "OFF".
int OnOffBlanks(std::int16_t flag) {
    return static_cast<int>(kOff.size() - OnOffText(flag).size());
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
    MenuCursor marker{.column = kMarkerColumn,
                      .firstRow = kFirstRow,
                      .lastRow = kFirstRow,
                      .step = 2,
                      .currentRow = kFirstRow};
};

// What a row shows behind its label, and in which colour.
struct RowValue {
    RowText text;
    int colour = kValueColour;
};

RowValue TextValue(std::string_view text) {
    RowValue value;
    value.text.Add(text);
    return value;
}

// A number as PrintNumber prints it: the sign position, the digits and one blank.
RowValue NumberValue(std::int32_t n) {
    return {.text = LabelledNumber({}, n, " ")};
}

// A colour is shown in the colour it names.
RowValue ColourValue(std::int16_t colour) {
    RowValue value = NumberValue(colour);
    value.colour = colour;
    return value;
}

// A line of a page: its label, and where its value stands and what it shows (the title and the
// hint have none).
struct PageRow {
    int page;
    int row;
    int labelColumn;  // the label slides in to here
    std::string_view label;
    int valueColumn = 0;
    RowValue (*value)(const PageState&) = nullptr;
    int refreshBlanks = 0;  // behind the value when page 1's values are shown anew after a switch
};

// Both pages top to bottom, in the order they are drawn.
constexpr std::array<PageRow, 13> kPageRows{{
    {1, kTitleRow, kLabelColumn, "Config Menu PG1"},
    {1, kHintRow, kHintColumn, "PGDN, Esc to go back"},
    {1, kGameTypeRow, kLabelColumn, "Game Type -", 24,
     [](const PageState&) { return TextValue(GameTypeText()); }, 4},
    {1, kRoundsRow, kLabelColumn, "Rounds -", 20,
     [](const PageState&) { return NumberValue(game.Settings.Rounds); }, 3},
    {1, kWallsRow, kLabelColumn, "Walls -", 20,
     [](const PageState&) { return TextValue(OnOffText(game.Settings.Walls)); }, 3},
    {1, kPlayer1ColourRow, kLabelColumn, "Player 1 color -", 28,
     [](const PageState&) { return ColourValue(game.Player1Colour()); }, 2},
    // In OBSTACLE player 2's colour is 0, so its number comes out black: the row looks empty.
    {1, kPlayer2ColourRow, kLabelColumn, "Player 2 color -", 28,
     [](const PageState&) { return ColourValue(game.Player2Colour()); }, 3},
    {1, kPlayer2IsRow, kLabelColumn, "Player 2 is -", 26,
     [](const PageState& pages) { return TextValue(pages.player2Text); }, 11},
    {2, kTitleRow, kLabelColumn, "Config Menu PG2"},
    {2, kHintRow, kHintColumn, "PGUP, Esc to go back"},
    {2, kDelayRow, kLabelColumn, "Delay -", 19,
     [](const PageState&) { return NumberValue(game.Settings.Delay); }},
    {2, kDotsRow, kLabelColumn, "Dots -", 18,
     [](const PageState&) { return NumberValue(game.Settings.Dots); }},
    {2, kMajorDelayRow, kLabelColumn, "Major Delay -", 26,
     [](const PageState&) { return TextValue(OnOffText(game.Settings.MajorDelay)); }},
}};

bool HasValue(const PageRow& line) {
    return line.value != nullptr;
}

// The marker stops at a page's last value.
int LastRow(int page) {
    int last = kFirstRow;
    for (const PageRow& line : kPageRows) {
        if (line.page == page && HasValue(line))
            last = std::max(last, line.row);
    }
    return last;
}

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

void ShowRowValue(const PageState& pages, const PageRow& line, int blanks) {
    const RowValue value = line.value(pages);
    SetTextCursor(line.row, line.valueColumn);
    SetTextColour(value.colour);
    PrintText(value.text.View(), LineBreak::kNo);
    PrintBlanks(blanks);
    SetTextColour(kMarkerColour);
}

// The value of a row of the page on show, followed by blanks over what it replaces.
void ShowValue(const PageState& pages, int row, int blanks) {
    for (const PageRow& line : kPageRows) {
        if (line.page == game.ConfigPage && line.row == row && HasValue(line))
            ShowRowValue(pages, line, blanks);
    }
}

void DrawMarker(const PageState& pages) {
    SetTextColour(kMarkerColour);
    pages.marker.Draw();
}

// The labels slide in top to bottom, then the values are printed, then the marker.
void DrawPage(PageState& pages, int page) {
    MiddleClear();
    SetTextColour(kLabelColour);
    for (const PageRow& line : kPageRows) {
        if (line.page == page)
            SlideInText(line.row, line.labelColumn, line.label);
    }
    for (const PageRow& line : kPageRows) {
        if (line.page == page && HasValue(line))
            ShowRowValue(pages, line, 0);
    }
    pages.marker.lastRow = LastRow(page);
    DrawMarker(pages);
}

// Page 1's values after a switch of the game type, each over what it replaces.
void RefreshPage1Values(const PageState& pages) {
    for (const PageRow& line : kPageRows) {
        if (line.page == 1 && HasValue(line))
            ShowRowValue(pages, line, line.refreshBlanks);
    }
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
            ShowValue(pages, kRoundsRow, 2);
        } else if (row == kPlayer1ColourRow || (row == kPlayer2ColourRow && IsNormal())) {
            std::int16_t& colour =
                row == kPlayer1ColourRow ? game.Player1Colour() : game.Player2Colour();
            if (right ? colour < kMaxColour : colour > 1)
                colour = Stepped(colour, step);
            ShowValue(pages, row, 2);
        }
        return;
    }
    if (row == kDelayRow) {
        if (s.Delay != (right ? kMaxDelay : 0))
            s.Delay = Stepped(s.Delay, step * kDelayStep);
        ShowValue(pages, kDelayRow, 3);
    } else if (row == kDotsRow && IsNormal()) {
        if (s.Dots != (right ? kMaxDots : 0))
            s.Dots = Stepped(s.Dots, step * kDotsStep);
        if (s.Dots == 0)
            s.DotsOn = 0;
        else if (s.Dots > 0)
            s.DotsOn = 1;
        ShowValue(pages, kDotsRow, 3);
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
        ShowValue(pages, kRoundsRow, 2);
    } else if (row == kWallsRow) {
        s.Walls = s.Walls == 1 ? 0 : 1;
        ShowValue(pages, kWallsRow, 2);
    } else if (row == kPlayer2IsRow) {
        s.Player2IsComputer = s.Player2IsComputer == 1 ? 0 : 1;
        pages.player2Text = Player2Text();
        ShowValue(pages, kPlayer2IsRow, 6);
    }
}

void ChoosePage2Value(const PageState& pages) {
    SettingsRecord& s = game.Settings;
    const int row = pages.marker.currentRow;
    if (row == kDelayRow && s.Delay < kMaxDelay) {
        s.Delay += kDelayStep;
        ShowValue(pages, kDelayRow, 3);
    } else if (row == kDotsRow && IsNormal() && s.Dots < kMaxDots) {
        s.Dots = Stepped(s.Dots, kDotsStep);
        s.DotsOn = 1;
        ShowValue(pages, kDotsRow, 3);
    } else if (row == kMajorDelayRow) {
        s.MajorDelay = s.MajorDelay == 1 ? 0 : 1;
        ShowValue(pages, kMajorDelayRow, OnOffBlanks(s.MajorDelay));
    }
}

// The rules in their order; returns false when the key leaves the pages.
bool HandleConfigKey(PageState& pages, const KeyText& key) {
    const bool pgUp = key == keys::kPgUp;
    const bool pgDn = key == keys::kPgDn;
    if ((pgUp && game.ConfigPage == 1) || (pgDn && game.ConfigPage == 2))
        Beep();
    if (pgUp && game.ConfigPage == 2) {
        DrawPage(pages, 1);
        game.ConfigPage = 1;
    }
    if (pgDn && game.ConfigPage == 1) {
        game.ConfigPage = 2;
        pages.marker.currentRow = std::min(pages.marker.currentRow, kDotsRow);
        DrawPage(pages, 2);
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
    DrawPage(pages, 1);
    while (HandleConfigKey(pages, PollKey())) {
    }
    // There is no leaving without saving.
    SaveSettings();
    MiddleClear();
    game.ConfigPage = 1;
}

}  // namespace kivo
