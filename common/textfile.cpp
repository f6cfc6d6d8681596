// @file Sequential text files on channels 1 and 2, and the failure report that ends a program.
//
// Each channel owns one fixed buffer, used for reading or for writing. A written file goes to a
// temporary file beside its target and is renamed over the target only when the channel is closed
// with every byte on the disk, so a failure at any point leaves the old file as it was.
#include "textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "host.h"
#include "keyboard.h"
#include "program.h"
#include "services_state.h"
#include "textfile_testing.h"
#include "timing.h"

namespace kivo {

namespace detail {

FileCalls RealFileCalls() {
    return {::write, ::fsync, ::rename};
}

FileCalls& TextFileCalls() {
    static FileCalls calls = RealFileCalls();
    return calls;
}

}  // namespace detail

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr int kEndOfFile = -1;
// Byte 26 marks the end of a text file, whatever follows it.
constexpr unsigned char kEndMarker = 26;

enum class Mode { kClosed, kReading, kWriting };

struct Channel {
    Mode mode = Mode::kClosed;
    int fd = -1;
    std::array<char, kBufferSize> buffer{};
    std::size_t next = 0;        // reading: the next unread byte in the buffer
    std::size_t filled = 0;      // reading: bytes in the buffer; writing: bytes not yet written out
    bool atEnd = false;          // reading: the end of the file or byte 26 was reached
    std::uint64_t position = 0;  // bytes read or written so far, for the failure report
    std::string target;          // writing: the file to replace
    std::string temporary;       // writing: the file being written
};

std::array<Channel, kChannelCount> channels;

// The first group of the location in a failure report names the failing operation.
enum class Operation : unsigned {
    kNone = 0,
    kOpenForReading = 1,
    kOpenForWriting = 2,
    kCloseFile = 3,
    kCloseAllFiles = 4,
    kWriteRecord = 5,
    kPrintToFile = 6,
    kReadNumber = 7,
    kReadText = 8,
};

struct Site {
    Operation operation = Operation::kNone;
    int channel = 0;
};

Site currentSite;

// How many FileFailureTraps are alive: while any is, a failure throws instead of ending the run.
int trapDepth = 0;

// Records which operation on which channel is running, for the report of its failure.
class SiteScope {
  public:
    SiteScope(Operation operation, int channel) : saved_(currentSite) {
        currentSite = {operation, channel};
    }
    ~SiteScope() { currentSite = saved_; }
    SiteScope(const SiteScope&) = delete;
    SiteScope& operator=(const SiteScope&) = delete;

  private:
    Site saved_;
};

std::string_view MessageFor(int error) {
    switch (error) {
        case ENOENT:
            return "File not found";
        case ENOTDIR:
            return "Path not found";
        case ENAMETOOLONG:
        case EINVAL:
        case EILSEQ:
            return "Bad file name";
        case EISDIR:
            return "Path/File access error";
        case EACCES:
        case EPERM:
        case EROFS:
            return "Permission denied";
        case ENOSPC:
        case EDQUOT:
            return "Disk full";
        case EMFILE:
        case ENFILE:
            return "Too many files";
        default:
            return "Unprintable error";
    }
}

[[noreturn]] void Fail(int error) {
    FailStop(MessageFor(error));
}

// While writing, a missing file can only mean a missing directory.
[[noreturn]] void FailWriting(int error) {
    Fail(error == ENOENT ? ENOTDIR : error);
}

void Reset(Channel& c) {
    c.mode = Mode::kClosed;
    c.fd = -1;
    c.next = 0;
    c.filled = 0;
    c.atEnd = false;
    c.position = 0;
    c.target.clear();
    c.temporary.clear();
}

// Closes a channel without writing anything out; a file being written is thrown away.
void Abandon(Channel& c) {
    if (c.fd >= 0)
        ::close(c.fd);
    if (c.mode == Mode::kWriting && !c.temporary.empty())
        ::unlink(c.temporary.c_str());
    Reset(c);
}

Channel& ChannelNumbered(int channel) {
    if (channel < 1 || channel > kChannelCount)
        FailStop("Unprintable error");
    return channels[static_cast<std::size_t>(channel - 1)];
}

Channel& ChannelIn(int channel, Mode mode) {
    Channel& c = ChannelNumbered(channel);
    if (c.mode != mode)
        FailStop("Unprintable error");
    return c;
}

std::string CheckedName(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos)
        FailStop("Bad file name");
    return std::string(name);
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

mode_t ModeForNewFile() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Reading. Peek gives the next byte without taking it, or kEndOfFile.

int PeekSlow(Channel& c) {
    if (c.atEnd)
        return kEndOfFile;
    while (c.next == c.filled) {
        const ssize_t n = ::read(c.fd, c.buffer.data(), c.buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        if (n == 0) {
            c.atEnd = true;
            return kEndOfFile;
        }
        c.next = 0;
        c.filled = static_cast<std::size_t>(n);
    }
    const auto byte = static_cast<unsigned char>(c.buffer[c.next]);
    if (byte == kEndMarker) {
        c.atEnd = true;
        return kEndOfFile;
    }
    return byte;
}

inline int Peek(Channel& c) {
    if (c.next < c.filled) {
        const auto byte = static_cast<unsigned char>(c.buffer[c.next]);
        if (byte != kEndMarker)
            return byte;
    }
    return PeekSlow(c);
}

inline void Take(Channel& c) {
    ++c.next;
    ++c.position;
}

void SkipBlanks(Channel& c) {
    while (Peek(c) == ' ')
        Take(c);
}

void BeginItem(Channel& c) {
    SkipBlanks(c);
    if (Peek(c) == kEndOfFile)
        FailStop("Input past end of file");
}

// Blanks, then one comma or one line end. A lone CR counts as a line end: left in place it would
// stop every later read.
void EndItem(Channel& c) {
    SkipBlanks(c);
    const int byte = Peek(c);
    if (byte == ',') {
        Take(c);
    } else if (byte == '\r') {
        Take(c);
        if (Peek(c) == '\n')
            Take(c);
    }
}

// The value of a number item: its leading sign and digits, 0 without digits. The magnitude stops
// growing far beyond every target's range, so a huge item is still out of range.
std::int64_t ReadNumberItem(Channel& c) {
    constexpr std::int64_t kSaturated = 1'000'000'000'000;
    BeginItem(c);
    int byte = Peek(c);
    bool negative = false;
    if (byte == '+' || byte == '-') {
        negative = byte == '-';
        Take(c);
        byte = Peek(c);
    }
    std::int64_t magnitude = 0;
    while (byte >= '0' && byte <= '9') {
        if (magnitude < kSaturated)
            magnitude = magnitude * 10 + (byte - '0');
        Take(c);
        byte = Peek(c);
    }
    while (byte != kEndOfFile && byte != ' ' && byte != ',' && byte != '\r') {
        Take(c);
        byte = Peek(c);
    }
    EndItem(c);
    return negative ? -magnitude : magnitude;
}

template <typename Target>
void ReadInto(int channel, Target& target) {
    SiteScope site(Operation::kReadNumber, channel);
    const std::int64_t value = ReadNumberItem(ChannelIn(channel, Mode::kReading));
    if (value < std::numeric_limits<Target>::min() || value > std::numeric_limits<Target>::max()) {
        FailStop("Overflow");
    }
    target = static_cast<Target>(value);
}

// Writing.

void WriteOut(Channel& c) {
    std::size_t done = 0;
    while (done < c.filled) {
        const ssize_t n =
            detail::TextFileCalls().write(c.fd, c.buffer.data() + done, c.filled - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A regular file that takes no bytes has no room left.
        if (n <= 0)
            FailWriting(n == 0 ? ENOSPC : errno);
        done += static_cast<std::size_t>(n);
    }
    c.filled = 0;
}

void Put(Channel& c, std::string_view bytes) {
    while (!bytes.empty()) {
        if (c.filled == c.buffer.size())
            WriteOut(c);
        const std::size_t n = std::min(bytes.size(), c.buffer.size() - c.filled);
        std::memcpy(c.buffer.data() + c.filled, bytes.data(), n);
        c.filled += n;
        c.position += n;
        bytes.remove_prefix(n);
    }
}

void PutRecordNumber(Channel& c, std::int32_t n) {
    std::array<char, 12> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), n);
    Put(c, std::string_view(digits.data(), static_cast<std::size_t>(result.ptr - digits.data())));
}

// Makes the directory entry of a renamed file durable too; the file is in place either way.
void SyncDirectory(const std::string& path) {
    const int fd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void Commit(Channel& c) {
    WriteOut(c);
    if (detail::TextFileCalls().fsync(c.fd) != 0)
        FailWriting(errno);
    const int fd = c.fd;
    c.fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        FailWriting(errno);
    if (detail::TextFileCalls().rename(c.temporary.c_str(), c.target.c_str()) != 0) {
        FailWriting(errno);
    }
    SyncDirectory(c.target);
    Reset(c);
}

void Close(Channel& c) {
    if (c.mode == Mode::kWriting) {
        Commit(c);
    } else if (c.mode == Mode::kReading) {
        ::close(c.fd);
        Reset(c);
    }
}

std::string Location() {
    unsigned position = 0;
    if (currentSite.channel >= 1 && currentSite.channel <= kChannelCount) {
        position = static_cast<unsigned>(
            channels[static_cast<std::size_t>(currentSite.channel - 1)].position & 0xFFFF);
    }
    std::array<char, 10> text{};
    std::snprintf(text.data(), text.size(), "%04X:%04X",
                  static_cast<unsigned>(currentSite.operation) & 0xFFFF, position);
    return text.data();
}

}  // namespace

void OpenForReading(std::string_view name, int channel) {
    SiteScope site(Operation::kOpenForReading, channel);
    Channel& c = ChannelIn(channel, Mode::kClosed);
    const std::string path = CheckedName(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        Fail(error == ENOENT && !IsDirectory(DirectoryOf(path)) ? ENOTDIR : error);
    }
    struct stat info {};
    const int statError = ::fstat(fd, &info) != 0 ? errno : 0;
    if (statError != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        Fail(statError != 0 ? statError : EISDIR);
    }
    Reset(c);
    c.mode = Mode::kReading;
    c.fd = fd;
}

void OpenForWriting(std::string_view name, int channel) {
    SiteScope site(Operation::kOpenForWriting, channel);
    Channel& c = ChannelIn(channel, Mode::kClosed);
    std::string target = CheckedName(name);

    // Through a symbolic link the file it names is replaced, not the link.
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* resolved = ::realpath(target.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }

    mode_t mode = ModeForNewFile();
    bool exists = false;
    if (::stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            Fail(EISDIR);
        // A device or pipe cannot be replaced by a renamed file.
        if (!S_ISREG(info.st_mode))
            FailStop("Path/File access error");
        // The rename below would get round a file that may not be written: ask the host first.
        const int probe = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (probe < 0)
            FailWriting(errno);
        ::close(probe);
        mode = info.st_mode & 07777;
        exists = true;
    } else if (errno != ENOENT) {
        FailWriting(errno);
    }

    std::string temporary = DirectoryOf(target);
    if (temporary.back() != '/')
        temporary += '/';
    temporary += ".kivo-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        FailWriting(errno);

    Reset(c);
    c.mode = Mode::kWriting;
    c.fd = fd;
    c.target = std::move(target);
    c.temporary = std::move(temporary);
    if (::fchmod(fd, mode) != 0)
        FailWriting(errno);
    if (exists && (info.st_uid != ::geteuid() || info.st_gid != ::getegid())) {
        // Keeping the owner needs the right to give files away; without it the new file belongs
        // to the writer, as a newly created one would.
        [[maybe_unused]] const int ownerKept = ::fchown(fd, info.st_uid, info.st_gid);
    }
}

void CloseFile(int channel) {
    SiteScope site(Operation::kCloseFile, channel);
    Close(ChannelNumbered(channel));
}

void CloseAllFiles() {
    for (int channel = 1; channel <= kChannelCount; ++channel) {
        SiteScope site(Operation::kCloseAllFiles, channel);
        Close(ChannelNumbered(channel));
    }
}

void WriteRecord(int channel, std::initializer_list<FileItem> items) {
    SiteScope site(Operation::kWriteRecord, channel);
    Channel& c = ChannelIn(channel, Mode::kWriting);
    bool first = true;
    for (const FileItem& item : items) {
        if (!first)
            Put(c, ",");
        first = false;
        if (const auto* number = std::get_if<std::int32_t>(&item)) {
            PutRecordNumber(c, *number);
        } else {
            Put(c, "\"");
            Put(c, std::get<std::string_view>(item));
            Put(c, "\"");
        }
    }
    Put(c, "\r\n");
}

void PrintToFile(int channel, std::initializer_list<FileItem> items, LineBreak lineBreak) {
    SiteScope site(Operation::kPrintToFile, channel);
    Channel& c = ChannelIn(channel, Mode::kWriting);
    for (const FileItem& item : items) {
        if (const auto* number = std::get_if<std::int32_t>(&item)) {
            Put(c, NumberText(*number));
            Put(c, " ");
        } else {
            Put(c, std::get<std::string_view>(item));
        }
    }
    if (lineBreak == LineBreak::kYes)
        Put(c, "\r\n");
}

void ReadNumber(int channel, std::int16_t& target) {
    ReadInto(channel, target);
}

void ReadNumber(int channel, std::int32_t& target) {
    ReadInto(channel, target);
}

std::string ReadText(int channel) {
    SiteScope site(Operation::kReadText, channel);
    Channel& c = ChannelIn(channel, Mode::kReading);
    BeginItem(c);
    std::string text;
    int byte = Peek(c);
    if (byte == '"') {
        Take(c);
        for (byte = Peek(c); byte != kEndOfFile && byte != '"'; byte = Peek(c)) {
            text.push_back(static_cast<char>(byte));
            Take(c);
        }
        if (byte == '"')
            Take(c);
    } else {
        for (; byte != kEndOfFile && byte != ',' && byte != '\r'; byte = Peek(c)) {
            text.push_back(static_cast<char>(byte));
            Take(c);
        }
        text.erase(text.find_last_not_of(' ') + 1);
    }
    EndItem(c);
    return text;
}

FileFailureTrap::FileFailureTrap() {
    ++trapDepth;
}

FileFailureTrap::~FileFailureTrap() {
    --trapDepth;
}

void FailStop(std::string_view message) {
    const std::string location = Location();
    // Files go first: should the program be ended while the report waits for its key (a closed
    // window), nothing half written may be put in place of an old file.
    for (Channel& c : channels)
        Abandon(c);
    if (trapDepth > 0)
        throw FileFailure(std::string(message));

    std::string line(message);
    line += " in module ";
    std::string module = CurrentProgram().moduleName;
    if (module.size() < 8)
        module.resize(8, ' ');
    line += module;
    line += " at address ";
    line += location;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    line.pop_back();

    if (!detail::Services().host)
        std::exit(1);
    PrintText("", LineBreak::kYes);
    PrintText(line, LineBreak::kYes);
    PrintText("", LineBreak::kYes);
    PrintText("Hit any key to return to system", LineBreak::kNo);
    Pause(200 * 1000);
    if (CurrentHost().AwaitsKeyAfterFailure()) {
        DrainKeys();
        WaitKey();
    }
    PrintText("", LineBreak::kYes);
    // Not EndProgram: that would close the files the normal way.
    CurrentHost().Exit(1);
    std::abort();  // a host's Exit does not return
}

namespace detail {

void CloseFilesAtExit() {
    CloseAllFiles();
}

}  // namespace detail

}  // namespace kivo
