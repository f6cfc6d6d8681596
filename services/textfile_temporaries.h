// @file The temporary files being written, removed when a signal ends the program mid-write.
#pragma once

#include <csignal>
#include <string>

namespace kivo::detail {

// The name of the temporary file a channel's write goes to, kept where a signal handler can reach
// it. A path too long for the fixed slot is not kept (the system would refuse it anyway).
void KeepTemporaryName(int slot, const char* path);
// The write of that slot is done with: the file was renamed or removed.
void ForgetTemporaryName(int slot);

// Holds off SIGTERM, SIGINT and SIGHUP for its lifetime, so that no signal falls between creating
// a temporary file and keeping its name.
class SignalsHeldOff {
  public:
    SignalsHeldOff();
    ~SignalsHeldOff();
    SignalsHeldOff(const SignalsHeldOff&) = delete;
    SignalsHeldOff& operator=(const SignalsHeldOff&) = delete;

  private:
    sigset_t saved_{};  // the signal mask before
};

// The template of a new temporary file in directory, for mkostemp: ".kivo-PID-XXXXXX", the
// writer's process id telling a later writer whether the file is stale.
std::string TemporaryTemplateIn(const std::string& directory);

// Removes the temporary files in directory left by processes that are gone: those named
// ".kivo-PID-XXXXXX" whose process no longer exists. Other files, and those of live processes,
// stay.
void RemoveStaleTemporaries(const char* directory);

}  // namespace kivo::detail
