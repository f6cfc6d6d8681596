// @file What changed between two pictures, as a few rectangles for a changes message.
#pragma once

#include <vector>

#include "host/share/share_protocol.h"

namespace kivo::share {

// Rectangles that together hold every cell where `before` and `after` differ: none when nothing
// did, at most kMaxChangedAreas, no two overlapping. Changes close to each other share one
// rectangle, so a few unchanged cells are sent again rather than a rectangle's header more.
std::vector<ScreenArea> FindChangedAreas(const Pixels& before, const Pixels& after);

}  // namespace kivo::share
