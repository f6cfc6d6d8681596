// @file The headless host: virtual time in Pause counts, keys from a script, screenshots.
#include "host/headless/host_headless.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/frame_buffer.h"
#include "host/pngfile.h"

namespace kivo {

namespace {

// A program waiting for keys that no longer come is ended after this many empty polls in a row,
// or after this much virtual time.
constexpr int kStalledPolls = 10000;
constexpr std::int64_t kRunOnCounts = 1000000000;

constexpr std::int64_t kNanosecondsPerDay = 24LL * 60 * 60 * 1000000000;

// "FILE:LINE", as the script's errors name a line.
std::string ScriptLine(const std::string& scriptPath, int line) {
    return (scriptPath.empty() ? std::string("key script") : Shown(scriptPath)) + ":" +
           std::to_string(line);
}

// a + b for a, b >= 0, stopping at kForever.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    return a > kForever - b ? kForever : a + b;
}

// (a × b) mod kNanosecondsPerDay for a, b >= 0, in 128 bits: the virtual clock runs on however far
// it has gone.
std::int64_t MultiplyWithinDay(std::int64_t a, std::int64_t b) {
    const auto product = static_cast<unsigned __int128>(a) * static_cast<unsigned __int128>(b);
    return static_cast<std::int64_t>(product % static_cast<unsigned __int128>(kNanosecondsPerDay));
}

}  // namespace

HeadlessHost::HeadlessHost(HeadlessConfig config) : config_(std::move(config)) {
    if (!config_.logPath.empty()) {
        log_ = config_.logPath.find('\0') == std::string::npos
                   ? std::fopen(config_.logPath.c_str(), "w")
                   : nullptr;
        if (log_ == nullptr)
            RefuseSetting("KIVO_LOG: cannot write " + Shown(config_.logPath));
    }
    const ClockReading& c = config_.startClock;
    startNanoseconds_ =
        (((c.hours * 60LL + c.minutes) * 60 + c.seconds) * 100 + c.hundredths) * 10000000LL;
    NoteIfScriptDone();
}

HeadlessHost::~HeadlessHost() {
    if (log_ != nullptr)
        std::fclose(log_);
}

void HeadlessHost::Attach(const FrameBuffer& screen, HostEvents& events) {
    screen_ = &screen;
    events_ = &events;
}

void HeadlessHost::Poll() {
    Advance(SaturatingAdd(now_, 1));
    // Counted no further than the limit, so a long wait for a key polled for cannot overflow it.
    pollsInARow_ = std::min(pollsInARow_ + 1, kStalledPolls);
    if (ScriptDone() && pollsInARow_ >= kStalledPolls)
        EndRun();
    CheckRunOn();
}

void HeadlessHost::Wait(std::int64_t counts) {
    pollsInARow_ = 0;
    if (counts > 0)
        Advance(SaturatingAdd(now_, counts));
    CheckRunOn();
}

void HeadlessHost::WaitForKeyPress() {
    ++telemetry_.blocks;
    blocked_ = true;
    pollsInARow_ = 0;
    const std::uint64_t before = delivered_;
    while (delivered_ == before) {
        // Nothing more will come: virtual time stays where it is.
        if (cursor_ >= config_.script.steps.size() || scriptTime_ == kForever)
            EndRun();
        // Waiting: virtual time jumps to the script's next step.
        Advance(std::max(now_, scriptTime_));
    }
    // Presses due at the same moment arrive together.
    Advance(now_);
    blocked_ = false;
}

ClockReading HeadlessHost::Clock() {
    const std::int64_t elapsed = MultiplyWithinDay(now_, config_.countNanoseconds);
    const std::int64_t hundredths = ((startNanoseconds_ + elapsed) % kNanosecondsPerDay) / 10000000;
    ClockReading clock;
    clock.hundredths = static_cast<int>(hundredths % 100);
    clock.seconds = static_cast<int>(hundredths / 100 % 60);
    clock.minutes = static_cast<int>(hundredths / 6000 % 60);
    clock.hours = static_cast<int>(hundredths / 360000);
    return clock;
}

void HeadlessHost::Beep() {
    ++telemetry_.beeps;
    Log("beep " + std::to_string(now_));
}

void HeadlessHost::End(int status) {
    if (!config_.finalShotPath.empty() && screen_ != nullptr)
        WriteShot(config_.finalShotPath, "KIVO_SHOT");
    Log("exit " + std::to_string(status));
}

HeadlessTelemetry HeadlessHost::Telemetry() const {
    HeadlessTelemetry t = telemetry_;
    t.now = now_;
    return t;
}

// Runs the script up to virtual time `until`: presses and shots whose time has come happen in
// order; a sync holds the rest back until the program blocks for a key. Nothing behind a wait
// that reached kForever happens.
void HeadlessHost::Advance(std::int64_t until) {
    const auto& steps = config_.script.steps;
    while (cursor_ < steps.size()) {
        const ScriptStep& step = steps[cursor_];
        if (step.kind == ScriptStep::Kind::kWait) {
            scriptTime_ = SaturatingAdd(scriptTime_, step.counts);
        } else if (scriptTime_ == kForever) {
            break;
        } else if (step.kind == ScriptStep::Kind::kSync) {
            if (!blocked_)
                break;
            scriptTime_ = std::max(scriptTime_, now_);
            now_ = scriptTime_;
        } else {
            if (scriptTime_ > until)
                break;
            now_ = std::max(now_, scriptTime_);
            if (step.kind == ScriptStep::Kind::kPress) {
                ++delivered_;
                // The press ends any block, so a later sync waits for the next one, and the
                // program gets its full stall allowance to read the key.
                blocked_ = false;
                pollsInARow_ = 0;
                events_->KeyPressed(step.key.View());
            } else if (screen_ != nullptr) {
                WriteShot(config_.script.shotPaths[step.shot],
                          ScriptLine(config_.scriptPath, step.line));
            }
        }
        ++cursor_;
    }
    now_ = std::max(now_, until);
    NoteIfScriptDone();
}

// Out of keys: the script has ended, waits for a block that a polling loop never makes, or waits
// forever.
bool HeadlessHost::ScriptDone() const {
    const auto& steps = config_.script.steps;
    return cursor_ >= steps.size() || steps[cursor_].kind == ScriptStep::Kind::kSync ||
           scriptTime_ == kForever;
}

void HeadlessHost::NoteIfScriptDone() {
    if (!ScriptDone()) {
        doneSince_ = -1;
    } else if (doneSince_ < 0) {
        doneSince_ = now_;
    }
}

// At kForever virtual time can go no further, and the script, which has nothing left before it,
// is done.
void HeadlessHost::CheckRunOn() {
    if (doneSince_ >= 0 && (now_ - doneSince_ >= kRunOnCounts || now_ == kForever))
        EndRun();
}

void HeadlessHost::EndRun() {
    throw ProgramExit(124, "script ended");
}

void HeadlessHost::WriteShot(const std::string& path, const std::string& source) const {
    if (path.find('\0') == std::string::npos && WriteScreenshot(*screen_, path))
        return;
    std::fprintf(stderr, "%s: cannot write %s\n", source.c_str(), Shown(path).c_str());
    std::fflush(stderr);
}

void HeadlessHost::Log(const std::string& line) {
    if (log_ == nullptr)
        return;
    std::fprintf(log_, "%s\n", line.c_str());
    std::fflush(log_);
}

std::unique_ptr<HeadlessHost> MakeHeadlessHost(HeadlessConfig config) {
    return std::make_unique<HeadlessHost>(std::move(config));
}

HeadlessTelemetry Telemetry(const HeadlessHost& host) {
    return host.Telemetry();
}

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string{} : std::string(value);
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

enum class ScriptRead { kRead, kUnreadable, kTooLong };

// The whole file into text, or why not: it cannot be read (a directory, say, opens but reads
// nothing), or it holds more than kMaxScriptBytes, found out having read one byte more at most.
ScriptRead ReadScriptFile(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ScriptRead::kUnreadable;
    std::array<char, 4096> chunk{};
    struct stat info {};
    ScriptRead outcome = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)
                             ? ScriptRead::kRead
                             : ScriptRead::kUnreadable;
    while (outcome == ScriptRead::kRead) {
        const std::size_t wanted = std::min(chunk.size(), kMaxScriptBytes + 1 - text.size());
        const ssize_t n = ::read(fd, chunk.data(), wanted);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            outcome = n == 0 ? ScriptRead::kRead : ScriptRead::kUnreadable;
            break;
        }
        text.append(chunk.data(), static_cast<std::size_t>(n));
        if (text.size() > kMaxScriptBytes)
            outcome = ScriptRead::kTooLong;
    }
    ::close(fd);
    return outcome;
}

// Whether a screenshot could be written there: the PNG and its text dump are written beside
// themselves and renamed into place, so neither may be a directory and their directory must take
// a new file. The probe file is removed again; nothing else is touched.
bool ShotCanBeWritten(const std::string& pngPath) {
    if (pngPath.find('\0') != std::string::npos)
        return false;
    const std::string dumpPath = ScreenshotDumpPath(pngPath);
    if (IsDirectory(pngPath) || IsDirectory(dumpPath))
        return false;
    const std::size_t slash = pngPath.find_last_of('/');
    std::string probe = slash == std::string::npos ? std::string() : pngPath.substr(0, slash + 1);
    probe += ".kivo-shot-XXXXXX";
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

}  // namespace

HeadlessConfig HeadlessConfigFromEnvironment(std::int64_t countNanoseconds) {
    HeadlessConfig config;
    config.countNanoseconds = countNanoseconds;
    config.finalShotPath = Environment("KIVO_SHOT");
    if (!config.finalShotPath.empty() && !ShotCanBeWritten(config.finalShotPath))
        RefuseSetting("KIVO_SHOT: cannot write " + Shown(config.finalShotPath));
    config.logPath = Environment("KIVO_LOG");
    if (const std::string clock = Environment("KIVO_CLOCK"); !clock.empty()) {
        const auto reading = ParseClock(clock);
        if (!reading)
            RefuseSetting("KIVO_CLOCK: expected HH:MM:SS.hh, got '" + clock + "'");
        config.startClock = *reading;
    }
    if (const std::string keys = Environment("KIVO_KEYS"); !keys.empty()) {
        std::string text;
        const ScriptRead read = ReadScriptFile(keys, text);
        if (read == ScriptRead::kUnreadable)
            RefuseSetting("KIVO_KEYS: cannot read " + Shown(keys));
        if (read == ScriptRead::kTooLong) {
            RefuseSetting("KIVO_KEYS: " + Shown(keys) + " holds more than " +
                          std::to_string(kMaxScriptBytes) + " bytes, the most a key script may");
        }
        ScriptParse parsed = ParseHeadlessScript(text);
        if (parsed.errorLine != 0)
            RefuseSetting(ScriptLine(keys, parsed.errorLine) + ": " + parsed.error);
        for (const ScriptStep& step : parsed.script.steps) {
            if (step.kind != ScriptStep::Kind::kShot)
                continue;
            const std::string& path = parsed.script.shotPaths[step.shot];
            if (!ShotCanBeWritten(path))
                RefuseSetting(ScriptLine(keys, step.line) + ": cannot write " + Shown(path));
        }
        config.script = std::move(parsed.script);
        config.scriptPath = keys;
    }
    return config;
}

}  // namespace kivo
