// @file Opening and saving text files where the system stands in the way: a directory that takes
// no new file, a file that may not be read, pipes and devices, a signal during a save, temporary
// files left by a killed writer.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "services/textfile.h"
#include "services/textfile_testing.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

using test::kNobody;
using test::ReadFile;
using test::WriteFile;

// What a child process reported: one failure message per action ("" for an action that ended
// without one), and how the child ended.
struct ChildResult {
    std::vector<std::string> messages;
    int exitStatus = -1;  // -1 when a signal ended the child
    int signal = 0;
};

// Runs actions in a child process on the services the parent started, as the unprivileged user
// when asked (and the parent is root). The child gives up after a while, so that an open that
// waits for ever fails the test instead of hanging it.
ChildResult InChild(const std::vector<std::function<void()>>& actions, bool unprivileged) {
    std::array<int, 2> pipe{};
    if (::pipe(pipe.data()) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        ::alarm(20);
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
             ::setresuid(kNobody, kNobody, kNobody) != 0)) {
            ::_exit(3);
        }
        std::string report;
        for (const auto& action : actions) {
            try {
                action();
                CloseAllFiles();
            } catch (const FileFailure& failure) {
                report += failure.what();
            }
            report += '\n';
        }
        [[maybe_unused]] const ssize_t written = ::write(pipe[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string report;
    std::array<char, 256> chunk{};
    for (ssize_t n = 0; (n = ::read(pipe[0], chunk.data(), chunk.size())) > 0;)
        report.append(chunk.data(), static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ChildResult result;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        result.messages.push_back(line);
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

class SaveFixture : public test::FileLayerTest {
  protected:
    // A directory the unprivileged user owns, inside one it may pass through.
    std::string SharedDirectory() {
        std::filesystem::permissions(dir_.Path(), std::filesystem::perms::owner_all |
                                                      std::filesystem::perms::group_exec |
                                                      std::filesystem::perms::others_exec);
        std::string shared = dir_.File("shared");
        std::filesystem::create_directory(shared);
        Own(shared);
        return shared;
    }

    static void Own(const std::string& path) {
        if (::geteuid() == 0) {
            EXPECT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
        }
    }

    test::TempDir dir_;
};

using TextFileInPlace = SaveFixture;
using TextFileAccess = SaveFixture;
using TextFileTemporaries = SaveFixture;

TEST_F(TextFileInPlace, WhereTheDirectoryTakesNoNewFileAWritableFileIsWrittenInPlace) {
    struct Case {
        const char* name;
        std::optional<mode_t> mode;  // none: no such file yet
        const char* message;
        std::optional<std::string> after;
    };
    const std::string old = std::string(200, 'o') + "\r\n";
    const std::vector<Case> cases = {
        {"kivo.cfg", 0640, "", "1,2\r\n"},
        {"readonly.cfg", 0440, "Permission denied", old},
        {"new.crs", std::nullopt, "Permission denied", std::nullopt},
    };
    const std::string shared = SharedDirectory();
    std::vector<std::function<void()>> saves;
    for (const Case& c : cases) {
        const std::string path = shared + "/" + c.name;
        if (c.mode) {
            WriteFile(path, old);
            Own(path);
            ::chmod(path.c_str(), *c.mode);
        }
        saves.emplace_back([path] {
            OpenForWriting(path, 1);
            WriteRecord(1, {1, 2});
            CloseFile(1);
        });
    }
    ASSERT_EQ(::chmod(shared.c_str(), 0555), 0);
    const ChildResult result = InChild(saves, true);
    ASSERT_EQ(result.exitStatus, 0);
    ASSERT_EQ(result.messages.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(result.messages[i], c.message);
        const std::string path = shared + "/" + c.name;
        EXPECT_EQ(std::filesystem::exists(path), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(ReadFile(path), *c.after);
            struct stat info {};
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, *c.mode) << "the file itself was written";
        }
    }
    EXPECT_EQ(test::FileNames(shared), (std::vector<std::string>{"kivo.cfg", "readonly.cfg"}));
    ::chmod(shared.c_str(), 0755);  // so that the directory can be removed
}

// Like /tmp: anyone may create files, but only a file's owner may rename over it.
TEST_F(TextFileInPlace, InAStickyDirectoryAnotherUsersWritableFileIsWrittenInPlace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the file has to belong to another user";
    SharedDirectory();
    const std::string sticky = dir_.File("sticky");
    std::filesystem::create_directory(sticky);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string path = sticky + "/kivo.cfg";
    WriteFile(path, "old\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const ChildResult result = InChild({[path] {
                                           OpenForWriting(path, 1);
                                           WriteRecord(1, {1, 2});
                                           CloseFile(1);
                                       }},
                                       true);
    EXPECT_EQ(result.messages, std::vector<std::string>{""});
    EXPECT_EQ(ReadFile(path), "1,2\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "still the owner's file";
    EXPECT_EQ(test::FileNames(sticky), std::vector<std::string>{"kivo.cfg"});
}

int RefusedTemporary(char* /*pattern*/, int /*flags*/) {
    errno = EACCES;
    return -1;
}

// The target is emptied only when its first byte goes out: a failure before that keeps it.
TEST_F(TextFileInPlace, InPlaceTheOldFileLastsUntilTheFirstByteGoesOut) {
    detail::TextFileCalls().makeTemporary = RefusedTemporary;
    const std::string path = dir_.File("course.crs");
    WriteFile(path, "old\r\n");
    OpenForWriting(path, 1);
    WriteRecord(1, {3});
    std::string caught;
    try {
        OpenForReading(dir_.File("missing.crs"), 2);
    } catch (const FileFailure& failure) {
        caught = failure.what();
    }
    EXPECT_EQ(caught, "File not found");
    EXPECT_EQ(ReadFile(path), "old\r\n");

    // More than one buffer of bytes, over a longer old file and over an empty one.
    std::string expected;
    for (int i = 0; i < 30000; ++i)
        expected += std::to_string(i) + "\r\n";
    WriteFile(path, std::string(300000, 'x'));
    OpenForWriting(path, 1);
    for (int i = 0; i < 30000; ++i)
        WriteRecord(1, {i});
    CloseFile(1);
    const std::string written = ReadFile(path);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the bytes in place differ";
    OpenForWriting(path, 1);
    CloseFile(1);
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(test::FileNames(dir_.Path().string()), std::vector<std::string>{"course.crs"});
}

// Written in place there is no file beside the target: the check sees the target itself, which
// keeps what was written whatever the check says.
TEST_F(TextFileInPlace, InPlaceTheCheckSeesTheTargetItself) {
    detail::TextFileCalls().makeTemporary = RefusedTemporary;
    const std::string path = dir_.File("coarses.dat");
    WriteFile(path, "old\r\n");
    OpenForWriting(path, 1);
    WriteRecord(1, {7});
    std::string checkedName;
    std::string checked;
    EXPECT_FALSE(CloseFileChecked(1, [&](const std::string& written) {
        checkedName = written;
        checked = ReadFile(written);
        return false;
    }));
    EXPECT_EQ(checkedName, path);
    EXPECT_EQ(checked, "7\r\n");
    EXPECT_EQ(ReadFile(path), "7\r\n");
    EXPECT_EQ(test::FileNames(dir_.Path().string()), std::vector<std::string>{"coarses.dat"});
}

// As the superuser the file would be read: an unprivileged child tries it.
TEST_F(TextFileAccess, AFileThatMayNotBeReadCannotBeOpenedAsAsked) {
    const std::string shared = SharedDirectory();
    const std::string hidden = shared + "/hidden.cfg";
    WriteFile(hidden, "1\r\n");
    Own(hidden);
    ASSERT_EQ(::chmod(hidden.c_str(), 0), 0);
    const ChildResult result = InChild(
        {[hidden] { OpenForReading(hidden, 1); }, [hidden] { OpenForWriting(hidden, 2); }}, true);
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.messages,
              (std::vector<std::string>{"Path/File access error", "Permission denied"}));
    EXPECT_EQ(std::filesystem::file_size(hidden), 3u) << "the refused write left the file";
}

TEST_F(TextFileAccess, OnlyRegularFilesAreReadOrWritten) {
    const std::string pipe = dir_.File("kivo.cfg");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const std::string zero = dir_.File("coarses.dat");
    std::filesystem::create_symlink("/dev/zero", zero);
    const std::vector<std::function<void()>> opens = {
        [pipe] { OpenForReading(pipe, 1); },
        [zero] { OpenForReading(zero, 2); },
        [pipe] { OpenForWriting(pipe, 1); },
        [zero] { OpenForWriting(zero, 2); },
    };
    const ChildResult result = InChild(opens, false);
    EXPECT_EQ(result.signal, 0) << "an open waited for ever";
    EXPECT_EQ(result.messages, std::vector<std::string>(opens.size(), "Path/File access error"));
    EXPECT_EQ(test::FileNames(dir_.Path().string()),
              (std::vector<std::string>{"coarses.dat", "kivo.cfg"}));
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

// A socket bound at path, as a server leaves it; the socket itself is closed again.
bool BindSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

// No open takes a socket, and a loop of symbolic links leads to no file at all.
TEST_F(TextFileAccess, SocketsAndLinkLoopsAreNoFiles) {
    const std::string socket = dir_.File("kivo.cfg");
    ASSERT_TRUE(BindSocket(socket)) << socket;
    const std::string loop = dir_.File("coarses.dat");
    std::filesystem::create_symlink("coarses.dat", loop);
    const std::string throughLoop = dir_.File("coarses.dat/sunday.crs");
    const std::vector<std::function<void()>> opens = {
        [socket] { OpenForReading(socket, 1); },
        [loop] { OpenForReading(loop, 2); },
        [throughLoop] { OpenForReading(throughLoop, 1); },
        [socket] { OpenForWriting(socket, 1); },
        [loop] { OpenForWriting(loop, 2); },
        [throughLoop] { OpenForWriting(throughLoop, 1); },
    };
    const ChildResult result = InChild(opens, false);
    EXPECT_EQ(result.signal, 0) << "an open waited for ever";
    EXPECT_EQ(result.messages, std::vector<std::string>(opens.size(), "Path/File access error"));
    EXPECT_EQ(test::FileNames(dir_.Path().string()),
              (std::vector<std::string>{"coarses.dat", "kivo.cfg"}));
    EXPECT_TRUE(std::filesystem::is_socket(socket));
    EXPECT_TRUE(std::filesystem::is_symlink(loop));
}

TEST_F(TextFileTemporaries, ASignalDuringASaveRemovesTheTemporaryFileAndEndsTheProcess) {
    const std::string path = dir_.File("kivo.cfg");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        WriteFile(path, "old\r\n");
        const ChildResult result = InChild({[path, signal] {
                                               test::KillAtEveryWrite(signal);
                                               OpenForWriting(path, 1);
                                               WriteRecord(1, {1, 2});
                                               CloseFile(1);
                                           }},
                                           false);
        EXPECT_EQ(result.signal, signal) << "ended by the signal, as without the handler";
        EXPECT_EQ(ReadFile(path), "old\r\n");
        EXPECT_EQ(test::FileNames(dir_.Path().string()), std::vector<std::string>{"kivo.cfg"});
    }
}

// A process that is gone: its id is free until the system hands it out again.
pid_t GoneProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST_F(TextFileTemporaries, AWriteRemovesOnlyTheStaleTemporaryFilesOfGoneProcesses) {
    const pid_t live = ::fork();
    if (live == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string gone = std::to_string(GoneProcess());
    const std::vector<std::string> kept = {
        ".kivo-" + std::to_string(live) + "-aB3xYz",  // another live writer's
        ".kivo-" + std::to_string(::getpid()) + "-aB3xYz",
        ".kivo-Q1w2E3",  // no process id in it
        ".kivo-" + gone + "-abc",
        ".kivo-" + gone + "-abcdefg",
        ".kivox" + gone + "-aB3xYz",
        "kivo-" + gone + "-aB3xYz",
        "notes.txt",
    };
    const std::vector<std::string> stale = {".kivo-" + gone + "-aB3xYz",
                                            ".kivo-" + gone + "-000000"};
    for (const auto& names : {kept, stale}) {
        for (const std::string& name : names)
            WriteFile(dir_.File(name), "left\r\n");
    }
    OpenForWriting(dir_.File("kivo.cfg"), 1);
    std::vector<std::string> expected = kept;
    const std::string ownPrefix = ".kivo-" + std::to_string(::getpid()) + "-";
    std::vector<std::string> names = test::FileNames(dir_.Path().string());
    std::string pending;
    for (const std::string& name : names) {
        if (name.starts_with(ownPrefix) && name != kept[1])
            pending = name;
    }
    EXPECT_EQ(pending.size(), ownPrefix.size() + 6) << "the writer's id names its temporary file";
    expected.push_back(pending);
    CloseFile(1);
    expected.back() = "kivo.cfg";
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::FileNames(dir_.Path().string()), expected);
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
}

}  // namespace
}  // namespace kivo
