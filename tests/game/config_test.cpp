// @file The configuration pages: the key rules on both pages, what each key reprints, the page
// changes, the switch between NORMAL and OBSTACLE, and the save on leaving.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "game/game.h"
#include "host/textdump.h"
#include "services/screen.h"
#include "tests/game/settings_values.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

using test::CellColour;
using test::ReadFile;
using test::ScreenText;

// The ten settings in file order.
using Values = test::SettingsValues;
// These enumerators index Values, so their order must stay that of the numbers in kivo.cfg: Record
// writes the array front to back, and CurrentSettingsValues is compared with it element by
// element. kDelay is 6, the seventh number of the line.
enum Field {
    kRounds,
    kWalls,
    kColour1,
    kColour2,
    kComputer,
    kType,
    kDelay,
    kDotsOn,
    kDots,
    kMajor
};

// The base most cases start from: game type 1 (NORMAL), 10 rounds, walls on, player 2 as the
// computer, a delay of 1000 and no dots.
constexpr Values kNormal = {10, 1, 76, 54, 1, 1, 1000, 0, 0, 0};
// Game type 2. These are also exactly the values a switch from kNormal must leave behind, which
// the tests rely on when they compare a switched game with this constant.
constexpr Values kObstacle = {1, 1, 76, 0, 1, 2, 1000, 0, 0, 0};

// Takes the values by copy, so kNormal and kObstacle stay untouched and a case names just the
// fields in which it differs. Fields are applied in list order; a field named twice would keep the
// later value.
Values With(Values values, std::initializer_list<std::pair<Field, std::int32_t>> changes) {
    for (const auto& [field, value] : changes)
        values[field] = value;
    return values;
}

// Puts the values straight into the game without bounds checks, so a case can start from numbers
// the keys could not reach, such as walls 5 or dots -32768. Delay is stored without a cast because
// it has to carry 2147483647; the other fields are narrowed to 16 bits.
void SetSettings(const Values& v) {
    SettingsRecord& s = game.Settings;
    s.Rounds = static_cast<std::int16_t>(v[kRounds]);
    s.Walls = static_cast<std::int16_t>(v[kWalls]);
    game.Player1Colour() = static_cast<std::int16_t>(v[kColour1]);
    game.Player2Colour() = static_cast<std::int16_t>(v[kColour2]);
    s.Player2IsComputer = static_cast<std::int16_t>(v[kComputer]);
    s.GameType = static_cast<std::int16_t>(v[kType]);
    s.Delay = v[kDelay];
    s.DotsOn = static_cast<std::int16_t>(v[kDotsOn]);
    s.Dots = static_cast<std::int16_t>(v[kDots]);
    s.MajorDelay = static_cast<std::int16_t>(v[kMajor]);
}

// Builds the settings line as the game must write it, byte for byte, since the save tests compare
// whole files. kNormal gives "10,1,76,54,1,1,1000,0,0,0" and a line end.
std::string Record(const Values& v) {
    std::string line;
    // The comma goes in front of each number but the first, so none trails at the end of the line.
    for (std::int32_t value : v)
        line += (line.empty() ? "" : ",") + std::to_string(value);
    return line + "\r\n";
}

using test::kReturned;

class ConfigTest : public ::testing::Test {
  protected:
    // Runs once per test, not once per table row. Cases in a loop share whatever else the pages
    // leave in the game, so Start has to set all ten settings again for each of them.
    void SetUp() override { ResetGameState(); }

    // Starts from these settings, the file holding the same unless told otherwise.
    void Start(const Values& settings, const std::string& file = "") {
        // An empty file argument stands for "same as the settings", so a test that needs the file
        // to be absent has to remove it after Start. The file matters even when no key saves it,
        // because switching back to NORMAL reads it.
        test::WriteFile("kivo.cfg", file.empty() ? Record(settings) : file);
        SetSettings(settings);
    }

    // Runs the pages on keys given as script names ("Down Right Esc"), each once the page before
    // it has been built (either page slides in within 20 000 counts).
    // Returns kReturned when the pages were left, else the status (124: they still wait).
    int Run(const std::string& keys) {
        // Without this first wait the keys would arrive while page 1 is still sliding in. With no
        // keys the script is just this wait, so Run("") shows the page as it opens.
        std::string script = "wait 20000\n";
        std::istringstream words(keys);
        for (std::string key; words >> key;) {
            // A page key gets the long wait even when it changes nothing, as PgUp on page 1 does.
            // The other keys reprint within the page and need far less time.
            const bool redraws = key == "PgUp" || key == "PgDn";
            script += "press " + key + "\nwait " + (redraws ? "20000" : "100") + "\n";
        }
        // Each run gets a new host, so its beep count starts from zero. The game's settings and
        // files are left alone, which lets a test call Run twice to make a second visit to the
        // same game.
        host_ = &test::StartHeadless(script);
        return test::ExitStatusOf(ConfigScreens);
    }

    // The game opens kivo.cfg without a path, so the working directory decides which file it gets.
    // As a fixture member this lasts for exactly one test.
    test::InTempDirectory dir_;
    // Null until the first Run, and repointed by each one; read telemetry only after a Run and
    // before the next.
    HeadlessHost* host_ = nullptr;
};

TEST_F(ConfigTest, Page1ShowsEachSettingAtItsCellAndMarksGameType) {
    // Rounds, walls, player 1's colour and player 2 all differ from kNormal, so the texts below
    // must come from the settings and not from fixed labels.
    Start({37, 0, 200, 54, 0, 1, 1000, 0, 0, 0});
    // No Esc is pressed, so the page is still up when the script ends and its cells can be read.
    EXPECT_EQ(Run(""), 124);
    EXPECT_EQ(ScreenText(6, 12, 15), "Config Menu PG1");
    EXPECT_EQ(ScreenText(7, 16, 20), "PGDN, Esc to go back");
    // The marker takes columns 9 and 10 and the label starts at 12. "Game Type - " is 12
    // characters long, so its value starts at column 24, where the colour is checked below.
    EXPECT_EQ(ScreenText(9, 9, 21), "-> Game Type - NORMAL");
    // A number is printed with a blank in front: the blank is at column 20 and the digits start at
    // 21. Checks on reprinted numbers therefore start one column before the digits.
    EXPECT_EQ(ScreenText(11, 9, 15), "   Rounds - 37 ");
    EXPECT_EQ(ScreenText(13, 9, 14), "   Walls - OFF");
    EXPECT_EQ(ScreenText(15, 12, 20), "Player 1 color - 200");
    EXPECT_EQ(ScreenText(17, 12, 19), "Player 2 color - 54");
    EXPECT_EQ(ScreenText(19, 12, 19), "Player 2 is - HUMAN");
    // Marker, label and value have a colour each: 124, 34 and 64. The two player colours are the
    // exception, drawn in the colour they name.
    EXPECT_EQ(CellColour(9, 9), 124);
    EXPECT_EQ(CellColour(9, 12), 34);
    EXPECT_EQ(CellColour(9, 24), 64);
    EXPECT_EQ(CellColour(11, 21), 64);
    EXPECT_EQ(CellColour(15, 29), 200) << "a colour is drawn in the colour it names";
    EXPECT_EQ(CellColour(17, 29), 54);
}

TEST_F(ConfigTest, Page2ShowsTheSpeedSettings) {
    // Dots are switched on as well as set to 250, and each value differs from its kNormal one, so
    // a line that ignored its setting would show.
    Start(With(kNormal, {{kDelay, 10000}, {kDotsOn, 1}, {kDots, 250}, {kMajor, 1}}));
    EXPECT_EQ(Run("PgDn"), 124);
    EXPECT_EQ(ScreenText(6, 12, 15), "Config Menu PG2");
    EXPECT_EQ(ScreenText(7, 16, 20), "PGUP, Esc to go back");
    EXPECT_EQ(ScreenText(9, 9, 16), "-> Delay - 10000");
    EXPECT_EQ(ScreenText(11, 12, 10), "Dots - 250");
    EXPECT_EQ(ScreenText(13, 12, 16), "Major Delay - ON");
    EXPECT_EQ(CellColour(11, 19), 64);
    // Row 15 holds player 1's colour on page 1 and nothing on page 2, so text left over from the
    // first page would be seen here.
    EXPECT_EQ(ScreenText(15, 1, 40), std::string(40, ' ')) << "page 1 is cleared";
}

// Compares all ten settings after each case, so a key that also changes a setting on another row
// fails as well as one that breaks its own row's rule.
TEST_F(ConfigTest, KeysChangeTheMarkedSettingWithinItsBounds) {
    struct Case {
        const char* what;
        Values start;
        // Key names without the final Esc, which the loop adds.
        const char* keys;
        Values expected;
    };
    // Keys pressed on a locked row must leave this record as it is, so for those cases the start
    // and the expected values are the same.
    const Values obstacle = kObstacle;
    // The marker opens on Game Type, so the number of Downs picks the row: 1 Rounds, 2 Walls, 3
    // and 4 the colours, 5 player 2; after PgDn, 0 Delay, 1 Dots, 2 Major Delay. Enter on Rounds
    // adds 10 while the sum stays within 100: nine presses take 10 to 100, but 95 would give 105
    // and goes back to 10. Delay moves by 1000. Dots move by 10 and switch on with the first step
    // and off again at 0.
    const Case cases[] = {
        // Page 1.
        {"Right at 100 stays", With(kNormal, {{kRounds, 100}}), "Down Right",
         With(kNormal, {{kRounds, 100}})},
        {"Left at 1 stays", With(kNormal, {{kRounds, 1}}), "Down Left",
         With(kNormal, {{kRounds, 1}})},
        {"rounds step by 1", kNormal, "Down Right Right Left", With(kNormal, {{kRounds, 11}})},
        {"Enter adds 10", kNormal, "Down Enter", With(kNormal, {{kRounds, 20}})},
        {"Enter up to 100", kNormal, "Down Enter Enter Enter Enter Enter Enter Enter Enter Enter",
         With(kNormal, {{kRounds, 100}})},
        {"past 100 Enter gives 10", With(kNormal, {{kRounds, 100}}), "Down Enter", kNormal},
        {"Enter at 95 gives 10", With(kNormal, {{kRounds, 95}}), "Down Space", kNormal},
        {"walls off", kNormal, "Down Down Enter", With(kNormal, {{kWalls, 0}})},
        {"walls on from any other value", With(kNormal, {{kWalls, 5}}), "Down Down Enter", kNormal},
        {"colour 1 up", kNormal, "Down Down Down Right", With(kNormal, {{kColour1, 77}})},
        {"colour 1 stays at 255", With(kNormal, {{kColour1, 255}}), "Down Down Down Right",
         With(kNormal, {{kColour1, 255}})},
        {"colour 1 stays at 1", With(kNormal, {{kColour1, 1}}), "Down Down Down Left",
         With(kNormal, {{kColour1, 1}})},
        {"colour 2 down", kNormal, "Down Down Down Down Left", With(kNormal, {{kColour2, 53}})},
        {"player 2 human", kNormal, "Down Down Down Down Down Enter",
         With(kNormal, {{kComputer, 0}})},
        {"player 2 computer", With(kNormal, {{kComputer, 0}}), "Down Down Down Down Down Enter",
         kNormal},
        {"Down on the last row stays", kNormal, "Down Down Down Down Down Down Down Enter",
         With(kNormal, {{kComputer, 0}})},
        {"Up on the first row stays", kNormal, "Up Down Enter", With(kNormal, {{kRounds, 20}})},
        {"other keys do nothing", kNormal, "Down x Tab PgUp Left", With(kNormal, {{kRounds, 9}})},
        // Page 2.
        {"delay up", kNormal, "PgDn Enter Right", With(kNormal, {{kDelay, 3000}})},
        {"delay down to 0", kNormal, "PgDn Left Left", With(kNormal, {{kDelay, 0}})},
        {"Enter at 10000 does nothing", With(kNormal, {{kDelay, 10000}}), "PgDn Enter Right",
         With(kNormal, {{kDelay, 10000}})},
        {"dots on", kNormal, "PgDn Down Enter", With(kNormal, {{kDotsOn, 1}, {kDots, 10}})},
        {"dots off again", With(kNormal, {{kDotsOn, 1}, {kDots, 10}}), "PgDn Down Left", kNormal},
        {"dots stay at 1000", With(kNormal, {{kDotsOn, 1}, {kDots, 1000}}), "PgDn Down Enter Right",
         With(kNormal, {{kDotsOn, 1}, {kDots, 1000}})},
        {"dots reach 1000", With(kNormal, {{kDotsOn, 1}, {kDots, 990}}), "PgDn Down Right",
         With(kNormal, {{kDotsOn, 1}, {kDots, 1000}})},
        {"major delay on", kNormal, "PgDn Down Down Enter", With(kNormal, {{kMajor, 1}})},
        {"major delay off", With(kNormal, {{kMajor, 1}}), "PgDn Down Down Space", kNormal},
        {"Down on page 2's last row stays", kNormal, "PgDn Down Down Down Enter",
         With(kNormal, {{kMajor, 1}})},
        // PgDn maps the marker onto page 2, PgUp keeps its row.
        {"PgDn from Game Type: Delay", kNormal, "PgDn Enter", With(kNormal, {{kDelay, 2000}})},
        {"PgDn from Walls: Dots", kNormal, "Down Down PgDn Enter",
         With(kNormal, {{kDotsOn, 1}, {kDots, 10}})},
        {"PgDn from Player 1 color: Dots", kNormal, "Down Down Down PgDn Enter",
         With(kNormal, {{kDotsOn, 1}, {kDots, 10}})},
        {"PgDn from Player 2 is: Dots", kNormal, "Down Down Down Down Down PgDn Enter",
         With(kNormal, {{kDotsOn, 1}, {kDots, 10}})},
        {"PgUp from Major Delay: Walls", kNormal, "PgDn Down Down PgUp Enter",
         With(kNormal, {{kWalls, 0}})},
        {"PgDn on page 2 stays there", kNormal, "PgDn PgDn Enter", With(kNormal, {{kDelay, 2000}})},
        // In OBSTACLE only player 1's colour, the delay and the major delay change.
        {"OBSTACLE rounds", obstacle, "Down Right Enter Left", obstacle},
        {"OBSTACLE walls and player 2", obstacle, "Down Down Enter Down Left Right Down Enter",
         obstacle},
        {"OBSTACLE colour 1", obstacle, "Down Down Down Left", With(obstacle, {{kColour1, 75}})},
        {"OBSTACLE dots", obstacle, "PgDn Down Enter Right", obstacle},
        {"OBSTACLE delay and major delay", obstacle, "PgDn Right Enter Down Down Enter",
         With(obstacle, {{kDelay, 3000}, {kMajor, 1}})},
        // Values from an edited file: a step stops at the limit of the number's width.
        {"delay at its width's limit", With(kNormal, {{kDelay, 2147483647}}), "PgDn Right",
         With(kNormal, {{kDelay, 2147483647}})},
        {"dots at their width's limit", With(kNormal, {{kDots, -32768}}), "PgDn Down Left",
         With(kNormal, {{kDots, -32768}})},
    };
    for (const Case& c : cases) {
        Start(c.start);
        // Esc makes ConfigScreens return, so kReturned also proves that none of the keys before it
        // ended the game.
        EXPECT_EQ(Run(std::string(c.keys) + " Esc"), kReturned) << c.what;
        EXPECT_EQ(test::CurrentSettingsValues(), c.expected) << c.what;
    }
}

// A shorter value has to wipe out the longer one before it. Going from 100 to 99 leaves one old
// digit cell, and HUMAN covers only five of the eight letters of COMPUTER, so the blanks printed
// behind a value are part of what is checked.
TEST_F(ConfigTest, EachChangeReprintsItsValueOverTheOldOne) {
    struct Case {
        const char* what;
        Values start;
        const char* keys;
        int row;
        int column;
        // Expected cells including the trailing blanks; its length sets how many cells are
        // compared. " 99   " is the number with its own blank on either side, then two more.
        std::string shown;
    };
    const Case cases[] = {
        {"rounds and 2 blanks", With(kNormal, {{kRounds, 100}}), "Down Left", 11, 20, " 99   "},
        {"walls and 2 blanks", kNormal, "Down Down Enter", 13, 20, "OFF  "},
        {"walls back", With(kNormal, {{kWalls, 0}}), "Down Down Enter", 13, 20, "ON   "},
        {"colour and 2 blanks", With(kNormal, {{kColour1, 100}}), "Down Down Down Left", 15, 28,
         " 99   "},
        {"player 2 and 6 blanks", kNormal, "Down Down Down Down Down Enter", 19, 26,
         "HUMAN         "},
        {"delay and 3 blanks", With(kNormal, {{kDelay, 10000}}), "PgDn Left", 9, 19, " 9000    "},
        {"dots and 3 blanks", With(kNormal, {{kDotsOn, 1}, {kDots, 100}}), "PgDn Down Left", 11, 18,
         " 90    "},
        {"major delay with its blank", kNormal, "PgDn Down Down Enter", 13, 26, "ON  "},
    };
    for (const Case& c : cases) {
        Start(c.start);
        // The keys leave out Esc because leaving clears the middle of the screen, and with it the
        // text to be compared.
        EXPECT_EQ(Run(c.keys), 124) << c.what;
        EXPECT_EQ(ScreenText(c.row, c.column, static_cast<int>(c.shown.size())), c.shown) << c.what;
    }
}

TEST_F(ConfigTest, ColourChangesAreDrawnInTheNewColour) {
    Start(kNormal);
    // Four Downs reach player 2's colour on row 17, Right takes 54 to 55, and Up moves the marker
    // to row 15. The marker is redrawn straight after a value in colour 55, so the last check
    // shows that it does not take over that colour.
    EXPECT_EQ(Run("Down Down Down Down Right Up"), 124);
    EXPECT_EQ(ScreenText(17, 28, 4), " 55 ");
    EXPECT_EQ(CellColour(17, 29), 55);
    EXPECT_EQ(CellColour(15, 9), 124) << "the marker moved on after the change";
}

TEST_F(ConfigTest, PgUpOnPage1AndPgDnOnPage2BeepAndStay) {
    Start(kNormal);
    EXPECT_EQ(Run("PgUp"), 124);
    // The count covers this run alone, which is why the next run expects 1 again and not 2.
    EXPECT_EQ(Telemetry(*host_).beeps, 1);
    EXPECT_EQ(ScreenText(6, 12, 15), "Config Menu PG1");
    EXPECT_EQ(Run("PgDn PgDn"), 124);
    EXPECT_EQ(Telemetry(*host_).beeps, 1);
    EXPECT_EQ(ScreenText(6, 12, 15), "Config Menu PG2");
    EXPECT_EQ(Run("PgDn PgUp"), 124);
    EXPECT_EQ(Telemetry(*host_).beeps, 0) << "a page change does not beep";
}

TEST_F(ConfigTest, PgDnPutsTheMarkerOnPage2sRow) {
    const struct {
        const char* keys;
        // The marker's expected row on page 2: 9 is Delay, 11 Dots and 13 Major Delay. Only Game
        // Type leads to 9; the other starting rows tried here lead to 11.
        int row;
    } cases[] = {{"PgDn", 9},
                 {"Down PgDn", 11},
                 {"Down Down PgDn", 11},
                 {"Down Down Down PgDn", 11},
                 {"Down Down Down Down Down PgDn", 11}};
    for (const auto& c : cases) {
        Start(kNormal);
        EXPECT_EQ(Run(c.keys), 124);
        // Looks at all three rows, so a marker drawn twice or left on an old row fails too.
        for (int row : {9, 11, 13})
            EXPECT_EQ(ScreenText(row, 9, 2), row == c.row ? "->" : "  ")
                << c.keys << " row " << row;
    }
}

TEST_F(ConfigTest, SwitchingToObstacleSavesTheNormalSettingsAndShowsTheObstacleValues) {
    // Chosen to differ from the OBSTACLE values wherever a switch resets a field, walls 0 against
    // 1 for example, so that each reset can be seen.
    const Values normal = {99, 0, 76, 54, 1, 1, 3000, 1, 50, 1};
    Start(normal);
    // Right raises the rounds from 99 to 100 before the switch. The file held 99, so finding 100
    // in it afterwards proves that the switch itself saved the current settings.
    EXPECT_EQ(Run("Down Right Up Enter"), 124);
    EXPECT_EQ(ReadFile("kivo.cfg"), Record(With(normal, {{kRounds, 100}})))
        << "saved as they stood before the switch";
    // Rounds, walls, player 2's colour, the game type and both dots fields take their OBSTACLE
    // values. Player 1's colour 76, the delay 3000 and the major delay carry over.
    EXPECT_EQ(test::CurrentSettingsValues(), (Values{1, 1, 76, 0, 1, 2, 3000, 0, 0, 1}));
    EXPECT_EQ(ScreenText(9, 24, 12), "OBSTACLE    ");
    EXPECT_EQ(ScreenText(11, 20, 6), " 1    ");
    EXPECT_EQ(ScreenText(13, 20, 5), "ON   ");
    EXPECT_EQ(ScreenText(17, 28, 6), "      ") << "player 2's colour 0 shows nothing";
    EXPECT_EQ(ScreenText(19, 26, 14), "N/A           ");
    EXPECT_EQ(ScreenText(9, 9, 2), "->");
    EXPECT_EQ(CellColour(9, 9), 124);
}

TEST_F(ConfigTest, SwitchingBackToNormalShowsWhatTheFileHeld) {
    // Opened in OBSTACLE, player 2 shows as the computer; "N/A" comes only with a switch.
    Start(kObstacle, "8,0,76,54,1,1,3000,1,50,1\r\n");
    EXPECT_EQ(Run(""), 124);
    EXPECT_EQ(ScreenText(19, 26, 8), "COMPUTER");
    // There is no Start in between: the game is still in OBSTACLE, and the file still holds the
    // NORMAL line because the first run never left the pages.
    EXPECT_EQ(Run("Enter"), 124);
    // The delay shows where the values come from: memory held 1000, the file 3000.
    EXPECT_EQ(test::CurrentSettingsValues(), (Values{8, 0, 76, 54, 1, 1, 3000, 1, 50, 1}));
    EXPECT_EQ(ScreenText(9, 24, 12), "NORMAL      ");
    EXPECT_EQ(ScreenText(11, 20, 6), " 8    ");
    EXPECT_EQ(ScreenText(13, 20, 6), "OFF   ");
    EXPECT_EQ(ScreenText(17, 28, 6), " 54   ");
    EXPECT_EQ(CellColour(17, 29), 54);
    // The blanks behind the text do not fit the row; the text stays where it belongs.
    EXPECT_EQ(ScreenText(19, 26, 15), "COMPUTER       ");
    EXPECT_EQ(ScreenText(20, 1, 40), std::string(40, ' '));
}

TEST_F(ConfigTest, SwitchingBackIsNormalWhateverGameTypeTheFileHeld) {
    // The file written on leaving while OBSTACLE was on.
    Start(kObstacle);
    // Here the file says type 2, yet the switch must end in type 1. The other nine values are
    // taken as the file has them, so rounds stay 1 and player 2's colour stays 0.
    EXPECT_EQ(Run("Enter Esc"), kReturned);
    EXPECT_EQ(test::CurrentSettingsValues(), With(kObstacle, {{kType, 1}}));
}

TEST_F(ConfigTest, AVisitStartsAfreshWhateverTheLastOneLeft) {
    // Left from page 2's last row after a switch that showed player 2 as "N/A".
    Start(kNormal);
    // The second Run follows without a reset, so the page, the marker row and the "N/A" text of
    // this visit are still in the game when the next one opens.
    EXPECT_EQ(Run("Enter PgDn Down Down Esc"), kReturned);
    EXPECT_EQ(test::CurrentSettingsValues(), kObstacle);
    // The next visit opens page 1 with the marker on Game Type and page 1's rows to move over, and
    // shows player 2 as the settings say.
    EXPECT_EQ(Run("Down Down Down Down"), 124);
    EXPECT_EQ(ScreenText(6, 12, 15), "Config Menu PG1");
    EXPECT_EQ(ScreenText(9, 24, 8), "OBSTACLE");
    EXPECT_EQ(ScreenText(19, 26, 8), "COMPUTER");
    // Four Downs from row 9 end on row 17. Had the three rows of page 2 still applied, the marker
    // would have stopped at 13.
    for (int row : {9, 11, 13, 15, 17, 19})
        EXPECT_EQ(ScreenText(row, 9, 2), row == 17 ? "->" : "  ") << "row " << row;
}

TEST_F(ConfigTest, SwitchingBackWithoutASettingsFileEndsTheGame) {
    Start(kObstacle);
    // Start has just written the file, so it must go after Start and before Run.
    std::filesystem::remove("kivo.cfg");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run("Enter"), 1);
    // A search from the back limited to position 0 can match only at the very start, so this tests
    // the prefix and leaves the rest of the message free.
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("File not found", 0), 0u);
}

TEST_F(ConfigTest, EscAndBackspaceLeaveFromEitherPageAndSave) {
    const struct {
        const char* keys;
        Values saved;
    } cases[] = {
        {"Down Right Esc", With(kNormal, {{kRounds, 11}})},
        {"Down Right Backspace", With(kNormal, {{kRounds, 11}})},
        {"PgDn Enter Esc", With(kNormal, {{kDelay, 2000}})},
        {"PgDn Down Down Enter Backspace", With(kNormal, {{kMajor, 1}})},
        {"Enter Esc", kObstacle},
    };
    for (const auto& c : cases) {
        Start(kNormal);
        // The keys behind the leaving key must not act. After "Down Right Esc", for example, a
        // further Down and Enter would switch the walls off, and the saved record would differ.
        EXPECT_EQ(Run(std::string(c.keys) + " Down Enter"), kReturned) << c.keys;
        EXPECT_EQ(ReadFile("kivo.cfg"), Record(c.saved)) << c.keys;
        // Holds for the cases left from page 2 as well, so the page is put back on the way out.
        EXPECT_EQ(game.ConfigPage, 1) << c.keys;
        EXPECT_EQ(ScreenText(6, 1, 40), std::string(40, ' ')) << "the middle is cleared";
    }
}

}  // namespace
}  // namespace kivo
