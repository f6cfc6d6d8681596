// @file The text files' channels, part of the services' state. Only the service files include
// this.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "services/textfile.h"

namespace kivo::detail {

inline constexpr std::size_t kFileBufferSize = 64 * 1024;

enum class ChannelMode { kClosed, kReading, kWriting };

// Each channel owns one fixed buffer, used for reading or for writing.
struct FileChannel {
    ChannelMode mode = ChannelMode::kClosed;
    int fd = -1;
    // On a cache line of its own: placed anywhere in the services' state, it cost the scanner up
    // to a tenth of its speed.
    alignas(64) std::array<char, kFileBufferSize> buffer{};
    std::size_t next = 0;        // reading: the next unread byte in the buffer
    std::size_t filled = 0;      // reading: bytes in the buffer; writing: bytes not yet written out
    bool atEnd = false;          // reading: the end of the file or byte 26 was reached
    std::uint64_t bufferAt = 0;  // reading: where in the file the buffer's first byte lies
    std::uint64_t position = 0;  // writing: bytes written so far, for the failure report
    std::string target;          // writing: the file to replace
    std::string temporary;       // writing: the file being written, empty when writing in place
    // Reading: where the last item lay, for LastItemPlace.
    std::uint64_t itemBegin = 0;
    std::uint64_t itemEnd = 0;
    bool itemClosed = false;
    bool quoteOpen = false;
    // Writing in place, where the directory takes no new file: the target is emptied just before
    // its first byte goes out, so a failure before that still leaves the old file as it was.
    bool inPlace = false;
    bool emptied = false;
    // The file as the program named it, for the failure report. Set as each open begins and kept
    // after the channel is closed; the report takes it only from an open or an opening channel.
    std::string name;
};

// The first group of the location in a failure report names the failing operation.
enum class FileOperation : unsigned {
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

struct FileSite {
    FileOperation operation = FileOperation::kNone;
    int channel = 0;
};

struct TextFiles {
    std::array<FileChannel, kChannelCount> channels{};
    FileSite site;  // the operation running, for the report of its failure
};

// Closes every channel without writing anything out; files being written are thrown away.
void AbandonAllFiles(TextFiles& files);

}  // namespace kivo::detail
