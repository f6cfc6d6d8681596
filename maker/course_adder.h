// @file Adding a saved course to the course index of the current directory: the index read as the
// game reads it, the new pair written behind the last listed one by the file layer's rules, and
// the new index put in place only once the game's reader gives back the old pairs and the new one.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "coursefile/coursefile.h"
#include "services/textfile.h"

namespace kivo {

// Why a course was not added; the index is left as it was.
struct AddRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CourseAddition {
    std::string directory;  // the current directory as the player knows it, for the messages
    std::string fileName;   // a course file of the directory, NAME.crs
    std::string courseName;
};

// Lists the course in the index, under an exclusive lock on the directory held until the new index
// is in place, so that additions made at the same time all land. Throws AddRefusal, with the index
// left as it was, for a course that cannot or may not be listed, an index the game cannot read or
// a new index that cannot be written.
void AddCourse(const CourseAddition& addition);

// The index as the game reads it, and where its items lie.
struct ListedIndex {
    std::vector<CourseIndexEntry> courses;
    ItemPlace count;
    ItemPlace last;  // the last item the game reads: the last file name, or the count
};

// Reads the index of that name with the game's reader; a failure ends it through FailStop.
ListedIndex ReadListedIndex(std::string_view fileName);

// Writes the index whose bytes were oldBytes and whose items index gives, with line (a name, a
// comma and a file name) added: the count raised in place, the line right behind the last listed
// pair (behind a closing quote when the end of the file left one open, on a line of its own when
// nothing closed that pair), every other byte as it was. Puts it in place of the index only when
// the game's reader gives back exactly the courses expected; otherwise throws AddRefusal, and an
// index written in place gets its old bytes back. indexPath names the index in the messages.
void WriteIndexIfItReadsBack(const std::string& oldBytes, const ListedIndex& index,
                             std::string_view line, const std::vector<CourseIndexEntry>& expected,
                             const std::string& indexPath);

}  // namespace kivo
