// @file The game's entry point: the host the environment names, the services, then the game.
#include "game.h"
#include "host_select.h"
#include "program.h"

int main(int argc, char** argv) {
    return kivo::ProgramMain(argc, argv, {"KIVO", "Kivo"}, kivo::CreateHost, kivo::RunGame);
}
