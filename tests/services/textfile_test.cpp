#include "textfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "host.h"
#include "keyboard.h"
#include "program.h"
#include "screen.h"
#include "support/test_support.h"
#include "text.h"
#include "textdump.h"
#include "textfile_testing.h"

namespace kivo {
namespace {

using test::ReadFile;
using test::WriteFile;

constexpr std::string_view kHitAnyKey = "Hit any key to return to system";

struct Failure {
    int status = -1;
    std::string err;                // what went to stderr
    std::vector<std::string> rows;  // the text grid after the report
    std::string screen;             // the rows joined, so that a wrapped line reads as one
};

// Runs an action that is expected to end the program through FailStop.
Failure Failing(const std::function<void()>& action) {
    Failure failure;
    ::testing::internal::CaptureStderr();
    failure.status = test::ExitStatusOf(action);
    if (failure.status == test::kReturned)
        ADD_FAILURE() << "the program did not end";
    failure.err = ::testing::internal::GetCapturedStderr();
    std::istringstream dump(TextDump(CurrentScreen()));
    for (std::string row; std::getline(dump, row);) {
        failure.screen += row;
        failure.rows.push_back(row);
    }
    return failure;
}

bool IsLocation(std::string_view text) {
    if (text.size() != 9 || text[4] != ':')
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i != 4 && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// The report line is the message, the module name padded to 8 characters and a location; it is
// the one line on stderr, and on the screen it comes before the request for a key.
void ExpectReport(const Failure& failure, std::string_view message,
                  std::string_view paddedModule = "TEST    ") {
    EXPECT_EQ(failure.status, 1);
    const std::string prefix =
        std::string(message) + " in module " + std::string(paddedModule) + " at address ";
    ASSERT_TRUE(failure.err.starts_with(prefix)) << failure.err;
    ASSERT_TRUE(failure.err.ends_with("\n")) << failure.err;
    const std::string line = failure.err.substr(0, failure.err.size() - 1);
    EXPECT_TRUE(IsLocation(line.substr(prefix.size()))) << line;
    const std::size_t onScreen = failure.screen.find(line);
    ASSERT_NE(onScreen, std::string::npos) << failure.screen;
    EXPECT_NE(failure.screen.find(kHitAnyKey, onScreen + line.size()), std::string::npos)
        << failure.screen;
}

void ReadPastEnd() {
    std::int32_t value = 0;
    ReadNumber(1, value);
}

class FileFixture : public ::testing::Test {
  protected:
    void SetUp() override { test::StartHeadless(); }
    void TearDown() override {
        detail::TextFileCalls() = detail::RealFileCalls();
        try {
            CloseAllFiles();
        } catch (const FileFailure&) {
        }
    }

    std::string File(std::string_view name) const { return dir_.File(name); }

    // What the directory holds: a temporary file left behind shows up here.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir dir_;
};

using TextFileWrite = FileFixture;
using TextFileRead = FileFixture;
using TextFileAtomic = FileFixture;
using FailStopReport = FileFixture;

TEST_F(TextFileWrite, RecordAndPrintForms) {
    struct Case {
        const char* what;
        std::function<void()> write;
        std::string bytes;
    };
    const std::string longText(50, 'x');
    const std::vector<Case> cases = {
        {"record of numbers",
         [] {
             WriteRecord(1, {10, 1, -3});
         },
         "10,1,-3\r\n"},
        {"record with zero",
         [] {
             WriteRecord(1, {10, 0});
         },
         "10,0\r\n"},
        {"32-bit extremes",
         [] {
             WriteRecord(1, {std::numeric_limits<std::int32_t>::max(),
                             std::numeric_limits<std::int32_t>::min()});
         },
         "2147483647,-2147483648\r\n"},
        {"record of texts",
         [] {
             WriteRecord(1, {"a b", 5, "x,y"});
         },
         "\"a b\",5,\"x,y\"\r\n"},
        {"two records",
         [] {
             WriteRecord(1, {1});
             WriteRecord(1, {"n"});
         },
         "1\r\n\"n\"\r\n"},
        {"printed zero and comma",
         [] {
             PrintToFile(1, {0, ","}, LineBreak::kNo);
         },
         " 0 ,"},
        {"printed line",
         [] {
             PrintToFile(1, {-3, "ab", 12}, LineBreak::kYes);
         },
         "-3 ab 12 \r\n"},
        {"printed line longer than the screen",
         [&] {
             PrintToFile(1, {longText, 7}, LineBreak::kYes);
         },
         longText + " 7 \r\n"},
        {"nothing written", [] {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = File("out.txt");
        OpenForWriting(path, 1);
        c.write();
        CloseFile(1);
        EXPECT_EQ(ReadFile(path), c.bytes);
    }
}

// One expected read: a number (into a 32-bit target) or a text.
using Item = std::variant<std::int32_t, std::string>;

void ReadAndExpect(const std::vector<Item>& items) {
    for (const Item& item : items) {
        if (const auto* number = std::get_if<std::int32_t>(&item)) {
            std::int32_t value = -999;
            ReadNumber(1, value);
            EXPECT_EQ(value, *number);
        } else {
            EXPECT_EQ(ReadText(1), std::get<std::string>(item));
        }
    }
}

// Reads the items, then one more read must find the end of the file.
void ExpectWholeFile(const std::string& path, const std::vector<Item>& items) {
    OpenForReading(path, 1);
    ReadAndExpect(items);
    const Failure end = Failing(ReadPastEnd);
    EXPECT_EQ(end.status, 1);
    EXPECT_TRUE(end.err.starts_with("Input past end of file in ")) << end.err;
}

TEST_F(TextFileRead, ScanningRule) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Item> items;
    };
    const std::vector<Case> cases = {
        {"record", "10,1,-3\r\n", {10, 1, -3}},
        {"one value a line", "5\r\n-7\r\n32767\r\n", {5, -7, 32767}},
        {"bare commas", ",,5", {0, 0, 5}},
        {"no final line end", "7,8", {7, 8}},
        {"lone CR", "4\r5\r\n", {4, 5}},
        {"blank ends a number", "1 2 ,3", {1, 2, 3}},
        {"not numbers", "12abc,abc,-,+9,-0,3.7\r\n", {12, 0, 0, 9, 0, 3}},
        {"byte 26 ends the file", "1,2\x1a,3\r\n", {1, 2}},
        {"texts",
         "  hello  world  ,\"  quoted, comma \" , next\r\n",
         {"hello  world", "  quoted, comma ", "next"}},
        {"index lines",
         "2\r\n\"Course A\",a.crs\r\nB , b.crs\r\n",
         {2, "Course A", "a.crs", "B", "b.crs"}},
        {"text after a closing quote", "\"ab\"cd,1", {"ab", "cd", 1}},
        {"unclosed quote", "\"open, still", {"open, still"}},
        {"byte 26 in a text",
         "ab\x1a"
         "cd",
         {"ab"}},
        {"byte 26 in quotes", "\"a\x1a\"", {"a"}},
        {"empty text at a line end", "\r\nx", {"", "x"}},
        {"blanks at the end", "5,   ", {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = File("in.txt");
        WriteFile(path, c.bytes);
        ExpectWholeFile(path, c.items);
    }
}

TEST_F(TextFileRead, NumberRangesOfTargets) {
    struct Case {
        std::string item;
        bool wide;  // a 32-bit target, else 16-bit
        bool fits;
        std::int32_t value;
    };
    const std::string huge(40, '9');
    const std::vector<Case> cases = {
        {"32767", false, true, 32767},
        {"32768", false, false, 0},
        {"-32768", false, true, -32768},
        {"-32769", false, false, 0},
        {"40000", true, true, 40000},
        {"2147483647", true, true, std::numeric_limits<std::int32_t>::max()},
        {"2147483648", true, false, 0},
        {"-2147483648", true, true, std::numeric_limits<std::int32_t>::min()},
        {"-2147483649", true, false, 0},
        {huge, true, false, 0},
        {huge, false, false, 0},
        {"-" + huge, true, false, 0},
        // 2^64: a magnitude kept in 64 bits without care would wrap round to 0.
        {"18446744073709551616", true, false, 0},
        {std::string(40, '0') + "42", false, true, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item + (c.wide ? " into 32 bits" : " into 16 bits"));
        const std::string path = File("n.txt");
        WriteFile(path, c.item + "\r\n");
        OpenForReading(path, 1);
        std::int32_t wide = 0;
        std::int16_t narrow = 0;
        const auto read = [&] {
            if (c.wide) {
                ReadNumber(1, wide);
            } else {
                ReadNumber(1, narrow);
            }
        };
        if (c.fits) {
            read();
            EXPECT_EQ(c.wide ? wide : narrow, c.value);
            CloseFile(1);
        } else {
            const Failure failure = Failing(read);
            EXPECT_EQ(failure.status, 1);
            EXPECT_TRUE(failure.err.starts_with("Overflow in ")) << failure.err;
        }
    }
}

TEST_F(TextFileRead, PrintedNumbersReadBackUpToTheEnd) {
    const std::string path = File("printed.txt");
    OpenForWriting(path, 1);
    PrintToFile(1, {0, ",", 1, ",", 3, ","}, LineBreak::kNo);
    CloseFile(1);
    OpenForReading(path, 1);
    ReadAndExpect({0, 1, 3});
    const Failure end = Failing(ReadPastEnd);
    ExpectReport(end, "Input past end of file");
    // ReadNumber is operation 7; the whole file, " 0 , 1 , 3 ,", has been read.
    EXPECT_NE(end.err.find(" at address 0007:000C\n"), std::string::npos) << end.err;
}

TEST_F(TextFileRead, TextsKeepOrLoseTheirBlanks) {
    const std::string path = File("texts.txt");
    OpenForWriting(path, 1);
    WriteRecord(1, {"  pad  ", "a, b"});
    PrintToFile(1, {"  pad  "}, LineBreak::kYes);
    CloseFile(1);
    ExpectWholeFile(path, {"  pad  ", "a, b", "pad"});
}

TEST_F(TextFileRead, CourseSizedFile) {
    constexpr int kEntries = 46720;
    const std::string path = File("big.crs");
    OpenForWriting(path, 1);
    WriteRecord(1, {160, 73, 4});
    for (int i = 0; i < kEntries; ++i)
        PrintToFile(1, {i % 4, ","}, LineBreak::kNo);
    CloseFile(1);
    EXPECT_EQ(std::filesystem::file_size(path), 10u + 4u * kEntries);

    OpenForReading(path, 1);
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t dir = 0;
    ReadNumber(1, x);
    ReadNumber(1, y);
    ReadNumber(1, dir);
    EXPECT_EQ(x, 160);
    EXPECT_EQ(y, 73);
    EXPECT_EQ(dir, 4);
    int wrong = 0;
    for (int i = 0; i < kEntries; ++i) {
        std::int16_t cell = -1;
        ReadNumber(1, cell);
        if (cell != i % 4)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(Failing(ReadPastEnd).status, 1);
}

// A line end split between two fills of the read buffer still counts as one, whatever the
// buffer's size (any power of two up to 128 KiB).
TEST_F(TextFileRead, LineEndsAcrossReadBuffers) {
    for (int bits = 10; bits <= 17; ++bits) {
        const std::string text((std::size_t{1} << bits) - 1, 'a');
        SCOPED_TRACE(text.size());
        const std::string path = File("long.txt");
        WriteFile(path, text + "\r\n5");
        ExpectWholeFile(path, {text, 5});
    }
}

TEST_F(TextFileAtomic, TargetReplacedOnlyWhenClosed) {
    const std::string path = File("kivo.cfg");
    WriteFile(path, "old\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    OpenForWriting(path, 1);
    WriteRecord(1, {1});
    EXPECT_EQ(ReadFile(path), "old\r\n");
    CloseFile(1);
    EXPECT_EQ(ReadFile(path), "1\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    const std::string fresh = File("new.crs");
    OpenForWriting(fresh, 2);
    CloseAllFiles();
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(ReadFile(fresh), "");
    EXPECT_EQ(Names(), (std::vector<std::string>{"kivo.cfg", "new.crs"}));
}

TEST_F(TextFileAtomic, ThroughALinkTheLinkedFileIsReplaced) {
    const std::string real = File("real.cfg");
    const std::string link = File("link.cfg");
    WriteFile(real, "old\r\n");
    std::filesystem::create_symlink(real, link);
    OpenForWriting(link, 1);
    WriteRecord(1, {4});
    CloseFile(1);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(real), "4\r\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{"link.cfg", "real.cfg"}));
}

TEST_F(TextFileAtomic, EndProgramCommitsPendingWrites) {
    const std::string path = File("course.crs");
    OpenForWriting(path, 1);
    WriteRecord(1, {2, 3});
    EXPECT_EQ(test::ExitStatusOf([] { EndProgram(); }), 0);
    EXPECT_EQ(ReadFile(path), "2,3\r\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"course.crs"});
}

TEST_F(TextFileAtomic, FailStopAbandonsOpenWrites) {
    const std::string path = File("kivo.cfg");
    WriteFile(path, "old\r\n");
    OpenForWriting(path, 1);
    WriteRecord(1, {9, 9});
    const Failure failure = Failing([&] { OpenForReading(File("missing.dat"), 2); });
    ExpectReport(failure, "File not found");
    EXPECT_EQ(ReadFile(path), "old\r\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"kivo.cfg"});
}

// The fakes make the n-th call and every later one fail with the chosen error. They stand in for
// plain function pointers and so cannot capture: they follow the plan Plan() holds.
struct FailurePlan {
    int error = 0;
    int callsBefore = 0;
};

FailurePlan& Plan() {
    static FailurePlan plan;
    return plan;
}

bool FailNow() {
    FailurePlan& plan = Plan();
    if (plan.callsBefore > 0) {
        --plan.callsBefore;
        return false;
    }
    errno = plan.error;
    return true;
}

ssize_t FailingWrite(int fd, const void* data, std::size_t size) {
    return FailNow() ? -1 : ::write(fd, data, size);
}
int FailingFsync(int fd) {
    return FailNow() ? -1 : ::fsync(fd);
}
int FailingRename(const char* from, const char* to) {
    return FailNow() ? -1 : ::rename(from, to);
}
ssize_t ShortWrite(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, std::min<std::size_t>(size, 7));
}

TEST_F(TextFileAtomic, FailedWriteKeepsOldFile) {
    enum class Call { kWrite, kFsync, kRename };
    struct Case {
        const char* what;
        Call call;
        int error;
        int callsBefore;
        bool large;  // enough to be written out before the channel is closed
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no room at close", Call::kWrite, ENOSPC, 0, false, "Disk full"},
        {"quota at close", Call::kWrite, EDQUOT, 0, false, "Disk full"},
        {"no room part way", Call::kWrite, ENOSPC, 1, true, "Disk full"},
        {"device error", Call::kWrite, EIO, 0, false, "Unprintable error"},
        {"sync fails", Call::kFsync, EIO, 0, false, "Unprintable error"},
        {"rename refused", Call::kRename, EROFS, 0, false, "Permission denied"},
    };
    const std::string path = File("kivo.cfg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, "old\r\n");
        Plan() = {.error = c.error, .callsBefore = c.callsBefore};
        detail::FileCalls calls = detail::RealFileCalls();
        if (c.call == Call::kWrite)
            calls.write = FailingWrite;
        if (c.call == Call::kFsync)
            calls.fsync = FailingFsync;
        if (c.call == Call::kRename)
            calls.rename = FailingRename;
        detail::TextFileCalls() = calls;
        const Failure failure = Failing([&] {
            OpenForWriting(path, 1);
            if (c.large) {
                for (int i = 0; i < 50000; ++i)
                    PrintToFile(1, {i, ","}, LineBreak::kNo);
            } else {
                WriteRecord(1, {1, 2});
            }
            CloseFile(1);
        });
        detail::TextFileCalls() = detail::RealFileCalls();
        ExpectReport(failure, c.message);
        EXPECT_EQ(ReadFile(path), "old\r\n");
        EXPECT_EQ(Names(), std::vector<std::string>{"kivo.cfg"});
    }
}

TEST_F(TextFileAtomic, ShortWritesAreCompleted) {
    detail::TextFileCalls().write = ShortWrite;
    const std::string path = File("out.txt");
    std::string expected;
    OpenForWriting(path, 1);
    for (int i = 0; i < 20000; ++i) {
        WriteRecord(1, {i, "t"});
        expected += std::to_string(i) + ",\"t\"\r\n";
    }
    CloseFile(1);
    EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(FailStopReport, HostErrorsMapToMessages) {
    const std::string plain = File("plain");
    WriteFile(plain, "1\r\n");
    const std::string tooLong = File(std::string(300, 'a'));
    struct Case {
        const char* what;
        std::function<void()> action;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"missing file", [&] { OpenForReading(File("none.cfg"), 1); }, "File not found"},
        {"missing directory, read", [&] { OpenForReading(File("no/a.cfg"), 1); }, "Path not found"},
        {"missing directory, write", [&] { OpenForWriting(File("no/a.cfg"), 1); },
         "Path not found"},
        {"file as directory, read", [&] { OpenForReading(plain + "/a", 1); }, "Path not found"},
        {"file as directory, write", [&] { OpenForWriting(plain + "/a", 2); }, "Path not found"},
        {"empty name, read", [] { OpenForReading("", 1); }, "Bad file name"},
        {"empty name, write", [] { OpenForWriting("", 1); }, "Bad file name"},
        {"name too long, read", [&] { OpenForReading(tooLong, 1); }, "Bad file name"},
        {"name too long, write", [&] { OpenForWriting(tooLong, 1); }, "Bad file name"},
        {"NUL in a name", [] { OpenForReading(std::string_view("a\0b", 3), 1); }, "Bad file name"},
        {"directory read as a file", [&] { OpenForReading(dir_.Path().string(), 1); },
         "Path/File access error"},
        {"directory written as a file", [&] { OpenForWriting(dir_.Path().string(), 1); },
         "Path/File access error"},
        {"read from a closed channel", [] { ReadText(2); }, "Unprintable error"},
        {"no channel 3", [&] { OpenForReading(plain, 3); }, "Unprintable error"},
        {"write on a reading channel",
         [&] {
             OpenForReading(plain, 1);
             WriteRecord(1, {1});
         },
         "Unprintable error"},
        {"channel opened twice",
         [&] {
             OpenForReading(plain, 1);
             OpenForReading(plain, 1);
         },
         "Unprintable error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectReport(Failing(c.action), c.message);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"plain"});
}

TEST_F(FailStopReport, PermissionDenied) {
    struct Case {
        std::string what;
        std::function<void()> action;
        std::string keptFile;  // a file the refusal must leave as it was
    };
    std::vector<Case> cases;
    // Kernel file systems refuse even the superuser.
    if (std::filesystem::exists("/sys/kernel")) {
        cases.push_back({"new file where none may be created",
                         [] { OpenForWriting("/sys/kivo-test.cfg", 1); }, ""});
    }
    if (std::filesystem::exists("/sys/kernel/notes")) {
        cases.push_back(
            {"read-only kernel file", [] { OpenForWriting("/sys/kernel/notes", 1); }, ""});
    }
    if (std::filesystem::exists("/proc/sys/vm/compact_memory")) {
        cases.push_back({"write-only kernel file read",
                         [] { OpenForReading("/proc/sys/vm/compact_memory", 1); }, ""});
    }
    if (::geteuid() != 0) {
        const std::string readOnly = File("readonly.cfg");
        WriteFile(readOnly, "old\r\n");
        ::chmod(readOnly.c_str(), 0444);
        cases.push_back({"read-only file", [readOnly] { OpenForWriting(readOnly, 1); }, readOnly});
        const std::string hidden = File("hidden.cfg");
        WriteFile(hidden, "old\r\n");
        ::chmod(hidden.c_str(), 0);
        cases.push_back({"unreadable file", [hidden] { OpenForReading(hidden, 1); }, ""});
        const std::string locked = File("locked");
        std::filesystem::create_directory(locked);
        ::chmod(locked.c_str(), 0555);
        cases.push_back(
            {"read-only directory", [locked] { OpenForWriting(locked + "/new.cfg", 1); }, ""});
    }
    if (cases.empty()) {
        GTEST_SKIP() << "no file here that this user may not write";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectReport(Failing(c.action), "Permission denied");
        if (!c.keptFile.empty()) {
            EXPECT_EQ(ReadFile(c.keptFile), "old\r\n");
        }
    }
}

TEST_F(FailStopReport, ACaughtFailureAbandonsTheFilesWithoutAReport) {
    const std::string path = File("course.crs");
    WriteFile(path, "old\r\n");
    const std::string before = TextDump(CurrentScreen());
    struct Case {
        const char* what;
        std::function<void()> action;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"missing file", [&] { OpenForReading(File("none.crs"), 2); }, "File not found"},
        {"number too big",
         [&] {
             WriteFile(File("n.txt"), "40000");
             OpenForReading(File("n.txt"), 2);
             std::int16_t value = 0;
             ReadNumber(2, value);
         },
         "Overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenForWriting(path, 1);
        WriteRecord(1, {5});
        ::testing::internal::CaptureStderr();
        std::string caught;
        try {
            c.action();
        } catch (const FileFailure& failure) {
            caught = failure.what();
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(caught, c.message);
        // No report: the caller that recovers owns the screen.
        EXPECT_EQ(TextDump(CurrentScreen()), before);
        EXPECT_EQ(ReadFile(path), "old\r\n");
        // Both channels were closed, so they open again.
        OpenForReading(path, 1);
        OpenForReading(path, 2);
        CloseAllFiles();
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"course.crs", "n.txt"}));
    // Not caught, a failure ends the program with the report.
    ExpectReport(Failing([&] { OpenForReading(File("none.crs"), 1); }), "File not found");
}

// Lowers the limit of open files to the lowest free descriptor, so the next open fails.
class NoFreeDescriptor {
  public:
    NoFreeDescriptor() {
        // The sanitizer build vets an object's type the first time it meets it and needs a free
        // descriptor to do so: let it meet the exception that ends the program beforehand.
        { const ProgramExit seenOnce(0); }
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowestFree = ::open("/dev/null", O_RDONLY);
        ::close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~NoFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoFreeDescriptor(const NoFreeDescriptor&) = delete;
    NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;

  private:
    rlimit saved_{};
};

TEST_F(FailStopReport, TooManyFiles) {
    const std::string existing = File("kivo.cfg");
    WriteFile(existing, "old\r\n");
    const std::vector<std::function<void()>> opens = {
        [&] { OpenForReading(existing, 1); },
        [&] { OpenForWriting(existing, 1); },
        [&] { OpenForWriting(File("new.crs"), 2); },
    };
    for (const auto& open : opens) {
        const Failure failure = Failing([&] {
            NoFreeDescriptor limit;
            open();
        });
        ExpectReport(failure, "Too many files");
    }
    EXPECT_EQ(ReadFile(existing), "old\r\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"kivo.cfg"});
}

TEST_F(FailStopReport, LayoutBelowTheCursor) {
    const std::string empty = File("empty.txt");
    WriteFile(empty, "");
    SetTextCursor(1, 1);
    PrintText("before", LineBreak::kNo);
    OpenForReading(empty, 1);
    const Failure failure = Failing(ReadPastEnd);
    ExpectReport(failure, "Input past end of file");
    ASSERT_EQ(failure.rows.size(), 25u);
    const std::string line = failure.err.substr(0, failure.err.size() - 1);
    ASSERT_GT(line.size(), 40u);
    EXPECT_TRUE(failure.rows[0].starts_with("before")) << failure.rows[0];
    // The report line starts on the row below the cursor and wraps onto the next one.
    EXPECT_EQ(failure.rows[1], line.substr(0, 40));
    EXPECT_TRUE(failure.rows[2].starts_with(line.substr(40))) << failure.rows[2];
    EXPECT_EQ(failure.rows[3], std::string(40, ' '));
    EXPECT_TRUE(failure.rows[4].starts_with(kHitAnyKey)) << failure.rows[4];
}

TEST_F(FailStopReport, FromTheLastRowsTheReportStaysVisible) {
    const std::string empty = File("empty.txt");
    WriteFile(empty, "");
    for (int row : {24, 25}) {
        SCOPED_TRACE(row);
        ClearScreen();
        SetTextCursor(row, 1);
        OpenForReading(empty, 1);
        ExpectReport(Failing(ReadPastEnd), "Input past end of file");
    }
}

// A host that, like a window, waits for a key after a failure; each wait brings one press.
class KeyAwaitingHost final : public Host {
  public:
    void Attach(const FrameBuffer&, HostEvents& hostEvents) override { events = &hostEvents; }
    void Poll() override {}
    void Idle() override {}
    void Wait(std::int64_t counts) override { waitedCounts += counts; }
    void WaitForKeyPress() override {
        ++keyWaits;
        events->KeyPressed("k");
    }
    ClockReading Clock() override { return {}; }
    void Beep() override {}
    bool AwaitsKeyAfterFailure() const override { return true; }
    void End(int) override {}

    HostEvents* events = nullptr;
    std::int64_t waitedCounts = 0;
    int keyWaits = 0;
};

TEST_F(FailStopReport, WaitsForANewKeyWhereTheHostAsks) {
    KeyAwaitingHost host;
    StartServices(host, "", {"KIVOMAKE", "Kivo Make"});
    host.events->KeyPressed("a");
    host.events->KeyPressed("b");
    const Failure failure = Failing([&] { OpenForReading(File("none.crs"), 1); });
    ExpectReport(failure, "File not found", "KIVOMAKE");
    EXPECT_GE(host.waitedCounts, 200 * 1000);
    EXPECT_EQ(host.keyWaits, 1);
    // The keys typed before the report were discarded; the one that ended it stays queued.
    EXPECT_EQ(PollKey(), "k");
    EXPECT_TRUE(PollKey().Empty());
    test::StartHeadless();  // the services leave this test's host before it goes
}

}  // namespace
}  // namespace kivo
