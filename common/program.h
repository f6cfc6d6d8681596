// @file Program start and end: the services' set-up, the command tail and EndProgram.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kivo {

class Host;

// The credit line both programs show on their title screens.
inline constexpr std::string_view kCreditLine = "By the Kivo team";

struct ProgramInfo {
    std::string moduleName;   // shown in failure reports, e.g. "KIVO"
    std::string windowTitle;  // e.g. "Kivo"
};

// Sets up the services for a program: the host named by the environment, the screen, the
// keyboard, the generator at its start state and the command line.
void StartServices(int argc, char** argv, const ProgramInfo& info);
// The same with a given host and command tail (tests).
void StartServicesWith(std::unique_ptr<Host> host, std::string_view commandLine,
                       const ProgramInfo& info);

const ProgramInfo& CurrentProgram();
Host& CurrentHost();

// What was typed after the program name: leading blanks removed, a … z made upper case.
std::string CommandTail();
// Closes every open file and ends the process with status 0.
[[noreturn]] void EndProgram();
// Closes every open file and ends the process with the given status.
[[noreturn]] void EndProgramWithStatus(int status);

}  // namespace kivo
