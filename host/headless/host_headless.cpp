// @file The headless host: virtual time in Pause counts, keys from a script, screenshots.
#include "host_headless.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "frame_buffer.h"
#include "pngfile.h"

namespace kivo {

namespace {

// A program waiting for keys that no longer come is ended after this many empty polls in a row,
// or after this much virtual time.
constexpr int kStalledPolls = 10000;
constexpr std::int64_t kRunOnCounts = 1000000000;

constexpr std::int64_t kNanosecondsPerDay = 24LL * 60 * 60 * 1000000000;

}  // namespace

namespace {

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    return a > std::numeric_limits<std::int64_t>::max() - b
               ? std::numeric_limits<std::int64_t>::max()
               : a + b;
}

}  // namespace

HeadlessHost::HeadlessHost(HeadlessConfig config) : config_(std::move(config)) {
    if (!config_.logPath.empty())
        log_ = std::fopen(config_.logPath.c_str(), "w");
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
    Advance(now_ + 1);
    ++pollsInARow_;
    if (ScriptDone() && pollsInARow_ >= kStalledPolls)
        EndRun();
    CheckRunOn();
}

void HeadlessHost::Wait(std::int64_t counts) {
    pollsInARow_ = 0;
    if (counts > 0)
        Advance(now_ + counts);
    CheckRunOn();
}

void HeadlessHost::WaitForKeyPress() {
    ++telemetry_.blocks;
    blocked_ = true;
    pollsInARow_ = 0;
    const std::uint64_t before = delivered_;
    while (delivered_ == before) {
        if (cursor_ >= config_.script.steps.size())
            EndRun();
        // Waiting: virtual time jumps to the script's next step.
        Advance(std::max(now_, scriptTime_));
    }
    // Presses due at the same moment arrive together.
    Advance(now_);
    blocked_ = false;
}

ClockReading HeadlessHost::Clock() {
    const std::int64_t elapsed = now_ * config_.countNanoseconds;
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
        WriteScreenshot(*screen_, config_.finalShotPath);
    Log("exit " + std::to_string(status));
}

HeadlessTelemetry HeadlessHost::Telemetry() const {
    HeadlessTelemetry t = telemetry_;
    t.now = now_;
    return t;
}

// Runs the script up to virtual time `until`: presses and shots whose time has come happen in
// order; a sync holds the rest back until the program blocks for a key.
void HeadlessHost::Advance(std::int64_t until) {
    const auto& steps = config_.script.steps;
    while (cursor_ < steps.size()) {
        const ScriptStep& step = steps[cursor_];
        if (step.kind == ScriptStep::Kind::kWait) {
            scriptTime_ = SaturatingAdd(scriptTime_, step.counts);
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
                events_->KeyPressed(step.key);
            } else if (screen_ != nullptr) {
                WriteScreenshot(*screen_, step.path);
            }
        }
        ++cursor_;
    }
    now_ = std::max(now_, until);
    NoteIfScriptDone();
}

// Out of keys: the script has ended, or it waits for a block that a polling loop never makes.
bool HeadlessHost::ScriptDone() const {
    const auto& steps = config_.script.steps;
    return cursor_ >= steps.size() || steps[cursor_].kind == ScriptStep::Kind::kSync;
}

void HeadlessHost::NoteIfScriptDone() {
    if (!ScriptDone()) {
        doneSince_ = -1;
    } else if (doneSince_ < 0) {
        doneSince_ = now_;
    }
}

void HeadlessHost::CheckRunOn() {
    if (doneSince_ >= 0 && now_ - doneSince_ >= kRunOnCounts)
        EndRun();
}

void HeadlessHost::EndRun() {
    throw ProgramExit(124, "script ended");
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

}  // namespace

HeadlessConfig HeadlessConfigFromEnvironment(std::int64_t countNanoseconds) {
    HeadlessConfig config;
    config.countNanoseconds = countNanoseconds;
    config.finalShotPath = Environment("KIVO_SHOT");
    config.logPath = Environment("KIVO_LOG");
    if (const std::string clock = Environment("KIVO_CLOCK"); !clock.empty()) {
        const auto reading = ParseClock(clock);
        if (!reading)
            RefuseSetting("KIVO_CLOCK: expected HH:MM:SS.hh, got '" + clock + "'");
        config.startClock = *reading;
    }
    if (const std::string keys = Environment("KIVO_KEYS"); !keys.empty()) {
        std::ifstream in(keys, std::ios::binary);
        if (!in)
            RefuseSetting("KIVO_KEYS: cannot read " + keys);
        std::ostringstream text;
        text << in.rdbuf();
        ScriptParse parsed = ParseHeadlessScript(text.str());
        if (parsed.errorLine != 0) {
            RefuseSetting(keys + ":" + std::to_string(parsed.errorLine) + ": " + parsed.error);
        }
        config.script = std::move(parsed.script);
    }
    return config;
}

}  // namespace kivo
