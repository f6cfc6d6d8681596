// @file Course files and the course index: the bytes written, the layouts read, the failures.
#include "coursefile/coursefile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/headless/host_headless.h"
#include "services/textfile.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

using test::ReadFile;
using test::WriteFile;

// 146 rows of 320 columns give 46720 cells. The numbers are written out here rather than taken
// from the code under test, so a change of the grid's size there shows up as a failure.
constexpr std::size_t kCells = 146 * 320;
// 46720 × 4 = 186880 bytes. Four bytes a cell holds only while each value is a single digit: a
// blank or minus sign, the digit, a blank and a comma. A grid with longer numbers, such as 32767,
// must not be measured with this.
constexpr std::size_t kCellListBytes = kCells * 4;

// One cell to set or to look for; a list of these describes a mostly empty grid without spelling
// out its zeros.
struct Cell {
    int row;
    int column;
    CellKind value;
};

// Every kind, on the corners and inside, and a negative value.
const std::vector<Cell> kSampleCells = {
    {0, 0, 1}, {0, 319, 2}, {1, 0, 3}, {72, 160, -5}, {100, 7, 3}, {145, 319, 1},
};

// make_unique value-initialises the grid, so the cells not listed are 0. Places are not
// range-checked, and if a place is listed twice the later value stands.
std::unique_ptr<CellGrid> GridWith(const std::vector<Cell>& cells) {
    auto grid = std::make_unique<CellGrid>();
    for (const Cell& cell : cells)
        (*grid)[cell.row][cell.column] = cell.value;
    return grid;
}

// Gives the readers a grid that already holds a known value, so that a cell they fail to store can
// be told from one they read as 0.
std::unique_ptr<CellGrid> GridFilledWith(CellKind value) {
    auto grid = std::make_unique<CellGrid>();
    for (auto& row : *grid)
        row.fill(value);
    return grid;
}

// Reserves the full length first, since the expected cell list is built from 46720 pieces.
std::string Repeated(std::string_view piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The start and the cells as bare numbers joined by a separator: the hand-made layouts.
std::string Joined(const CourseStartRecord& start, const CellGrid& grid, std::string_view sep) {
    // The start line is the same in each layout; only what follows the cells varies. The separator
    // comes after the last cell too, so a comma layout ends in a comma.
    std::string text = std::to_string(start.X) + "," + std::to_string(start.Y) + "," +
                       std::to_string(start.Dir) + "\r\n";
    for (const auto& row : grid) {
        for (const CellKind cell : row) {
            text += std::to_string(cell);
            text += sep;
        }
    }
    return text;
}

// The message of the failure report an action ends the program with.
std::string FailureMessage(const std::function<void()>& action) {
    ::testing::internal::CaptureStderr();
    // The action has to run between the start and the end of the capture, or its report would go
    // to the real stderr. A status other than 1 is recorded as a failure, but the message is still
    // returned for the caller's own comparison.
    EXPECT_EQ(test::ExitStatusOf(action), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Cuts off the place of the failure, which these tests don't pin down. If the marker is
    // absent, find gives npos and the whole text is kept, so the caller's mismatch shows what was
    // really printed.
    return err.substr(0, err.find(" in module "));
}

// Services on a headless host (a failure ends the run through it), in a directory of its own.
class CourseFiles : public ::testing::Test {
  protected:
    // The fixture's members exist before SetUp runs, so the services start when the temporary
    // directory is already there.
    void SetUp() override { test::StartHeadless(); }
    // Runs before dir_ is destroyed, so channels a failed read or write left open are closed while
    // the directory still exists.
    void TearDown() override { CloseAllFiles(); }

    // The bytes WriteCourseFile puts in place once the channel is closed.
    static std::string Written(const CourseStartRecord& start, const CellGrid& grid) {
        WriteCourseFile("course.crs", start, grid);
        // WriteCourseFile leaves its file open on channel 1. Without this close the file would not
        // be in place yet for the read below.
        CloseFile(1);
        return ReadFile("course.crs");
    }

    // The tests use bare names such as course.crs, which rely on this directory being the current
    // one.
    test::InTempDirectory dir_;
};

using CourseFileWrite = CourseFiles;
using CourseFileRead = CourseFiles;
using CourseIndexRead = CourseFiles;

TEST_F(CourseFileWrite, EmptyGridIsTheStartRecordAndFourBytesPerCell) {
    const std::string bytes = Written({10, 10, 4}, *GridWith({}));
    // The start line "10,10,4" with its CR LF is 9 bytes, and 9 + 186880 = 186889.
    EXPECT_EQ(bytes.size(), 186889u);
    EXPECT_EQ(bytes, "10,10,4\r\n" + Repeated(" 0 ,", kCells));
}

TEST_F(CourseFileWrite, EachCellAtItsRowMajorPlace) {
    const std::string header = "1,2,3\r\n";
    const std::string bytes = Written({1, 2, 3}, *GridWith(kSampleCells));
    // Stops the test on a wrong size, because substr throws when asked to start past the end.
    ASSERT_EQ(bytes.size(), header.size() + kCellListBytes);
    // Finds a cell's four bytes by its row-major index. For row 1, column 0 the index is 320, so
    // its entry starts 1280 bytes after the 7-byte header.
    const auto entry = [&](int row, int column) {
        return bytes.substr(header.size() + 4 * static_cast<std::size_t>(row * 320 + column), 4);
    };
    // Zero neighbours of the set cells are checked as well, to catch a shift by one. The -5 shows
    // the sign taking the place of the leading blank, which keeps the entry at four bytes.
    const std::vector<std::pair<Cell, std::string>> expected = {
        {{0, 0, 1}, " 1 ,"},   {{0, 1, 0}, " 0 ,"},     {{0, 319, 2}, " 2 ,"},
        {{1, 0, 3}, " 3 ,"},   {{72, 160, -5}, "-5 ,"}, {{72, 161, 0}, " 0 ,"},
        {{100, 7, 3}, " 3 ,"}, {{145, 318, 0}, " 0 ,"}, {{145, 319, 1}, " 1 ,"},
    };
    for (const auto& [cell, text] : expected)
        EXPECT_EQ(entry(cell.row, cell.column), text) << cell.row << "," << cell.column;
    // The last cell has its comma too, and no line end follows it.
    EXPECT_EQ(bytes.back(), ',');
}

TEST_F(CourseFileWrite, StartRecordIsBareNumbersAndALineEnd) {
    // Unlike the cells, these numbers have no blank for the sign and none behind them. Starts off
    // the grid and odd directions are written as they are, not rejected.
    const std::vector<std::pair<CourseStartRecord, std::string>> cases = {
        {{10, 10, 4}, "10,10,4\r\n"},
        {{0, 0, 0}, "0,0,0\r\n"},  // no start set in the editor
        {{319, 145, 1}, "319,145,1\r\n"},
        {{-3, 7, 12}, "-3,7,12\r\n"},
    };
    const auto grid = GridWith({});
    for (const auto& [start, header] : cases) {
        const std::string bytes = Written(start, *grid);
        EXPECT_EQ(bytes.substr(0, header.size()), header);
        // With the header matched, the total size shows that nothing else stands between it and
        // the cells.
        EXPECT_EQ(bytes.size(), header.size() + kCellListBytes) << header;
    }
}

TEST_F(CourseFileWrite, ReplacesALongerFileOfTheSameName) {
    // 300000 bytes is more than the 186889 of a course, so leftovers of the old file would show in
    // the size.
    WriteFile("course.crs", std::string(300000, 'x'));
    EXPECT_EQ(Written({10, 10, 4}, *GridWith({})).size(), 186889u);
}

TEST_F(CourseFileWrite, MissingDirectoryEndsTheProgram) {
    const auto grid = GridWith({});
    // The action has no CloseFile, so the failure must come from WriteCourseFile itself.
    EXPECT_EQ(FailureMessage([&] {
                  WriteCourseFile("nowhere/course.crs", {1, 1, 4}, *grid);
              }),
              "Path not found");
}

TEST_F(CourseFileRead, GivesBackWhatWasWrittenIntoGridAndCopy) {
    std::vector<Cell> extremes = kSampleCells;
    // The two ends of the signed 16-bit range must load; BadFilesEndTheProgram takes the values
    // one step beyond them. Their text is longer than four bytes, so the reader cannot count on
    // fixed-width entries.
    extremes.push_back({50, 50, 32767});
    extremes.push_back({50, 51, -32768});
    extremes.push_back({60, 60, 7});  // not a kind the editor writes: kept as read
    const std::vector<std::pair<CourseStartRecord, std::vector<Cell>>> cases = {
        {{10, 10, 4}, {}},
        {{400, -3, 9}, extremes},  // a start off the grid is kept as read as well
    };
    for (const auto& [start, cells] : cases) {
        const auto grid = GridWith(cells);
        // Called for the file it leaves behind; the returned bytes are not needed.
        Written(start, *grid);
        // Read twice: the first read must leave the channel free again.
        for (int pass = 0; pass < 2; ++pass) {
            CourseStartRecord read;
            // No cell in the cases holds 9, so a cell the read skips makes the comparison below
            // fail, in the grid and in the copy alike.
            const auto field = GridFilledWith(9);
            const auto copy = GridFilledWith(9);
            ReadCourseFile("course.crs", read, *field, copy.get());
            EXPECT_EQ(read.X, start.X);
            EXPECT_EQ(read.Y, start.Y);
            EXPECT_EQ(read.Dir, start.Dir);
            EXPECT_TRUE(*field == *grid);
            EXPECT_TRUE(*copy == *grid);
        }
    }
}

TEST_F(CourseFileRead, HandMadeLayoutsLoadLikeTheEditors) {
    const CourseStartRecord start{20, 30, 2};
    const auto grid = GridWith(kSampleCells);
    // The bytes as the program writes them, used below as the base for files with extra data at
    // the end.
    const std::string editors = Written(start, *grid);
    const std::vector<std::pair<std::string, std::string>> layouts = {
        {"one value per line", Joined(start, *grid, "\r\n")},
        {"bare commas", Joined(start, *grid, ",")},
        {"blanks around commas", Joined(start, *grid, "  ,  ")},
        // Whatever follows the last cell is never read, not even a number out of range.
        {"data after the last cell", editors + "70000 , 4, x\r\n"},
        {"end marker after the last cell", editors + "\x1a" + "junk"},
    };
    for (const auto& [name, bytes] : layouts) {
        WriteFile("hand.crs", bytes);
        CourseStartRecord read;
        const auto field = GridFilledWith(9);
        // The copy is left out here: that argument is optional.
        ReadCourseFile("hand.crs", read, *field);
        EXPECT_EQ(read.X, start.X) << name;
        EXPECT_EQ(read.Y, start.Y) << name;
        EXPECT_EQ(read.Dir, start.Dir) << name;
        EXPECT_TRUE(*field == *grid) << name;
    }
}

TEST_F(CourseFileRead, BadFilesEndTheProgram) {
    // A valid file to spoil in one spot at a time. Its last four bytes are exactly one cell, so
    // dropping them leaves 46719.
    const std::string empty = Written({10, 10, 4}, *GridWith({}));
    // The bad cells replace the first entry, by skipping the header and four more bytes, rather
    // than being inserted. The number of cells stays right, and the value's range is the only
    // thing wrong.
    const std::string header = "10,10,4\r\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {empty.substr(0, empty.size() - 4), "Input past end of file"},  // one cell short
        {header, "Input past end of file"},
        {"", "Input past end of file"},
        {"40000,10,4\r\n" + empty.substr(header.size()), "Overflow"},
        {header + " 32768 ," + empty.substr(header.size() + 4), "Overflow"},
        {header + "-32769 ," + empty.substr(header.size() + 4), "Overflow"},
    };
    for (const auto& [bytes, message] : cases) {
        WriteFile("bad.crs", bytes);
        CourseStartRecord read;
        const auto field = GridFilledWith(0);
        EXPECT_EQ(FailureMessage([&] { ReadCourseFile("bad.crs", read, *field); }), message)
            << bytes.size() << " bytes";
    }
    CourseStartRecord read;
    const auto field = GridFilledWith(0);
    EXPECT_EQ(FailureMessage([&] { ReadCourseFile("absent.crs", read, *field); }),
              "File not found");
}

// The text is the index file's content and listed the pairs expected from it, in order. The name
// only labels a failure.
struct IndexCase {
    std::string name;
    std::string text;
    std::vector<CourseIndexEntry> listed;
};

// Counts from 1, so the first pair is "Course 1" with c1.crs.
std::vector<CourseIndexEntry> Numbered(int count) {
    std::vector<CourseIndexEntry> entries;
    for (int k = 1; k <= count; ++k)
        entries.push_back({"Course " + std::to_string(k), "c" + std::to_string(k) + ".crs"});
    return entries;
}

// The count is passed apart from the entries so that the two can disagree, as with a count of 20
// above 15 pairs. Items are written without quotes, so they must not contain commas or outer
// blanks.
std::string IndexText(int count, const std::vector<CourseIndexEntry>& entries) {
    std::string text = std::to_string(count) + "\r\n";
    for (const auto& entry : entries)
        text += entry.Name + "," + entry.FileName + "\r\n";
    return text;
}

TEST_F(CourseIndexRead, ListsThePairsInOrder) {
    const std::vector<IndexCase> cases = {
        {"by hand",
         "3\r\nAlpha,alpha.crs\r\nBeta,beta.crs\r\nGamma,maps/gamma.crs\r\n",
         {{"Alpha", "alpha.crs"}, {"Beta", "beta.crs"}, {"Gamma", "maps/gamma.crs"}}},
        {"items on lines of their own",
         "2\r\nAlpha\r\nalpha.crs\r\nBeta\r\nbeta.crs\r\n",
         {{"Alpha", "alpha.crs"}, {"Beta", "beta.crs"}}},
        {"quoted items keep commas and blanks",
         "2\r\n\"Left, then right\",\"l r.crs\"\r\n\"  Wide  \",wide.crs\r\n",
         {{"Left, then right", "l r.crs"}, {"  Wide  ", "wide.crs"}}},
        {"unquoted items lose their outer blanks",
         "1\r\n   Slalom  Run   ,   slalom.crs   \r\n",
         {{"Slalom  Run", "slalom.crs"}}},
        {"no line end at the end", "1\r\nAlpha,alpha.crs", {{"Alpha", "alpha.crs"}}},
        {"no course", "0\r\n", {}},
        {"negative count", "-4\r\nAlpha,alpha.crs\r\n", {}},
        {"more than fit", IndexText(17, Numbered(17)), Numbered(15)},
        // The pairs behind the fifteenth are never read, so they need not be there.
        {"count above the pairs beyond the list", IndexText(20, Numbered(15)), Numbered(15)},
    };
    for (const auto& c : cases) {
        WriteFile("coarses.dat", c.text);
        CourseIndexList list;
        // Stale entries in each slot let the checks below tell slots that were filled, blanked and
        // left alone from one another.
        for (auto& entry : list)
            entry = {"stale", "stale.crs"};
        // Read twice: the first read must leave the channel free again.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::pair<int, CourseIndexEntry>> shown;
            const int count = ReadCourseIndex(list, [&](int k, const CourseIndexEntry& entry) {
                shown.push_back({k, entry});
            });
            // The result is the number of pairs listed, not the number in the file: 17 gives 15,
            // and -4 gives 0. These two asserts also guard the indexing of shown below.
            ASSERT_EQ(count, static_cast<int>(c.listed.size())) << c.name;
            ASSERT_EQ(shown.size(), c.listed.size()) << c.name;
            for (std::size_t i = 0; i < c.listed.size(); ++i) {
                // The list and the callback count from 1, the expected pairs from 0.
                const std::size_t k = i + 1;
                EXPECT_EQ(shown[i].first, static_cast<int>(k)) << c.name;
                EXPECT_EQ(shown[i].second.Name, c.listed[i].Name) << c.name;
                EXPECT_EQ(shown[i].second.FileName, c.listed[i].FileName) << c.name;
                EXPECT_EQ(list[k].Name, c.listed[i].Name) << c.name;
                EXPECT_EQ(list[k].FileName, c.listed[i].FileName) << c.name;
            }
            // Slots behind the last pair must be blanked, or courses from an earlier index would
            // stay in the list.
            for (std::size_t k = c.listed.size() + 1; k < list.size(); ++k) {
                EXPECT_EQ(list[k].Name, "") << c.name << " slot " << k;
                EXPECT_EQ(list[k].FileName, "") << c.name << " slot " << k;
            }
            // Slot 0 is not part of the list, and the read leaves it as it was.
            EXPECT_EQ(list[0].Name, "stale") << c.name;
        }
    }
}

// An index saved with bare LF line ends lists what its CR LF form lists.
TEST_F(CourseIndexRead, LineFeedLineEndsListTheSamePairs) {
    const std::string crLf =
        "3\r\nAlpha,alpha.crs\r\n\"Left, then right\",l.crs\r\n  Slalom  Run  , maps/s.crs\r\n";
    const std::vector<CourseIndexEntry> listed = {
        {"Alpha", "alpha.crs"}, {"Left, then right", "l.crs"}, {"Slalom  Run", "maps/s.crs"}};
    std::string lf = crLf;
    // Removes each CR, which leaves bare LF line ends and the rest of the text unchanged.
    std::erase(lf, '\r');
    for (const std::string& text : {crLf, lf}) {
        WriteFile("coarses.dat", text);
        CourseIndexList list;
        ASSERT_EQ(ReadCourseIndex(list), 3) << text;
        for (std::size_t k = 1; k <= listed.size(); ++k) {
            EXPECT_EQ(list[k].Name, listed[k - 1].Name) << text;
            EXPECT_EQ(list[k].FileName, listed[k - 1].FileName) << text;
        }
    }
}

TEST_F(CourseIndexRead, BadIndexesEndTheProgram) {
    // Each case has the text, the positions handed to the callback before the failure, and the
    // message. In the second, Beta's name is there but its file name is not, so only position 1 is
    // handed on: a pair is reported once both halves are read.
    const std::vector<std::tuple<std::string, std::vector<int>, std::string>> cases = {
        // The names read before the failure have been handed on already.
        {"3\r\nAlpha,alpha.crs\r\nBeta,beta.crs\r\n", {1, 2}, "Input past end of file"},
        {"2\r\nAlpha,alpha.crs\r\nBeta\r\n", {1}, "Input past end of file"},
        {"", {}, "Input past end of file"},
        {"40000\r\n", {}, "Overflow"},
    };
    for (const auto& [text, shownBefore, message] : cases) {
        WriteFile("coarses.dat", text);
        CourseIndexList list;
        std::vector<int> shown;
        EXPECT_EQ(FailureMessage([&] {
                      ReadCourseIndex(list,
                                      [&](int k, const CourseIndexEntry&) { shown.push_back(k); });
                  }),
                  message)
            << text;
        // The callback's record outlives the failure, which shows how far the read came before it
        // ended.
        EXPECT_EQ(shown, shownBefore) << text;
    }
    // The loop's last index is still there and would give "Overflow" instead of the missing-file
    // message.
    std::filesystem::remove("coarses.dat");
    CourseIndexList list;
    EXPECT_EQ(FailureMessage([&] { ReadCourseIndex(list); }), "File not found");
}

}  // namespace
}  // namespace kivo
