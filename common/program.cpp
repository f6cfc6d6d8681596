// @file Program start and end, and the command tail.
#include "program.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "services_state.h"

namespace kivo {

namespace detail {

// Built on the first call and destroyed during std::exit, along with the host it holds.
ServicesState& Services() {
    static ServicesState state;
    return state;
}

void QueueKeyPress(std::string_view keyText);

}  // namespace detail

namespace {

// Hands the host's events to the keyboard queue and to program end.
class ServiceEvents final : public HostEvents {
  public:
    void KeyPressed(std::string_view keyText) override { detail::QueueKeyPress(keyText); }
    [[noreturn]] void EndRequested(int status, std::string_view message) override {
        if (!message.empty()) {
            // A string_view need not end in a zero character, so the precision bounds what is
            // printed.
            std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
        }
        EndProgramWithStatus(status);
    }
};

ServiceEvents serviceEvents;

}  // namespace

void StartServicesWith(std::unique_ptr<Host> host, std::string_view commandLine,
                       const ProgramInfo& info) {
    detail::ServicesState& s = detail::Services();
    // The old host goes before the screen is reset, as it may still point at that screen.
    s.host.reset();
    s.screen = Screen{};
    s.textRow = 1;
    s.textColumn = 1;
    s.textColour = 15;
    s.keyQueue = detail::KeyQueue{};
    s.lastPollWasEmpty = false;
    s.randomState = 327680;
    s.commandLine = std::string(commandLine);
    s.program = info;
    s.host = std::move(host);
    // Comes last because WindowHost keeps both addresses and presents at once, so the screen must
    // already be in its start state.
    s.host->Attach(s.screen, serviceEvents);
}

void StartServices(int argc, char** argv, const ProgramInfo& info) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        // Quoting is lost in the joining: the arguments "a" and "b c" give "a b c".
        commandLine += argv[i];
    }
    StartServicesWith(CreateHost(HostOptionsFromEnvironment(info.windowTitle)), commandLine, info);
}

const ProgramInfo& CurrentProgram() {
    return detail::Services().program;
}

Host& CurrentHost() {
    // Valid only once StartServicesWith has stored a host.
    return *detail::Services().host;
}

std::string CommandTail() {
    const std::string& line = detail::Services().commandLine;
    // For an empty or all-blank line the search gives npos; capped to the size it yields an empty
    // tail, where substr(npos) would throw.
    std::string tail = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    for (char& c : tail) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return tail;
}

void EndProgram() {
    EndProgramWithStatus(0);
}

void EndProgramWithStatus(int status) {
    // Must precede Exit, which does not come back.
    detail::CloseFilesAtExit();
    CurrentHost().Exit(status);
    std::abort();  // Exit never returns; this only tells the compiler so
}

}  // namespace kivo
