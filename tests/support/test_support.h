// @file Helpers the tests share: in-process services on a headless host, what the current screen
// shows, temporary directories, files and running a program as a child process, as nobody when
// the superuser runs the tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/headless/host_headless.h"
#include "host/key_text.h"

namespace kivo::test {

// Starts the services on an in-process headless host, owned here until the next start.
HeadlessHost& StartHeadless(std::string_view script = "", std::string_view commandLine = "",
                            ClockReading startClock = {12, 0, 0, 0});

// A press as a test's failure message shows it: quoted, character 0 as \0; "no press" for none.
std::string ShownPress(const std::optional<KeyText>& press);

// The characters of count text cells of the current screen from (row, firstColumn), as the text
// dump shows them.
std::string ScreenText(int row, int firstColumn, int count);

// The colour of the first non-zero pixel of text cell (row, column) of the current screen (both
// from 1), or 0 for a blank cell.
int CellColour(int row, int column);

// The colour of pixel row y of the current screen when the whole row has that one colour, else -1.
int RowColour(int y);

// What ExitStatusOf gives for an action that returned instead of ending the program.
inline constexpr int kReturned = -1;
// Runs an action on the started services as a program's body: the status it ended the program
// with (after the failure report, the files closed and the host's last duties), or kReturned.
int ExitStatusOf(const std::function<void()>& action);

// A test on a freshly started headless host that may put fakes into the file layer's calls: after
// it the real calls are back and no file is left open.
class FileLayerTest : public ::testing::Test {
  protected:
    void SetUp() override { StartHeadless(); }
    void TearDown() override;
};

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::string File(std::string_view name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// Makes a fresh temporary directory the current directory for its lifetime; the directory that
// was current before is current again afterwards.
class InTempDirectory {
  public:
    InTempDirectory();
    ~InTempDirectory();
    InTempDirectory(const InTempDirectory&) = delete;
    InTempDirectory& operator=(const InTempDirectory&) = delete;
    const TempDir& Dir() const { return dir_; }
    const std::filesystem::path& Path() const { return dir_.Path(); }
    std::string File(std::string_view name) const { return dir_.File(name); }

  private:
    TempDir dir_;
    std::filesystem::path saved_;
};

std::string ReadFile(const std::string& path);
// The names of the entries of a directory, sorted: a temporary file left behind shows up here.
std::vector<std::string> FileNames(const std::filesystem::path& directory);
// From now on every write of the file layer raises signal, as if the process were killed part way
// through a save (for a child process).
void KillAtEveryWrite(int signal);
void WriteFile(const std::string& path, std::string_view bytes);

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program in workDir with the extra environment variables (an empty value removes the
// variable; KIVO_HOST=headless is not implied) and waits for it; standard input is /dev/null.
RunResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& workDir);

// The user and group id of nobody, the unprivileged user.
inline constexpr uid_t kNobody = 65534;

// Whether this process can start a program as nobody: it is the superuser and setpriv is there.
bool CanDropPrivileges();

// Whether a program can be run without the superuser's privileges: this process has none to
// begin with, or can drop them.
bool CanRunUnprivileged();

// Runs a program as RunProgram does, but without the superuser's privileges: as nobody, through
// setpriv with no supplementary groups, when this process is the superuser (see
// CanDropPrivileges), else as this process's own user.
RunResult RunUnprivileged(const std::string& path, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::string& workDir);

}  // namespace kivo::test
