// @file Fuzzes the key-script parser: any bytes as a script. Either an error on a line of the
// text, said in printable characters, or steps in line order whose keys are ones a program can
// read, a type line typing all of its text; and any clock reading that parses is a time of day.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "host/headless/headless_script.h"
#include "host/key_text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace kivo;
using namespace kivo::fuzz;

// Lines as the parser counts them: a last line needs no line end.
int LineCount(std::string_view text) {
    // back() below needs at least one character, so an empty script is answered first, with 0
    // lines.
    if (text.empty())
        return 0;
    const auto ends = std::count(text.begin(), text.end(), '\n');
    // "a\nb" has one line end and no closing one, so it counts 2; "a\nb\n" has two and also counts
    // 2.
    return static_cast<int>(ends) + (text.back() == '\n' ? 0 : 1);
}

// Either one character from 32 to 126 or the exact text of a named key. A single byte of 128 or
// more fails the first test whether char is signed or not.
bool ReadableKey(std::string_view key) {
    if (key.size() == 1 && key[0] >= 32 && key[0] <= 126)
        return true;
    return std::any_of(kNamedKeys.begin(), kNamedKeys.end(),
                       [&](const NamedKey& named) { return named.text == key; });
}

bool Printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes of 128 and more would be negative and fail the test below;
        // as unsigned they pass as printable.
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 32 && byte != 127;
    });
}

// A type line presses every character after the blank behind "type", trailing blanks included.
void CheckTypedTexts(std::string_view text, const HeadlessScript& script) {
    // Collects the presses by line number in step order, then walks the text with its own line
    // count and compares.
    std::map<int, std::string> typed;
    for (const ScriptStep& step : script.steps) {
        if (step.kind == ScriptStep::Kind::kPress)
            typed[step.line] += step.key.View();
    }
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        // Without a line end find gives npos, so both ends are clamped: for a last line "ab", end
        // is 2 and 2 characters are removed, not 3.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // The CR of a CR LF belongs to the line end; left on, it would count as text to be typed.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        // The size test guards line[4] and also leaves out a bare "type".
        if (line.size() > 4 && line.starts_with("type") && (line[4] == ' ' || line[4] == '\t')) {
            // Only one blank is cut off, so "type  a" must type " a". A line without presses gets
            // an empty entry here, which is right for "type" and a single blank.
            Check(typed[lineNumber] == line.substr(5), "a type line that typed something else",
                  typed[lineNumber]);
        }
    }
}

void CheckScript(std::string_view text) {
    const ScriptParse parsed = ParseHeadlessScript(text);
    const int lines = LineCount(text);
    if (parsed.errorLine != 0) {
        Check(parsed.errorLine >= 1 && parsed.errorLine <= lines, "an error outside the text",
              std::to_string(parsed.errorLine) + " of " + std::to_string(lines) + " lines");
        Check(!parsed.error.empty(), "an error without a message");
        Check(Printable(parsed.error), "an error message with control bytes", parsed.error);
        return;
    }
    Check(parsed.error.empty(), "a message without an error line", parsed.error);
    int previousLine = 1;
    for (const ScriptStep& step : parsed.script.steps) {
        Check(step.line >= previousLine && step.line <= lines, "a step out of line order",
              std::to_string(step.line));
        previousLine = step.line;
        switch (step.kind) {
            case ScriptStep::Kind::kPress:
                Check(ReadableKey(step.key.View()), "a key no program can read", step.key.View());
                break;
            case ScriptStep::Kind::kWait:
                Check(step.counts >= 0, "a wait into the past", std::to_string(step.counts));
                break;
            case ScriptStep::Kind::kShot: {
                // Must come before the lookup below, which does not check its index.
                Check(step.shot < parsed.script.shotPaths.size(), "a shot without a file name",
                      std::to_string(step.shot));
                const std::string& path = parsed.script.shotPaths[step.shot];
                Check(!path.empty() && path.front() != ' ' && path.front() != '\t' &&
                          path.back() != ' ' && path.back() != '\t',
                      "a shot file name with blanks around it", path);
                break;
            }
            case ScriptStep::Kind::kSync:
                break;
        }
    }
    // Reached only by a script that parsed.
    CheckTypedTexts(text, parsed.script);
}

void CheckClock(std::string_view text) {
    const auto clock = ParseClock(text);
    if (!clock)
        return;
    Check(text.size() == 11, "a clock reading of the wrong length", text);
    Check(clock->hours >= 0 && clock->hours < 24 && clock->minutes >= 0 && clock->minutes < 60 &&
              clock->seconds >= 0 && clock->seconds < 60 && clock->hundredths >= 0 &&
              clock->hundredths < 100,
          "a clock reading that is no time of day", text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    StartFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckScript(text);
    CheckClock(text);
    return 0;
}
