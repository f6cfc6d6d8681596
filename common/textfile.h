// @file Sequential text files on channels 1 and 2, and the failure report that ends a program.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "text.h"

namespace kivo {

inline constexpr int kChannelCount = 2;

// One item of a record or a printed line: a number or a text.
using FileItem = std::variant<std::int32_t, std::string_view>;

// The file must exist; otherwise the program ends with "File not found".
void OpenForReading(std::string_view name, int channel);
// Writes go to a new file beside the target, which replaces the target only when the channel is
// closed with every byte written; the old file survives any failure before that.
void OpenForWriting(std::string_view name, int channel);
void CloseFile(int channel);
void CloseAllFiles();

// Items separated by ",", numbers as bare digits, texts in double quotes, then CR LF.
void WriteRecord(int channel, std::initializer_list<FileItem> items);
// Items as the screen shows them (numbers in print form), no separators, CR LF on request.
void PrintToFile(int channel, std::initializer_list<FileItem> items, LineBreak lineBreak);

// The next item, by the scanning rule; a number that does not fit its target ends the program
// with "Overflow". A text item that is not a number reads as its leading sign and digits, or 0.
void ReadNumber(int channel, std::int16_t& target);
void ReadNumber(int channel, std::int32_t& target);
std::string ReadText(int channel);

// Within the lifetime of a FileFailureTrap a failed file operation closes every open file (a
// pending write is abandoned) and throws FileFailure instead of ending the program, for callers
// that can recover, such as loading a course into the editor.
struct FileFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class FileFailureTrap {
  public:
    FileFailureTrap();
    ~FileFailureTrap();
    FileFailureTrap(const FileFailureTrap&) = delete;
    FileFailureTrap& operator=(const FileFailureTrap&) = delete;
};

// Reports the failure on the screen and on stderr and ends the program with status 1.
[[noreturn]] void FailStop(std::string_view message);

}  // namespace kivo
