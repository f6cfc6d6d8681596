// @file The course adder's last step: a new course index is put in place only once the game's
// reader gives back what it should, beside the old index and where it is written in place.
#include "maker/course_adder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "services/textfile_testing.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

using test::ReadFile;
using test::WriteFile;

// A directory that takes no new file: the index is written in place.
int RefusedTemporary(char* /*pattern*/, int /*flags*/) {
    errno = EACCES;
    return -1;
}

class CourseAdderTest : public test::FileLayerTest {
  protected:
    test::InTempDirectory dir_;
};

TEST_F(CourseAdderTest, ANewIndexIsPutInPlaceOnlyWhenTheGameReadsItBack) {
    const std::string old = "1\r\nA,a.crs\r\n";
    const std::vector<CourseIndexEntry> withB = {{"A", "a.crs"}, {"B", "b.crs"}};
    struct Case {
        const char* what;
        std::string line;
        std::vector<CourseIndexEntry> expected;
        std::string reason;  // empty: the new index is put in place
        std::string after;
    };
    const std::vector<Case> cases = {
        {"reads back", "B,b.crs", withB, "", "2\r\nA,a.crs\r\nB,b.crs\r\n"},
        {"another course read back", "C,b.crs", withB, "course 2 reads as \"C\", b.crs", old},
        {"fewer courses read back",
         "B,b.crs",
         {{"A", "a.crs"}, {"B", "b.crs"}, {"C", "c.crs"}},
         "it lists 2 courses, not 3",
         old},
        // The open quote takes the rest of the file into the name; no file name is left.
        {"not read back at all", "\"B", withB, "Input past end of file", old},
    };
    const std::string path = dir_.File("coarses.dat");
    for (const bool inPlace : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (inPlace ? ", in place" : ""));
            WriteFile(path, old);
            const ListedIndex index = ReadListedIndex(kCourseIndexFileName);
            if (inPlace)
                detail::TextFileCalls().makeTemporary = RefusedTemporary;
            std::string refusal;
            try {
                WriteIndexIfItReadsBack(old, index, c.line, c.expected, path);
            } catch (const AddRefusal& refused) {
                refusal = refused.what();
            }
            detail::TextFileCalls() = detail::RealFileCalls();
            if (c.reason.empty()) {
                EXPECT_EQ(refusal, "");
            } else {
                EXPECT_EQ(refusal, "the new list does not read back as the game reads it (" +
                                       c.reason + "); " + path + " is left as it was");
            }
            EXPECT_EQ(ReadFile(path), c.after);
            EXPECT_EQ(test::FileNames(dir_.Path()), std::vector<std::string>{"coarses.dat"});
        }
    }
}

}  // namespace
}  // namespace kivo
