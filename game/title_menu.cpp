// @file The front screens: the title and main menu, the keys screen and the command-line help.
#include <string_view>

#include "game/game.h"
#include "services/decoration.h"
#include "services/keyboard.h"
#include "services/program.h"
#include "services/screen.h"
#include "services/text.h"

namespace kivo {

namespace {

constexpr int kTitleColour = 124;
constexpr int kCreditColour = 45;
constexpr int kEntryColour = 34;
constexpr int kMarkerColour = 124;

constexpr int kConfigRow = 11;
constexpr int kBeginRow = 13;
constexpr int kKeysRow = 15;
constexpr int kQuitRow = 17;

void ShowTitle() {
    SetGraphicsMode();
    ClearScreen();
    GreyBands(BandLayout::kScreen);
    SetTextColour(kTitleColour);
    SlideInText(11, 11, "Kivo!");
    SetTextColour(kCreditColour);
    SlideInText(13, 15, kCreditLine);
    WaitKey();
}

// The menu afresh, marker on Config. The drain throws away the key that ended the screen before
// (the title's, the keys screen's) and whatever was typed while the entries slid in.
void DrawMainMenu(MenuCursor& cursor) {
    MiddleClear();
    SetTextColour(kEntryColour);
    SlideInText(8, 13, "Main Menu");
    SlideInText(kConfigRow, 13, "Config");
    SlideInText(kBeginRow, 13, "Begin");
    SlideInText(kKeysRow, 13, "Keys");
    SlideInText(kQuitRow, 13, "Quit");
    SetTextColour(kMarkerColour);
    cursor.currentRow = kConfigRow;
    cursor.Draw();
    DrainKeys();
}

}  // namespace

void TitleAndMenu() {
    ShowTitle();
    MainMenu();
}

void MainMenu() {
    MenuCursor cursor{
        .column = 10, .firstRow = kConfigRow, .lastRow = kQuitRow, .step = 2, .currentRow = 0};
    DrawMainMenu(cursor);
    for (;;) {
        const KeyText key = PollKey();
        if (cursor.HandleKey(key))
            continue;
        if (key == keys::kEsc)
            EndProgram();
        if (key != keys::kEnter && key != keys::kSpace)
            continue;
        switch (cursor.currentRow) {
            case kConfigRow:
                ConfigScreens();
                break;
            case kBeginRow:
                return;
            case kKeysRow:
                KeysScreen();
                break;
            case kQuitRow:
                EndProgram();
        }
        DrawMainMenu(cursor);
    }
}

// Each row's right-hand text (player 2) slides first: a slide blanks its row up to its column, so
// the left-hand one, drawn second, stops short of it.
void KeysScreen() {
    MiddleClear();
    SetTextColour(kCreditColour);
    SlideInText(6, 11, "Here are your keys!");
    SetTextColour(kEntryColour);
    SlideInText(9, 25, "Player 2");
    SlideInText(11, 29, "\x18");
    SlideInText(12, 28, "\x11 \x10");
    SlideInText(13, 29, "\x19");
    SlideInText(9, 5, "Player 1");
    SlideInText(11, 9, "W");
    SlideInText(12, 8, "A D");
    SlideInText(13, 9, "S");
    SlideInText(17, 10, "- and + adjust delay");
    SlideInText(18, 17, "In Game");
    WaitKey();
}

void HelpScreen() {
    SetGraphicsMode();
    GreyBands(BandLayout::kScreen);
    SetTextColour(kTitleColour);
    SlideInText(6, 12, "Kivo");
    SetTextColour(kCreditColour);
    SlideInText(7, 17, kCreditLine);
    SetTextColour(kEntryColour);
    SlideInText(9, 10, "Command line Options");
    SlideInText(11, 2, "/CONFIG [/C] brings up configuration");
    SlideInText(13, 2, "/? [/h] brings up this screen");
    SlideInText(16, 20, "That's it");
    WaitKey();
    EndProgram();
}

}  // namespace kivo
