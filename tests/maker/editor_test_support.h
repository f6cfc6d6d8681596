// @file What the editor's tests share: a fixture that runs the editor in-process in a temporary
// directory on a headless host, and the course file bytes worked out from the file format.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "maker/editor.h"
#include "services/screen.h"
#include "services/text.h"
#include "tests/support/test_support.h"

namespace kivo::test {

inline constexpr int kNoExit = kReturned;

class EditorTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetEditorState(); }

    // The whole program from its start; returns its exit status.
    int RunWholeEditor(std::string_view script) {
        host_ = &StartHeadless(script);
        return ExitStatusOf(RunEditor);
    }

    // The edit loop as New Course enters it, with the cursor at (x, y); returns the exit status,
    // or kNoExit when the loop returned to the menu.
    int Edit(std::string_view script, std::int16_t x = 10, std::int16_t y = 10) {
        host_ = &StartHeadless(script);
        editor.EditCursor = {x, y};
        SetTextColour(64);
        return ExitStatusOf(CourseEditor);
    }

    int Pixel(int x, int y) const { return CurrentScreen().At(x, y); }
    CellKind Cell(int x, int y) const { return editor.EditorGrid[y][x]; }
    bool Exists(const std::string& name) const {
        return std::filesystem::exists(dir_.Path() / name);
    }
    std::string Read(const std::string& name) const { return ReadFile(dir_.File(name)); }
    bool DirectoryIsEmpty() const { return std::filesystem::is_empty(dir_.Path()); }

    InTempDirectory dir_;
    HeadlessHost* host_ = nullptr;
};

// Text row `row` (from 1) of a text dump file written beside a shot.
inline std::string DumpRow(const std::string& dumpPath, int row) {
    const std::string dump = ReadFile(dumpPath);
    std::size_t start = 0;
    for (int r = 1; r < row && start != std::string::npos; ++r) {
        start = dump.find('\n', start);
        start = start == std::string::npos ? start : start + 1;
    }
    if (start == std::string::npos)
        return {};
    return dump.substr(start, dump.find('\n', start) - start);
}

// A course file as the format defines it: the start record, then " k ," for every cell.
inline std::string CourseBytes(const CourseStartRecord& start, const CellGrid& grid) {
    std::string bytes = std::to_string(start.X) + "," + std::to_string(start.Y) + "," +
                        std::to_string(start.Dir) + "\r\n";
    for (const auto& row : grid) {
        for (const CellKind cell : row) {
            bytes += cell < 0 ? "" : " ";
            bytes += std::to_string(cell) + " ,";
        }
    }
    return bytes;
}

}  // namespace kivo::test
