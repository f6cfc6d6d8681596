// @file The headless host's key script: one directive a line (press, type, wait, sync, shot).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/key_text.h"

namespace kivo {

// The most a key script file may hold; a longer one is refused before it is read further, so
// reading a script costs a bounded amount of memory whatever the file holds.
inline constexpr std::size_t kMaxScriptBytes = std::size_t{1} << 20;

// Script time at or past this point is as good as forever: a wait that reaches it (or a number
// too large to hold) means that nothing after it ever comes.
inline constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();

// Small and fixed-size apart from the shots' file names, kept beside the steps: a script holds a
// step per key it types.
struct ScriptStep {
    enum class Kind : std::uint8_t { kPress, kWait, kSync, kShot };
    std::int64_t counts = 0;  // kWait: the counts, kForever at most
    int line = 0;
    std::uint32_t shot = 0;  // kShot: its file among HeadlessScript::shotPaths
    KeyText key;             // kPress: empty for a shift key alone
    Kind kind = Kind::kPress;
};

struct HeadlessScript {
    std::vector<ScriptStep> steps;
    std::vector<std::string> shotPaths;
};

struct ScriptParse {
    HeadlessScript script;
    int errorLine = 0;  // 0: the script was read
    std::string error;
};

// An error names the line and shows the words it cannot read.
ScriptParse ParseHeadlessScript(std::string_view text);
// Text for a message: control bytes as \xHH, so a NUL or an escape shows rather than cutting or
// garbling the line.
std::string Shown(std::string_view text);
// "HH:MM:SS.hh"
std::optional<ClockReading> ParseClock(std::string_view text);

}  // namespace kivo
