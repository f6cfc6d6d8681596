// @file The program flow: the command line, the match start, and whole matches of the real game
// on the headless host (the settings kept, scores from 0, Esc, odd settings from an edited file).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "game/game.h"
#include "host/pngfile.h"
#include "host/textdump.h"
#include "services/screen.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

using test::ReadFile;
using test::ScreenText;
using test::WriteFile;

// These are the bytes the game itself writes for the ten settings. kSpaced holds the same values
// with a space after each comma, so once the game has saved, the file reads as kShipped although
// no setting has changed.
constexpr const char* kShipped = "10,1,76,54,1,1,1000,0,0,0\r\n";
constexpr const char* kSpaced = "10, 1, 76, 54, 1, 1, 1000, 0, 0, 0\r\n";

class ProgramStartTest : public ::testing::Test {
  protected:
    // The game state is one global in the test process, so values left by an earlier test would
    // leak into the next without this reset.
    void SetUp() override { ResetGameState(); }

    // Runs RunGame inside the test process and gives the status it exits with. RunGame is expected
    // to leave by ending the program, so a plain return counts as a failure of its own, whatever
    // the caller then checks.
    int RunWith(const std::string& commandLine, const std::string& script) {
        test::StartHeadless(script, commandLine);
        const int status = test::ExitStatusOf(RunGame);
        if (status == test::kReturned)
            ADD_FAILURE() << "RunGame returned";
        return status;
    }

    test::InTempDirectory dir_;
};

TEST_F(ProgramStartTest, TheCommandLineChoosesConfigurationHelpOrTheMatch) {
    enum class Start { kConfig, kHelp, kMatch };
    // Leading spaces and letter case make no difference. /C, /CONFIG and /? have to be the whole
    // argument, so "/CONFIGURE" and "/?x" start a match, while "/H" with other letters behind it
    // still brings up help.
    const struct {
        const char* line;
        Start start;
    } cases[] = {
        {"/c", Start::kConfig},  {"   /config", Start::kConfig}, {"/CONFIG", Start::kConfig},
        {"/C X", Start::kMatch}, {"/CONFIGURE", Start::kMatch},  {"", Start::kMatch},
        {"/H", Start::kHelp},    {"/h", Start::kHelp},           {"  /help", Start::kHelp},
        {"/Hxyz", Start::kHelp}, {"/?", Start::kHelp},           {"/?x", Start::kMatch},
        {"/x", Start::kMatch},
    };
    // Esc once any of the three screens waits for a key.
    const std::string script = "wait 40000\npress Esc\n";
    for (const auto& c : cases) {
        // Written anew for each case: a configuration case leaves the file in the unspaced form,
        // and the next case would then look saved without having written anything.
        WriteFile("kivo.cfg", kSpaced);
        ResetGameState();
        const int status = RunWith(c.line, script);
        const bool saved = ReadFile("kivo.cfg") == kShipped;
        switch (c.start) {
            case Start::kConfig:
                EXPECT_EQ(status, 0) << c.line;
                EXPECT_TRUE(saved) << c.line << ": the pages save when left";
                EXPECT_EQ(CurrentScreen().At(0, 16), 16) << c.line << ": the bands";
                break;
            case Start::kHelp:
                EXPECT_EQ(status, 0) << c.line;
                EXPECT_EQ(ScreenText(9, 11, 20), "Command line Options") << c.line;
                break;
            case Start::kMatch:
                // Here the Esc only ends the title's wait. The main menu comes next and finds no
                // more keys, which gives 124 and not an exit by the program.
                EXPECT_EQ(status, 124) << c.line << ": the menu waits";
                EXPECT_EQ(ScreenText(8, 14, 9), "Main Menu") << c.line;
                EXPECT_FALSE(saved) << c.line;
                break;
        }
    }
}

TEST_F(ProgramStartTest, AMatchStartsFromTheStartPositionsWithScoresOf0) {
    WriteFile("kivo.cfg", "3,0,9,8,0,1,2000,0,0,0\r\n");
    // Stale positions and scores, put in after SetUp's reset, so the values expected below can
    // come only from RunGame.
    game.PlayerState[1] = {.X = 5, .Y = 6, .Dir = 1, .Colour = 0, .Score = 500};
    game.PlayerState[2] = {.X = 7, .Y = 8, .Dir = 2, .Colour = 0, .Score = 321};
    // With an empty script the program gets no further than the title, so all that is checked
    // below was set before the first key.
    EXPECT_EQ(RunWith("", ""), 124) << "the title waits";
    const PlayerRecord& p1 = game.PlayerState[1];
    const PlayerRecord& p2 = game.PlayerState[2];
    // Player 1 starts in column 16 heading right (4) and player 2 in column 303 heading left (3).
    // The two are mirror images on a screen of columns 0 to 319, as 319 - 16 = 303.
    EXPECT_EQ((std::array{p1.X, p1.Y, p1.Dir, p1.Score}),
              (std::array<std::int16_t, 4>{16, 72, 4, 0}));
    EXPECT_EQ((std::array{p2.X, p2.Y, p2.Dir, p2.Score}),
              (std::array<std::int16_t, 4>{303, 72, 3, 0}));
    EXPECT_EQ(game.Settings.Rounds, 3) << "the file replaces the defaults";
    EXPECT_EQ(p1.Colour, 9);
    EXPECT_EQ(game.ConfigPage, 1);
}

// Whole matches of build/kivo on the headless host.
class MatchTest : public ::testing::Test {
  protected:
    // Runs the game as a process of its own in dir_, so a test sees its effects only through the
    // exit status, the error output and the files left there. Each call replaces the key script
    // but leaves kivo.cfg alone: a test writes its settings first, and a second call would start
    // from what the first one saved.
    test::RunResult Play(const std::string& script, const std::vector<std::string>& args = {}) {
        WriteFile(dir_.File("keys"), script);
        return test::RunProgram(KIVO_GAME_PATH, args,
                                {{"KIVO_HOST", "headless"},
                                 {"KIVO_KEYS", dir_.File("keys")},
                                 {"KIVO_SHOT", dir_.File("final.png")},
                                 {"KIVO_LOG", dir_.File("log")},
                                 {"KIVO_CLOCK", "08:30:00.00"}},
                                dir_.Path().string());
    }
    void WriteSettings(const std::string& line) { WriteFile(dir_.File("kivo.cfg"), line); }
    std::string Settings() const { return ReadFile(dir_.File("kivo.cfg")); }
    // The text dump of a shot, one string per text row.
    std::vector<std::string> Shot(const std::string& name) const {
        // A shot taken as NAME.png has its text beside it in NAME.txt, so the name is passed here
        // without an extension. "final" is the picture that KIVO_SHOT asks for.
        std::istringstream dump(ReadFile(dir_.File(name + ".txt")));
        std::vector<std::string> rows(1);  // rows count from 1
        for (std::string row; std::getline(dump, row);)
            rows.push_back(row);
        // 25 text rows plus the unused entry 0. A shorter dump is filled up with empty rows, so
        // that indexes up to 25 stay valid.
        rows.resize(26);
        return rows;
    }

    test::TempDir dir_;
};

// The number behind a label on a score screen row, or -1.
int ScoreOn(const std::string& row, const std::string& label) {
    // The number has to follow the label directly. stoi stops at the first character that is no
    // digit, so "Player 1 - 205 " with the label "Player 1 - " gives 205.
    const std::size_t at = row.find(label);
    return at == std::string::npos ? -1 : std::stoi(row.substr(at + label.size()));
}

// The title's key, then Begin once the menu has slid in.
constexpr const char* kBegin = "sync\npress Enter\nwait 15000\npress Down Enter\n";

// The key for the crash circles, then the one for the score screen once it has slid in.
std::string RoundEnd(const std::string& scoreShot = "") {
    // Without the long wait the second Space would arrive while the score screen is still sliding
    // in. The shot has to come before that Space, which leaves the screen.
    std::string keys = "sync\npress Space\nwait 30000\n";
    if (!scoreShot.empty())
        keys += "shot " + scoreShot + ".png\n";
    return keys + "press Space\n";
}

// The key that ends the game-over screen.
constexpr const char* kGameOverEnd = "sync\npress Space\n";

// Player 2 a human who never steers: both heads run along row 72 until, in tick 144, player 1
// moves into player 2's head cell (no crash) and player 2 into player 1's trail. TimerCount is
// then 14: 40 × 14 / 3 + 18 = 204.67, so player 1 gets 205 points.
constexpr const char* kHumansOneRound = "1,1,76,54,0,1,1000,0,0,0\r\n";
constexpr const char* kHumansTenRounds = "10,1,76,54,0,1,1000,0,0,0\r\n";
// The starts in columns 16 and 303 are 287 cells apart. After 143 ticks the heads are in columns
// 159 and 160, side by side, and so they meet in tick 144.
constexpr const char* kHeadOnScores = " Scores : Player 1 - 205 ";

TEST_F(MatchTest, TenRoundsAgainstTheComputerEndOnTheGameOverScreen) {
    WriteSettings(kShipped);
    // Player 1 turns up soon after each start and right again a little later.
    const std::string steering = "wait 5000\npress w\nwait 40000\npress d\n";
    std::string script = std::string(kBegin) + steering;
    // The steering is added after every round but the last, because the tenth is followed by the
    // game-over screen and not by another race. Only the tenth score screen is kept as a picture.
    for (int round = 1; round <= 10; ++round)
        script += RoundEnd(round == 10 ? "last" : "") + (round < 10 ? steering : "");
    script += "sync\nshot over.png\npress Space\n";

    const test::RunResult run = Play(script);
    EXPECT_EQ(run.status, 124) << "back at the title, waiting: " << run.err;
    const std::vector<std::string> last = Shot("last");
    EXPECT_EQ(last[5].substr(0, 22), " Rounds : Played - 10 ");
    EXPECT_EQ(last[6].substr(0, 21), "          Left   - 0 ");
    EXPECT_EQ(last[7].substr(0, 22), "          Total  - 10 ");
    const int score1 = ScoreOn(last[11], "Player 1 - ");
    const int score2 = ScoreOn(last[12], "Player 2 - ");
    // The 18 is the fixed part of a round's points, 40 × TimerCount / 3 + 18, so even a round that
    // ends with TimerCount at 0 adds it. Ten rounds give at least 180.
    EXPECT_GE(score1 + score2, 10 * 18) << "every round is worth 18 points or more";

    const std::vector<std::string> over = Shot("over");
    EXPECT_EQ(over[9].substr(10, 22), "The game has finished!");
    // The expected line is worked out from the two scores on the last score screen, so the test
    // does not depend on which player wins.
    const std::string winner = score1 > score2   ? "Player 1 won, give the man his money."
                               : score2 > score1 ? "Player 2 won, slap his back."
                                                 : "";
    EXPECT_EQ(over[13].substr(2, winner.size()), winner);
    // substr counts from 0 and screen columns from 1, so offset 11 is column 12, where the title's
    // text begins.
    EXPECT_EQ(Shot("final")[11].substr(11, 5), "Kivo!");
    EXPECT_EQ(Settings(), kShipped) << "the file keeps the 10 rounds the match began with";
}

TEST_F(MatchTest, EveryMatchIsScoredFrom0) {
    WriteSettings(kHumansOneRound);
    // Both matches run in one process, so the second starts with the first one's scores still in
    // memory unless the game clears them. Carried over, player 1 would show 410 and not 205.
    const std::string twoMatches =
        std::string(kBegin) + RoundEnd("first") + kGameOverEnd + kBegin + RoundEnd("second");
    const test::RunResult run = Play(twoMatches);
    EXPECT_EQ(run.status, 124) << run.err;
    for (const char* shot : {"first", "second"}) {
        const std::vector<std::string> rows = Shot(shot);
        EXPECT_EQ(rows[11].substr(0, 25), kHeadOnScores) << shot;
        EXPECT_EQ(rows[12].substr(0, 25), "          Player 2 - 0   ") << shot;
    }
}

TEST_F(MatchTest, EscInARaceAbandonsTheMatchAndKeepsTheSavedSettings) {
    WriteSettings(kHumansTenRounds);
    // Round 1 is played; in round 2 "+" slows the race down and Esc leaves it.
    std::string script =
        std::string(kBegin) + RoundEnd() + "wait 20000\npress +\nwait 1000\npress Esc\n";
    // The sync stops at the first screen that waits after Esc, and the shot records which one it
    // is. The keys after it are those of kBegin without its sync, as the title is already waiting.
    script +=
        "sync\nshot title.png\npress Enter\nwait 15000\npress Down Enter\n" + RoundEnd("score");
    const test::RunResult run = Play(script);
    EXPECT_EQ(run.status, 124) << run.err;
    EXPECT_EQ(Shot("title")[11].substr(11, 5), "Kivo!") << "no round-end screen after Esc";
    EXPECT_EQ(Settings(), "10,1,76,54,0,1,2000,0,0,0\r\n")
        << "saved after the race: the new delay, and the match's 10 rounds";
    const std::vector<std::string> score = Shot("score");
    EXPECT_EQ(score[5].substr(0, 21), " Rounds : Played - 1 ") << "a new match";
    EXPECT_EQ(score[7].substr(0, 22), "          Total  - 10 ");
    // This match runs with the slower delay of 2000 and still gives 205: the points depend on the
    // number of ticks, not on how long each one lasts.
    EXPECT_EQ(score[11].substr(0, 25), kHeadOnScores);
}

TEST_F(MatchTest, RoundsOf0FromAnEditedFilePlayOnUntilEsc) {
    WriteSettings("0,1,76,54,0,1,1000,0,0,0\r\n");
    const std::string script =
        std::string(kBegin) + RoundEnd() + RoundEnd("second") + "wait 20000\npress Esc\n";
    const test::RunResult run = Play(script);
    EXPECT_EQ(run.status, 124) << run.err;
    const std::vector<std::string> second = Shot("second");
    EXPECT_EQ(second[5].substr(0, 21), " Rounds : Played - 2 ");
    // Left is the rounds set minus the rounds played, 0 - 2 = -2. The minus sign takes the place
    // of the blank that stands before a positive number, hence the two dashes.
    EXPECT_EQ(second[6].substr(0, 21), "          Left   --2 ");
    EXPECT_EQ(Shot("final")[11].substr(11, 5), "Kivo!") << "a third round, left with Esc";
    EXPECT_EQ(Settings(), "0,1,76,54,0,1,1000,0,0,0\r\n");
}

TEST_F(MatchTest, AnotherGameTypePlaysOneRoundOfPlayer1AloneAndEnds) {
    WriteSettings("10,1,76,54,0,3,1000,0,0,0\r\n");
    const test::RunResult run = Play(std::string(kBegin) + "wait 20000\npress +\n");
    // Status 0 and not 124: the program ends by itself after the race and does not go back to wait
    // at the title.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(ReadFile(dir_.File("log")).find("exit 0"), std::string::npos);
    EXPECT_EQ(Settings(), "10,1,76,54,0,3,2000,0,0,0\r\n") << "saved after the race";
    FrameBuffer final;
    ASSERT_TRUE(ReadScreenPng(dir_.File("final.png"), final));
    // Player 1 ran along row 72 into player 2's barrier; player 2 never left its start.
    EXPECT_EQ(final.At(200, 72), 76);
    // Column 290 lies well past column 160, where two moving players would have met, so player 1's
    // colour here shows that player 2 did not come the other way.
    EXPECT_EQ(final.At(290, 72), 76);
}

TEST_F(MatchTest, TheConfigurationSwitchRunsOnlyThePages) {
    WriteSettings(kShipped);
    const test::RunResult run = Play("wait 25000\npress Down Right Esc\n", {"/c"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Down and Right raised the first setting, the rounds, from 10 to 11. The other nine must come
    // through the save unchanged.
    EXPECT_EQ(Settings(), "11,1,76,54,1,1,1000,0,0,0\r\n");
    const std::vector<std::string> final = Shot("final");
    EXPECT_EQ(final[9], std::string(40, ' ')) << "the pages are cleared on leaving";
}

TEST_F(MatchTest, TheHelpSwitchShowsHelpUntilAKey) {
    // No settings file is written for this test: help works without one, unlike the starts in the
    // next test.
    const test::RunResult run = Play("sync\npress x\n", {"/?"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Shot("final")[9].substr(10, 20), "Command line Options");
}

TEST_F(MatchTest, EveryStartNeedsTheSettingsFile) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/CONFIG"}}) {
        const test::RunResult run = Play("", args);
        EXPECT_EQ(run.status, 1);
        // rfind with position 0 can match only at the very start, so this checks that the message
        // opens the error output.
        EXPECT_EQ(run.err.rfind("File not found", 0), 0u) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir_.File("kivo.cfg"))) << "nothing is written";
    }
}

}  // namespace
}  // namespace kivo
