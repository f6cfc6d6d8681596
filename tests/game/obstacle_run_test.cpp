// @file Whole obstacle runs of the game on the headless host, from the course list to replays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coursefile/coursefile.h"
#include "host/pngfile.h"
#include "services/screen.h"
#include "services/textfile.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

// From the title to the course list: the title's key, then Begin on the main menu, given time
// to slide in. The list's heading has slid in after the last wait.
constexpr std::string_view kToCourseList =
    "sync\npress Space\nwait 20000\npress Down\nwait 10\npress Enter\nwait 5000\n";
// Keys typed before the race starts are drained: the race keys wait for "Loading..." and the load.
constexpr std::string_view kIntoTheRace = "wait 10000\n";

// Course 2 of the index, Sprint.
constexpr std::string_view kChooseSprint = "press Down\nwait 10\npress Enter\n";

// The headless host ends a run once its script is out of keys and the program has polled 10 000
// times in a row; a last key typed into a long polling loop would end it unread. A Shift behind
// that key queues nothing and keeps the run going.
constexpr std::string_view kThenShift = "wait 1000\npress Shift\n";

constexpr std::string_view kQuestion = "Play coarse again (y/n)?";

struct Cell {
    int row;
    int column;
    CellKind value;
};

struct Outcome {
    int status = -1;
    std::string err;
    std::vector<std::string> rows;  // the final screen's text rows, from row 1
    FrameBuffer screen;             // the final screen
    std::vector<std::int64_t> beeps;

    // The text of a row from a column on (rows of plain text hold one byte per cell).
    std::string Text(int row, int column, std::size_t count) const {
        const std::string& text = rows[static_cast<std::size_t>(row - 1)];
        const std::size_t from = static_cast<std::size_t>(column - 1);
        return from < text.size() ? text.substr(from, count) : "";
    }
    int CellColour(int row, int column) const {
        int colour = 0;
        for (int y = (row - 1) * 8; y < row * 8; ++y) {
            for (int x = (column - 1) * 8; x < column * 8; ++x)
                colour = std::max<int>(colour, screen.At(x, y));
        }
        return colour;
    }
    bool Shows(std::string_view text) const {
        return std::any_of(rows.begin(), rows.end(),
                           [&](const std::string& row) { return row.find(text) != row.npos; });
    }
};

// A game directory with OBSTACLE settings, a course index and course files made here.
class ObstacleRun : public ::testing::Test {
  protected:
    void SetUp() override {
        test::StartHeadless();  // the course files are written with the services up
        Settings(1000, 0);
        test::WriteFile(dir_.File("coarses.dat"), "2\r\nOther,other.crs\r\nSprint,sprint.crs\r\n");
    }

    void Settings(int delay, int majorDelay) {
        test::WriteFile(dir_.File("kivo.cfg"), "1,1,76,0,1,2," + std::to_string(delay) + ",0,0," +
                                                   std::to_string(majorDelay) + "\r\n");
    }

    void Course(const std::string& name, const CourseStartRecord& start,
                const std::vector<Cell>& cells) {
        auto grid = std::make_unique<CellGrid>();
        for (const Cell& cell : cells)
            (*grid)[cell.row][cell.column] = cell.value;
        WriteCourseFile(dir_.File(name), start, *grid);
        CloseFile(1);
    }

    // From column 1 heading right along row 70, the finish `ticks` cells on, over a start
    // marker and a cell of no kind that are both free.
    void Sprint(int ticks) {
        Course("sprint.crs", {1, 70, 4}, {{70, 3, 2}, {70, 4, 7}, {70, 1 + ticks, 3}});
    }

    // Plays course 2 (Sprint) with the given keys after choosing it.
    Outcome Play(const std::string& keys) { return Run(std::string(kChooseSprint) + keys); }

    // Runs the game with the given keys once the course list is up.
    Outcome Run(const std::string& keys) {
        test::WriteFile(dir_.File("keys.txt"), std::string(kToCourseList) + keys);
        for (const char* old : {"final.png", "final.txt", "log.txt"})
            std::filesystem::remove(dir_.File(old));
        const test::RunResult run = test::RunProgram(KIVO_GAME_PATH, {},
                                                     {{"KIVO_HOST", "headless"},
                                                      {"KIVO_KEYS", dir_.File("keys.txt")},
                                                      {"KIVO_SHOT", dir_.File("final.png")},
                                                      {"KIVO_LOG", dir_.File("log.txt")},
                                                      {"KIVO_CLOCK", "12:00:00.00"}},
                                                     dir_.Path().string());
        Outcome outcome;
        outcome.status = run.status;
        outcome.err = run.err;
        std::istringstream dump(test::ReadFile(dir_.File("final.txt")));
        for (std::string row; std::getline(dump, row);)
            outcome.rows.push_back(row);
        EXPECT_EQ(outcome.rows.size(), 25u) << run.err;
        outcome.rows.resize(25);
        EXPECT_TRUE(ReadScreenPng(dir_.File("final.png"), outcome.screen));
        std::istringstream log(test::ReadFile(dir_.File("log.txt")));
        for (std::string word; log >> word;) {
            if (word == "beep") {
                std::int64_t at = 0;
                log >> at;
                outcome.beeps.push_back(at);
            }
        }
        return outcome;
    }

    test::TempDir dir_;
};

// The run ends with the script; the final screen is where the game then stood.
void ExpectQuestion(const Outcome& run, int colour) {
    EXPECT_EQ(run.status, 124) << run.err;
    EXPECT_EQ(run.Text(1, 1, 40), std::string(kQuestion) + std::string(16, ' '));
    EXPECT_EQ(run.CellColour(1, 1), colour);
}

void ExpectResult(const Outcome& run, const std::string& timeLine) {
    EXPECT_EQ(run.status, 124) << run.err;
    EXPECT_EQ(run.Text(9, 1, 22), "      You beat Sprint ");
    EXPECT_EQ(run.Text(10, 1, 10 + timeLine.size()), std::string(9, ' ') + timeLine + " ");
}

void ExpectCourseList(const Outcome& run) {
    EXPECT_EQ(run.status, 124) << run.err;
    EXPECT_EQ(run.Text(5, 10, 24), "Chose your speed coarse!");
    EXPECT_EQ(run.Text(7, 1, 11), " -> Other  ");
    EXPECT_EQ(run.Text(8, 1, 11), "    Sprint ");
}

TEST_F(ObstacleRun, FinishShowsTheTicksOfTheClock) {
    struct Case {
        int ticks;
        std::string timeLine;
        int colour;  // the race's last text colour: 45 until the timer is first shown
    };
    const std::vector<Case> cases = {
        {5, "In 0 ticks of the clock", 45},
        {10, "In 0 ticks of the clock", 45},
        {11, "In 1 ticks of the clock", 8},
        {300, "In 29 ticks of the clock", 8},
    };
    for (const Case& c : cases) {
        Sprint(c.ticks);
        const Outcome run = Play("");
        ExpectResult(run, c.timeLine);
        EXPECT_EQ(run.CellColour(9, 7), c.colour) << c.ticks;
        EXPECT_EQ(run.CellColour(10, 10), c.colour) << c.ticks;
    }
}

TEST_F(ObstacleRun, SteeredToTheFinish) {
    // Slow ticks of 20001 counts: a key typed halfway through the third is read in the fourth.
    Settings(10000, 0);
    std::vector<Cell> finishLine;
    for (int column = 1; column <= 318; ++column)
        finishLine.push_back({40, column, 3});
    Course("sprint.crs", {1, 70, 4}, finishLine);
    // Three moves right, then thirty up: the finish is reached in tick 33.
    const Outcome run = Play("wait 54000\npress w\n");
    ExpectResult(run, "In 3 ticks of the clock");
}

TEST_F(ObstacleRun, RaceScreenShowsTheCourse) {
    Course("sprint.crs", {1, 70, 4}, {{70, 50, 1}, {30, 20, 2}, {70, 100, 3}, {0, 10, 3}});
    const Outcome run = Play(std::string(kIntoTheRace) + "wait 20000\nshot " +
                             dir_.File("race.png") + "\npress Esc\n");
    FrameBuffer race;
    ASSERT_TRUE(ReadScreenPng(dir_.File("race.png"), race));
    EXPECT_EQ(race.At(50, 70), 8);
    EXPECT_EQ(race.At(20, 30), 14);
    EXPECT_EQ(race.At(100, 70), 92);
    EXPECT_EQ(race.At(10, 0), 1);   // a finish on the border lies under the outline
    EXPECT_EQ(race.At(2, 70), 76);  // player 1's trail
    EXPECT_EQ(race.At(40, 70), 0);  // not reached yet
    ExpectQuestion(run, 8);
}

TEST_F(ObstacleRun, CrashAndEscGoStraightToTheQuestion) {
    struct Case {
        std::string name;
        std::vector<Cell> cells;
        std::string keys;
        int colour;
    };
    const std::vector<Case> cases = {
        {"obstacle", {{70, 50, 1}, {70, 100, 3}}, "", 8},
        // Without the Esc the run would reach the finish and show its result.
        {"Esc", {{70, 300, 3}}, std::string(kIntoTheRace) + "press Esc\n", 45},
    };
    for (const Case& c : cases) {
        Course("sprint.crs", {1, 70, 4}, c.cells);
        const Outcome run = Play(c.keys);
        ExpectQuestion(run, c.colour);
        EXPECT_EQ(run.beeps.size(), 1u) << c.name;
    }
}

TEST_F(ObstacleRun, KeyThatEndsTheResultAnswersTheQuestion) {
    struct Case {
        std::string keys;
        int races;
        void (*expect)(const Outcome&);
    };
    const auto result = [](const Outcome& run) { ExpectResult(run, "In 0 ticks of the clock"); };
    const auto question = [](const Outcome& run) { ExpectQuestion(run, 45); };
    const std::vector<Case> cases = {
        {"press Y", 2, result},
        {"press y", 2, result},
        // The list comes back with the marker on the first course, not on the one played.
        {"press N", 1, ExpectCourseList},
        {"press n", 1, ExpectCourseList},
        {"press x", 1, question},
        {"press Enter\nwait 1000\npress Up\nwait 1000\npress Y", 2, result},
    };
    Sprint(6);
    for (const Case& c : cases) {
        const Outcome run = Play("sync\n" + c.keys + "\n");
        EXPECT_EQ(run.beeps.size(), static_cast<std::size_t>(c.races)) << c.keys;
        c.expect(run);
    }
}

TEST_F(ObstacleRun, ReplayStartsFromTheCourseAsLoaded) {
    struct Case {
        std::string name;
        CourseStartRecord start;
        std::vector<Cell> cells;
        std::string firstRunKeys;
        void (*expect)(const Outcome&);
    };
    const std::vector<Case> cases = {
        // The first attempt turns up and crashes into the border, leaving a trail across the
        // start row; the replay runs from the start, heading right, to the finish.
        {"trail and direction",
         {1, 70, 4},
         {{70, 100, 3}},
         std::string(kIntoTheRace) + "wait 20000\npress w\n",
         [](const Outcome& run) { ExpectResult(run, "In 9 ticks of the clock"); }},
        // A finish on the border line ahead is walled on every attempt.
        {"walls", {5, 1, 1}, {{0, 5, 3}}, "", [](const Outcome& run) { ExpectQuestion(run, 45); }},
    };
    for (const Case& c : cases) {
        Course("sprint.crs", c.start, c.cells);
        const Outcome run =
            Play(c.firstRunKeys + "wait 400000\npress y\n" + std::string(kThenShift));
        EXPECT_EQ(run.beeps.size(), 2u) << c.name;
        c.expect(run);
    }
}

TEST_F(ObstacleRun, EveryStepWaitsOnePauseMoreThanInNormal) {
    struct Case {
        int delay;
        int majorDelay;
        int pausesPerStep;  // NORMAL: 1, or 5 with the major delay; one more here
    };
    const std::vector<Case> cases = {{1000, 0, 2}, {1000, 1, 6}, {3000, 0, 2}, {0, 0, 2}};
    // From one race's start to the next: the race, the result screen and the answer. Only the
    // race's length differs between courses of different lengths.
    const auto replayGap = [&](int ticks) {
        Sprint(ticks);
        const Outcome run = Play("sync\npress y\n");
        EXPECT_EQ(run.beeps.size(), 2u);
        return run.beeps.size() == 2 ? run.beeps[1] - run.beeps[0] : 0;
    };
    for (const Case& c : cases) {
        Settings(c.delay, c.majorDelay);
        // Each step also polls the keyboard once, and every poll is one count.
        const std::int64_t perStep = std::int64_t{c.pausesPerStep} * c.delay + 1;
        EXPECT_EQ(replayGap(40) - replayGap(20), 20 * perStep) << c.delay << " " << c.majorDelay;
    }
}

TEST_F(ObstacleRun, FailedCourseEndsTheGameAfterLoading) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"3,3,4\r\n 0 , 0 ,", "Input past end of file"}, {"", "File not found"},  // no file at all
    };
    for (const auto& [bytes, message] : cases) {
        std::filesystem::remove(dir_.File("sprint.crs"));
        if (!bytes.empty())
            test::WriteFile(dir_.File("sprint.crs"), bytes);
        const Outcome run = Play("");
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.starts_with(message)) << run.err;
        EXPECT_TRUE(run.Shows("Loading...")) << message;
        EXPECT_TRUE(run.Shows(message));
        EXPECT_TRUE(run.beeps.empty());
    }
}

TEST_F(ObstacleRun, EscOnTheListGoesBackToTheTitle) {
    Sprint(6);
    const Outcome run = Run("press Esc\n");
    EXPECT_EQ(run.status, 124) << run.err;
    EXPECT_EQ(run.Text(11, 12, 5), "Kivo!");
    EXPECT_FALSE(run.Shows("Loading..."));
    EXPECT_TRUE(run.beeps.empty());
}

}  // namespace
}  // namespace kivo
