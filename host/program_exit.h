// @file How a run ends from inside: ProgramExit unwinds to the program's main, which closes the
// files, lets the host do its last duties and returns the status.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kivo {

struct ProgramExit : std::runtime_error {
    int status;
    // Said on stderr when the program ends (why a host ended the run, a refused setting).
    std::string message;

    explicit ProgramExit(int exitStatus, std::string_view why = {})
        : std::runtime_error("program exit " + std::to_string(exitStatus)),
          status(exitStatus),
          message(why) {}
};

// A host setting from the environment that cannot be used: the program ends with status 2.
[[noreturn]] inline void RefuseSetting(std::string_view message) {
    throw ProgramExit(2, message);
}

}  // namespace kivo
