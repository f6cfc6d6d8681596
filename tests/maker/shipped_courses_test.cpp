// @file The courses that ship with the game: each script paints its course file byte for byte in
// kivomake, the index lists them, and each one is raced from its start to a finish in the game.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "services/textfile.h"
#include "tests/maker/editor_test_support.h"

namespace kivo {
namespace {

// One straight stretch of a run: the key that turns into it (none for the start direction) and
// how many cells the head moves along it.
struct Leg {
    const char* key;
    int moves;
};

struct ShippedCourse {
    std::string name;
    std::string file;  // in data/, painted by tools/courses/<stem>.keys
    std::vector<Leg> route;
};

// The routes are worked out from the walls of each course (tools/course_scripts.py): every leg
// ends well inside a gap, and the last one ends on a finish cell.
const std::vector<ShippedCourse> kCourses = {
    // From (30, 56) heading right: under the first post, up past the second, down round the end
    // of the divider and back along the bottom to the finish line in column 30.
    {"Sunday Drive", "sunday.crs", {{nullptr, 120}, {"w", 41}, {"d", 145}, {"s", 73}, {"a", 265}}},
    // From (25, 10) heading down: through the lanes by turns down and up, each shelf passed on its
    // open side, and up onto the finish line on row 100.
    {"Switchback",
     "switchback.crs",
     {{nullptr, 120},
      {"d", 65},
      {"w", 115},
      {"d", 20},
      {"s", 115},
      {"d", 80},
      {"w", 115},
      {"d", 20},
      {"s", 115},
      {"d", 75},
      {"w", 30}}},
    // From (8, 18) heading right: round three posts in each of the four bands, down through the
    // ten-cell gaps between them, to the finish line in column 20.
    {"Needle's Eye", "needle.crs", {{nullptr, 32}, {"s", 12},  {"d", 75},  {"w", 25},  {"d", 70},
                                    {"s", 25},     {"d", 128}, {"s", 36},  {"a", 113}, {"w", 24},
                                    {"a", 80},     {"s", 24},  {"a", 115}, {"s", 36},  {"d", 115},
                                    {"w", 24},     {"d", 80},  {"s", 24},  {"d", 113}, {"s", 38},
                                    {"a", 113},    {"w", 27},  {"a", 80},  {"s", 27},  {"a", 100}}},
};

const std::string kDataDir = KIVO_DATA_DIR;

std::map<std::string, std::string> Headless(const std::string& keys) {
    return {{"KIVO_HOST", "headless"}, {"KIVO_KEYS", keys}, {"KIVO_CLOCK", "12:00:00.00"}};
}

std::vector<std::string> SettingsFields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line.substr(0, line.find('\r')));
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(field);
    return fields;
}

TEST(ShippedCoursesTest, EachScriptPaintsItsShippedFile) {
    for (const ShippedCourse& course : kCourses) {
        SCOPED_TRACE(course.file);
        test::TempDir dir;
        const std::string stem = course.file.substr(0, course.file.size() - 4);
        const std::string script = std::string(KIVO_COURSE_SCRIPTS_DIR) + "/" + stem + ".keys";
        const test::RunResult run =
            test::RunProgram(KIVO_MAKER_PATH, {}, Headless(script), dir.Path().string());
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string shipped = test::ReadFile(kDataDir + "/" + course.file);
        EXPECT_GT(shipped.size(), 46720u * 4u);
        EXPECT_TRUE(test::ReadFile(dir.File(course.file)) == shipped) << "rebuilt differently";
    }
}

TEST(ShippedCoursesTest, TheIndexListsThemInOrder) {
    const std::string index = test::ReadFile(kDataDir + "/coarses.dat");
    ASSERT_GE(index.size(), 2u);
    EXPECT_EQ(index.substr(index.size() - 2), "\r\n");
    for (std::size_t at = index.find('\n'); at != std::string::npos; at = index.find('\n', at + 1))
        EXPECT_EQ(index[at - 1], '\r') << "every line ends with CR LF";

    CourseIndexList list;
    int count = 0;
    {
        const test::InTempDirectory dir;
        test::WriteFile(dir.File("coarses.dat"), index);
        test::StartHeadless();
        count = ReadCourseIndex(list);
    }
    ASSERT_EQ(count, static_cast<int>(kCourses.size()));
    for (int k = 1; k <= count; ++k) {
        EXPECT_EQ(list[k].Name, kCourses[k - 1].name);
        EXPECT_EQ(list[k].FileName, kCourses[k - 1].file);
    }
}

// Races course k of the index in OBSTACLE with the shipped settings otherwise unchanged.
class CourseRace {
  public:
    explicit CourseRace(int k) {
        std::filesystem::copy_file(kDataDir + "/coarses.dat", dir_.File("coarses.dat"));
        for (const ShippedCourse& course : kCourses)
            std::filesystem::copy_file(kDataDir + "/" + course.file, dir_.File(course.file));
        std::vector<std::string> fields = SettingsFields(test::ReadFile(kDataDir + "/kivo.cfg"));
        EXPECT_EQ(fields.size(), 10u);
        fields.resize(10, "0");
        fields[5] = "2";  // the game type: OBSTACLE
        std::string settings;
        for (const std::string& field : fields)
            settings += (settings.empty() ? "" : ",") + field;
        test::WriteFile(dir_.File("kivo.cfg"), settings + "\r\n");
        delay_ = std::stol(fields[6]);
        const long pauses = (fields[9] == "1" ? 5 : 1) + 1;
        tickCounts_ = pauses * delay_ + 1;  // the pauses of the step and its one keyboard poll

        // Each key comes once its screen has slid in: the title's texts take 5200 counts, the main
        // menu's 13000, the course list's 1800. Begin is the second entry of the main menu.
        constexpr long kTitleWait = 8000;
        constexpr long kMainMenuWait = 15000;
        constexpr long kCourseListWait = 4000;
        menuKeys_ = "wait " + std::to_string(kTitleWait) + "\npress Enter\nwait " +
                    std::to_string(kMainMenuWait) + "\npress Down Enter\nwait " +
                    std::to_string(kCourseListWait) + "\npress";
        for (int down = 1; down < k; ++down)
            menuKeys_ += " Down";
        menuKeys_ += " Enter\n";
        menuEnd_ = kTitleWait + kMainMenuWait + kCourseListWait;
    }

    long Delay() const { return delay_; }

    // When the race starts: it beeps first. The run without turns crashes somewhere.
    long RaceStart() {
        Run(menuKeys_);
        const std::string log = test::ReadFile(dir_.File("log.txt"));
        const std::size_t beep = log.find("beep ");
        return beep == std::string::npos ? -1 : std::stol(log.substr(beep + 5));
    }

    // Each turn is pressed halfway through the pauses before the step that has to read it; the
    // first step reads the keyboard after the 15 reads that empty it at the start.
    test::RunResult Race(long raceStart, const std::vector<Leg>& route) {
        std::string keys = menuKeys_;
        long now = menuEnd_;
        int step = 1;
        for (const Leg& leg : route) {
            if (leg.key != nullptr) {
                const long at = raceStart + 16 + (step - 1) * tickCounts_ - tickCounts_ / 2;
                keys += "wait " + std::to_string(at - now) + "\npress " + leg.key + "\n";
                now = at;
            }
            step += leg.moves;
        }
        return Run(keys);
    }

    std::string ScreenRow(int row) const { return test::DumpRow(dir_.File("end.txt"), row); }

  private:
    test::RunResult Run(const std::string& keys) {
        test::WriteFile(dir_.File("keys.txt"), keys);
        auto env = Headless(dir_.File("keys.txt"));
        env["KIVO_LOG"] = dir_.File("log.txt");
        env["KIVO_SHOT"] = dir_.File("end.png");
        return test::RunProgram(KIVO_GAME_PATH, {}, env, dir_.Path().string());
    }

    test::TempDir dir_;
    std::string menuKeys_;
    long menuEnd_ = 0;
    long delay_ = 0;
    long tickCounts_ = 0;
};

TEST(ShippedCoursesTest, EachCourseIsFinishedAlongItsRoute) {
    for (std::size_t k = 1; k <= kCourses.size(); ++k) {
        const ShippedCourse& course = kCourses[k - 1];
        SCOPED_TRACE(course.name);
        CourseRace race(static_cast<int>(k));
        ASSERT_GE(race.Delay(), 100) << "the turns are timed by the pauses between the steps";
        const long raceStart = race.RaceStart();
        ASSERT_GT(raceStart, 0) << "the race never started";
        EXPECT_EQ(race.ScreenRow(1).substr(0, 24), "Play coarse again (y/n)?")
            << "without turns the run crashes";

        const test::RunResult run = race.Race(raceStart, course.route);
        EXPECT_EQ(run.status, 124) << "waits on the result screen";
        // The finish is reached on the last move; during step n the timer shows (n - 1) div 10.
        int moves = 0;
        for (const Leg& leg : course.route)
            moves += leg.moves;
        const std::string beaten = "      You beat " + course.name;
        const std::string time =
            "         In " + std::to_string((moves - 1) / 10) + " ticks of the clock";
        EXPECT_EQ(race.ScreenRow(9).substr(0, beaten.size()), beaten);
        EXPECT_EQ(race.ScreenRow(10).substr(0, time.size()), time);
    }
}

}  // namespace
}  // namespace kivo
