// @file The editor's entry point: the host the environment names, the services, then the editor.
#include "host/host_select.h"
#include "maker/editor.h"
#include "services/program.h"

namespace {

// Adjacent literals join into one string, so each line needs its own \n to break.
constexpr const char* kUsage =
    "Usage: kivomake\n"
    "       kivomake --help | --version\n"
    "Kivo Make, the course editor of Kivo. It saves NAME.crs in the current directory;\n"
    "kivomake-play starts it in the game directory ~/.local/share/kivo, and\n"
    "kivomake-play --add NAME.crs \"Course name\" lists a saved course in coarses.dat there.\n"
    "\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "\n"
    "Any other arguments are ignored. KIVO_HOST=headless runs it without a window.\n"
    "See kivomake(6).\n";

}  // namespace

int main(int argc, char** argv) {
    // CreateHost and RunEditor are handed over uncalled, so ProgramMain decides when they run.
    // RunEditor never returns: leaving the editor goes through EndProgram. KIVO_VERSION must
    // expand to a string literal, since it is joined to "kivomake " at compile time.
    return kivo::ProgramMain(argc, argv,
                             {"KIVOMAKE", "Kivo Make", kUsage, "kivomake " KIVO_VERSION},
                             kivo::CreateHost, kivo::RunEditor);
}
