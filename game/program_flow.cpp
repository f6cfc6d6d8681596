// @file (being written)
#include "game.h"
#include "program.h"

namespace kivo {
void RunGame() { EndProgram(); }
}  // namespace kivo
