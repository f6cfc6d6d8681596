// @file A failed file operation on its way to the failure report.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kivo {

// Unwinds to RunProgram, which shows the report and ends the program with status 1. A caller that
// can recover, such as loading a course into the editor, catches it instead; the report is then
// never shown.
struct FileFailure : std::runtime_error {
    std::string location;  // "XXXX:XXXX": the failing operation and the channel's byte position
    std::string file;      // the file the operation was on as the program named it; empty for none

    FileFailure(std::string_view message, std::string_view where, std::string_view fileName = {})
        : std::runtime_error(std::string(message)), location(where), file(fileName) {}
};

// Reports a failed operation; never returns. The file layer abandons its open files first.
[[noreturn]] inline void FailStop(std::string_view message, std::string_view location,
                                  std::string_view file = {}) {
    throw FileFailure(message, location, file);
}

}  // namespace kivo
