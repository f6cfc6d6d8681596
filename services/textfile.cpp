// @file Sequential text files on channels 1 and 2.
//
// Each channel owns one fixed buffer, used for reading or for writing. A written file goes to a
// temporary file beside its target and is renamed over the target only when the channel is closed
// with every byte on the disk, so a failure at any point leaves the old file as it was. Where the
// directory takes no new file but the target may be written, the target is written in place.
// Only regular files are read or written: a pipe or device would block or never end.
#include "services/textfile.h"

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
#include <functional>
#include <limits>
#include <string>

#include "services/services_state.h"
#include "services/textfile_channels.h"
#include "services/textfile_temporaries.h"
#include "services/textfile_testing.h"

namespace kivo {

namespace detail {

FileCalls RealFileCalls() {
    return {::write, ::fsync, ::rename, ::mkostemp};
}

FileCalls& TextFileCalls() {
    static FileCalls calls = RealFileCalls();
    return calls;
}

}  // namespace detail

namespace {

constexpr int kEndOfFile = -1;

using detail::ChannelMode;
using detail::FileChannel;
using detail::FileOperation;

detail::TextFiles& Files() {
    return detail::Services().files;
}

// Records which operation on which channel is running, for the report of its failure.
class SiteScope {
  public:
    SiteScope(FileOperation operation, int channel) : saved_(Files().site) {
        Files().site = {operation, channel};
    }
    ~SiteScope() { Files().site = saved_; }
    SiteScope(const SiteScope&) = delete;
    SiteScope& operator=(const SiteScope&) = delete;

  private:
    detail::FileSite saved_;
};

std::string Location();
std::string FailingFile();

// Files go first: a failure leaves every old file as it was, whoever catches it.
[[noreturn]] void Failed(std::string_view message) {
    const std::string location = Location();
    const std::string file = FailingFile();
    detail::AbandonAllFiles(Files());
    FailStop(message, location, file);
}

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
        // A directory, a loop of symbolic links or a socket (which no open takes) is no file.
        case EISDIR:
        case ELOOP:
        case ENXIO:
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
    Failed(MessageFor(error));
}

// While writing, a missing file can only mean a missing directory.
[[noreturn]] void FailWriting(int error) {
    Fail(error == ENOENT ? ENOTDIR : error);
}

// A file that exists but may not be read cannot be opened as asked; "Permission denied" is for
// writing.
[[noreturn]] void FailReading(int error) {
    if (error == EACCES || error == EPERM)
        Failed("Path/File access error");
    Fail(error);
}

// Keeps the buffer's storage: clearing a channel allocates nothing.
void Reset(FileChannel& c) {
    c.mode = ChannelMode::kClosed;
    c.fd = -1;
    c.next = 0;
    c.filled = 0;
    c.atEnd = false;
    c.bufferAt = 0;
    c.position = 0;
    c.itemBegin = 0;
    c.itemEnd = 0;
    c.itemClosed = false;
    c.quoteOpen = false;
    c.target.clear();
    c.temporary.clear();
    c.inPlace = false;
    c.emptied = false;
}

int SlotOf(const FileChannel& c) {
    return static_cast<int>(&c - Files().channels.data());
}

// Closes a channel without writing anything out; a file being written is thrown away.
void Abandon(FileChannel& c) {
    if (c.fd >= 0)
        ::close(c.fd);
    if (c.mode == ChannelMode::kWriting && !c.temporary.empty()) {
        ::unlink(c.temporary.c_str());
        detail::ForgetTemporaryName(SlotOf(c));
    }
    Reset(c);
}

FileChannel& ChannelNumbered(int channel) {
    if (channel < 1 || channel > kChannelCount)
        Failed("Unprintable error");
    return Files().channels[static_cast<std::size_t>(channel - 1)];
}

FileChannel& ChannelIn(int channel, ChannelMode mode) {
    FileChannel& c = ChannelNumbered(channel);
    if (c.mode != mode)
        Failed("Unprintable error");
    return c;
}

std::string CheckedName(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos)
        Failed("Bad file name");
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

// In a sticky directory only a file's owner, the directory's or the superuser may rename over it.
bool ReplacingRefused(const std::string& directory, const struct stat& target) {
    struct stat info {};
    const uid_t self = ::geteuid();
    return self != 0 && target.st_uid != self && ::stat(directory.c_str(), &info) == 0 &&
           (info.st_mode & S_ISVTX) != 0 && info.st_uid != self;
}

mode_t ModeForNewFile() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The host says where files may be written and hears of each one put in place. Tools on the file
// layer alone start no host: every place is theirs, and nobody needs telling.
bool HostKeepsFileAt(const std::string& target) {
    const Host* host = detail::Services().host;
    return host == nullptr || host->KeepsFileAt(target);
}

void TellHostPutInPlace(const std::string& target) {
    if (Host* host = detail::Services().host)
        host->FilePutInPlace(target);
}

// Reading. Peek gives the next byte without taking it, or kEndOfFile.

int PeekSlow(FileChannel& c) {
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
        c.bufferAt += c.filled;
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

inline int Peek(FileChannel& c) {
    if (c.next < c.filled) {
        const auto byte = static_cast<unsigned char>(c.buffer[c.next]);
        if (byte != kEndMarker)
            return byte;
    }
    return PeekSlow(c);
}

inline void Take(FileChannel& c) {
    ++c.next;
}

// Where the next byte to read lies in the file: bytes read so far. Worked out from the buffer's
// place, so that no count is kept up for every byte taken.
inline std::uint64_t ReadPosition(const FileChannel& c) {
    return c.bufferAt + c.next;
}

void SkipBlanks(FileChannel& c) {
    while (Peek(c) == ' ')
        Take(c);
}

void BeginItem(FileChannel& c) {
    SkipBlanks(c);
    c.itemBegin = ReadPosition(c);
    if (Peek(c) == kEndOfFile)
        Failed("Input past end of file");
}

// An item not in quotes ends at a comma or a line end; a bare LF ends a line as CR LF does, so a
// file saved with LF line ends reads the same.
inline bool EndsItem(int byte) {
    return byte == kEndOfFile || byte == ',' || byte == '\r' || byte == '\n';
}

// Blanks, then one comma or one line end: CR LF, a lone CR or a lone LF. A lone CR or LF left in
// place would stop every later read. Called right behind the item's own bytes.
void EndItem(FileChannel& c) {
    c.itemEnd = ReadPosition(c);
    SkipBlanks(c);
    const int byte = Peek(c);
    c.itemClosed = byte == ',' || byte == '\n' || byte == '\r';
    if (byte == ',' || byte == '\n') {
        Take(c);
    } else if (byte == '\r') {
        Take(c);
        if (Peek(c) == '\n')
            Take(c);
    }
}

// The value of a number item: its leading sign and digits, 0 without digits. The magnitude stops
// growing far beyond every target's range, so a huge item is still out of range; nothing of the
// item is kept, so memory stays the same however long it is.
std::int64_t ReadNumberItem(FileChannel& c) {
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
    while (byte != ' ' && !EndsItem(byte)) {
        Take(c);
        byte = Peek(c);
    }
    EndItem(c);
    return negative ? -magnitude : magnitude;
}

// Takes the buffered bytes of a text item up to the first that ends it, the end marker or the end
// of the buffer, and keeps as many as the longest text has room for. Whole runs at a time read a
// long text about three times as fast as a byte at a time. Peek has made sure a byte of the item
// is next. Gives whether a byte other than a blank was dropped.
template <typename EndsText>
bool TakeRun(FileChannel& c, std::string& text, EndsText ends) {
    const char* begin = c.buffer.data() + c.next;
    const char* stop = c.buffer.data() + c.filled;
    const char* end = begin;
    while (end != stop) {
        const auto byte = static_cast<unsigned char>(*end);
        if (byte == kEndMarker || ends(byte))
            break;
        ++end;
    }
    const auto taken = static_cast<std::size_t>(end - begin);
    const std::size_t kept = std::min(taken, kLongestText - text.size());
    text.append(begin, kept);
    c.next += taken;
    return std::any_of(begin + kept, end, [](char dropped) { return dropped != ' '; });
}

template <typename Target>
void ReadInto(int channel, Target& target) {
    SiteScope site(FileOperation::kReadNumber, channel);
    const std::int64_t value = ReadNumberItem(ChannelIn(channel, ChannelMode::kReading));
    if (value < std::numeric_limits<Target>::min() || value > std::numeric_limits<Target>::max()) {
        Failed("Overflow");
    }
    target = static_cast<Target>(value);
}

// Writing.

void WriteOut(FileChannel& c) {
    if (c.inPlace && !c.emptied) {
        if (::ftruncate(c.fd, 0) != 0)
            FailWriting(errno);
        c.emptied = true;
    }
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

void Put(FileChannel& c, std::string_view bytes) {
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

void PutRecordNumber(FileChannel& c, std::int32_t n) {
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

using FileCheck = std::function<bool(const std::string&)>;

// Whether the complete file, not yet in place, passes the check; one that does not is thrown
// away. A failure inside the check has abandoned it already.
bool PassesCheck(FileChannel& c, const FileCheck& check) {
    bool passed = false;
    try {
        passed = check(c.inPlace ? c.target : c.temporary);
    } catch (...) {
        Abandon(c);
        throw;
    }
    if (!passed)
        Abandon(c);
    return passed;
}

bool Commit(FileChannel& c, const FileCheck& check = {}) {
    WriteOut(c);
    if (detail::TextFileCalls().fsync(c.fd) != 0)
        FailWriting(errno);
    const int fd = c.fd;
    c.fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        FailWriting(errno);
    if (check && !PassesCheck(c, check))
        return false;
    if (!c.inPlace) {
        if (detail::TextFileCalls().rename(c.temporary.c_str(), c.target.c_str()) != 0) {
            FailWriting(errno);
        }
        detail::ForgetTemporaryName(SlotOf(c));
        SyncDirectory(c.target);
    }
    const std::string target = std::move(c.target);
    Reset(c);
    TellHostPutInPlace(target);
    return true;
}

void Close(FileChannel& c) {
    if (c.mode == ChannelMode::kWriting) {
        Commit(c);
    } else if (c.mode == ChannelMode::kReading) {
        ::close(c.fd);
        Reset(c);
    }
}

std::string Location() {
    const detail::FileSite& site = Files().site;
    unsigned position = 0;
    if (site.channel >= 1 && site.channel <= kChannelCount) {
        const FileChannel& c = Files().channels[static_cast<std::size_t>(site.channel - 1)];
        const std::uint64_t done = c.mode == ChannelMode::kReading ? ReadPosition(c) : c.position;
        position = static_cast<unsigned>(done & 0xFFFF);
    }
    std::array<char, 10> text{};
    std::snprintf(text.data(), text.size(), "%04X:%04X",
                  static_cast<unsigned>(site.operation) & 0xFFFF, position);
    return text.data();
}

// The file of the failing operation: the one open on its channel, or the one being opened. A
// closed channel's name is of a file gone before; no channel, or a name no file can have, is no
// file.
std::string FailingFile() {
    const detail::FileSite& site = Files().site;
    if (site.channel < 1 || site.channel > kChannelCount)
        return {};
    const FileChannel& c = Files().channels[static_cast<std::size_t>(site.channel - 1)];
    const bool opening = site.operation == FileOperation::kOpenForReading ||
                         site.operation == FileOperation::kOpenForWriting;
    if ((c.mode == ChannelMode::kClosed && !opening) || c.name.find('\0') != std::string::npos)
        return {};
    return c.name;
}

}  // namespace

void OpenForReading(std::string_view name, int channel) {
    SiteScope site(FileOperation::kOpenForReading, channel);
    FileChannel& c = ChannelIn(channel, ChannelMode::kClosed);
    c.name = name;
    const std::string path = CheckedName(name);
    // Without O_NONBLOCK a pipe would wait for ever for a writer before it is known to be one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        FailReading(error == ENOENT && !IsDirectory(DirectoryOf(path)) ? ENOTDIR : error);
    }
    struct stat info {};
    const int statError = ::fstat(fd, &info) != 0 ? errno : 0;
    // A pipe or a device has no end a text file could be read to.
    if (statError != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        if (statError != 0)
            FailReading(statError);
        Failed("Path/File access error");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Reset(c);
    c.mode = ChannelMode::kReading;
    c.fd = fd;
}

void OpenForWriting(std::string_view name, int channel) {
    SiteScope site(FileOperation::kOpenForWriting, channel);
    FileChannel& c = ChannelIn(channel, ChannelMode::kClosed);
    c.name = name;
    std::string target = CheckedName(name);

    // Through a symbolic link the file it names is replaced, not the link.
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* resolved = ::realpath(target.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    // A host that keeps files in one place only refuses the others as a directory that takes no
    // new file does, before anything is written anywhere.
    if (!HostKeepsFileAt(target))
        FailWriting(EACCES);

    mode_t mode = ModeForNewFile();
    bool exists = false;
    // The target opened for writing, kept in case the directory takes no temporary file.
    int existing = -1;
    if (::stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            Fail(EISDIR);
        // A device or pipe cannot be replaced by a renamed file.
        if (!S_ISREG(info.st_mode))
            Failed("Path/File access error");
        // The rename below would get round a file that may not be written: ask the host first.
        // Should a pipe have taken the file's place meanwhile, the open must not wait for it.
        existing = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (existing < 0)
            FailWriting(errno);
        if (::fstat(existing, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(existing);
            Failed("Path/File access error");
        }
        ::fcntl(existing, F_SETFL, ::fcntl(existing, F_GETFL) & ~O_NONBLOCK);
        mode = info.st_mode & 07777;
        exists = true;
    } else if (errno != ENOENT) {
        FailWriting(errno);
    }

    const std::string directory = DirectoryOf(target);
    detail::RemoveStaleTemporaries(directory.c_str());
    std::string temporary = detail::TemporaryTemplateIn(directory);
    int fd = -1;
    int error = EPERM;
    if (!exists || !ReplacingRefused(directory, info)) {
        const detail::SignalsHeldOff heldOff;
        fd = detail::TextFileCalls().makeTemporary(temporary.data(), O_CLOEXEC);
        error = errno;
        if (fd >= 0)
            detail::KeepTemporaryName(SlotOf(c), temporary.c_str());
    }
    if (fd < 0) {
        if (existing >= 0 && (error == EACCES || error == EPERM)) {
            Reset(c);
            c.mode = ChannelMode::kWriting;
            c.fd = existing;
            c.target = std::move(target);
            c.inPlace = true;
            return;
        }
        if (existing >= 0)
            ::close(existing);
        FailWriting(error);
    }
    if (existing >= 0)
        ::close(existing);

    Reset(c);
    c.mode = ChannelMode::kWriting;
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
    SiteScope site(FileOperation::kCloseFile, channel);
    Close(ChannelNumbered(channel));
}

bool CloseFileChecked(int channel, const std::function<bool(const std::string&)>& check) {
    SiteScope site(FileOperation::kCloseFile, channel);
    return Commit(ChannelIn(channel, ChannelMode::kWriting), check);
}

void CloseAllFiles() {
    for (int channel = 1; channel <= kChannelCount; ++channel) {
        SiteScope site(FileOperation::kCloseAllFiles, channel);
        Close(ChannelNumbered(channel));
    }
}

void WriteRecord(int channel, std::initializer_list<FileItem> items) {
    SiteScope site(FileOperation::kWriteRecord, channel);
    FileChannel& c = ChannelIn(channel, ChannelMode::kWriting);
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
    SiteScope site(FileOperation::kPrintToFile, channel);
    FileChannel& c = ChannelIn(channel, ChannelMode::kWriting);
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
    SiteScope site(FileOperation::kReadText, channel);
    FileChannel& c = ChannelIn(channel, ChannelMode::kReading);
    BeginItem(c);
    std::string text;
    int byte = Peek(c);
    if (byte == '"') {
        Take(c);
        const auto endsQuoted = [](int next) { return next == kEndOfFile || next == '"'; };
        for (byte = Peek(c); !endsQuoted(byte); byte = Peek(c))
            TakeRun(c, text, endsQuoted);
        // An item left open is the last one read: the end of the file ends every later read.
        if (byte == '"') {
            Take(c);
        } else {
            c.quoteOpen = true;
        }
    } else {
        // Blanks kept up to the cut are inner blanks when the item goes on behind them.
        bool goesOn = false;
        for (; !EndsItem(byte); byte = Peek(c))
            goesOn = TakeRun(c, text, EndsItem) || goesOn;
        if (!goesOn)
            text.erase(text.find_last_not_of(' ') + 1);
    }
    EndItem(c);
    return text;
}

ItemPlace LastItemPlace(int channel) {
    const FileChannel& c = ChannelIn(channel, ChannelMode::kReading);
    return {c.itemBegin, c.itemEnd, ReadPosition(c), c.itemClosed, c.quoteOpen};
}

namespace detail {

void AbandonAllFiles(TextFiles& files) {
    for (FileChannel& c : files.channels)
        Abandon(c);
}

}  // namespace detail

}  // namespace kivo
