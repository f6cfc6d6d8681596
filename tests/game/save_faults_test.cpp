// @file Saves that meet a fault: the game's settings file and the editor's course file, written by
// the real programs on the headless host into a full file system, a missing directory, over a
// read-only file and in a read-only directory; and a save killed part way through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "coursefile/coursefile.h"
#include "game/game.h"
#include "services/textfile.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

using test::kNobody;
using test::ReadFile;
using test::WriteFile;

constexpr const char* kOldSettings = "10, 1, 76, 54, 1, 1, 1000, 0, 0, 0\r\n";
constexpr const char* kSavedSettings = "10,1,76,54,1,1,1000,0,0,0\r\n";
constexpr const char* kOldCourse = "3,4,2\r\n0,0,\r\n";
// A course without a start: the record of zeros and 320 × 146 cells of "0,", each printed as
// " 0 ,".
constexpr std::size_t kSavedCourseSize = 7 + 46720 * 4;

// One of the programs' saves, as its keys bring it about.
struct Save {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string keys;
    std::string file;  // the file saved, in the working directory
    std::string old;   // what it holds before
};

// Configuration pages left with Esc: the settings file is written.
const Save kSettingsSave = {"settings", KIVO_GAME_PATH, {"/c"}, "wait 25000\npress Esc\n",
                            "kivo.cfg", kOldSettings};
// The title, New Course, then S and a name: the course file is written.
Save CourseSave(const std::string& typed = "track") {
    return {"course",
            KIVO_MAKER_PATH,
            {},
            "sync\npress Enter\nwait 100\npress Enter\nwait 20000\npress s\nwait 20\ntype " +
                typed + "\npress Enter\n",
            "track.crs",
            kOldCourse};
}

bool SavedAsExpected(const Save& save, const std::string& bytes) {
    if (save.file == "kivo.cfg")
        return bytes == kSavedSettings;
    return bytes.size() == kSavedCourseSize && bytes.starts_with("0,0,0\r\n");
}

class SaveFaultTest : public ::testing::Test {
  protected:
    // The working directory holds the old file; the keys lie beside it.
    std::string Prepare(const Save& save) {
        WriteFile(dir_.File("keys"), save.keys);
        std::filesystem::create_directory(Work());
        WriteFile(Work() + "/" + save.file, save.old);
        return Work();
    }
    std::string Work() const { return dir_.File("work"); }
    // The headless host, with the keys.
    std::map<std::string, std::string> Environment() const {
        return {{"KIVO_HOST", "headless"}, {"KIVO_KEYS", dir_.File("keys")}};
    }

    test::RunResult Run(const Save& save, const std::string& runner = "",
                        std::vector<std::string> runnerArgs = {}) {
        std::vector<std::string> args = std::move(runnerArgs);
        args.push_back(save.program);
        args.insert(args.end(), save.args.begin(), save.args.end());
        if (runner.empty())
            args.erase(args.begin());
        return test::RunProgram(runner.empty() ? save.program : runner, args, Environment(),
                                Work());
    }

    // As the unprivileged user: the superuser could write any file.
    test::RunResult RunAsNobody(const Save& save) {
        std::filesystem::permissions(dir_.Path(), std::filesystem::perms::owner_all |
                                                      std::filesystem::perms::group_exec |
                                                      std::filesystem::perms::others_exec);
        ::chmod(dir_.File("keys").c_str(), 0644);
        if (::geteuid() == 0) {
            EXPECT_EQ(::chown(Work().c_str(), kNobody, kNobody), 0);
            EXPECT_EQ(::chown((Work() + "/" + save.file).c_str(), kNobody, kNobody), 0);
        }
        return test::RunUnprivileged(save.program, save.args, Environment(), Work());
    }

    void ExpectRefused(const test::RunResult& run, const Save& save, const std::string& message,
                       const std::string& directory) {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err.rfind(message + " in module ", 0), 0u) << run.err;
        EXPECT_TRUE(ReadFile(directory + "/" + save.file) == save.old) << "the old file changed";
        EXPECT_EQ(test::FileNames(directory), std::vector<std::string>{save.file})
            << "a file was left";
    }

    test::TempDir dir_;
};

TEST_F(SaveFaultTest, AFullFileSystemKeepsTheOldFile) {
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/unshare"))
        GTEST_SKIP() << "mounting a small file system needs the superuser and unshare";
    // A chroot or a container may refuse a mount namespace of its own even to the superuser.
    if (std::system("/usr/bin/unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace may be made here";
    // In a mount namespace of its own: a full tmpfs over the working directory, the old file
    // copied in, the program run there, and what is left copied out before the mount goes.
    const std::string script =
        "mount -t tmpfs -o size=64k kivo-full \"$1\" || exit 99\n"
        "after=$3\n"
        "cp -a \"$2\"/. \"$1\"/ && cd \"$1\" || exit 98\n"
        "dd if=/dev/zero of=.filler bs=4096 2>/dev/null\n"
        "shift 3; \"$@\"; status=$?\n"
        "rm -f .filler; cp -a ./. \"$after\"/\n"
        "exit $status\n";
    for (const Save& save : {kSettingsSave, CourseSave()}) {
        SCOPED_TRACE(save.what);
        std::filesystem::remove_all(dir_.File("seed"));
        std::filesystem::remove_all(dir_.File("after"));
        std::filesystem::remove_all(Work());
        WriteFile(dir_.File("keys"), save.keys);
        std::filesystem::create_directory(dir_.File("seed"));
        WriteFile(dir_.File("seed/" + save.file), save.old);
        std::filesystem::create_directory(Work());
        std::filesystem::create_directory(dir_.File("after"));
        const test::RunResult run =
            Run(save, "/usr/bin/unshare",
                {"-m", "sh", "-c", script, "sh", Work(), dir_.File("seed"), dir_.File("after")});
        if (run.status == 99)
            GTEST_SKIP() << "no tmpfs may be mounted here: " << run.err;
        ASSERT_NE(run.status, 98) << run.err;
        ExpectRefused(run, save, "Disk full", dir_.File("after"));
    }
}

TEST_F(SaveFaultTest, ACourseIntoAMissingDirectoryIsRefused) {
    const Save save = CourseSave("missing/track");
    Prepare(save);
    ExpectRefused(Run(save), save, "Path not found", Work());
}

TEST_F(SaveFaultTest, AReadOnlyFileIsRefusedAndKept) {
    if (!test::CanRunUnprivileged())
        GTEST_SKIP() << "no setpriv to run the program as an unprivileged user";
    for (const Save& save : {kSettingsSave, CourseSave()}) {
        SCOPED_TRACE(save.what);
        std::filesystem::remove_all(Work());
        Prepare(save);
        ::chmod((Work() + "/" + save.file).c_str(), 0444);
        ExpectRefused(RunAsNobody(save), save, "Permission denied", Work());
    }
}

// A directory that takes no new file: the writable file there is written in place.
TEST_F(SaveFaultTest, AWritableFileInAReadOnlyDirectoryIsSaved) {
    if (!test::CanRunUnprivileged())
        GTEST_SKIP() << "no setpriv to run the program as an unprivileged user";
    for (const Save& save : {kSettingsSave, CourseSave()}) {
        SCOPED_TRACE(save.what);
        std::filesystem::remove_all(Work());
        Prepare(save);
        ::chmod((Work() + "/" + save.file).c_str(), 0644);
        ::chmod(Work().c_str(), 0555);
        const test::RunResult run = RunAsNobody(save);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(SavedAsExpected(save, ReadFile(Work() + "/" + save.file)));
        EXPECT_EQ(test::FileNames(Work()), std::vector<std::string>{save.file});
        ::chmod(Work().c_str(), 0755);
    }
}

// The signal that ended a child running the save, killed as it writes, or 0.
int SignalEndingChild(int signal, const std::function<void()>& save) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        test::KillAtEveryWrite(signal);
        try {
            save();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST_F(SaveFaultTest, ASaveKilledPartWayKeepsTheOldFileAndLeavesNoTemporaryFile) {
    const test::InTempDirectory here;
    struct Case {
        const char* what;
        const char* file;
        int signal;
        std::function<void()> save;
    };
    const std::vector<Case> cases = {
        {"settings, terminated", "kivo.cfg", SIGTERM, SaveSettings},
        {"settings after a race, hung up", "kivo.cfg", SIGHUP, SaveSettingsAfterRace},
        {"course, interrupted", "track.crs", SIGINT,
         [] {
             const auto grid = std::make_unique<CellGrid>();
             WriteCourseFile("track.crs", {}, *grid);
             CloseAllFiles();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetGameState();
        test::StartHeadless();
        WriteFile(c.file, "old\r\n");
        EXPECT_EQ(SignalEndingChild(c.signal, c.save), c.signal) << "the signal ends the process";
        EXPECT_EQ(ReadFile(c.file), "old\r\n");
        EXPECT_EQ(test::FileNames("."), std::vector<std::string>{c.file});
        std::filesystem::remove(c.file);
    }
}

}  // namespace
}  // namespace kivo
