// @file The round soak's driver: random matches of the game's rounds on the headless host, played
// by the same procedures in the same order as the game's own round loop.
#include "tests/soak/round_soak.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "coursefile/coursefile.h"
#include "game/game.h"
#include "services/textfile.h"
#include "tests/soak/hang_watchdog.h"
#include "tests/soak/soak_budget.h"
#include "tests/soak/soak_keys.h"
#include "tests/support/test_support.h"

namespace kivo::soak {

namespace {

// Plays random rounds back to back on the shared `game` object and tallies how each one ended. Run
// opens a match whenever the last is over; PlayRound draws keys and a clock, starts the host,
// plays the round and hands a copy of the race's end to Check, which files faults as text instead
// of stopping. Settings and the selected course stay in `game` between the rounds of a match. All
// draws come from one generator, so adding or moving a draw changes everything after it for a
// given seed.
constexpr int kShippedCourseCount = 3;  // data/coarses.dat lists sunday, switchback and needle
// One past the shipped slots 1 to 3, so a random course never replaces a shipped entry.
constexpr int kRandomCourseSlot = kShippedCourseCount + 1;
constexpr const char* kRandomCourseFile = "soak.crs";
// Rounds of 0 or less never count down to a match's end, and runs of courses have none: a match
// stops after a random number of rounds up to this.
constexpr int kLongestMatch = 40;
// Progress restarts this limit at each round, so it bounds one round in real time and not the
// whole soak.
constexpr std::chrono::seconds kHangLimit{120};

int Uniform(std::mt19937& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

// The list must hold at least one value, as an empty one would ask Uniform for 0 to -1. Repeats
// are weights: 10 stands twice among the ten values for Rounds and comes up two times in ten.
template <typename T>
T Pick(std::mt19937& rng, std::initializer_list<T> values) {
    return *(values.begin() + Uniform(rng, 0, static_cast<int>(values.size()) - 1));
}

std::int16_t Pick16(std::mt19937& rng, std::initializer_list<std::int16_t> values) {
    return Pick<std::int16_t>(rng, values);
}

// The settings of a match: the shipped ranges, and what only an edited file holds (walls 2,
// colours past 255, a negative delay, rounds of 0 or less, 32 767 dots).
void DrawSettings(std::mt19937& rng, GameMix mix) {
    SettingsRecord& s = game.Settings;
    s.Rounds = Pick16(rng, {1, 2, 3, 10, 10, 25, 0, -1, -32768, 32767});
    s.Walls = Pick16(rng, {1, 1, 1, 0, 0, 2, -1});
    game.Player1Colour() = Pick16(rng, {76, 76, 1, 0, 255, 256, 300, -1, 32767});
    game.Player2Colour() = Pick16(rng, {54, 54, 14, 0, 255, 511, -300});
    s.Player2IsComputer = Pick16(rng, {0, 1, 1, 2});
    switch (mix) {
        case GameMix::kNormal:
            s.GameType = kGameNormal;
            break;
        case GameMix::kObstacle:
            s.GameType = kGameObstacle;
            break;
        case GameMix::kOtherTypes:
            // Neither Normal() nor Obstacle() holds for these, so PlayTheGamesRound ends the match
            // after one round.
            s.GameType = Pick16(rng, {7, 0, 3, -1, 32767});
            break;
    }
    s.Delay = Pick<std::int32_t>(rng, {0, 0, 1, 50, 1000, 1000, 3000, 10000, 10500, -1, -5000});
    s.DotsOn = Pick16(rng, {0, 1, 1, 2});
    s.Dots = Pick16(rng, {0, 1, 50, 500, 32767, -7});
    s.MajorDelay = Pick16(rng, {0, 0, 1, 2});
}

std::string SettingsLine() {
    const SettingsRecord& s = game.Settings;
    std::ostringstream line;
    line << s.Rounds << ',' << s.Walls << ',' << game.Player1Colour() << ',' << game.Player2Colour()
         << ',' << s.Player2IsComputer << ',' << s.GameType << ',' << s.Delay << ',' << s.DotsOn
         << ',' << s.Dots << ',' << s.MajorDelay;
    return line.str();
}

// As a match starts: the heads at the NORMAL start, scores from 0, no course chosen yet.
void StartMatch(std::mt19937& rng, GameMix mix) {
    ResetGameState();
    DrawSettings(rng, mix);
    game.ConfigPage = 1;
    game.PlayerState[1].Dir = kDirRight;
    game.PlayerState[2].Dir = kDirLeft;
    game.RoundsTotal = game.Settings.Rounds;
}

// A course no editor would make: walls, finishes, markers and kinds of no meaning at random, and
// a start anywhere, off the grid too, heading any way or none.
void WriteRandomCourse(std::mt19937& rng, std::string& description) {
    auto grid = std::make_unique<CellGrid>();
    // The chance in percent that a cell is filled. At 20 about one cell in five is, and three in
    // seven of those are blocked, since kBlockedCell stands three times among the seven kinds.
    const int density = Pick(rng, {0, 1, 5, 20, 45});
    for (auto& row : *grid) {
        for (CellKind& cell : row) {
            if (Uniform(rng, 1, 100) <= density)
                cell = Pick<CellKind>(rng, {kBlockedCell, kBlockedCell, kBlockedCell, kFinishCell,
                                            kStartMarkerCell, 7, -1});
        }
    }
    for (int line = Uniform(rng, 0, 6); line > 0; --line) {
        const CellKind kind = Pick<CellKind>(rng, {kBlockedCell, kFinishCell});
        if (Uniform(rng, 0, 1) == 0) {
            auto& row = (*grid)[static_cast<std::size_t>(Uniform(rng, 0, kFieldRows - 1))];
            std::fill(row.begin(), row.end(), kind);
        } else {
            const int column = Uniform(rng, 0, kFieldColumns - 1);
            for (auto& row : *grid)
                row[static_cast<std::size_t>(column)] = kind;
        }
    }
    CourseStartRecord start;
    start.X = Pick16(rng, {-10, 0, 1, 160, 318, 319, 320, 500,
                           static_cast<std::int16_t>(Uniform(rng, 0, kFieldColumns - 1))});
    start.Y = Pick16(rng, {-3, 0, 1, 72, 144, 145, 146, 300,
                           static_cast<std::int16_t>(Uniform(rng, 0, kFieldRows - 1))});
    start.Dir = Pick16(rng, {kDirUp, kDirDown, kDirLeft, kDirRight, kDirRight, 0, 5, -1});
    WriteCourseFile(kRandomCourseFile, start, *grid);
    CloseFile(1);
    description = "random course density " + std::to_string(density) + " start " +
                  std::to_string(start.X) + "," + std::to_string(start.Y) + "," +
                  std::to_string(start.Dir);
}

// The course of a new run: a shipped one from the index, or a fresh random one behind them.
void ChooseCourse(std::mt19937& rng, SoakTally& tally, std::string& course) {
    const int listed = ReadCourseIndex(game.CourseIndex);
    if (listed != kShippedCourseCount)
        tally.faults.push_back("coarses.dat lists " + std::to_string(listed) + " courses");
    if (Uniform(rng, 0, 1) == 0) {
        game.SelectedCourse = static_cast<std::int16_t>(Uniform(rng, 1, kShippedCourseCount));
        ++tally.shippedCourseRuns;
        course = game.CourseIndex[static_cast<std::size_t>(game.SelectedCourse)].FileName;
    } else {
        WriteRandomCourse(rng, course);
        CourseIndexEntry& entry = game.CourseIndex[kRandomCourseSlot];
        entry.Name = Pick<const char*>(rng, {"Soak", "",
                                             "A name far too long for its row of the "
                                             "course list, and for the result line"});
        entry.FileName = kRandomCourseFile;
        game.SelectedCourse = kRandomCourseSlot;
        ++tally.randomCourseRuns;
    }
    // Both branches end here. A replay skips this function and so keeps the selection and the file
    // of the round before.
    game.SelectedCourseFile =
        game.CourseIndex[static_cast<std::size_t>(game.SelectedCourse)].FileName;
    game.RoundResult = kRoundRunning;
}

// Copied straight after PlayRace, because later steps can reset RoundResult and CourseFinished
// before Check looks at them. `raced` stays false when the program ends before the copy. Players
// count from 1, so heads[0] is not read.
struct RaceEnd {
    std::int16_t result = kRoundRunning;
    std::int16_t courseFinished = 0;
    std::array<PlayerRecord, 3> heads{};
    int movingPlayers = 0;
    bool raced = false;
};

bool InGrid(int x, int y) {
    return x >= 0 && x < kFieldColumns && y >= 0 && y < kFieldRows;
}

// One step past an edge, the other coordinate inside: where a crash into the edge leaves a head.
bool OneStepPastTheEdge(int x, int y) {
    // At a corner neither coordinate is inside, so -1,-1 is refused while -1,0 passes.
    const bool xInside = x >= 0 && x < kFieldColumns;
    const bool yInside = y >= 0 && y < kFieldRows;
    return (yInside && (x == -1 || x == kFieldColumns)) ||
           (xInside && (y == -1 || y == kFieldRows));
}

std::string HeadsText(const RaceEnd& end) {
    std::string text;
    for (int i = 1; i <= 2; ++i) {
        const PlayerRecord& p = end.heads[static_cast<std::size_t>(i)];
        text += " player " + std::to_string(i) + " at " + std::to_string(p.X) + "," +
                std::to_string(p.Y) + " dir " + std::to_string(p.Dir);
    }
    return text;
}

class Soak {
  public:
    Soak(GameMix mix, std::uint32_t seed) : mix_(mix), rng_(seed), seed_(seed) {}

    SoakTally Run(int rounds, int warmUpRounds) {
        HangWatchdog watchdog(kHangLimit);
        const auto started = std::chrono::steady_clock::now();
        // Starts true so that the first pass sets up a match. A match then lasts until the game
        // ends it or its drawn length of 1 to 40 rounds is reached.
        bool matchOver = true;
        int roundOfMatch = 0;
        int matchLength = 0;
        for (int round = 1; round <= rounds; ++round) {
            if (matchOver) {
                StartMatch(rng_, mix_);
                ++tally_.matches;
                matchOver = false;
                roundOfMatch = 0;
                matchLength = Uniform(rng_, 1, kLongestMatch);
            }
            ++roundOfMatch;
            matchOver = PlayRound(round, watchdog) || roundOfMatch >= matchLength;
            ++tally_.rounds;
            // With 4000 rounds and a warm-up of 800 this reads the memory once, after round 800. A
            // warm-up outside 1 to `rounds` leaves the figure at 0.
            if (round == warmUpRounds)
                tally_.residentAfterWarmUp = ResidentBytes();
        }
        tally_.residentAtEnd = ResidentBytes();
        tally_.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return tally_;
    }

  private:
    bool Normal() const { return game.Settings.GameType == kGameNormal; }
    bool Obstacle() const { return game.Settings.GameType == kGameObstacle; }

    // Plays one round on a fresh headless host; returns whether the match is over.
    bool PlayRound(int round, HangWatchdog& watchdog) {
        const int players = Normal() ? 2 : 1;
        // Only a MajorDelay of exactly 1 gives 5 pauses, and OBSTACLE adds one: 6 for MajorDelay 1
        // in OBSTACLE, 2 there for MajorDelay 2, and 1 in a NORMAL round with MajorDelay 0.
        const RacePace pace{
            .delay = game.Settings.Delay,
            .pausesPerStep = (game.Settings.MajorDelay == 1 ? 5 : 1) + (Obstacle() ? 1 : 0),
            .players = players};
        const std::string script = RaceScript(rng_, pace);
        // Braces evaluate their parts from left to right, so the draws fall to hours, minutes,
        // seconds and hundredths in that order; function arguments would promise no order.
        const ClockReading clock{Uniform(rng_, 0, 23), Uniform(rng_, 0, 59), Uniform(rng_, 0, 59),
                                 Uniform(rng_, 0, 99)};
        // Settled before the race, since PlayTheGamesRound draws a new ReplayCourse for the round
        // after.
        const bool newCourse = Obstacle() && game.ReplayCourse != 1;
        std::string course = Obstacle() ? "replayed course" : "no course";
        const std::string played =
            "round " + std::to_string(round) + " of the soak with seed " + std::to_string(seed_) +
            ", settings " + SettingsLine() + ", clock " + std::to_string(clock.hours) + ":" +
            std::to_string(clock.minutes) + ":" + std::to_string(clock.seconds) + "." +
            std::to_string(clock.hundredths);
        // Told before the host starts, so a hang anywhere in the round is reported under its own
        // settings. A new course is not chosen yet and is missing from this text.
        watchdog.Progress(played);
        if (!newCourse && Obstacle())
            ++tally_.replays;

        test::StartHeadless(script, "", clock);
        RaceEnd end;
        bool matchOver = false;
        const int status = test::ExitStatusOf([&] {
            if (newCourse)
                ChooseCourse(rng_, tally_, course);
            matchOver = PlayTheGamesRound(end);
        });
        Check(status, end, played + ", " + course + ", keys:\n" + script);
        // A program end leaves matchOver false, so the status has to end the match; the next round
        // then begins with StartMatch.
        return matchOver || status != test::kReturned;
    }

    // The round as the game's round loop plays it, from the set-up to the screens after it.
    bool PlayTheGamesRound(RaceEnd& end) {
        PlayRace();
        end = {.result = game.RoundResult,
               .courseFinished = game.CourseFinished,
               .heads = game.PlayerState,
               .movingPlayers = game.MovingPlayers,
               .raced = true};
        SaveSettingsAfterRace();
        // EndNormalRound returns true while the match goes on, the reverse of this method's
        // result.
        if (Normal())
            return !EndNormalRound();
        if (Obstacle()) {
            if (game.CourseFinished == 1)
                CourseResult();
            game.RoundResult = kRoundRunning;
            game.CourseFinished = 0;
            // Decides for the next round: 1 makes PlayRound skip ChooseCourse. Returning false
            // means an OBSTACLE match ends only at its drawn length or when the program ends.
            game.ReplayCourse = static_cast<std::int16_t>(Uniform(rng_, 0, 1));
            return false;
        }
        // Any other game type ends the program after its one round.
        return true;
    }

    void Check(int status, const RaceEnd& end, const std::string& played) {
        std::string fault;
        if (status != test::kReturned) {
            fault = "the round ended the program with status " + std::to_string(status);
        } else if (!end.raced || end.result < 1 || end.result > 3) {
            fault = "the race ended with RoundResult " + std::to_string(end.result);
        }
        const std::int16_t walls = game.Settings.Walls;
        // Stops at the first fault, so a round already at fault above adds no edge crashes. One
        // that never raced has movingPlayers 0 and no heads to check.
        for (int i = 1; i <= end.movingPlayers && fault.empty(); ++i) {
            const PlayerRecord& p = end.heads[static_cast<std::size_t>(i)];
            if (InGrid(p.X, p.Y))
                continue;
            // Any Walls but 0 counts as a wall: with Walls -1 a head at -1,0 is an edge crash,
            // with Walls 0 the same head is a fault.
            if (walls != 0 && OneStepPastTheEdge(p.X, p.Y)) {
                ++tally_.edgeCrashes;
                continue;
            }
            fault = "player " + std::to_string(i) + " left the grid";
        }
        if (end.courseFinished == 1 && game.Settings.GameType != kGameObstacle)
            fault = "a finish outside OBSTACLE";
        // An escape goes before a finish, and a round that ended before the copy was made counts
        // as none of the three, so their sum can be less than the rounds played.
        if (end.result == kRoundEscaped) {
            ++tally_.escapes;
        } else if (end.courseFinished == 1) {
            ++tally_.finishes;
        } else if (end.raced) {
            ++tally_.crashes;
        }
        if (!fault.empty())
            tally_.faults.push_back(fault + " (result " + std::to_string(end.result) +
                                    HeadsText(end) + ") in " + played);
    }

    GameMix mix_;
    std::mt19937 rng_;
    std::uint32_t seed_;
    SoakTally tally_;
};

}  // namespace

// A new Soak for each call starts the tally at 0 and the generator at `seed`, while `game` carries
// over from the last call until the first StartMatch.
SoakTally PlayRounds(GameMix mix, int rounds, int warmUpRounds, std::uint32_t seed) {
    return Soak(mix, seed).Run(rounds, warmUpRounds);
}

}  // namespace kivo::soak
