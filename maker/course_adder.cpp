// @file Adding a saved course to the course index, read and written through the file layer.
#include "maker/course_adder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "services/failure.h"
#include "services/text.h"

namespace kivo {

namespace {

// The index is read on kCourseIndexChannel (as the game reads it) and written on this one.
constexpr int kWriteChannel = 1;
constexpr std::string_view kCourseExtension = ".crs";

std::string SystemError(int error) {
    return std::strerror(error);
}

// The directory stays the same while the index in it is replaced by a renamed file, so a lock on
// the directory holds across the read, the write and the rename; a lock on the index would be left
// behind on the old file.
class DirectoryLock {
  public:
    explicit DirectoryLock(const std::string& directory)
        : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        int result = -1;
        if (fd_ >= 0) {
            while ((result = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
            }
        }
        if (result != 0) {
            const int error = errno;
            if (fd_ >= 0)
                ::close(fd_);
            throw AddRefusal("cannot lock the game directory " + directory + ": " +
                             SystemError(error));
        }
    }
    ~DirectoryLock() { ::close(fd_); }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

  private:
    int fd_;
};

void CheckCourseFileName(const CourseAddition& addition) {
    const std::string& file = addition.fileName;
    if (file.find('/') != std::string::npos) {
        throw AddRefusal(
            "the course file must be a file of the game directory, named without a directory: " +
            file);
    }
    if (file.size() <= kCourseExtension.size() || !file.ends_with(kCourseExtension))
        throw AddRefusal("the course file must be named NAME.crs: " + file);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw AddRefusal("there is no course file " + file + " in the game directory " +
                         addition.directory);
    }
}

// The value as an item the game's reader gives back unchanged: bare where it can be, else between
// double quotes.
std::string EncodedItem(const std::string& what, const std::string& value) {
    if (value.empty())
        throw AddRefusal("the " + what + " is empty");
    if (value.find_first_of("\r\n") != std::string::npos)
        throw AddRefusal("the " + what + " holds a line end");
    if (value.find(static_cast<char>(kEndMarker)) != std::string::npos) {
        throw AddRefusal("the " + what + " holds byte " + std::to_string(kEndMarker) +
                         ", which ends a text file for the game");
    }
    if (value.size() > kLongestText) {
        throw AddRefusal("the " + what + " is longer than " + std::to_string(kLongestText) +
                         " bytes, more than the game reads");
    }
    // Bare, an item would end at a comma, begin a quoted item with a quote, and lose its blanks at
    // either end.
    if (value.find(',') == std::string::npos && value.front() != '"' && value.front() != ' ' &&
        value.back() != ' ') {
        return value;
    }
    if (value.find('"') == std::string::npos)
        return '"' + value + '"';
    throw AddRefusal("the game cannot read back the " + what +
                     ": it holds a double quote, and a comma, a quote first or a blank at an end "
                     "that need quotes around it");
}

// Whether a listed file name names the same file as the course file. A name holding a NUL byte
// names no file the game could open.
bool SameFile(const std::string& listed, const std::string& file) {
    struct stat listedInfo {};
    struct stat fileInfo {};
    return listed.find('\0') == std::string::npos && ::stat(listed.c_str(), &listedInfo) == 0 &&
           ::stat(file.c_str(), &fileInfo) == 0 && listedInfo.st_dev == fileInfo.st_dev &&
           listedInfo.st_ino == fileInfo.st_ino;
}

void RefuseListedCourse(const ListedIndex& index, const CourseAddition& addition,
                        const std::string& indexPath) {
    for (const CourseIndexEntry& listed : index.courses) {
        if (listed.Name == addition.courseName) {
            throw AddRefusal("a course named \"" + addition.courseName +
                             "\" is already listed in " + indexPath);
        }
        if (listed.FileName == addition.fileName || SameFile(listed.FileName, addition.fileName)) {
            throw AddRefusal(addition.fileName + " is already listed in " + indexPath + ", as \"" +
                             listed.Name + "\"");
        }
    }
    if (index.courses.size() >= static_cast<std::size_t>(kMaxCourses)) {
        throw AddRefusal(indexPath + " already lists " + std::to_string(kMaxCourses) +
                         " courses, as many as the game shows");
    }
}

// Every byte of the index, byte 26 and what follows it too. The game's reader has just read it as
// a regular file; a pipe put there since must not stall the read.
std::string BytesOf(const std::string& indexPath) {
    const std::string name(kCourseIndexFileName);
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = fd < 0 ? errno : EINVAL;
        if (fd >= 0)
            ::close(fd);
        throw AddRefusal("cannot read " + indexPath + ": " + SystemError(error));
    }
    std::string bytes;
    std::string chunk(64 * 1024, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw AddRefusal("cannot read " + indexPath + ": " + SystemError(error));
        }
        if (n == 0)
            break;
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// The bytes from one place to another, as far as the file holds them.
std::string_view Between(std::string_view bytes, std::uint64_t from, std::uint64_t to) {
    const auto within = [&](std::uint64_t place) {
        return static_cast<std::size_t>(std::min<std::uint64_t>(place, bytes.size()));
    };
    const std::size_t begin = within(from);
    return bytes.substr(begin, std::max(within(to), begin) - begin);
}

void WriteIndexWith(std::string_view oldBytes, const ListedIndex& index, std::string_view line) {
    const std::string count = std::to_string(index.courses.size() + 1);
    PrintToFile(kWriteChannel,
                {Between(oldBytes, 0, index.count.begin), count,
                 Between(oldBytes, index.count.end, index.last.next)},
                LineBreak::kNo);
    // A quote the end of the file left open would take the new line into the last file name.
    if (index.last.quoteOpen)
        PrintToFile(kWriteChannel, {"\""}, LineBreak::kNo);
    // Behind an item that nothing closed, the new line starts a line of its own.
    if (!index.last.closed)
        PrintToFile(kWriteChannel, {}, LineBreak::kYes);
    PrintToFile(kWriteChannel, {line}, LineBreak::kYes);
    PrintToFile(kWriteChannel, {Between(oldBytes, index.last.next, oldBytes.size())},
                LineBreak::kNo);
}

// How the courses read differ from those expected; empty when they are the same.
std::string MismatchOf(const std::vector<CourseIndexEntry>& read,
                       const std::vector<CourseIndexEntry>& expected) {
    if (read.size() != expected.size()) {
        return "it lists " + std::to_string(read.size()) + " courses, not " +
               std::to_string(expected.size());
    }
    for (std::size_t k = 0; k < read.size(); ++k) {
        if (read[k] != expected[k]) {
            return "course " + std::to_string(k + 1) + " reads as \"" + read[k].Name + "\", " +
                   read[k].FileName;
        }
    }
    return {};
}

// Written in place, the index holds the new bytes already: the old ones go back.
void PutBackIfWrittenInPlace(const std::string& oldBytes, const std::string& indexPath) {
    if (BytesOf(indexPath) == oldBytes)
        return;
    try {
        OpenForWriting(kCourseIndexFileName, kWriteChannel);
        PrintToFile(kWriteChannel, {oldBytes}, LineBreak::kNo);
        CloseFile(kWriteChannel);
    } catch (const FileFailure& failure) {
        throw AddRefusal("the new list of " + indexPath +
                         " did not read back as written, and the old one could not be put back: " +
                         failure.what());
    }
}

}  // namespace

ListedIndex ReadListedIndex(std::string_view fileName) {
    ListedIndex index;
    CourseIndexList list;
    const int listed = ReadCourseIndexFrom(
        fileName, list,
        [&](int, const CourseIndexEntry&) { index.last = LastItemPlace(kCourseIndexChannel); },
        [&] { index.count = index.last = LastItemPlace(kCourseIndexChannel); });
    index.courses.assign(list.begin() + 1, list.begin() + 1 + listed);
    return index;
}

void WriteIndexIfItReadsBack(const std::string& oldBytes, const ListedIndex& index,
                             std::string_view line, const std::vector<CourseIndexEntry>& expected,
                             const std::string& indexPath) {
    std::string mismatch;
    try {
        OpenForWriting(kCourseIndexFileName, kWriteChannel);
        WriteIndexWith(oldBytes, index, line);
        const auto readsBack = [&](const std::string& written) {
            try {
                mismatch = MismatchOf(ReadListedIndex(written).courses, expected);
            } catch (const FileFailure& failure) {
                mismatch = failure.what();
            }
            return mismatch.empty();
        };
        if (CloseFileChecked(kWriteChannel, readsBack))
            return;
    } catch (const FileFailure& failure) {
        throw AddRefusal("cannot write " + indexPath + ": " + failure.what());
    }
    PutBackIfWrittenInPlace(oldBytes, indexPath);
    throw AddRefusal("the new list does not read back as the game reads it (" + mismatch + "); " +
                     indexPath + " is left as it was");
}

void AddCourse(const CourseAddition& addition) {
    CheckCourseFileName(addition);
    const std::string file = EncodedItem("course file name", addition.fileName);
    const std::string name = EncodedItem("course name", addition.courseName);
    const std::string indexPath = addition.directory + "/" + std::string(kCourseIndexFileName);
    const DirectoryLock lock(addition.directory);
    ListedIndex index;
    try {
        index = ReadListedIndex(kCourseIndexFileName);
    } catch (const FileFailure& failure) {
        throw AddRefusal(indexPath + " cannot be read as the game reads it: " + failure.what());
    }
    RefuseListedCourse(index, addition, indexPath);
    std::vector<CourseIndexEntry> expected = index.courses;
    expected.push_back({addition.courseName, addition.fileName});
    WriteIndexIfItReadsBack(BytesOf(indexPath), index, name + "," + file, expected, indexPath);
}

}  // namespace kivo
