// @file Course files and the course index, written and read through the sequential text files.
#include "coursefile/coursefile.h"

#include <algorithm>

#include "services/text.h"
#include "services/textfile.h"

namespace kivo {

namespace {

constexpr int kCourseChannel = 1;

}  // namespace

void WriteCourseFile(std::string_view fileName, const CourseStartRecord& start,
                     const CellGrid& grid) {
    OpenForWriting(fileName, kCourseChannel);
    WriteRecord(kCourseChannel, {start.X, start.Y, start.Dir});
    // Every cell is a printed number and a comma; the list has no line end at all.
    for (const auto& row : grid) {
        for (const CellKind cell : row)
            PrintToFile(kCourseChannel, {std::int32_t{cell}, ","}, LineBreak::kNo);
    }
}

void ReadCourseFile(std::string_view fileName, CourseStartRecord& start, CellGrid& grid,
                    CellGrid* copy) {
    OpenForReading(fileName, kCourseChannel);
    ReadNumber(kCourseChannel, start.X);
    ReadNumber(kCourseChannel, start.Y);
    ReadNumber(kCourseChannel, start.Dir);
    for (auto& row : grid) {
        for (CellKind& cell : row)
            ReadNumber(kCourseChannel, cell);
    }
    if (copy != nullptr)
        *copy = grid;
    CloseFile(kCourseChannel);
}

int ReadCourseIndex(CourseIndexList& list, const ShownCourse& shown) {
    return ReadCourseIndexFrom(kCourseIndexFileName, list, shown, {});
}

int ReadCourseIndexFrom(std::string_view fileName, CourseIndexList& list, const ShownCourse& shown,
                        const std::function<void()>& counted) {
    OpenForReading(fileName, kCourseIndexChannel);
    std::int16_t count = 0;
    ReadNumber(kCourseIndexChannel, count);
    if (counted)
        counted();
    // Only the first pairs that fit the list are read; the rest of the file is never looked at.
    const int listed = std::clamp<int>(count, 0, kMaxCourses);
    for (int k = 1; k <= listed; ++k) {
        CourseIndexEntry& entry = list[static_cast<std::size_t>(k)];
        entry.Name = ReadText(kCourseIndexChannel);
        entry.FileName = ReadText(kCourseIndexChannel);
        if (shown)
            shown(k, entry);
    }
    // Slots behind the list would otherwise still name the courses of an earlier, longer index.
    for (int k = listed + 1; k <= kMaxCourses; ++k) {
        list[static_cast<std::size_t>(k)].Name.clear();
        list[static_cast<std::size_t>(k)].FileName.clear();
    }
    CloseFile(kCourseIndexChannel);
    return listed;
}

}  // namespace kivo
