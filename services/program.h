// @file Program start and end: the services' set-up, running the program to its end, the command
// tail, EndProgram and the failure report.
#pragma once

#include <functional>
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
    // What a command line of exactly "--help" or "--version" prints; a program that leaves one
    // empty hands that command line to its body like any other.
    std::string usage{};    // several lines, each ended by a line break
    std::string version{};  // one line without its line break, e.g. "kivo 1.0"
};

using HostFactory = std::unique_ptr<Host> (*)(std::string_view windowTitle);

// A program's whole run, for its main: the host from the factory, the services on it, then the
// body until the program ends. Returns the exit status for main to return. A command line of
// exactly "--help" or "--version" only prints the usage or the version (status 0, or 1 when
// stdout cannot take it): no host is made and no file touched, so it works without a display.
int ProgramMain(int argc, char** argv, const ProgramInfo& info, HostFactory createHost,
                void (*body)());

// Sets up the services on a host, which must outlive them: the screen, the keyboard, the
// generator at its start state, no open files and the command line.
void StartServices(Host& host, std::string_view commandLine, const ProgramInfo& info);

// Runs body on the started services until the program ends, then closes every open file (written
// files are put in place), lets the host do its last duties and returns the exit status: 0 when
// body returns or calls EndProgram, 1 after a failure report, or the status a host ended the run
// with (its reason goes to stderr).
int RunProgram(const std::function<void()>& body);

const ProgramInfo& CurrentProgram();
Host& CurrentHost();

// What was typed after the program name: leading blanks removed, a … z made upper case.
std::string CommandTail();
// Ends the program with status 0: unwinds to RunProgram, which closes every open file.
[[noreturn]] void EndProgram();

}  // namespace kivo
