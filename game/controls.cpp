// @file (being written)
#include "game.h"
