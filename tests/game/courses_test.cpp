// @file The course list and the result screen of an obstacle run, driven with key scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "game/game.h"
#include "host/headless/host_headless.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/text.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

// The index starts with the number of courses, followed by a name and a file for each. The quotes
// keep the comma inside the second name, and the third file lies in a subdirectory.
constexpr std::string_view kThreeCourses =
    "3\r\nAlpha,alpha.crs\r\n\"Beta, the long way\",beta.crs\r\nGamma,maps/gamma.crs\r\n";

using test::ScreenText;

// The count must not be negative: the cast would turn it into a huge size. Callers that subtract a
// text's length have to keep the text within its field.
std::string Blanks(int count) {
    return std::string(static_cast<std::size_t>(count), ' ');
}

// The colour a text cell's glyph is drawn in (0 for a blank cell).
int CellColour(int row, int column) {
    // Takes the highest pixel value in the 8 by 8 cell, which picks the glyph out of a background
    // of 0. Row 7, column 2 covers y 48 to 55 and x 8 to 15.
    int colour = 0;
    for (int y = (row - 1) * 8; y < row * 8; ++y) {
        for (int x = (column - 1) * 8; x < column * 8; ++x)
            colour = std::max<int>(colour, CurrentScreen().At(x, y));
    }
    return colour;
}

// Which of rows 7 … 21 show the marker in column 2.
std::vector<int> MarkerRows() {
    std::vector<int> rows;
    // Course k is listed on row k + 6, so fifteen courses fill rows 7 to 21. Collecting every
    // match lets a test notice a second marker as well as a missing one.
    for (int row = 7; row <= 21; ++row) {
        if (ScreenText(row, 2, 2) == "->")
            rows.push_back(row);
    }
    return rows;
}

// Presses one key at a time, so that a long run of keys never overflows the 15-key queue.
std::string Presses(std::string_view key, int times) {
    std::string script;
    for (int i = 0; i < times; ++i)
        script += "press " + std::string(key) + "\nwait 10\n";
    return script;
}

// The game's state from program start, in a directory of its own.
class CourseScreens : public ::testing::Test {
  protected:
    void SetUp() override { ResetGameState(); }

    // Runs a screen on a fresh headless host; the exit status when the run ended it, else -1.
    int Run(std::string_view script, const std::function<void()>& screen) {
        test::StartHeadless(script);
        ::testing::internal::CaptureStderr();
        const int status = test::ExitStatusOf(screen);
        // Fetching the text also ends the capture. It has to happen in each run, because
        // googletest allows one stderr capture at a time and the next Run starts another.
        lastErr_ = ::testing::internal::GetCapturedStderr();
        return status;
    }

    std::string lastErr_;
    test::InTempDirectory dir_;
};

using CourseSelectionScreen = CourseScreens;
using CourseResultScreen = CourseScreens;

TEST_F(CourseSelectionScreen, MarkerStaysWithinTheListAndOnlyEnterChooses) {
    struct Case {
        std::string script;
        int chosen;
    };
    // The marker starts on course 1 and stops at both ends: three Downs in a list of three give
    // course 3, and Up on the first row changes nothing. Keys other than Up, Down and Enter are
    // passed over.
    const std::vector<Case> cases = {
        // Keys typed while the screen builds up wait in the queue: an early Enter takes course 1.
        {"press Enter", 1},
        {"press Down Enter", 2},
        {"press Down Down Down Enter", 3},
        {"press Up Down Up Up Enter", 1},
        {"press Space x Left Right PgDn Tab Down Enter", 2},
        {"wait 5000\npress Down Down\nwait 100\npress Enter", 3},
    };
    test::WriteFile("coarses.dat", kThreeCourses);
    // The empty entry at index 0 lets the course number, which counts from 1, be used as the index
    // directly.
    const std::vector<std::string> files = {"", "alpha.crs", "beta.crs", "maps/gamma.crs"};
    for (const Case& c : cases) {
        // Clears the choice of the case before; otherwise a run that chose nothing could pass on
        // the old value.
        ResetGameState();
        // Set to a value other than 0 so that the check below shows the choice clearing it.
        // Leaving with Esc must keep it, as the Esc test checks.
        game.RoundResult = 3;
        ASSERT_EQ(Run(c.script, CourseSelection), -1) << c.script;
        EXPECT_EQ(game.SelectedCourse, c.chosen) << c.script;
        EXPECT_EQ(game.SelectedCourseFile, files[static_cast<std::size_t>(c.chosen)]) << c.script;
        EXPECT_EQ(game.CourseCount, 3);
        EXPECT_EQ(game.QuitCourseSelection, 0);
        EXPECT_EQ(game.RoundResult, 0) << c.script;
        EXPECT_EQ(MarkerRows(), std::vector<int>{c.chosen + 6}) << c.script;
        EXPECT_EQ(ScreenText(15, 1, 40), Blanks(20) + "Loading..." + Blanks(10)) << c.script;
    }
}

TEST_F(CourseSelectionScreen, SpaceChoosesNothing) {
    test::WriteFile("coarses.dat", kThreeCourses);
    // With no Enter the list waits until the script has no keys left.
    EXPECT_EQ(Run("press Down Space", CourseSelection), 124);
    EXPECT_EQ(game.SelectedCourse, 0);
    // Row 8 is course 2: Down did move the marker, so only the Space went without effect.
    EXPECT_EQ(MarkerRows(), std::vector<int>{8});
    EXPECT_EQ(ScreenText(15, 1, 40), Blanks(40));
}

TEST_F(CourseSelectionScreen, ListLayoutAndColours) {
    // 48 characters long. Names start at column 5, which leaves 36 cells of a 40-column row, so
    // the last 12 characters must be cut on the screen.
    const std::string longName = "The long and winding road through every obstacle";
    test::WriteFile("coarses.dat",
                    "3\r\nAlpha,a.crs\r\n" + longName + ",long.crs\r\nGamma,g.crs\r\n");
    ASSERT_EQ(Run("press Enter",
                  [] {
                      // This pixel must be gone afterwards, which shows that the list clears the
                      // screen before it draws.
                      SetPixel(200, 100, 5);  // something on the screen before
                      CourseSelection();
                  }),
              -1);

    EXPECT_EQ(ScreenText(5, 1, 40), Blanks(9) + "Chose your speed coarse!" + Blanks(7));
    EXPECT_EQ(CellColour(5, 10), 45);
    EXPECT_EQ(ScreenText(7, 1, 40), " -> Alpha" + Blanks(31));
    // Cut at the end of its row: nothing runs over onto the next course.
    EXPECT_EQ(ScreenText(8, 5, 36), longName.substr(0, 36));
    EXPECT_EQ(ScreenText(9, 1, 40), Blanks(4) + "Gamma" + Blanks(31));
    // Only the drawing is cut; the index keeps the full name.
    EXPECT_EQ(game.CourseIndex[2].Name, longName);
    EXPECT_EQ(CellColour(7, 5), 64);
    EXPECT_EQ(CellColour(9, 5), 64);
    EXPECT_EQ(CellColour(7, 2), 124);
    EXPECT_EQ(CellColour(15, 21), 124);  // "Loading..." in the colour the list left
    EXPECT_EQ(CurrentScreen().At(200, 100), 0);
    EXPECT_EQ(CurrentScreen().At(0, 16), 16);
    EXPECT_EQ(CurrentScreen().At(319, 183), 16);
}

TEST_F(CourseSelectionScreen, EscLeavesAtOnceAndChangesNoChoice) {
    test::WriteFile("coarses.dat", kThreeCourses);
    // An earlier choice, so that the checks can tell "left as it was" from "set to nothing".
    game.SelectedCourse = 2;
    game.SelectedCourseFile = "old.crs";
    game.RoundResult = 3;
    // The queue is looked at inside the same run, straight after CourseSelection returns. Finding
    // Enter there proves that Esc ended the screen without reading on.
    ASSERT_EQ(Run("press Down Esc Enter",
                  [] {
                      CourseSelection();
                      // The key behind Esc is still queued.
                      EXPECT_EQ(PollKey(), keys::kEnter);
                  }),
              -1);
    EXPECT_EQ(game.QuitCourseSelection, 1);
    EXPECT_EQ(game.SelectedCourse, 2);
    EXPECT_EQ(game.SelectedCourseFile, "old.crs");
    EXPECT_EQ(game.RoundResult, 3);
    EXPECT_EQ(ScreenText(15, 1, 40), Blanks(40));
}

TEST_F(CourseSelectionScreen, IndexWithoutCoursesOffersNothingToChoose) {
    for (const std::string count : {"0", "-3"}) {
        // A course line follows the count although the count is 0 or negative. Its name must not
        // appear, so the count decides what is read, and a negative one ends up as a CourseCount
        // of 0.
        test::WriteFile("coarses.dat", count + "\r\nAlpha,a.crs\r\n");
        ResetGameState();
        // Enter comes before Esc and must not choose anything. With an empty list, Esc is the key
        // that gets out.
        ASSERT_EQ(Run("press Down Down Up Enter Space Esc", CourseSelection), -1) << count;
        EXPECT_EQ(game.QuitCourseSelection, 1) << count;
        EXPECT_EQ(game.CourseCount, 0) << count;
        EXPECT_EQ(game.SelectedCourse, 0) << count;
        EXPECT_EQ(game.SelectedCourseFile, "") << count;
        EXPECT_EQ(MarkerRows(), std::vector<int>{7}) << count;
        // The marker has the heading's colour 45 here, not the 124 it has beside a filled list.
        EXPECT_EQ(CellColour(7, 2), 45) << count;
        EXPECT_EQ(ScreenText(7, 4, 37), Blanks(37)) << count;
        EXPECT_EQ(ScreenText(15, 1, 40), Blanks(40)) << count;
    }
}

TEST_F(CourseSelectionScreen, LongIndexListsFifteenCourses) {
    // Two courses more than the fifteen that fit in rows 7 to 21.
    std::string index = "17\r\n";
    for (int k = 1; k <= 17; ++k)
        index += "Course " + std::to_string(k) + ",c" + std::to_string(k) + ".crs\r\n";
    test::WriteFile("coarses.dat", index);
    // The first wait lets the screen finish, since keys typed earlier would pile up in the queue.
    // Sixteen Downs would reach course 17 if it were listed; the marker has to stop at 15, on row
    // 21.
    ASSERT_EQ(Run("wait 5000\n" + Presses("Down", 16) + "press Enter", CourseSelection), -1);
    EXPECT_EQ(game.CourseCount, 15);
    EXPECT_EQ(ScreenText(21, 5, 9), "Course 15");
    EXPECT_EQ(game.SelectedCourse, 15);
    EXPECT_EQ(game.SelectedCourseFile, "c15.crs");
    EXPECT_EQ(MarkerRows(), std::vector<int>{21});
}

TEST_F(CourseSelectionScreen, FailedIndexEndsTheGameAfterTheNamesReadSoFar) {
    struct Case {
        std::string index;  // empty: no index file
        std::string message;
        std::vector<std::string> names;
    };
    // The first index promises three courses but holds two, so reading the third runs into the end
    // of the file after two names have been drawn.
    const std::vector<Case> cases = {
        {"3\r\nAlpha,a.crs\r\nBeta,b.crs\r\n", "Input past end of file", {"Alpha", "Beta"}},
        {"", "File not found", {}},
    };
    for (const Case& c : cases) {
        // Removes the index of the case before, so that the second case really has none. Removing
        // a file that does not exist is no error here.
        std::filesystem::remove("coarses.dat");
        if (!c.index.empty())
            test::WriteFile("coarses.dat", c.index);
        EXPECT_EQ(Run("press Enter", CourseSelection), 1);
        EXPECT_TRUE(lastErr_.starts_with(c.message)) << lastErr_;
        EXPECT_EQ(ScreenText(5, 10, 24), "Chose your speed coarse!");
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            const int row = 7 + static_cast<int>(i);
            // Compares ten cells: four blanks, the name and the blanks that fill up the rest, one
            // for Alpha and two for Beta. Columns 2 and 3 being blank also shows that the marker
            // was not drawn yet.
            EXPECT_EQ(ScreenText(row, 1, 10),
                      Blanks(4) + c.names[i] + Blanks(6 - static_cast<int>(c.names[i].size())));
        }
        EXPECT_EQ(game.SelectedCourse, 0);
    }
}

TEST_F(CourseResultScreen, NamesTheCourseAndItsTimeInTheRaceColour) {
    // 32 characters long. The line starts at column 7 and "You beat " takes nine of its 34 cells,
    // which leaves 25 for the name.
    const std::string longName = "Around the houses and back again";
    struct Case {
        std::string name;
        std::int16_t timer;
        int colour;
        std::string beaten;
        std::string time;
    };
    const std::vector<Case> cases = {
        {"Zigzag", 57, 8, "You beat Zigzag", "In 57 ticks of the clock"},
        {"Zigzag", 0, 45, "You beat Zigzag", "In 0 ticks of the clock"},
        {longName, 1234, 8, "You beat " + longName.substr(0, 25), "In 1234 ticks of the clock"},
    };
    for (const Case& c : cases) {
        ResetGameState();
        // The course is put into the index directly, so this screen needs no index file.
        game.CourseIndex[4].Name = c.name;
        game.SelectedCourse = 4;
        game.TimerCount = c.timer;
        ASSERT_EQ(Run("sync\npress Space",
                      [&] {
                          // The result lines have no colour of their own and use the one set
                          // before the call. Two different colours are tried, so a fixed one would
                          // fail.
                          SetTextColour(c.colour);
                          CourseResult();
                      }),
                  -1)
            << c.name;
        EXPECT_EQ(ScreenText(9, 1, 40),
                  Blanks(6) + c.beaten + Blanks(34 - static_cast<int>(c.beaten.size())));
        EXPECT_EQ(ScreenText(10, 1, 40),
                  Blanks(9) + c.time + Blanks(31 - static_cast<int>(c.time.size())));
        // Must be blank for the long name too: neither line may run on into the next row.
        EXPECT_EQ(ScreenText(11, 1, 40), Blanks(40)) << c.name;
        EXPECT_EQ(CellColour(9, 7), c.colour) << c.name;
        EXPECT_EQ(CellColour(10, 10), c.colour) << c.name;
        EXPECT_EQ(CurrentScreen().At(5, 31), 31);
        // The cut to 25 characters is for display and must not reach the stored name.
        EXPECT_EQ(game.CourseIndex[4].Name, c.name);
    }
}

TEST_F(CourseResultScreen, WaitsForANewKeyAndLeavesItQueued) {
    game.CourseIndex[1].Name = "Zigzag";
    game.SelectedCourse = 1;
    std::vector<KeyText> after;
    // The n is typed while the lines slide in: it must neither end the wait nor be lost.
    ASSERT_EQ(Run("press n\nsync\npress y",
                  [&] {
                      CourseResult();
                      // A braced list is evaluated from left to right, so the three polls keep the
                      // order of the queue.
                      after = {PollKey(), PollKey(), PollKey()};
                  }),
              -1);
    // The n typed early is still first in the queue, and the y that ended the wait was seen but
    // not taken. The empty third entry shows that nothing else is queued.
    EXPECT_EQ(after, (std::vector<KeyText>{KeyText("n"), KeyText("y"), KeyText()}));
}

}  // namespace
}  // namespace kivo
