// @file Sequential text files on channels 1 and 2. A failed operation abandons every open file
// and reports the failure through FailStop.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "services/failure.h"
#include "services/text.h"

namespace kivo {

inline constexpr int kChannelCount = 2;

// One item of a record or a printed line: a number or a text.
using FileItem = std::variant<std::int32_t, std::string_view>;

// The file must exist; otherwise the program ends with "File not found".
void OpenForReading(std::string_view name, int channel);
// Writes go to a new file beside the target, which replaces the target only when the channel is
// closed with every byte written; the old file survives any failure before that. Where the
// directory takes no new file but the target may be written, the target is written in place,
// emptied only as its first byte goes out. A place the host keeps no files in is refused as such a
// directory is ("Permission denied"); the host hears of every file put in place (Host).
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

}  // namespace kivo
