// @file Reading the headless host's key scripts.
#include "host/headless/headless_script.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

#include "host/key_text.h"

namespace kivo {

namespace {

// The lengths must match too, since std::equal gets both ends. The casts keep bytes above 127 from
// reaching std::tolower as negative numbers, which is undefined.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool Printable(char c) {
    return c >= 32 && c <= 126;
}

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimFront(std::string_view text) {
    while (!text.empty() && Blank(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string_view Trim(std::string_view text) {
    text = TrimFront(text);
    while (!text.empty() && Blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Splits off the next blank-separated word; the blanks behind it stay in rest, where type reads
// them.
std::string_view NextWord(std::string_view& rest) {
    rest = TrimFront(rest);
    // Without a blank ahead, find_first_of gives npos; the minimum makes that the whole rest, so
    // remove_prefix stays within the text.
    const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

// Everything from a word that begins with "#" on is a comment.
std::string_view WithoutComment(std::string_view rest) {
    std::size_t at = 0;
    while ((at = rest.find('#', at)) != std::string_view::npos) {
        // A "#" inside a word is kept: " a#1.png # last" is cut before the second "#" only.
        if (at == 0 || rest[at - 1] == ' ' || rest[at - 1] == '\t')
            return rest.substr(0, at);
        ++at;
    }
    return rest;
}

// A single printable character stands for itself and is tried first, so "a" and "A" stay different
// keys, while key names match in either case. On false, key is left as it was.
bool KeyFromWord(std::string_view word, KeyText& key) {
    if (word.size() == 1 && Printable(word[0])) {
        key = KeyText(word);
        return true;
    }
    for (const NamedKey& named : kNamedKeys) {
        if (EqualsIgnoringCase(word, named.name)) {
            key = KeyText(named.text);
            return true;
        }
    }
    return false;
}

// A whole number of counts; one too large to hold is as good as forever.
std::optional<std::int64_t> WaitCounts(std::string_view number) {
    // Digits only, checked first because from_chars would take "-5" and would read "12x" as 12.
    // After this, overflow is the one way the conversion can fail.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::int64_t counts = 0;
    const std::from_chars_result read =
        std::from_chars(number.data(), number.data() + number.size(), counts);
    // On overflow from_chars leaves counts at 0, which would turn an endless wait into none.
    return read.ec == std::errc::result_out_of_range ? kForever : counts;
}

// Appends the line's steps to the script and returns an empty string, or returns the error text.
// Steps added before the error was met stay in the script. Directives, unlike key names, must be
// in lower case.
std::string ParseLine(std::string_view line, int lineNumber, HeadlessScript& script) {
    std::string_view rest = line;
    const std::string_view directive = NextWord(rest);
    if (directive.empty() || directive.front() == '#')
        return {};
    ScriptStep step;
    step.line = lineNumber;
    if (directive == "type") {
        // The text is the rest of the line after one separating blank, blanks included, the
        // trailing ones too: "type" followed by three blanks types two.
        if (!rest.empty())
            rest.remove_prefix(1);
        if (rest.empty())
            return "type needs a text";
        // One press step per character: "type ab" adds two, both with this line's number.
        for (char c : rest) {
            if (!Printable(c))
                return "type takes printable characters only";
            step.kind = ScriptStep::Kind::kPress;
            step.key = KeyText(std::string_view(&c, 1));
            script.steps.push_back(step);
        }
        return {};
    }
    // Done only after type has returned, so that type can send a "#".
    rest = WithoutComment(rest);
    if (directive == "press") {
        int keysRead = 0;
        for (std::string_view word = NextWord(rest); !word.empty(); word = NextWord(rest)) {
            step.kind = ScriptStep::Kind::kPress;
            if (!KeyFromWord(word, step.key))
                return "unknown key '" + Shown(word) + "'";
            script.steps.push_back(step);
            ++keysRead;
        }
        return keysRead > 0 ? std::string{} : "press needs at least one key";
    }
    if (directive == "wait") {
        const std::optional<std::int64_t> counts = WaitCounts(NextWord(rest));
        if (!counts)
            return "wait needs a whole number of counts";
        // NextWord took only the first word, so the 6 of "wait 5 6" is still here and is refused.
        if (!Trim(rest).empty())
            return "wait takes one number";
        step.kind = ScriptStep::Kind::kWait;
        step.counts = *counts;
        script.steps.push_back(step);
        return {};
    }
    if (directive == "sync") {
        if (!Trim(rest).empty())
            return "sync takes nothing";
        step.kind = ScriptStep::Kind::kSync;
        script.steps.push_back(step);
        return {};
    }
    if (directive == "shot") {
        // Only the ends are trimmed, so a file name may have blanks inside it.
        const std::string_view path = Trim(rest);
        if (path.empty())
            return "shot needs a file name";
        step.kind = ScriptStep::Kind::kShot;
        // Taken before the path is appended, so it is the index the path is about to get: 0 for
        // the first shot.
        step.shot = static_cast<std::uint32_t>(script.shotPaths.size());
        script.shotPaths.emplace_back(path);
        script.steps.push_back(step);
        return {};
    }
    return "unknown directive '" + Shown(directive) + "'";
}

}  // namespace

// Stops at the first bad line. The script then still holds the steps read up to there, so
// errorLine must be checked before using it.
ScriptParse ParseHeadlessScript(std::string_view text) {
    ScriptParse result;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // Drops the line and its newline. A last line without a newline has end equal to the size,
        // and the minimum keeps end + 1 from running past it.
        text.remove_prefix(std::min(end + 1, text.size()));
        // Lines ending in CR LF: a CR left on would fail type's printable check and stick to the
        // last word of other lines.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string error = ParseLine(line, lineNumber, result.script);
        if (!error.empty()) {
            result.errorLine = lineNumber;
            result.error = std::move(error);
            return result;
        }
    }
    return result;
}

std::optional<ClockReading> ParseClock(std::string_view text) {
    // HH:MM:SS.hh
    if (text.size() != 11 || text[2] != ':' || text[5] != ':' || text[8] != '.')
        return std::nullopt;
    // Both characters must be used up, so "7:" fails, and from_chars reads a minus sign, so "-5"
    // is turned away by the lower bound. The limit itself is excluded: hour 23 passes, 24 does
    // not.
    auto field = [&](std::size_t at, int limit, int& value) {
        const char* first = text.data() + at;
        const auto [end, error] = std::from_chars(first, first + 2, value);
        return error == std::errc{} && end == first + 2 && value >= 0 && value < limit;
    };
    ClockReading clock;
    if (!field(0, 24, clock.hours) || !field(3, 60, clock.minutes) ||
        !field(6, 60, clock.seconds) || !field(9, 100, clock.hundredths)) {
        return std::nullopt;
    }
    return clock;
}

std::string Shown(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        // Unsigned, so bytes from 128 up are not taken for control bytes and pass through
        // unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) {
            constexpr std::string_view kHex = "0123456789abcdef";
            shown += "\\x";
            // High four bits first, then the low four: byte 27 gives 1 and 11, shown as \x1b.
            shown += kHex[byte >> 4];
            shown += kHex[byte & 15];
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace kivo
