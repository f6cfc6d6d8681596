// @file The title, the main menu, the keys screen and the command-line help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/game.h"
#include "host/textdump.h"
#include "services/screen.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

using test::CellColour;
using test::ScreenText;

using test::kReturned;

// Runs a screen on a script: the exit status when the program ends (124 when the script has run
// out), or kReturned.
int RunScreen(void (*screen)(), const std::string& script, HeadlessHost** host = nullptr) {
    // The services have to be running before the screen draws or reads a key. A caller that passes
    // host can still question the headless host after the screen has ended.
    HeadlessHost& started = test::StartHeadless(script);
    if (host != nullptr)
        *host = &started;
    return test::ExitStatusOf(screen);
}

class MenusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetGameState();
        // dir_ is constructed before SetUp runs, so this relative name already falls in the test's
        // own directory. The menu's Config entry leads to pages that work on this file.
        test::WriteFile("kivo.cfg", "10,1,76,54,1,1,1000,0,0,0\r\n");
    }

    test::InTempDirectory dir_;
};

TEST_F(MenusTest, TitleSlidesInItsTextsBetweenTheBandsAndWaits) {
    EXPECT_EQ(RunScreen(&TitleAndMenu, ""), 124) << "still waiting for a key";
    // Reading from column 1 also checks the blanks to the left, so letters left behind by the
    // slide would show up. Eleven blanks put the text in column 12.
    EXPECT_EQ(ScreenText(11, 1, 16), std::string(11, ' ') + "Kivo!");
    EXPECT_EQ(CellColour(11, 12), 124);
    EXPECT_EQ(ScreenText(13, 1, 31), std::string(15, ' ') + "By the Kivo team");
    EXPECT_EQ(CellColour(13, 16), 45);
    EXPECT_EQ(CurrentScreen().At(0, 16), 16);
    // The lower band mirrors the upper one: pixel row 183 is 16 rows above the last row, 199, and
    // has the same colour as row 16.
    EXPECT_EQ(CurrentScreen().At(319, 183), 16);
}

// The title's key, then each group of keys once the screen before it has slid in (the keys
// screen, the longest, takes 36 000 counts).
std::string MenuScript(const std::vector<std::string>& groups) {
    // Each wait of 40 000 outlasts the slowest slide-in, as keys typed during one are dropped.
    // Keys within a group follow each other without a wait, so a key meant for the next screen
    // needs a group of its own.
    std::string script = "sync\npress Enter\n";
    for (const std::string& group : groups)
        script += "wait 40000\npress " + group + "\n";
    return script;
}

TEST_F(MenusTest, MenuKeysActOnTheMarkedRow) {
    struct Case {
        std::vector<std::string> keys;
        int outcome;
        const char* why;
    };
    // The marker starts on Config, with Begin, Keys and Quit below it. Begin shows as kReturned,
    // Quit and Esc as 0, and a screen left waiting as 124. In the last case a marker still on Keys
    // would move to Quit and give 0.
    const Case cases[] = {
        {{"Down Enter"}, kReturned, "Begin"},
        {{"Down Space"}, kReturned, "Space chooses like Enter"},
        {{"Up Down Enter"}, kReturned, "Up on Config stays"},
        {{"Down Down Down Enter"}, 0, "Quit"},
        {{"Down Down Down Down Up Enter"},
         124,
         "Down on Quit stays, Up lands on Keys, whose screen waits"},
        {{"Down Down Esc"}, 0, "Esc ends from any row"},
        {{"Down Tab x Left Right PgDn Backspace Enter"}, kReturned, "other keys are ignored"},
        {{"Enter", "Esc", "Down Enter"}, kReturned, "after Config the marker is on Config"},
        {{"Down Down Enter", "Enter", "Down Enter"},
         kReturned,
         "the key that ends the keys screen does not act; the marker is back on Config"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunScreen(&TitleAndMenu, MenuScript(c.keys)), c.outcome) << c.why;
    }
}

TEST_F(MenusTest, EscEndsTheProgramWithoutActingOnTheMarkedRow) {
    EXPECT_EQ(RunScreen(&TitleAndMenu, MenuScript({"Down Down Esc"})), 0);
    // Quit exits with 0 as well, so the status alone does not show what Esc did. Had it opened the
    // marked Keys row, the keys screen would have replaced this menu.
    EXPECT_EQ(ScreenText(8, 14, 9), "Main Menu") << "the menu did not act on the row";
    EXPECT_EQ(ScreenText(15, 10, 8), "->  Keys") << "the menu did not act on the row";
}

TEST_F(MenusTest, KeysTypedDuringTheTitleAndTheMenuSlideInAreDropped) {
    // A Down typed while the title slides in, the Down that ends its wait and a Down typed while
    // the menu slides in: the marker stays on Config, so Down Enter chooses Begin.
    const std::string script =
        "press Down\nsync\npress Down\nwait 5000\npress Down\nwait 40000\npress Down Enter\n";
    // One Down too many would put Down Enter on Keys, which waits and gives 124. Two or three
    // would put it on Quit and give 0. So kReturned shows that none of the three got through.
    EXPECT_EQ(RunScreen(&TitleAndMenu, script), kReturned);
}

TEST_F(MenusTest, MainMenuSlidesItsEntriesAndMarksConfig) {
    EXPECT_EQ(RunScreen(&TitleAndMenu, "sync\npress Enter\n"), 124);
    const std::string pad(13, ' ');
    EXPECT_EQ(ScreenText(8, 1, 22), pad + "Main Menu");
    // The marker starts in column 10 and takes four cells with its blanks, so Config begins in
    // column 14 like the unmarked entries.
    EXPECT_EQ(ScreenText(11, 1, 19), std::string(9, ' ') + "->  Config");
    EXPECT_EQ(ScreenText(13, 1, 18), pad + "Begin");
    EXPECT_EQ(ScreenText(15, 1, 17), pad + "Keys");
    EXPECT_EQ(ScreenText(17, 1, 17), pad + "Quit");
    EXPECT_EQ(CellColour(13, 14), 34);
    EXPECT_EQ(CellColour(11, 10), 124);
    EXPECT_EQ(ScreenText(11, 1, 1), " ") << "the title is cleared";
    EXPECT_EQ(CurrentScreen().At(0, 31), 31) << "the bands stay";
}

TEST_F(MenusTest, KeysScreenDrawsBothCrossesOfKeys) {
    EXPECT_EQ(RunScreen(&KeysScreen, ""), 124) << "waits for a key";
    EXPECT_EQ(ScreenText(6, 12, 19), "Here are your keys!");
    EXPECT_EQ(CellColour(6, 12), 45);
    EXPECT_EQ(ScreenText(9, 1, 33), "     Player 1            Player 2");
    // ScreenText counts cells, not bytes: 9 + 1 + 19 + 1 = 30, although the arrow takes several
    // bytes in the string. It stands in column 30, between the side arrows in 29 and 31 one row
    // below.
    EXPECT_EQ(ScreenText(11, 1, 30), std::string(9, ' ') + "W" + std::string(19, ' ') + "↑");
    EXPECT_EQ(ScreenText(12, 1, 31), std::string(8, ' ') + "A D" + std::string(17, ' ') + "◄ ►");
    EXPECT_EQ(ScreenText(13, 1, 30), std::string(9, ' ') + "S" + std::string(19, ' ') + "↓");
    EXPECT_EQ(ScreenText(17, 11, 20), "- and + adjust delay");
    EXPECT_EQ(ScreenText(18, 18, 7), "In Game");
    EXPECT_EQ(CellColour(12, 29), 34);
}

TEST_F(MenusTest, HelpScreenShowsTheOptionsAndEndsAfterAKey) {
    HeadlessHost* host = nullptr;
    // HelpScreen ends the program itself after the key, so the status is 0 and not kReturned.
    EXPECT_EQ(RunScreen(&HelpScreen, "sync\npress x\n", &host), 0);
    EXPECT_EQ(Telemetry(*host).blocks, 1) << "it waited for the key";
    EXPECT_EQ(ScreenText(6, 13, 4), "Kivo");
    EXPECT_EQ(CellColour(6, 13), 124);
    EXPECT_EQ(ScreenText(7, 18, 16), "By the Kivo team");
    EXPECT_EQ(CellColour(7, 18), 45);
    EXPECT_EQ(ScreenText(9, 11, 20), "Command line Options");
    EXPECT_EQ(ScreenText(11, 3, 36), "/CONFIG [/C] brings up configuration");
    EXPECT_EQ(ScreenText(13, 3, 29), "/? [/h] brings up this screen");
    EXPECT_EQ(ScreenText(16, 21, 9), "That's it");
    EXPECT_EQ(CellColour(16, 21), 34);
    EXPECT_EQ(CurrentScreen().At(5, 20), 20) << "the bands";
}

}  // namespace
}  // namespace kivo
