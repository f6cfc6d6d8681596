// @file The headless host: an in-memory screen, scripted keys and a virtual clock counted in Pause
// counts. Tests and automation drive whole programs through it, faster than real time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/headless/headless_script.h"
#include "host/host.h"

namespace kivo {

struct HeadlessConfig {
    HeadlessScript script;
    std::string scriptPath;  // KIVO_KEYS: named in what is said about its shots
    ClockReading startClock{12, 0, 0, 0};
    std::int64_t countNanoseconds = 10000;
    std::string finalShotPath;  // KIVO_SHOT: the last screen, written when the run ends
    std::string logPath;        // KIVO_LOG: "beep T" and "exit S" lines
};

// Where a run stands, for tests.
struct HeadlessTelemetry {
    std::int64_t now = 0;  // virtual time in counts
    int beeps = 0;
    int blocks = 0;  // how often the program blocked in WaitKey or ReadLine
};

class HeadlessHost final : public Host {
  public:
    explicit HeadlessHost(HeadlessConfig config);
    ~HeadlessHost() override;
    // The host owns its log file: a copy would close it twice.
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    void Attach(const FrameBuffer& screen, HostEvents& events) override;
    void Poll() override;
    void Idle() override {}
    void Wait(std::int64_t counts) override;
    void WaitForKeyPress() override;
    ClockReading Clock() override;
    void Beep() override;
    bool AwaitsKeyAfterFailure() const override { return false; }
    void End(int status) override;

    HeadlessTelemetry Telemetry() const;

  private:
    void Advance(std::int64_t until);
    bool ScriptDone() const;
    void NoteIfScriptDone();
    void CheckRunOn();
    [[noreturn]] void EndRun();
    void Log(const std::string& line);
    // A shot that cannot be written is said on stderr; the run goes on.
    void WriteShot(const std::string& path, const std::string& source) const;

    HeadlessConfig config_;
    const FrameBuffer* screen_ = nullptr;
    HostEvents* events_ = nullptr;
    std::FILE* log_ = nullptr;
    std::int64_t startNanoseconds_ = 0;
    std::int64_t now_ = 0;         // virtual time in counts
    std::int64_t scriptTime_ = 0;  // the time of the script's next step
    std::size_t cursor_ = 0;       // the script's next step
    std::uint64_t delivered_ = 0;  // presses handed to the program
    bool blocked_ = false;         // inside WaitForKeyPress
    int pollsInARow_ = 0;
    std::int64_t doneSince_ = -1;  // when the script ran out of keys, or -1
    HeadlessTelemetry telemetry_;
};

std::unique_ptr<HeadlessHost> MakeHeadlessHost(HeadlessConfig config);
HeadlessTelemetry Telemetry(const HeadlessHost& host);

// The headless configuration from KIVO_KEYS, KIVO_CLOCK, KIVO_SHOT and KIVO_LOG. A script or clock
// that cannot be read, or a shot (KIVO_SHOT, a script's shot) whose file cannot be written, is
// refused: ProgramExit with status 2 and the reason. The host refuses a KIVO_LOG it cannot open.
HeadlessConfig HeadlessConfigFromEnvironment(std::int64_t countNanoseconds);

}  // namespace kivo
