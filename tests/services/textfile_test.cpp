/*
 * Checks the text file layer from both ends: the exact bytes that records and printed items leave
 * in a file, and the values that the scanner gets back from given bytes. Further tests cover when
 * a written file replaces its target, and what a failure prints on stderr and on the screen.
 * Failures run through Failing, which collects the exit status, stderr and the text grid for
 * ExpectReport to compare. Channels, replaceable system calls and the current host are state
 * shared by the whole process, so tests that change them put them back, and loops reuse a channel
 * only after a close or a failure has freed it.
 */
#include "services/textfile.h"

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
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/host.h"
#include "host/textdump.h"
#include "services/keyboard.h"
#include "services/program.h"
#include "services/screen.h"
#include "services/text.h"
#include "services/textfile_testing.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

using test::ReadFile;
using test::WriteFile;

// At 31 characters the prompt fits one row of 40, so it can be looked for both in the joined
// screen text and at the start of a single row.
constexpr std::string_view kHitAnyKey = "Hit any key to return to system";

// Everything a failed run leaves behind to be compared. The rows and the joined screen hold the
// same text: the rows serve tests of the layout, the joined form serves searches for a line that
// may wrap.
struct Failure {
    // Stays -1 until the action has been run; a reported failure ends with status 1.
    int status = -1;
    std::string err;                // what went to stderr
    std::vector<std::string> rows;  // the text grid after the report
    std::string screen;             // the rows joined, so that a wrapped line reads as one
};

// Runs an action that is expected to end the program through FailStop.
Failure Failing(const std::function<void()>& action) {
    Failure failure;
    ::testing::internal::CaptureStderr();
    // Runs between the start and the end of the stderr capture, so the report goes into the result
    // and not to the test's own output.
    failure.status = test::ExitStatusOf(action);
    // A non-fatal failure, so that the capture is still ended below. Left running, it would break
    // the next call, as googletest allows one stderr capture at a time.
    if (failure.status == test::kReturned)
        ADD_FAILURE() << "the program did not end";
    failure.err = ::testing::internal::GetCapturedStderr();
    // The grid is dumped after the action has ended, one line for each row. Joining the rows
    // without a separator turns a report broken at column 40 back into one string.
    std::istringstream dump(TextDump(CurrentScreen()));
    for (std::string row; std::getline(dump, row);) {
        failure.screen += row;
        failure.rows.push_back(row);
    }
    return failure;
}

// Accepts four hex digits, a colon and four hex digits, such as 0007:000C. Lower-case digits are
// refused.
bool IsLocation(std::string_view text) {
    // The length is tested first, which keeps the look at position 4 inside the text.
    if (text.size() != 9 || text[4] != ':')
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i != 4 && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// The file a failure report names on stderr, as the program named it; kNoFile where the failing
// operation had none.
struct ReportedFile {
    // Left empty, it makes ExpectReport demand that nothing at all follows the report line on
    // stderr.
    std::string name;
};
const ReportedFile kNoFile{};

// The report line is the message, the module name padded to 8 characters and a location; it is
// the first line on stderr, and on the screen it comes before the request for a key. The file, if
// any, is the one more line on stderr ("File: " and its name) and is not on the screen.
void ExpectReport(const Failure& failure, std::string_view message, const ReportedFile& file,
                  std::string_view paddedModule = "TEST    ") {
    // The ASSERT lines below leave only this function, so a caller goes on with its next case
    // after a mismatch.
    EXPECT_EQ(failure.status, 1);
    // For the default module the prefix of an end-of-file report is the message, " in module ",
    // TEST with four blanks and " at address ", which makes 53 characters; the location brings the
    // line to 62.
    const std::string prefix =
        std::string(message) + " in module " + std::string(paddedModule) + " at address ";
    ASSERT_TRUE(failure.err.starts_with(prefix)) << failure.err;
    const std::size_t lineEnd = failure.err.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << failure.err;
    const std::string line = failure.err.substr(0, lineEnd);
    // What is left of the line behind the prefix must be the location and nothing more.
    EXPECT_TRUE(IsLocation(line.substr(prefix.size()))) << line;
    const std::string fileLine = file.name.empty() ? "" : "File: " + file.name + "\n";
    // Compares the whole remainder of stderr, so an extra line fails the test as surely as a
    // missing one.
    EXPECT_EQ(failure.err.substr(lineEnd + 1), fileLine);
    const std::size_t onScreen = failure.screen.find(line);
    ASSERT_NE(onScreen, std::string::npos) << failure.screen;
    // The search starts behind the report line, which proves the order on the screen and not just
    // that both texts are there.
    EXPECT_NE(failure.screen.find(kHitAnyKey, onScreen + line.size()), std::string::npos)
        << failure.screen;
    EXPECT_EQ(failure.screen.find("File:"), std::string::npos) << failure.screen;
}

// Needs channel 1 open for reading with its items used up. Being a plain function, it can be
// handed to Failing as it is.
void ReadPastEnd() {
    std::int32_t value = 0;
    ReadNumber(1, value);
}

// Gives a test paths inside a directory of its own. Names() makes leftovers visible: a test that
// lists the expected names also proves that no temporary file stayed behind.
class FileFixture : public test::FileLayerTest {
  protected:
    std::string File(std::string_view name) const { return dir_.File(name); }

    // What the directory holds: a temporary file left behind shows up here.
    std::vector<std::string> Names() const { return test::FileNames(dir_.Path()); }

    // Googletest builds a new fixture for each test, so no file passes from one test to another.
    test::TempDir dir_;
};

using TextFileWrite = FileFixture;
using TextFileRead = FileFixture;
using TextFileAtomic = FileFixture;
using FailStopReport = FileFixture;

// Sets the two ways of writing side by side. A record puts commas between its items and quotes
// around texts; printing puts numbers in screen form, with a sign position and a blank behind, and
// adds no separators.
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
             // Both ends of the 32-bit range in one record: the smallest value has no positive
             // counterpart of the same width.
             WriteRecord(1, {std::numeric_limits<std::int32_t>::max(),
                             std::numeric_limits<std::int32_t>::min()});
         },
         "2147483647,-2147483648\r\n"},
        {"record of texts",
         [] {
             // The quotes keep the comma in "x,y" from being read back as the end of an item.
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
             // The blank on each side of the 0 belongs to the number form, and without a line
             // break nothing follows the comma.
             PrintToFile(1, {0, ","}, LineBreak::kNo);
         },
         " 0 ,"},
        {"printed line",
         [] {
             // "-3 " and "ab" and " 12 " simply follow each other, so the blank between ab and 12
             // is the sign position of 12.
             PrintToFile(1, {-3, "ab", 12}, LineBreak::kYes);
         },
         "-3 ab 12 \r\n"},
        {"printed line longer than the screen",
         [&] {
             // 50 characters and " 7 " would wrap in the text grid of 40 columns; in a file they
             // stay on one line.
             PrintToFile(1, {longText, 7}, LineBreak::kYes);
         },
         longText + " 7 \r\n"},
        {"nothing written", [] {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = File("out.txt");
        // All cases write to the same path, so each open also has to drop what the case before
        // left there. The last one writes nothing and must end up with an empty file.
        OpenForWriting(path, 1);
        c.write();
        CloseFile(1);
        EXPECT_EQ(ReadFile(path), c.bytes);
    }
}

// The most characters a text item keeps; the rest of a longer item is skipped.
constexpr std::size_t kLongestText = 32767;

// One expected read: a number (into a 32-bit target) or a text.
using Item = std::variant<std::int32_t, std::string>;

// Reads from channel 1, which has to be open. The type of the expected item picks the read, since
// the same bytes give different values as a number and as a text.
void ReadAndExpect(const std::vector<Item>& items) {
    for (const Item& item : items) {
        if (const auto* number = std::get_if<std::int32_t>(&item)) {
            // Starts at a value that no expected item has, so a read that left its target alone
            // would show.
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
    // Nothing closes channel 1 here. The failing read at the end frees it, which is what lets
    // callers run this in a loop without meeting a taken channel.
    OpenForReading(path, 1);
    ReadAndExpect(items);
    // One read too many proves that the listed items were the whole file: an item left over would
    // let it return.
    const Failure end = Failing(ReadPastEnd);
    EXPECT_EQ(end.status, 1);
    EXPECT_TRUE(end.err.starts_with("Input past end of file in ")) << end.err;
}

// Fixes how bytes fall into items. A comma, a line end, or for numbers also a blank ends an item,
// and blanks before a comma belong to that same end: "1 2 ,3" is three numbers. An item without
// digits counts as 0, and junk behind the digits is skipped, so 12abc is 12 and 3.7 is 3. Byte 26
// ends the file even when more bytes follow it.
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
        // The trailing read matters most for cases such as "5,   ", where the blanks behind the
        // last comma must not turn into one more item.
        ExpectWholeFile(path, c.items);
    }
}

// Tries each edge of the 16-bit and 32-bit ranges from both sides: 32767 is stored, 32768 ends the
// program with Overflow.
TEST_F(TextFileRead, NumberRangesOfTargets) {
    struct Case {
        std::string item;
        bool wide;  // a 32-bit target, else 16-bit
        bool fits;
        std::int32_t value;
    };
    // 40 digits are too many even for a 64-bit integer, so the range check cannot wait until the
    // digits have all been added up. The case of 40 zeros before 42 shows that the number of
    // digits alone is no overflow.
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
        // The type of the target selects the range that ReadNumber checks, so both targets exist
        // and the case decides which one is passed.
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
            // Only a read that fits needs the close; an overflow frees the channel on its way out.
            CloseFile(1);
        } else {
            const Failure failure = Failing(read);
            EXPECT_EQ(failure.status, 1);
            EXPECT_TRUE(failure.err.starts_with("Overflow in ")) << failure.err;
        }
    }
}

// Output printed with commas serves as input again: the blanks around each number are skipped. The
// three groups of 4 bytes make a file of 12 bytes, the 000C in the location checked at the end,
// and the comma behind the 3 starts no fourth item.
TEST_F(TextFileRead, PrintedNumbersReadBackUpToTheEnd) {
    const std::string path = File("printed.txt");
    OpenForWriting(path, 1);
    PrintToFile(1, {0, ",", 1, ",", 3, ","}, LineBreak::kNo);
    CloseFile(1);
    OpenForReading(path, 1);
    ReadAndExpect({0, 1, 3});
    const Failure end = Failing(ReadPastEnd);
    ExpectReport(end, "Input past end of file", {path});
    // ReadNumber is operation 7; the whole file, " 0 , 1 , 3 ,", has been read.
    EXPECT_NE(end.err.find(" at address 0007:000C\n"), std::string::npos) << end.err;
}

// The same text goes out twice. WriteRecord quotes it, so its blanks come back; PrintToFile writes
// it bare, and the read drops the blanks at both ends.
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
    // The first line is "160,73,4" and its line end, 10 bytes; an entry such as " 3 ," takes 4.
    EXPECT_EQ(std::filesystem::file_size(path), 10u + 4u * kEntries);

    OpenForReading(path, 1);
    // The targets are 16 bits wide here, so this also covers the narrow form of ReadNumber over a
    // long file.
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t dir = 0;
    ReadNumber(1, x);
    ReadNumber(1, y);
    ReadNumber(1, dir);
    EXPECT_EQ(x, 160);
    EXPECT_EQ(y, 73);
    EXPECT_EQ(dir, 4);
    // Differences are counted and compared once. An expectation for each entry could flood the
    // output with 46720 messages after a single slip.
    int wrong = 0;
    for (int i = 0; i < kEntries; ++i) {
        // The entries run from 0 to 3, so -1 can only mean that the read stored nothing.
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
        // One byte short of a power of two puts CR in the last place of a block and LF in the
        // first of the next: for 10 bits, CR is byte 1023 and LF byte 1024. Counted as two line
        // ends, they would yield an item 0 before the 5.
        const std::string text((std::size_t{1} << bits) - 1, 'a');
        SCOPED_TRACE(text.size());
        const std::string path = File("long.txt");
        WriteFile(path, text + "\r\n5");
        // Past the longest text the item is cut; the line end behind it still counts.
        ExpectWholeFile(path, {text.substr(0, kLongestText), 5});
    }
}

// A file saved with bare LF line ends reads as its CR LF form does.
TEST_F(TextFileRead, BareLineFeedsEndLines) {
    // The cases mirror those with CR LF and add mixed ends. An empty line is an item of its own
    // and reads as 0, whether LF or CR LF ends it, and inside quotes LF is an ordinary character.
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Item> items;
    };
    const std::vector<Case> cases = {
        {"one value a line", "5\n-7\n32767\n", {5, -7, 32767}},
        {"a number's junk stops at LF", "12abc\n4", {12, 4}},
        {"blanks before LF", "3  \n4", {3, 4}},
        {"texts a line", "Alpha\nalpha.crs\n", {"Alpha", "alpha.crs"}},
        {"text loses its blanks before LF", "  Slalom  Run   \n3", {"Slalom  Run", 3}},
        {"index lines", "2\nCourse A,a.crs\nB , b.crs\n", {2, "Course A", "a.crs", "B", "b.crs"}},
        {"quoted text keeps its LF", "\"a\nb\"\n7", {"a\nb", 7}},
        {"empty text at a LF", "\nx", {"", "x"}},
        {"empty line, LF", "7\n\n8", {7, 0, 8}},
        {"empty line, CR LF", "7\r\n\r\n8", {7, 0, 8}},
        {"every line end mixed", "1\r\n2\n3\r4,5\n", {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = File("lf.txt");
        WriteFile(path, c.bytes);
        ExpectWholeFile(path, c.items);
    }
}

// An item longer than the longest text is cut to it as it is read; the next read starts behind
// the whole item.
TEST_F(TextFileRead, LongItemsAreCutToTheLongestText) {
    // Builds more than 100000 characters from changing digits, with blanks and commas strewn in,
    // so that a cut in the wrong place or a lost stretch changes the text.
    std::string item;
    for (int i = 0; item.size() < 100000; ++i)
        item += std::to_string(i % 10) + (i % 7 == 0 ? " x," : "ab");
    // Without quotes a comma would end the item early, so the unquoted cases use a copy with
    // semicolons. The quoted case keeps the commas.
    std::string plain = item;
    std::replace(plain.begin(), plain.end(), ',', ';');
    // Both the unquoted and the quoted form are cut after the same 32767 characters; the items
    // listed behind them show that the rest was skipped and not read as further items.
    const std::string first = plain.substr(0, kLongestText);
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Item> items;
    };
    const std::vector<Case> cases = {
        {"unquoted", plain + ",next\r\n", {first, "next"}},
        {"unquoted, blanks before the line end", plain + "    \r\n5", {first, 5}},
        {"unquoted, at the end of the file", plain, {first}},
        {"quoted, commas inside", "\"" + item + "\",5\r\n", {item.substr(0, kLongestText), 5}},
        {"just the longest",
         std::string(kLongestText, 'y') + "\r\n1",
         {std::string(kLongestText, 'y'), 1}},
        {"one more than the longest",
         std::string(kLongestText + 1, 'y') + "\r\n1",
         {std::string(kLongestText, 'y'), 1}},
        // Blanks up to the cut are inner blanks of the item, which goes on behind them.
        {"blank at the cut",
         std::string(kLongestText - 1, 'z') + " tail,2",
         {std::string(kLongestText - 1, 'z') + " ", 2}},
        {"number item of digits and junk", "-12" + std::string(100000, 'q') + "\r\n-3", {-12, -3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = File("long.txt");
        WriteFile(path, c.bytes);
        ExpectWholeFile(path, c.items);
    }
}

// Where each item lay, in bytes from the start of the file: behind the blanks before it, behind its
// own bytes, and where the next read starts.
TEST_F(TextFileRead, LastItemPlaceGivesWhereTheItemLay) {
    struct Read {
        // Chooses ReadNumber or ReadText, as the place depends on the kind of read: behind a bare
        // text the trailing blanks count as its own bytes, behind a number they do not.
        bool number;
        // In the order begin, end, next, closed, quoteOpen. In "  12  ,x" the number starts at 2
        // and ends at 4, and the comma at 6 is consumed, so the next read starts at 7 and closed
        // is true. In "7 x" no comma or line end follows, so closed is false and next is 2, where
        // the x stands.
        ItemPlace place;
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Read> reads;
    };
    const std::vector<Case> cases = {
        {"blanks around a number, then a bare text at the end",
         "  12  ,x",
         {{true, {2, 4, 7, true, false}}, {false, {7, 8, 8, false, false}}}},
        {"a quoted text, blanks and CR LF", " \"a,b\"  \r\nc", {{false, {1, 6, 10, true, false}}}},
        {"a bare text keeps its blanks up to the LF",
         "name  \nx",
         {{false, {0, 6, 7, true, false}}}},
        {"a number's junk up to a lone CR", "-12abc\r5", {{true, {0, 6, 7, true, false}}}},
        {"a blank and another item behind a number", "7 x", {{true, {0, 1, 2, false, false}}}},
        {"text behind a closing quote", "\"ab\"cd,1", {{false, {0, 4, 4, false, false}}}},
        {"a quote the end of the file left open", "\"open", {{false, {0, 5, 5, false, true}}}},
        {"a quote byte 26 left open", "\"open  \x1ajunk", {{false, {0, 7, 7, false, true}}}},
        {"byte 26 behind a number", "5\x1a,6", {{true, {0, 1, 1, false, false}}}},
        {"past the longest text and the buffer",
         std::string(100000, 'a') + ",b",
         {{false, {0, 100000, 100001, true, false}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = File("places.txt");
        WriteFile(path, c.bytes);
        OpenForReading(path, 1);
        for (const Read& read : c.reads) {
            if (read.number) {
                std::int32_t value = 0;
                ReadNumber(1, value);
            } else {
                ReadText(1);
            }
            // Asked right after the read, before another item takes its place.
            const ItemPlace place = LastItemPlace(1);
            EXPECT_EQ(place.begin, read.place.begin);
            EXPECT_EQ(place.end, read.place.end);
            EXPECT_EQ(place.next, read.place.next);
            EXPECT_EQ(place.closed, read.place.closed);
            EXPECT_EQ(place.quoteOpen, read.place.quoteOpen);
        }
        // No failure ends these cases, so the channel has to be closed for the next one to open
        // it.
        CloseFile(1);
    }
}

TEST_F(TextFileAtomic, TargetReplacedOnlyWhenClosed) {
    const std::string path = File("kivo.cfg");
    WriteFile(path, "old\r\n");
    // An unusual mode, so that the check after the close can tell a mode carried over from the old
    // file from one given to a new file.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    OpenForWriting(path, 1);
    WriteRecord(1, {1});
    // The record written above must not show under the target's name until the channel is closed.
    EXPECT_EQ(ReadFile(path), "old\r\n");
    CloseFile(1);
    EXPECT_EQ(ReadFile(path), "1\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permission bits, including set-id and
    // sticky.
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    const std::string fresh = File("new.crs");
    OpenForWriting(fresh, 2);
    // Closing a channel without a single write still puts an empty file in place.
    CloseAllFiles();
    // The process mask can be read only by setting it, so it is set to 0 and put back at once.
    // With a mask of 022 a new file gets 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(ReadFile(fresh), "");
    EXPECT_EQ(Names(), (std::vector<std::string>{"kivo.cfg", "new.crs"}));
}

// Renaming over the link itself would turn it into a regular file and leave real.cfg with its old
// contents.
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
    // There is no CloseFile before this: ending the program in the regular way has to commit
    // channel 1, while a failure abandons it.
    EXPECT_EQ(test::ExitStatusOf([] { EndProgram(); }), 0);
    EXPECT_EQ(ReadFile(path), "2,3\r\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"course.crs"});
}

// The check sees the complete file beside the target before it is put in place; the target is
// replaced only when the check passes it.
TEST_F(TextFileAtomic, ACheckedFileIsPutInPlaceOnlyWhenItPasses) {
    const std::string path = File("coarses.dat");
    // The refusing round comes first; both start from the same old file, so the outcome rests on
    // the result of the check alone.
    for (const bool passes : {false, true}) {
        SCOPED_TRACE(passes);
        WriteFile(path, "old\r\n");
        OpenForWriting(path, 1);
        // A text this long shows that the check gets the whole file, with nothing still waiting in
        // a buffer.
        WriteRecord(1, {std::string(100000, 'n'), 2});
        std::string checked;
        std::vector<std::string> namesWhileChecked;
        const bool put = CloseFileChecked(1, [&](const std::string& written) {
            checked = ReadFile(written);
            namesWhileChecked = Names();
            // The old contents are still under the target's name while the check runs.
            EXPECT_EQ(ReadFile(path), "old\r\n");
            return passes;
        });
        EXPECT_EQ(put, passes);
        EXPECT_EQ(checked, "\"" + std::string(100000, 'n') + "\",2\r\n");
        EXPECT_EQ(namesWhileChecked.size(), 2u) << "the file checked lies beside the target";
        // After a pass the target holds exactly the bytes that the check saw; after a refusal it
        // is as it was, and the file beside it is gone in both cases.
        EXPECT_EQ(ReadFile(path), passes ? checked : "old\r\n");
        EXPECT_EQ(Names(), std::vector<std::string>{"coarses.dat"});
    }
    // A failure inside the check abandons the file like any other.
    WriteFile(path, "old\r\n");
    OpenForWriting(path, 1);
    WriteRecord(1, {1});
    // The failure comes from channel 2 while channel 1 is in the middle of being closed. The
    // report names the file of channel 2, since that is the operation that failed.
    const Failure failure = Failing([&] {
        CloseFileChecked(1, [&](const std::string&) {
            OpenForReading(File("missing.dat"), 2);
            return true;
        });
    });
    ExpectReport(failure, "File not found", {File("missing.dat")});
    EXPECT_EQ(ReadFile(path), "old\r\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"coarses.dat"});
}

TEST_F(TextFileAtomic, FailStopAbandonsOpenWrites) {
    const std::string path = File("kivo.cfg");
    WriteFile(path, "old\r\n");
    OpenForWriting(path, 1);
    WriteRecord(1, {9, 9});
    // The failing open concerns another channel and another file, yet it must also discard the
    // unfinished write on channel 1.
    const Failure failure = Failing([&] { OpenForReading(File("missing.dat"), 2); });
    ExpectReport(failure, "File not found", {File("missing.dat")});
    EXPECT_EQ(ReadFile(path), "old\r\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"kivo.cfg"});
}

// The fakes make the n-th call and every later one fail with the chosen error. They stand in for
// plain function pointers and so cannot capture: they follow the plan Plan() holds.
struct FailurePlan {
    // The errno value that a failing call leaves behind, as the real call would.
    int error = 0;
    // How many calls still go through. It is used up as they happen, so a plan has to be set again
    // for each run.
    int callsBefore = 0;
};

// One plan for the process, which the test sets and the fakes follow. Only one kind of call should
// be faked at a time, as they would all count down the same number.
FailurePlan& Plan() {
    static FailurePlan plan;
    return plan;
}

// With callsBefore = 1 the first call goes through and lowers the count to 0; the second and later
// ones find 0 and fail. The count is never raised here, so a retry fails as well.
bool FailNow() {
    FailurePlan& plan = Plan();
    if (plan.callsBefore > 0) {
        --plan.callsBefore;
        return false;
    }
    errno = plan.error;
    return true;
}

// The fakes hand over to the real call until the plan says otherwise, so the bytes before the
// failure do reach the file.
ssize_t FailingWrite(int fd, const void* data, std::size_t size) {
    return FailNow() ? -1 : ::write(fd, data, size);
}
int FailingFsync(int fd) {
    return FailNow() ? -1 : ::fsync(fd);
}
int FailingRename(const char* from, const char* to) {
    return FailNow() ? -1 : ::rename(from, to);
}
// Takes at most 7 bytes a call and reports that number, as write is allowed to do. A writer that
// does not go on with the rest loses bytes.
ssize_t ShortWrite(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, std::min<std::size_t>(size, 7));
}

// Breaks one step of a save at a time, writing, syncing or renaming, and expects the same end for
// each: the report for that error, the old file untouched and no temporary file.
TEST_F(TextFileAtomic, FailedWriteKeepsOldFile) {
    enum class Call { kWrite, kFsync, kRename };
    struct Case {
        const char* what;
        Call call;
        int error;
        // Only the case that fails part way uses 1: its first write succeeds, so there are already
        // bytes on disk that must be thrown away.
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
        // Starts from the real calls and swaps a single one, so the failure can come only from the
        // step under test.
        detail::FileCalls calls = detail::RealFileCalls();
        if (c.call == Call::kWrite)
            calls.write = FailingWrite;
        if (c.call == Call::kFsync)
            calls.fsync = FailingFsync;
        if (c.call == Call::kRename)
            calls.rename = FailingRename;
        detail::TextFileCalls() = calls;
        // Opening, writing and closing all run inside, because the case decides whether the
        // failure comes while printing or only at the close.
        const Failure failure = Failing([&] {
            OpenForWriting(path, 1);
            if (c.large) {
                // The numbers below 50000 take 388890 bytes in printed form with their commas.
                for (int i = 0; i < 50000; ++i)
                    PrintToFile(1, {i, ","}, LineBreak::kNo);
            } else {
                WriteRecord(1, {1, 2});
            }
            CloseFile(1);
        });
        // The real calls come back before the checks and the next case.
        detail::TextFileCalls() = detail::RealFileCalls();
        ExpectReport(failure, c.message, {path});
        EXPECT_EQ(ReadFile(path), "old\r\n");
        EXPECT_EQ(Names(), std::vector<std::string>{"kivo.cfg"});
    }
}

TEST_F(TextFileAtomic, ShortWritesAreCompleted) {
    // Each write moves at most 7 bytes, so 20000 records need a great many calls, and the
    // comparison at the end shows a lost or repeated piece anywhere.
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

// Fails as a directory that takes no new file would, with the plan's error, and otherwise creates
// the temporary file with mkostemp.
int FailingTemporary(char* pattern, int flags) {
    return FailNow() ? -1 : ::mkostemp(pattern, flags);
}

// A host that keeps files in one directory only, as a page does, and notes each file put in place
// with what it held at that moment.
class KeepingHost final : public Host {
  public:
    struct PutInPlace {
        std::string path;
        std::string bytes;
        bool operator==(const PutInPlace&) const = default;
        // Googletest finds this function by the argument's type and uses it to show path and
        // contents when two lists differ.
        friend void PrintTo(const PutInPlace& put, std::ostream* out) {
            *out << put.path << " holding \"" << put.bytes << '"';
        }
    };

    explicit KeepingHost(std::filesystem::path directory) : directory_(std::move(directory)) {}
    void Attach(const FrameBuffer&, HostEvents&) override {}
    void Poll() override {}
    void Idle() override {}
    void Wait(std::int64_t) override {}
    void WaitForKeyPress() override {}
    ClockReading Clock() override { return {}; }
    void Beep() override {}
    // Only direct children count: a file in a subdirectory has that subdirectory as its parent and
    // is refused.
    bool KeepsFileAt(const std::string& path) const override {
        return std::filesystem::path(path).parent_path() == directory_;
    }
    // Reads the file during the call. A notice sent before the file was complete in its place
    // would record the old or partial contents and fail the comparison.
    void FilePutInPlace(const std::string& path) override {
        putInPlace.push_back({path, ReadFile(path)});
    }
    // No key is asked for after a failure, so failing actions end without input.
    bool AwaitsKeyAfterFailure() const override { return false; }
    void End(int) override {}

    std::vector<PutInPlace> putInPlace;

  private:
    std::filesystem::path directory_;
};

// Runs the file tests on a KeepingHost instead of the usual test host. The fixture's host has to
// outlive its use by the services, hence the order in SetUp and TearDown.
class HostKeptFiles : public FileFixture {
  protected:
    void SetUp() override {
        // The base class sets up first; StartServices then puts this fixture's host in place of
        // whatever was started before.
        FileFixture::SetUp();
        StartServices(host_, "", {"TEST", "Test"});
    }
    void TearDown() override {
        FileFixture::TearDown();
        test::StartHeadless();  // the services leave this test's host before it goes
    }

    // Can use dir_ because members of a base class are built before those of the derived one.
    KeepingHost host_{dir_.Path()};
};

// The host hears of a file once it is complete in its place, however it got there, and of no
// file read or abandoned.
TEST_F(HostKeptFiles, TheHostHearsOfEveryFilePutInPlaceWhenItIsWhole) {
    using Put = KeepingHost::PutInPlace;
    const std::string course = File("new.crs");
    OpenForWriting(course, 1);
    WriteRecord(1, {1, 2});
    // Opening and writing alone are no news for the host.
    EXPECT_EQ(host_.putInPlace, std::vector<Put>{});
    CloseFile(1);
    EXPECT_EQ(host_.putInPlace, (std::vector<Put>{{course, "1,2\r\n"}}));

    const std::string settings = File("kivo.cfg");
    // Written by the test helper, past the file layer, so the host does not hear of it.
    WriteFile(settings, "old\r\n");
    OpenForWriting(settings, 2);
    WriteRecord(2, {3});
    CloseAllFiles();
    // Opened for reading and closed again: this must add nothing to the list compared further
    // down.
    OpenForReading(settings, 1);
    CloseFile(1);
    // The directory takes no new file: the file is written in place.
    Plan() = {.error = EACCES, .callsBefore = 0};
    // EACCES from the creation of the temporary file is what sends the save down the in-place
    // path.
    detail::TextFileCalls().makeTemporary = FailingTemporary;
    OpenForWriting(settings, 1);
    WriteRecord(1, {4});
    CloseFile(1);
    detail::TextFileCalls() = detail::RealFileCalls();
    OpenForWriting(course, 1);
    WriteRecord(1, {5});
    // The fourth and last way to finish a write, after CloseFile, CloseAllFiles and the write in
    // place: the end of the program.
    EXPECT_EQ(test::ExitStatusOf([] { EndProgram(); }), 0);
    EXPECT_EQ(
        host_.putInPlace,
        (std::vector<Put>{
            {course, "1,2\r\n"}, {settings, "3\r\n"}, {settings, "4\r\n"}, {course, "5\r\n"}}));

    OpenForWriting(course, 1);
    WriteRecord(1, {6});
    // The same file was put in place twice above; this third write is abandoned, so the count
    // stays at 4 and the contents at 5.
    ExpectReport(Failing([&] { OpenForReading(File("missing.dat"), 2); }), "File not found",
                 {File("missing.dat")});
    EXPECT_EQ(host_.putInPlace.size(), 4u) << "an abandoned write was put in place";
    EXPECT_EQ(ReadFile(course), "5\r\n");
}

// A place the host keeps no files in fails as a directory that takes no new file does, before
// anything is written there or in the kept directory; through a link, the linked file's place
// counts.
TEST_F(HostKeptFiles, APlaceTheHostKeepsNoFilesInIsDenied) {
    // A second directory, which the host does not keep files in.
    const test::TempDir elsewhere;
    WriteFile(elsewhere.File("real.crs"), "old\r\n");
    std::filesystem::create_directory(dir_.Path() / "sub");
    std::filesystem::create_symlink(elsewhere.File("real.crs"), File("link.crs"));
    // In turn a subdirectory of the kept directory, another directory, and a link whose own name
    // is in the kept directory but whose target is not.
    for (const std::string& path : {File("sub/x.crs"), elsewhere.File("x.crs"), File("link.crs")}) {
        SCOPED_TRACE(path);
        ExpectReport(Failing([&] { OpenForWriting(path, 1); }), "Permission denied", {path});
        // All three directories are listed after each refusal, so a temporary file left in any of
        // them would be noticed.
        EXPECT_EQ(Names(), (std::vector<std::string>{"link.crs", "sub"}));
        EXPECT_EQ(test::FileNames(dir_.Path() / "sub"), std::vector<std::string>{});
        EXPECT_EQ(test::FileNames(elsewhere.Path()), std::vector<std::string>{"real.crs"});
        EXPECT_EQ(ReadFile(elsewhere.File("real.crs")), "old\r\n");
    }
    EXPECT_EQ(host_.putInPlace, std::vector<KeepingHost::PutInPlace>{});
}

TEST_F(FailStopReport, HostErrorsMapToMessages) {
    const std::string plain = File("plain");
    WriteFile(plain, "1\r\n");
    // 300 characters are more than the 255 bytes that the usual Linux file systems allow for one
    // name.
    const std::string tooLong = File(std::string(300, 'a'));
    // The directory "no" does not exist, which gives Path not found; a missing file in an existing
    // directory gives File not found when read.
    const std::string missing = File("no/a.cfg");
    const std::string directory = dir_.Path().string();
    struct Case {
        const char* what;
        std::function<void()> action;
        const char* message;
        // What the File line names: the path being opened, or the file already open on the
        // channel. An empty name, a name with a NUL and a channel without a file give no such
        // line.
        ReportedFile file;
    };
    const std::vector<Case> cases = {
        {"missing file",
         [&] { OpenForReading(File("none.cfg"), 1); },
         "File not found",
         {File("none.cfg")}},
        {"missing directory, read",
         [&] { OpenForReading(missing, 1); },
         "Path not found",
         {missing}},
        {"missing directory, write",
         [&] { OpenForWriting(missing, 1); },
         "Path not found",
         {missing}},
        {"file as directory, read",
         [&] { OpenForReading(plain + "/a", 1); },
         "Path not found",
         {plain + "/a"}},
        {"file as directory, write",
         [&] { OpenForWriting(plain + "/a", 2); },
         "Path not found",
         {plain + "/a"}},
        {"empty name, read", [] { OpenForReading("", 1); }, "Bad file name", kNoFile},
        {"empty name, write", [] { OpenForWriting("", 1); }, "Bad file name", kNoFile},
        {"name too long, read", [&] { OpenForReading(tooLong, 1); }, "Bad file name", {tooLong}},
        {"name too long, write", [&] { OpenForWriting(tooLong, 1); }, "Bad file name", {tooLong}},
        {"NUL in a name", [] { OpenForReading(std::string_view("a\0b", 3), 1); }, "Bad file name",
         kNoFile},
        {"directory read as a file",
         [&] { OpenForReading(directory, 1); },
         "Path/File access error",
         {directory}},
        {"directory written as a file",
         [&] { OpenForWriting(directory, 1); },
         "Path/File access error",
         {directory}},
        {"read from a closed channel", [] { ReadText(2); }, "Unprintable error", kNoFile},
        {"no channel 3", [&] { OpenForReading(plain, 3); }, "Unprintable error", kNoFile},
        {"write on a reading channel",
         [&] {
             OpenForReading(plain, 1);
             // Fails on the record, not on an open, so the file named is the one the channel
             // holds.
             WriteRecord(1, {1});
         },
         "Unprintable error",
         {plain}},
        // The channel is taken by the file open on it.
        {"channel opened twice",
         [&] {
             OpenForReading(plain, 1);
             // The report names plain, the file that holds the channel, and not the file that the
             // second open asked for.
             OpenForReading(File("other"), 1);
         },
         "Unprintable error",
         {plain}},
        // A channel closed after a file has none; the next open names its own.
        {"read after the channel was closed",
         [&] {
             OpenForReading(plain, 2);
             CloseFile(2);
             // Closing must also forget the name, or this read would report a file that is no
             // longer open.
             ReadText(2);
         },
         "Unprintable error", kNoFile},
        {"open after the channel was closed",
         [&] {
             OpenForReading(plain, 2);
             CloseFile(2);
             OpenForReading(File("gone.cfg"), 2);
         },
         "File not found",
         {File("gone.cfg")}},
        {"bad name after the channel was closed",
         [&] {
             OpenForReading(plain, 2);
             CloseFile(2);
             // An empty name gives the report nothing to show, and the name of the file closed
             // before must not take its place.
             OpenForReading("", 2);
         },
         "Bad file name", kNoFile},
    };
    for (const Case& c : cases) {
        // The cases share channels 1 and 2; the failure that ends one case closes them for the
        // next.
        SCOPED_TRACE(c.what);
        ExpectReport(Failing(c.action), c.message, c.file);
    }
    // None of the refused writes may have created a file.
    EXPECT_EQ(Names(), std::vector<std::string>{"plain"});
}

TEST_F(FailStopReport, PermissionDenied) {
    struct Case {
        std::string what;
        std::string file;  // the file opened, named on stderr
        std::function<void()> action;
        // Empty where there is nothing to compare, also for a file that this user could not read
        // back.
        std::string keptFile;  // a file the refusal must leave as it was
        // A file that may not be read cannot be opened as asked; the denial is for writing.
        std::string message = "Permission denied";
    };
    // Filled according to the machine and the user, since not every system has these kernel files
    // and the superuser is not held back by mode bits.
    std::vector<Case> cases;
    // Kernel file systems refuse even the superuser.
    if (std::filesystem::exists("/sys/kernel")) {
        cases.push_back({"new file where none may be created", "/sys/kivo-test.cfg",
                         [] { OpenForWriting("/sys/kivo-test.cfg", 1); }, ""});
    }
    if (std::filesystem::exists("/sys/kernel/notes")) {
        cases.push_back({"read-only kernel file", "/sys/kernel/notes",
                         [] { OpenForWriting("/sys/kernel/notes", 1); }, ""});
    }
    if (std::filesystem::exists("/proc/sys/vm/compact_memory")) {
        cases.push_back({"write-only kernel file read", "/proc/sys/vm/compact_memory",
                         [] { OpenForReading("/proc/sys/vm/compact_memory", 1); }, "",
                         "Path/File access error"});
    }
    // Permission bits set with chmod do not stop the superuser, so these three cases would succeed
    // and fail the test if run as root.
    if (::geteuid() != 0) {
        const std::string readOnly = File("readonly.cfg");
        WriteFile(readOnly, "old\r\n");
        ::chmod(readOnly.c_str(), 0444);
        cases.push_back(
            {"read-only file", readOnly, [readOnly] { OpenForWriting(readOnly, 1); }, readOnly});
        const std::string hidden = File("hidden.cfg");
        WriteFile(hidden, "old\r\n");
        ::chmod(hidden.c_str(), 0);
        cases.push_back({"unreadable file", hidden, [hidden] { OpenForReading(hidden, 1); }, "",
                         "Path/File access error"});
        // A directory without write permission: the new file cannot be created, neither under its
        // own name nor as a temporary one.
        const std::string locked = File("locked");
        std::filesystem::create_directory(locked);
        ::chmod(locked.c_str(), 0555);
        cases.push_back({"read-only directory", locked + "/new.cfg",
                         [locked] { OpenForWriting(locked + "/new.cfg", 1); }, ""});
    }
    // With no case left the loop would pass without having checked anything, so the test is
    // reported as skipped.
    if (cases.empty()) {
        GTEST_SKIP() << "no file here that this user may not write";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectReport(Failing(c.action), c.message, {c.file});
        if (!c.keptFile.empty()) {
            EXPECT_EQ(ReadFile(c.keptFile), "old\r\n");
        }
    }
}

TEST_F(FailStopReport, ACaughtFailureAbandonsTheFilesWithoutAReport) {
    const std::string path = File("course.crs");
    WriteFile(path, "old\r\n");
    // Kept for the comparison after each case: a recovered failure must not change a single cell.
    const std::string before = TextDump(CurrentScreen());
    struct Case {
        const char* what;
        std::function<void()> action;
        const char* message;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"missing file", [&] { OpenForReading(File("none.crs"), 2); }, "File not found",
         File("none.crs")},
        {"number too big",
         [&] {
             // 40000 fits 32 bits but not the 16-bit target below.
             WriteFile(File("n.txt"), "40000");
             OpenForReading(File("n.txt"), 2);
             std::int16_t value = 0;
             ReadNumber(2, value);
         },
         "Overflow", File("n.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A write is left open on channel 1 while the action fails on channel 2, so each case also
        // shows that recovering abandons the other file.
        OpenForWriting(path, 1);
        WriteRecord(1, {5});
        ::testing::internal::CaptureStderr();
        std::string caught;
        std::string caughtFile;
        try {
            // Called directly and not through Failing, so the exception reaches this handler
            // before anything ends the program or reports.
            c.action();
        } catch (const FileFailure& failure) {
            caught = failure.what();
            // The exception carries the file apart from the message; a caller that shows its own
            // message can name it.
            caughtFile = failure.file;
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(caught, c.message);
        EXPECT_EQ(caughtFile, c.file);
        // No report: the caller that recovers owns the screen.
        EXPECT_EQ(TextDump(CurrentScreen()), before);
        EXPECT_EQ(ReadFile(path), "old\r\n");
        // Both channels were closed, so they open again.
        OpenForReading(path, 1);
        // A channel still taken by the failed action would make this open fail.
        OpenForReading(path, 2);
        CloseAllFiles();
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"course.crs", "n.txt"}));
    // Not caught, a failure ends the program with the report.
    ExpectReport(Failing([&] { OpenForReading(File("none.crs"), 1); }), "File not found",
                 {File("none.crs")});
}

// Lowers the limit of open files to the lowest free descriptor, so the next open fails.
class NoFreeDescriptor {
  public:
    NoFreeDescriptor() {
        // The sanitizer build vets an object's type the first time it meets it and needs a free
        // descriptor to do so: let it meet the exception that ends the program beforehand.
        { const ProgramExit seenOnce(0); }
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // Open returns the lowest free descriptor, which makes the number the limit to set.
        const int lowestFree = ::open("/dev/null", O_RDONLY);
        ::close(lowestFree);
        rlimit lowered = saved_;
        // The limit is one above the highest number allowed: with 0 to 4 in use the lowest free is
        // 5, and a limit of 5 leaves nothing to hand out. Only the soft limit is lowered, so an
        // unprivileged process may raise it again.
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    // Runs while the exception that ends the program unwinds the stack, so the limit is lifted
    // even though the action never returns normally.
    ~NoFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    // Not copyable, as each copy would set the limit again when it is destroyed.
    NoFreeDescriptor(const NoFreeDescriptor&) = delete;
    NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;

  private:
    rlimit saved_{};
};

TEST_F(FailStopReport, TooManyFiles) {
    const std::string existing = File("kivo.cfg");
    WriteFile(existing, "old\r\n");
    const std::string fresh = File("new.crs");
    // The paths are listed beside the actions because the report has to name the file that could
    // not be opened, also for a new file that never came to exist.
    const std::vector<std::pair<std::function<void()>, std::string>> opens = {
        {[&] { OpenForReading(existing, 1); }, existing},
        {[&] { OpenForWriting(existing, 1); }, existing},
        {[&] { OpenForWriting(fresh, 2); }, fresh},
    };
    for (const auto& open : opens) {
        const Failure failure = Failing([&] {
            // Declared inside the action, so the limit holds for the open and is gone before the
            // report is checked and the files are read.
            NoFreeDescriptor limit;
            open.first();
        });
        ExpectReport(failure, "Too many files", {open.second});
    }
    EXPECT_EQ(ReadFile(existing), "old\r\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"kivo.cfg"});
}

// Pins the report to exact rows, counted from 0 here: the cursor's row 0, the report on rows 1 and
// 2, an empty row 3 and the prompt on row 4.
TEST_F(FailStopReport, LayoutBelowTheCursor) {
    const std::string empty = File("empty.txt");
    WriteFile(empty, "");
    SetTextCursor(1, 1);
    PrintText("before", LineBreak::kNo);
    OpenForReading(empty, 1);
    const Failure failure = Failing(ReadPastEnd);
    ExpectReport(failure, "Input past end of file", {empty});
    // An ASSERT, as the rows are indexed below without further checks.
    ASSERT_EQ(failure.rows.size(), 25u);
    const std::string line = failure.err.substr(0, failure.err.find('\n'));
    // The line has 62 characters, 40 on its first row and 22 on the second. A shorter one would
    // not wrap, and the check of the second row would mean nothing.
    ASSERT_GT(line.size(), 40u);
    EXPECT_TRUE(failure.rows[0].starts_with("before")) << failure.rows[0];
    // The report line starts on the row below the cursor and wraps onto the next one.
    EXPECT_EQ(failure.rows[1], line.substr(0, 40));
    EXPECT_TRUE(failure.rows[2].starts_with(line.substr(40))) << failure.rows[2];
    EXPECT_EQ(failure.rows[3], std::string(40, ' '));
    EXPECT_TRUE(failure.rows[4].starts_with(kHitAnyKey)) << failure.rows[4];
}

// The report needs two rows for its line, an empty one and one for the prompt, which do not fit
// below row 24 or 25. The screen has to scroll, and ExpectReport then still finds the whole line
// and the prompt.
TEST_F(FailStopReport, FromTheLastRowsTheReportStaysVisible) {
    const std::string empty = File("empty.txt");
    WriteFile(empty, "");
    for (int row : {24, 25}) {
        SCOPED_TRACE(row);
        ClearScreen();
        SetTextCursor(row, 1);
        // Channel 1 is free again in the second round because the failure of the first one closed
        // it.
        OpenForReading(empty, 1);
        ExpectReport(Failing(ReadPastEnd), "Input past end of file", {empty});
    }
}

// A host that, like a window, waits for a key after a failure; each wait brings one press.
class KeyAwaitingHost final : public Host {
  public:
    // Keeps the receiver of key presses, through which the test and WaitForKeyPress put keys in
    // the queue.
    void Attach(const FrameBuffer&, HostEvents& hostEvents) override { events = &hostEvents; }
    void Poll() override {}
    void Idle() override {}
    // Adds up the time asked for without sleeping, so the test can check the wait and still run at
    // once.
    void Wait(std::int64_t counts) override { waitedCounts += counts; }
    // Delivers the key during the wait itself. Without it nothing would be queued for the caller
    // that waits.
    void WaitForKeyPress() override {
        ++keyWaits;
        events->KeyPressed("k");
    }
    ClockReading Clock() override { return {}; }
    void Beep() override {}
    bool AwaitsKeyAfterFailure() const override { return true; }
    void End(int) override {}

    // Null until the services attach the host, so no key may be sent before StartServices.
    HostEvents* events = nullptr;
    std::int64_t waitedCounts = 0;
    int keyWaits = 0;
};

TEST_F(FailStopReport, WaitsForANewKeyWhereTheHostAsks) {
    KeyAwaitingHost host;
    // KIVOMAKE has exactly 8 characters, so the report shows it without the padding that TEST
    // gets.
    StartServices(host, "", {"KIVOMAKE", "Kivo Make"});
    // Two keys are waiting before the failure. If they counted as the answer, the report could be
    // gone before anyone had read it.
    host.events->KeyPressed("a");
    host.events->KeyPressed("b");
    const Failure failure = Failing([&] { OpenForReading(File("none.crs"), 1); });
    ExpectReport(failure, "File not found", {File("none.crs")}, "KIVOMAKE");
    // The waits asked of the host have to add up to at least 200000 counts.
    EXPECT_GE(host.waitedCounts, 200 * 1000);
    // Exactly one wait for a key: the old keys did not replace it, and one press was enough.
    EXPECT_EQ(host.keyWaits, 1);
    // The keys typed before the report were discarded; the one that ended it stays queued.
    EXPECT_EQ(PollKey(), "k");
    // An empty queue behind the "k" shows that both "a" and "b" are gone and that the press was
    // queued once.
    EXPECT_TRUE(PollKey().Empty());
    test::StartHeadless();  // the services leave this test's host before it goes
}

}  // namespace
}  // namespace kivo
