// @file Sequential text files on channels 1 and 2. A failed operation abandons every open file
// and reports the failure through FailStop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "services/failure.h"
#include "services/text.h"

namespace kivo {

inline constexpr int kChannelCount = 2;

// Byte 26 marks the end of a text file, whatever follows it.
inline constexpr unsigned char kEndMarker = 26;
// The most characters a text item keeps, as many as a text of the era held. The rest of a longer
// item is skipped as it is read, so memory stays bounded whatever a file holds.
inline constexpr std::size_t kLongestText = 32767;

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
// CloseFile for a channel open for writing, with a look at the complete file before it is put in
// place: check gets the name of the file that holds every byte written (the new file beside the
// target, or the target itself where it is written in place). When check gives false, the file
// is thrown away and the old one stays; written in place, the target keeps what was written. A
// failed file operation inside check abandons every open file, this one too. Gives check's answer.
bool CloseFileChecked(int channel, const std::function<bool(const std::string&)>& check);

// Items separated by ",", numbers as bare digits, texts in double quotes, then CR LF.
void WriteRecord(int channel, std::initializer_list<FileItem> items);
// Items as the screen shows them (numbers in print form), no separators, CR LF on request.
void PrintToFile(int channel, std::initializer_list<FileItem> items, LineBreak lineBreak);

// The next item, by the scanning rule; a number that does not fit its target ends the program
// with "Overflow". A text item that is not a number reads as its leading sign and digits, or 0.
void ReadNumber(int channel, std::int16_t& target);
void ReadNumber(int channel, std::int32_t& target);
std::string ReadText(int channel);

// Where the last item read on a channel lay, in bytes from the start of its file: for a program
// that rewrites a file around the items the programs read from it.
struct ItemPlace {
    std::uint64_t begin = 0;  // its first byte, behind the blanks before it
    // Behind its last byte: a closing quote, or the byte before the blank, comma or line end that
    // ended a number, or before the comma or line end that ended a bare text (its blanks at the
    // end belong to it here).
    std::uint64_t end = 0;
    std::uint64_t next = 0;  // where the next read starts
    bool closed = false;     // a comma or a line end was taken after it
    bool quoteOpen = false;  // it opened a quote that the end of the file ended
};
ItemPlace LastItemPlace(int channel);

}  // namespace kivo
