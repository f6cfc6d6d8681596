// @file The game's entry point.
#include "game.h"
#include "program.h"

int main(int argc, char** argv) {
    kivo::StartServices(argc, argv, {"KIVO", "Kivo"});
    kivo::RunGame();
}
