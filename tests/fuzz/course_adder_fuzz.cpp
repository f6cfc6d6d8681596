// @file Fuzzes the course adder: any bytes as coarses.dat, and a course added to it. It is refused,
// with the list left as it was, exactly when the game cannot read the list, the list is full or
// lists the course already; otherwise the new list reads, by the reference scanner, as the old
// courses followed by the new one, with the old bytes before the count and behind the last course
// kept.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coursefile/coursefile.h"
#include "maker/course_adder.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace kivo;
using namespace kivo::fuzz;

const CourseIndexEntry kAdded{"Fuzz Run", "fuzz.crs"};

// The courses a list's bytes give by the reference scanner, and where its reading stopped; a
// failure when the game could not read them.
struct ReferenceList {
    std::int64_t count = 0;
    std::vector<CourseIndexEntry> courses;
    std::size_t end = 0;
    bool failed = false;
};

ReferenceList ListOf(std::string_view bytes) {
    ReferenceList list;
    ReferenceScanner scanner(bytes);
    const auto count = scanner.Number();
    if (!count || *count < std::numeric_limits<std::int16_t>::min() ||
        *count > std::numeric_limits<std::int16_t>::max()) {
        list.failed = true;
        return list;
    }
    list.count = *count;
    for (std::int64_t k = 1; k <= std::clamp<std::int64_t>(*count, 0, kMaxCourses); ++k) {
        auto name = scanner.Text();
        auto fileName = name ? scanner.Text() : std::nullopt;
        if (!fileName) {
            list.failed = true;
            return list;
        }
        list.courses.push_back({std::move(*name), std::move(*fileName)});
    }
    list.end = scanner.At();
    return list;
}

bool NamesTheAddedFile(const std::string& fileName) {
    struct stat listed {};
    struct stat added {};
    return fileName == kAdded.FileName ||
           (fileName.find('\0') == std::string::npos && ::stat(fileName.c_str(), &listed) == 0 &&
            ::stat(kAdded.FileName.c_str(), &added) == 0 && listed.st_dev == added.st_dev &&
            listed.st_ino == added.st_ino);
}

bool ListsTheCourse(const ReferenceList& list) {
    return std::any_of(list.courses.begin(), list.courses.end(), [](const CourseIndexEntry& c) {
        return c.Name == kAdded.Name || NamesTheAddedFile(c.FileName);
    });
}

std::string BytesOf(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    StartFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const InWorkDirectory inWorkDirectory;
    WriteInput("coarses.dat", data, size);
    WriteInput(kAdded.FileName, data, 0);
    const std::string old(reinterpret_cast<const char*>(data), size);
    const ReferenceList before = ListOf(old);
    const bool refusable = before.failed ||
                           before.courses.size() == static_cast<std::size_t>(kMaxCourses) ||
                           ListsTheCourse(before);

    std::string refusal;
    try {
        AddCourse({".", kAdded.FileName, kAdded.Name});
    } catch (const AddRefusal& refused) {
        refusal = refused.what();
    }
    const std::string now = BytesOf("coarses.dat");
    if (!refusal.empty()) {
        Check(refusable, "a course was refused that fits the list", refusal);
        Check(now == old, "a refused course changed the list", now);
        return 0;
    }
    Check(!refusable, "a course was added that the list cannot take", now);
    const ReferenceList after = ListOf(now);
    std::vector<CourseIndexEntry> expected = before.courses;
    expected.push_back(kAdded);
    Check(!after.failed && after.count == static_cast<std::int64_t>(expected.size()),
          "the new list does not count the courses", now);
    Check(after.courses == expected,
          "the new list does not read as the old courses and the new one", now);
    const std::size_t countBegin = std::min(old.find_first_not_of(' '), old.size());
    Check(now.starts_with(std::string_view(old).substr(0, countBegin)) &&
              now.ends_with(std::string_view(old).substr(before.end)),
          "the new list lost bytes of the old one", now);
    return 0;
}
