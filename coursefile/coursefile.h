// @file Course files and the course index: the formats both programs share.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kivo {

inline constexpr int kFieldRows = 146;
inline constexpr int kFieldColumns = 320;

// The value of a playfield cell.
using CellKind = std::int16_t;
inline constexpr CellKind kEmptyCell = 0;
inline constexpr CellKind kBlockedCell = 1;
inline constexpr CellKind kStartMarkerCell = 2;
inline constexpr CellKind kFinishCell = 3;

// Indexed [row][column].
using CellGrid = std::array<std::array<CellKind, kFieldColumns>, kFieldRows>;

// The way a head moves; a course's start record carries one. Any other value makes no move.
using Direction = std::int16_t;
inline constexpr Direction kDirUp = 1;
inline constexpr Direction kDirDown = 2;
inline constexpr Direction kDirLeft = 3;
inline constexpr Direction kDirRight = 4;
inline constexpr int kDirectionCount = 4;  // the directions are 1 … kDirectionCount

// Where a course starts: column, row and direction.
struct CourseStartRecord {
    std::int16_t X = 0;
    std::int16_t Y = 0;
    Direction Dir = 0;
};

inline constexpr int kMaxCourses = 15;

struct CourseIndexEntry {
    std::string Name;
    std::string FileName;

    bool operator==(const CourseIndexEntry&) const = default;
};

// Slots 1 … 15 are used; slot 0 never is.
using CourseIndexList = std::array<CourseIndexEntry, kMaxCourses + 1>;

// Writes the start record and every cell on channel 1. The file is left open: the caller ends
// the program (or calls CloseFile) right after, which puts it in place.
void WriteCourseFile(std::string_view fileName, const CourseStartRecord& start,
                     const CellGrid& grid);

// Reads a course file on channel 1 into start and grid (and, when given, the same cells into
// copy), then closes it. Failures end the program through FailStop.
void ReadCourseFile(std::string_view fileName, CourseStartRecord& start, CellGrid& grid,
                    CellGrid* copy = nullptr);

// The course index the game reads, and the channel it is read on.
inline constexpr std::string_view kCourseIndexFileName = "coarses.dat";
inline constexpr int kCourseIndexChannel = 2;

using ShownCourse = std::function<void(int, const CourseIndexEntry&)>;

// Reads "coarses.dat" on channel 2: the count, then a name and a file name per course. Each pair
// is handed to shown(k, entry) as soon as it is read. Returns the number of courses listed (an
// index with more than 15 lists its first 15; a negative count lists none).
int ReadCourseIndex(CourseIndexList& list, const ShownCourse& shown = {});

// ReadCourseIndex on the index of another name (a new index before it is put in place), and with
// counted() called right after the count is read. While counted or shown runs, the index is open
// on kCourseIndexChannel, so that they can ask where the last item lay (LastItemPlace).
int ReadCourseIndexFrom(std::string_view fileName, CourseIndexList& list, const ShownCourse& shown,
                        const std::function<void()>& counted);

}  // namespace kivo
