// @file The game's entry point: the host the environment names, the services, then the game.
#include "game/game.h"
#include "host/host_select.h"
#include "services/program.h"

namespace {

// Passes the command line, the program's texts, the host factory and RunGame to ProgramMain in a
// single call. The slash switches described here are matched in RunGame, /C, /CONFIG and /? as the
// whole tail but /H as a prefix, so a change to one needs the other changed too.
constexpr const char* kUsage =
    "Usage: kivo [/C | /CONFIG | /? | /H...]\n"
    "       kivo --help | --version\n"
    "Kivo, a two-player pixel-trail racer. It plays in the current directory, which must hold\n"
    "kivo.cfg; kivo-play starts it in the game directory ~/.local/share/kivo.\n"
    "\n"
    "  (nothing)    the title and the main menu\n"
    "  /C, /CONFIG  only the configuration pages\n"
    "  /?, /H...    the help screen (anything beginning with /H)\n"
    "  --help       print this text\n"
    "  --version    print the version\n"
    "\n"
    "The switches may be typed in either case; any other command line starts the game.\n"
    "KIVO_HOST=headless runs it without a window; KIVO_SHARE=PORT lets a guest play player 2\n"
    "from a web browser (kivo-play --share). See kivo(6).\n";

}  // namespace

int main(int argc, char** argv) {
    // KIVO_VERSION must expand to a string literal, since it is joined to "kivo " by literal
    // concatenation. RunGame is declared noreturn, so the exit status returned here is never one
    // that RunGame handed back.
    return kivo::ProgramMain(argc, argv, {"KIVO", "Kivo", kUsage, "kivo " KIVO_VERSION},
                             kivo::CreateSharedHost, kivo::RunGame);
}
