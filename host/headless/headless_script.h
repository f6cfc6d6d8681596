// @file The headless host's key script: one directive a line (press, type, wait, sync, shot).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace kivo {

struct ScriptStep {
    enum class Kind { kPress, kWait, kSync, kShot };
    Kind kind = Kind::kPress;
    std::string key;          // kPress: the key text; empty for a shift key alone
    std::int64_t counts = 0;  // kWait
    std::string path;         // kShot
    int line = 0;
};

struct HeadlessScript {
    std::vector<ScriptStep> steps;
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
