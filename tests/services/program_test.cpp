// @file How a run ends: the status RunProgram returns, what is said on stderr, and what becomes of
// the open files, for each way out.
#include "services/program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/textdump.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/textfile.h"
#include "services/textfile_testing.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

using test::ReadFile;
using test::WriteFile;

// A host like a window that records its last duty; waiting for a key brings one, or the window
// is closed.
class WindowLikeHost final : public Host {
  public:
    void Attach(const FrameBuffer&, HostEvents& events) override { events_ = &events; }
    void Poll() override {}
    void Idle() override {}
    void Wait(std::int64_t) override {}
    void WaitForKeyPress() override {
        if (closedWhileWaiting)
            throw ProgramExit(0);
        events_->KeyPressed("k");
    }
    ClockReading Clock() override { return {}; }
    void Beep() override {}
    bool AwaitsKeyAfterFailure() const override { return true; }
    void End(int status) override { endedWith = status; }

    bool closedWhileWaiting = false;
    int endedWith = -1;

  private:
    HostEvents* events_ = nullptr;
};

class ProgramEnd : public ::testing::Test {
  protected:
    void SetUp() override { StartServices(host_, "", {"TEST", "Test"}); }
    void TearDown() override {
        detail::TextFileCalls() = detail::RealFileCalls();
        test::StartHeadless();  // the services leave this test's host before it goes
    }

    struct Ending {
        int status = -1;
        std::string err;
    };

    Ending Run(const std::function<void()>& body) {
        ::testing::internal::CaptureStderr();
        Ending ending;
        ending.status = RunProgram(body);
        ending.err = ::testing::internal::GetCapturedStderr();
        return ending;
    }

    WindowLikeHost host_;
    test::TempDir dir_;
};

TEST_F(ProgramEnd, EachWayOutEndsWithItsStatus) {
    struct Case {
        const char* what;
        std::function<void()> body;
        bool closedWhileWaiting;
        int status;
        std::string_view errStart;
    };
    const std::string missing = dir_.File("missing.dat");
    const Case cases[] = {
        {"the body returns", [] {}, false, 0, ""},
        {"EndProgram", [] { EndProgram(); }, false, 0, ""},
        {"the host ends the run", [] { throw ProgramExit(124, "script ended"); }, false, 124,
         "script ended\n"},
        {"a failure", [&] { OpenForReading(missing, 1); }, false, 1,
         "File not found in module TEST "},
        // Closing the window while the report waits for its key is no success either.
        {"a failure whose report is cut short", [&] { OpenForReading(missing, 1); }, true, 1,
         "File not found in module TEST "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_.endedWith = -1;
        host_.closedWhileWaiting = c.closedWhileWaiting;
        const Ending ending = Run(c.body);
        EXPECT_EQ(ending.status, c.status);
        EXPECT_TRUE(ending.err.starts_with(c.errStart)) << ending.err;
        if (c.errStart.empty()) {
            EXPECT_EQ(ending.err, "");
        }
        // The host's last duties come after everything else, with the same status.
        EXPECT_EQ(host_.endedWith, c.status);
    }
}

TEST_F(ProgramEnd, FilesStillOpenArePutInPlaceUnlessAFailureAbandonedThem) {
    const std::string kept = dir_.File("kept.cfg");
    const std::string abandoned = dir_.File("abandoned.cfg");
    WriteFile(abandoned, "old\r\n");
    const Ending ended = Run([&] {
        OpenForWriting(kept, 1);
        WriteRecord(1, {1, 2});
        EndProgram();
    });
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ReadFile(kept), "1,2\r\n");

    const Ending failed = Run([&] {
        OpenForWriting(abandoned, 1);
        WriteRecord(1, {3});
        OpenForReading(dir_.File("missing.dat"), 2);
    });
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(ReadFile(abandoned), "old\r\n");
}

// The report's line is followed on stderr by a line naming the file, when the failing operation
// had one; the screen shows the report's line alone.
TEST_F(ProgramEnd, TheReportNamesTheFailingFileOnStderrOnly) {
    const std::string missing = dir_.File("missing.dat");
    const std::string written = dir_.File("written.cfg");
    struct Case {
        const char* what;
        std::function<void()> body;
        std::string err;
    };
    const Case cases[] = {
        {"a file to read that is not there", [&] { OpenForReading(missing, 2); },
         "File not found in module TEST     at address 0001:0000\nFile: " + missing + "\n"},
        {"a write that fails as the file is closed",
         [&] {
             OpenForWriting(written, 1);
             WriteRecord(1, {7});
             detail::TextFileCalls().fsync = [](int) {
                 errno = EIO;
                 return -1;
             };
             CloseFile(1);
         },
         "Unprintable error in module TEST     at address 0003:0003\nFile: " + written + "\n"},
        {"no such channel", [] { ReadText(3); },
         "Unprintable error in module TEST     at address 0008:0000\n"},
        {"a failure without a file", [] { FailStop("Overflow", "0007:0010"); },
         "Overflow in module TEST     at address 0007:0010\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        detail::TextFileCalls() = detail::RealFileCalls();
        ClearScreen();
        const Ending ending = Run(c.body);
        EXPECT_EQ(ending.status, 1);
        EXPECT_EQ(ending.err, c.err);
        const std::string screen = TextDump(CurrentScreen());
        EXPECT_EQ(screen.find("File:"), std::string::npos) << screen;
    }
}

// No room for the last write: it fails as the program ends, and that failure is reported too.
TEST_F(ProgramEnd, AWriteThatFailsAtTheEndIsReported) {
    const std::string path = dir_.File("course.crs");
    WriteFile(path, "old\r\n");
    detail::TextFileCalls().write = [](int, const void*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    const Ending ending = Run([&] {
        OpenForWriting(path, 1);
        WriteRecord(1, {7});
    });
    EXPECT_EQ(ending.status, 1);
    EXPECT_TRUE(ending.err.starts_with("Disk full in module TEST ")) << ending.err;
    EXPECT_EQ(host_.endedWith, 1);
    EXPECT_EQ(ReadFile(path), "old\r\n");
}

}  // namespace
}  // namespace kivo
