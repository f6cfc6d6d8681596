/*
 * Gives tests a headless host inside their own process, readings of its screen, temporary
 * directories and child processes. StartHeadless has to run before the screen readers and
 * ExitStatusOf, which work on the services it started. KillAtEveryWrite changes the file layer's
 * shared table of calls, and FileLayerTest::TearDown puts the real calls back. RunProgram captures
 * a child's output in files of a TempDir and reads them back with ReadFile; RunUnprivileged goes
 * through it too, with setpriv in front when needed.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "host/textdump.h"
#include "services/program.h"
#include "services/screen.h"
#include "services/textfile.h"
#include "services/textfile_testing.h"

namespace kivo::test {

void FileLayerTest::TearDown() {
    // The real calls go back first, so the files are closed through them and no fake reaches the
    // next test.
    detail::TextFileCalls() = detail::RealFileCalls();
    try {
        CloseAllFiles();
    } catch (const FileFailure&) {
        // A fake may fail the last close; the test has seen what it wanted by now.
    }
}

HeadlessHost& StartHeadless(std::string_view script, std::string_view commandLine,
                            ClockReading startClock) {
    ScriptParse parsed = ParseHeadlessScript(script);
    if (parsed.errorLine != 0) {
        throw std::invalid_argument("script line " + std::to_string(parsed.errorLine) + ": " +
                                    parsed.error);
    }
    HeadlessConfig config;
    config.script = std::move(parsed.script);
    config.startClock = startClock;
    // The host of the test running now; the previous test's goes once the services have left it.
    static std::unique_ptr<HeadlessHost> host;
    auto next = MakeHeadlessHost(std::move(config));
    StartServices(*next, commandLine, {"TEST", "Test"});
    // Moving the pointer leaves the new host at its address, so the services started on it are not
    // disturbed. The previous host is destroyed here.
    host = std::move(next);
    return *host;
}

std::string ScreenText(int row, int firstColumn, int count) {
    std::string text;
    for (int column = firstColumn; column < firstColumn + count; ++column) {
        text += CellCharacter(CurrentScreen(), row, column);
    }
    return text;
}

int CellColour(int row, int column) {
    const FrameBuffer& screen = CurrentScreen();
    // A cell is 8 by 8 pixels and counted from 1: row 2, column 3 covers y 8 to 15 and x 16 to 23.
    // The scan goes line by line from the top, which decides the answer for a cell of several
    // colours.
    for (int y = (row - 1) * 8; y < row * 8; ++y) {
        for (int x = (column - 1) * 8; x < column * 8; ++x) {
            if (screen.At(x, y) != 0)
                return screen.At(x, y);
        }
    }
    return 0;
}

int RowColour(int y) {
    const FrameBuffer& screen = CurrentScreen();
    // Each pixel is compared with the leftmost one, so the first difference settles it.
    for (int x = 1; x < kScreenWidth; ++x) {
        if (screen.At(x, y) != screen.At(0, y))
            return -1;
    }
    return screen.At(0, y);
}

int ExitStatusOf(const std::function<void()>& action) {
    // The status alone cannot show whether the action came back or ended the program, so this flag
    // is set only once the action has returned.
    bool returned = false;
    // The qualified name picks the services' RunProgram, which runs a body in this process, and
    // not the one below that starts a child.
    const int status = kivo::RunProgram([&] {
        action();
        returned = true;
    });
    return returned ? kReturned : status;
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable string,
    // which then holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken away its own rights to the directory, and remove_all needs them back.
    // Errors are ignored, since a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

// dir_ is declared before saved_, so the directory exists first; saved_ is read before the body
// changes the current directory.
InTempDirectory::InTempDirectory() : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.Path());
}

InTempDirectory::~InTempDirectory() {
    // This body runs before dir_ is destroyed, so the process has left the directory when it is
    // removed. A failed return marks the test as failed, because later relative paths would go
    // astray.
    std::error_code error;
    std::filesystem::current_path(saved_, error);
    if (error)
        ADD_FAILURE() << "could not return to " << saved_ << ": " << error.message();
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty string, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> FileNames(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no set order, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// KilledWrite has to be a plain function to fit the table of calls and cannot capture the signal,
// so it is kept here.
int& SignalAtWrite() {
    static int signal = 0;
    return signal;
}

ssize_t KilledWrite(int /*fd*/, const void* /*data*/, std::size_t /*size*/) {
    ::raise(SignalAtWrite());
    // Reached only if the signal did not end the process; the write then reports failure.
    return -1;
}

}  // namespace

void KillAtEveryWrite(int signal) {
    SignalAtWrite() = signal;
    detail::TextFileCalls().write = KilledWrite;
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

RunResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& workDir) {
    // Output goes to files and not to pipes, so a child that prints a lot cannot block while the
    // parent sits in waitpid.
    TempDir capture;
    const std::string outPath = capture.File("out");
    const std::string errPath = capture.File("err");
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    // The child leaves only through execv or _exit. A normal return would run the destructor of
    // its copy of capture and delete the parent's directory.
    if (child == 0) {
        if (chdir(workDir.c_str()) != 0)
            _exit(126);
        for (const auto& [name, value] : env) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // A relative path is looked up from workDir, since chdir has already happened. If execv
        // returns, it failed and the child exits with 127; 126 stands for a workDir that could not
        // be entered.
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    RunResult result;
    // A child ended by a signal gives 128 plus its number, as a shell does: SIGKILL, 9, becomes
    // 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";

}  // namespace

bool CanDropPrivileges() {
    return ::geteuid() == 0 && std::filesystem::exists(kSetpriv);
}

bool CanRunUnprivileged() {
    return ::geteuid() != 0 || CanDropPrivileges();
}

RunResult RunUnprivileged(const std::string& path, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::string& workDir) {
    if (::geteuid() != 0)
        return RunProgram(path, args, env, workDir);
    const std::string nobody = std::to_string(kNobody);
    // setpriv takes the options up to path as its own, then becomes that program with the
    // arguments that follow, so the status and output are the program's.
    std::vector<std::string> setprivArgs = {"--reuid=" + nobody, "--regid=" + nobody,
                                            "--clear-groups", path};
    setprivArgs.insert(setprivArgs.end(), args.begin(), args.end());
    return RunProgram(kSetpriv, setprivArgs, env, workDir);
}

std::string ShownPress(const std::optional<KeyText>& press) {
    if (!press.has_value())
        return "no press";
    std::string shown;
    // Character 0 would be invisible in a message: a press of 0 and H shows as '\0H'.
    for (const char c : press->View())
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return "'" + shown + "'";
}

}  // namespace kivo::test
