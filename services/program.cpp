// @file Program start and end, the command tail and the failure report.
#include "services/program.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "services/failure.h"
#include "services/keyboard.h"
#include "services/services_state.h"
#include "services/text.h"
#include "services/textfile.h"
#include "services/timing.h"

namespace kivo {

namespace detail {

ServicesState servicesState;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

}  // namespace detail

namespace {

// Hands the host's key presses to the keyboard queue.
class ServiceEvents final : public HostEvents {
  public:
    void KeyPressed(std::string_view keyText) override { detail::QueueKeyPress(keyText); }
};

std::string CommandLineOf(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    return commandLine;
}

// The text a command line of exactly "--help" or "--version" asks for, or nullptr when the
// command line means something else to the program.
const std::string* AnswerOnlyText(int argc, char** argv, const ProgramInfo& info) {
    if (argc != 2)
        return nullptr;
    const std::string_view only = argv[1];
    if (only == "--help" && !info.usage.empty())
        return &info.usage;
    if (only == "--version" && !info.version.empty())
        return &info.version;
    return nullptr;
}

// A full disk or a closed pipe must not pass for a successful answer.
int PrintAnswer(std::string_view programPath, const std::string& text) {
    const bool printed = std::fputs(text.c_str(), stdout) >= 0 &&
                         (text.ends_with('\n') || std::fputc('\n', stdout) != EOF) &&
                         std::fflush(stdout) == 0;
    if (printed)
        return 0;
    const std::string_view name = programPath.substr(programPath.rfind('/') + 1);
    std::fprintf(stderr, "%.*s: cannot write to standard output: %s\n",
                 static_cast<int>(name.size()), name.data(), std::strerror(errno));
    return 1;
}

int EndedBy(const ProgramExit& exit) {
    if (!exit.message.empty())
        std::fprintf(stderr, "%s\n", exit.message.c_str());
    return exit.status;
}

// The message, the module and the location on stderr and below the text cursor; where the host
// asks for it (a window), the report then waits for a new key. Only stderr names the file too, on
// a line of its own, so that a person can tell which file is missing or bad.
void ShowFailureReport(const FileFailure& failure) {
    std::string line(failure.what());
    line += " in module ";
    std::string module = CurrentProgram().moduleName;
    if (module.size() < 8)
        module.resize(8, ' ');
    line += module;
    line += " at address ";
    line += failure.location;
    std::fprintf(stderr, "%s\n", line.c_str());
    if (!failure.file.empty())
        std::fprintf(stderr, "File: %s\n", failure.file.c_str());
    std::fflush(stderr);

    PrintText("", LineBreak::kYes);
    PrintText(line, LineBreak::kYes);
    PrintText("", LineBreak::kYes);
    PrintText("Hit any key to return to system", LineBreak::kNo);
    Pause(200 * 1000);
    if (CurrentHost().AwaitsKeyAfterFailure()) {
        DrainKeys();
        WaitKey();
    }
    PrintText("", LineBreak::kYes);
}

int ReportFailure(const FileFailure& failure) {
    try {
        ShowFailureReport(failure);
    } catch (const ProgramExit& exit) {
        // Ended while the report waited (the window was closed): a failure all the same.
        EndedBy(exit);
    }
    return 1;
}

int RunBody(const std::function<void()>& body) {
    try {
        body();
        return 0;
    } catch (const ProgramExit& exit) {
        return EndedBy(exit);
    } catch (const FileFailure& failure) {
        return ReportFailure(failure);
    }
}

// Puts written files in place; a failure doing so is reported like any other.
int CloseFilesAtEnd(int status) {
    try {
        CloseAllFiles();
        return status;
    } catch (const FileFailure& failure) {
        return ReportFailure(failure);
    }
}

}  // namespace

int ProgramMain(int argc, char** argv, const ProgramInfo& info, HostFactory createHost,
                void (*body)()) {
    if (const std::string* answer = AnswerOnlyText(argc, argv, info))
        return PrintAnswer(argv[0], *answer);
    std::unique_ptr<Host> host;
    try {
        host = createHost(info.windowTitle);
    } catch (const ProgramExit& refused) {
        return EndedBy(refused);
    }
    StartServices(*host, CommandLineOf(argc, argv), info);
    return RunProgram(body);
}

void StartServices(Host& host, std::string_view commandLine, const ProgramInfo& info) {
    static ServiceEvents serviceEvents;
    detail::ServicesState& s = detail::Services();
    // Files a run before this one left open (tests start the services many times) are let go.
    detail::AbandonAllFiles(s.files);
    s = detail::ServicesState{};
    s.commandLine = std::string(commandLine);
    s.program = info;
    s.host = &host;
    host.Attach(s.screen, serviceEvents);
}

int RunProgram(const std::function<void()>& body) {
    const int status = CloseFilesAtEnd(RunBody(body));
    CurrentHost().End(status);
    return status;
}

const ProgramInfo& CurrentProgram() {
    return detail::Services().program;
}

Host& CurrentHost() {
    return *detail::Services().host;
}

std::string CommandTail() {
    const std::string& line = detail::Services().commandLine;
    std::string tail = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    for (char& c : tail) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return tail;
}

void EndProgram() {
    throw ProgramExit(0);
}

}  // namespace kivo
