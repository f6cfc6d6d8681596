// @file --help and --version of the built programs: answered before any host or file, with no
// display; every other command line still reaches the program as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kivo {
namespace {

using Environment = std::map<std::string, std::string>;

// No display and no host named: a program that made a window host would fail.
const Environment kNoDisplay = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"KIVO_HOST", ""}};

struct Program {
    // The built program's file; it is run directly in most tests and handed to the shell as $0 in
    // the /dev/full one.
    const char* path;
    // Compared with what the program prints: the whole version line is built from it, and so is
    // the start of the error message when standard output cannot be written.
    const char* name;
};
const Program kGame = {KIVO_GAME_PATH, "kivo"};
const Program kMaker = {KIVO_MAKER_PATH, "kivomake"};

TEST(HelpAndVersion, AnswerOnStdoutWithoutAHostOrAFile) {
    const struct {
        Program program;
        const char* argument;
        Environment environment;
        // Each text is searched for on its own, so their order in the output is not checked. The
        // space that ends "Usage: kivo " matters: without it the text would also match the start
        // of "Usage: kivomake".
        std::vector<std::string> shown;
    } cases[] = {
        {kGame,
         "--help",
         kNoDisplay,
         {"Usage: kivo ", "/C", "/CONFIG", "/?", "/H", "--help", "--version", "kivo(6)"}},
        {kMaker, "--help", kNoDisplay, {"Usage: kivomake", "--help", "--version", "kivomake(6)"}},
        // Settings that would end a started program with status 2 are not even looked at.
        {kGame, "--help", {{"KIVO_HOST", "nonsense"}, {"KIVO_SCALE", "abc"}}, {"Usage: kivo "}},
        {kMaker,
         "--version",
         {{"KIVO_HOST", "headless"}, {"KIVO_KEYS", "/no/such/script"}},
         {"kivomake " KIVO_VERSION "\n"}},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so that the emptiness check at the end sees only what
        // this one run left behind.
        const test::TempDir dir;
        const test::RunResult run =
            test::RunProgram(c.program.path, {c.argument}, c.environment, dir.Path().string());
        const std::string what = std::string(c.program.name) + " " + c.argument;
        EXPECT_EQ(run.status, 0) << what << ": " << run.err;
        // Even with status 0, a warning on standard error fails the case.
        EXPECT_EQ(run.err, "") << what;
        for (const std::string& text : c.shown)
            EXPECT_NE(run.out.find(text), std::string::npos) << what << " shows " << text;
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << what << " made a file";
    }
}

TEST(HelpAndVersion, VersionIsTheProgramNameAndTheReleaseOnOneLine) {
    for (const Program& program : {kGame, kMaker}) {
        const test::TempDir dir;
        const test::RunResult run =
            test::RunProgram(program.path, {"--version"}, kNoDisplay, dir.Path().string());
        EXPECT_EQ(run.status, 0) << program.name;
        // Compares the whole output, where the test above only searches it: a second line, a
        // missing newline or any extra word fails here.
        EXPECT_EQ(run.out, std::string(program.name) + " " + KIVO_VERSION + "\n");
    }
}

TEST(HelpAndVersion, AnAnswerThatCannotBeWrittenFails) {
    for (const Program& program : {kGame, kMaker}) {
        const test::TempDir dir;
        // The shell is there only to redirect the output. With sh -c, the first argument after the
        // script becomes $0, here the program's path, and exec replaces the shell, so the status
        // checked is the program's own. Writing to /dev/full fails as on a full disk.
        const test::RunResult run =
            test::RunProgram("/bin/sh", {"-c", "exec \"$0\" --help > /dev/full", program.path},
                             kNoDisplay, dir.Path().string());
        EXPECT_EQ(run.status, 1) << program.name;
        // Only the start of the message is fixed; a reason may follow it.
        EXPECT_TRUE(
            run.err.starts_with(std::string(program.name) + ": cannot write to standard output"))
            << run.err;
    }
}

// On the headless host without keys, the program runs until its title waits for a key.
struct TitleRun {
    test::RunResult run;
    std::string screen;
};

// Starts the program in a directory holding nothing but a copy of kivo.cfg. KIVO_SHOT names
// end.png there, and the screen's text is then read from end.txt beside it.
TitleRun RunToTheTitle(const Program& program, const std::vector<std::string>& args) {
    const test::TempDir dir;
    std::filesystem::copy_file(std::string(KIVO_DATA_DIR) + "/kivo.cfg", dir.File("kivo.cfg"));
    TitleRun title;
    title.run = test::RunProgram(program.path, args,
                                 {{"KIVO_HOST", "headless"}, {"KIVO_SHOT", dir.File("end.png")}},
                                 dir.Path().string());
    // Must be read before the return, while dir is still in scope.
    title.screen = test::ReadFile(dir.File("end.txt"));
    return title;
}

// The cases differ from an answered command line in one respect each: spelling, letter case, a
// leading space or a second argument. So an answer needs --help or --version exactly, as the only
// argument.
TEST(HelpAndVersion, AnyOtherCommandLineStartsTheProgramAsBefore) {
    const struct {
        Program program;
        std::vector<std::string> args;
        const char* title;
    } cases[] = {
        {kGame, {"--helpx"}, "Kivo!"},
        {kGame, {"--HELP"}, "Kivo!"},
        {kGame, {"--Version"}, "Kivo!"},
        {kGame, {"--help", "extra"}, "Kivo!"},
        {kGame, {"--version", "--help"}, "Kivo!"},
        {kGame, {"-h"}, "Kivo!"},
        {kGame, {" --help"}, "Kivo!"},
        // The help screen's switch keeps its place beside the new one.
        {kGame, {"/help"}, "Command line Options"},
        {kMaker, {"--helpx"}, "Kivo Obstacle Maker"},
        {kMaker, {"--help", "--version"}, "Kivo Obstacle Maker"},
    };
    for (const auto& c : cases) {
        const TitleRun title = RunToTheTitle(c.program, c.args);
        std::string what = c.program.name;
        // The quotes keep a leading space visible in a failure message, as in kivo ' --help'.
        for (const std::string& arg : c.args)
            what += " '" + arg + "'";
        EXPECT_EQ(title.run.status, 124) << what << ": the screen waits for a key";
        // Shows that the help or version text was not printed before the program went on to its
        // screen.
        EXPECT_EQ(title.run.out, "") << what;
        EXPECT_NE(title.screen.find(c.title), std::string::npos) << what << ":\n" << title.screen;
    }
}

}  // namespace
}  // namespace kivo
