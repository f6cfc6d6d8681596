// Whole runs of the probe on the headless host: key scripts in, screens, logs and files out.
#include <gtest/gtest.h>

#include "host/pngfile.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

// Runs the probe as a program of its own in a temporary directory. Run comes first in a test:
// DumpRow and Log read the files it leaves behind, and final.txt is the text dump written next to
// the final.png named in KIVO_SHOT.
class ProbeRun : public ::testing::Test {
  protected:
    test::RunResult Run(const std::string& script, const std::vector<std::string>& args = {}) {
        test::WriteFile(dir_.File("keys.txt"), script);
        return test::RunProgram(KIVO_PROBE_PATH, args,
                                {{"KIVO_HOST", "headless"},
                                 {"KIVO_KEYS", dir_.File("keys.txt")},
                                 {"KIVO_SHOT", dir_.File("final.png")},
                                 {"KIVO_LOG", dir_.File("log.txt")}},
                                dir_.Path().string());
    }
    // Text row r (from 1) of the final screen's dump.
    std::string DumpRow(int row) const {
        const std::string dump = test::ReadFile(dir_.File("final.txt"));
        std::size_t start = 0;
        // Skips row - 1 line ends, so row 1 starts at 0; the dump must have at least that many
        // rows.
        for (int r = 1; r < row; ++r)
            start = dump.find('\n', start) + 1;
        return dump.substr(start, dump.find('\n', start) - start);
    }
    std::string Log() const { return test::ReadFile(dir_.File("log.txt")); }

    test::TempDir dir_;
};

TEST_F(ProbeRun, DrawsTheCardReadsALineAndEnds) {
    // Enter answers the opening "Press a key", r starts the line input and Esc ends the run. The
    // waits let the probe act on one key before the next is pressed.
    const auto result =
        Run("sync\npress Enter\nwait 100\npress r\nwait 10\ntype Hi there\npress Enter\n"
            "wait 100\npress Esc\n",
            {"  /some", "Args"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(DumpRow(5), std::string(12, ' ') + "Kivo host probe" + std::string(13, ' '));
    // The tail is the arguments joined by a blank, without leading blanks and in capitals.
    EXPECT_EQ(DumpRow(7).substr(0, 18), "  Tail:/SOME ARGS ");
    const std::string numbers = "  0 -5  255  100000 ►◄↑↓ ";
    // The arrows take several bytes in UTF-8, so the length compared is in bytes, not columns.
    EXPECT_EQ(DumpRow(19).substr(0, numbers.size()), numbers);
    EXPECT_EQ(DumpRow(20).substr(0, 8), " Key 27 ");
    EXPECT_EQ(DumpRow(21).substr(0, 15), " Read:Hi there ");
    EXPECT_EQ(DumpRow(24).substr(0, 15), "Name? Hi there ");
    EXPECT_NE(Log().find("exit 0\n"), std::string::npos);
    // The palette strip and the drawings are pixels, not text.
    FrameBuffer screen;
    ASSERT_TRUE(ReadScreenPng(dir_.File("final.png"), screen));
    // Colour 0 sits in column 32 and colour 255 in column 287 of row 70.
    for (int colour = 0; colour < 256; ++colour)
        EXPECT_EQ(screen.At(32 + colour, 70), colour);
    EXPECT_EQ(screen.At(160, 112), 37) << "the radius 0 crash circle";
}

TEST_F(ProbeRun, BeepsAreLoggedAtTheirVirtualTime) {
    const auto result =
        Run("sync\npress Enter\nwait 50\npress Space\nwait 50\npress Space\nwait 5\npress Esc\n");
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string log = Log();
    const std::size_t first = log.find("beep ");
    ASSERT_NE(first, std::string::npos);
    const std::size_t second = log.find("beep ", first + 1);
    ASSERT_NE(second, std::string::npos);
    const long t1 = std::stol(log.substr(first + 5));
    const long t2 = std::stol(log.substr(second + 5));
    // The difference is compared, not the times themselves: the second Space comes 50 counts after
    // the first, however long the start took.
    EXPECT_EQ(t2 - t1, 50);
}

TEST_F(ProbeRun, AFailedOpenEndsWithTheReportAndStatusOne) {
    const auto result = Run("sync\npress Enter\nwait 100\npress f\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("File not found in module PROBE    at address "), std::string::npos)
        << result.err;
    const std::string dump = test::ReadFile(dir_.File("final.txt"));
    // The screen has 40 columns, so the report breaks after "add", which ends at its fortieth
    // character, while stderr has it on one line.
    EXPECT_NE(dump.find("File not found in module PROBE    at add\nress "), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("Hit any key to return to system"), std::string::npos) << dump;
    EXPECT_NE(Log().find("exit 1\n"), std::string::npos);
}

TEST_F(ProbeRun, WritesRecordAndPrintForms) {
    const auto result = Run("sync\npress Enter\nwait 100\npress w\nwait 10\npress Esc\n");
    EXPECT_EQ(result.status, 0) << result.err;
    // In the record, numbers stand bare and the text is quoted, which keeps its comma from
    // splitting it; the print form puts a blank on both sides of 0.
    EXPECT_EQ(test::ReadFile(dir_.File("probe.out")), "10,1,-3,\"a, b\"\r\n 0 ,\r\n");
}

TEST_F(ProbeRun, ARunWithoutKeysEndsAsScriptEnded) {
    const auto result = Run("# nothing to press\n");
    EXPECT_EQ(result.status, 124);
    EXPECT_NE(result.err.find("script ended"), std::string::npos);
    EXPECT_EQ(DumpRow(24).substr(0, 11), "Press a key") << "the final screen is still written";
}

TEST_F(ProbeRun, AnUnreadableScriptIsRefusedBeforeTheStart) {
    const auto result = Run("press Enter\nwait soon\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(":2:"), std::string::npos) << result.err;
    EXPECT_TRUE(test::ReadFile(dir_.File("final.png")).empty()) << "the program never started";
}

TEST(ProbeWindowHost, WithoutADisplayItFailsAtOnceAndNamesTheHeadlessHost) {
    test::TempDir dir;
    // Both display variables are emptied so that no window can open on a desktop machine either.
    const auto result = test::RunProgram(
        KIVO_PROBE_PATH, {}, {{"KIVO_HOST", "window"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
        dir.Path().string());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("KIVO_HOST=headless"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace kivo
