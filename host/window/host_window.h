// @file The window host: the screen in an SDL2 window, the real keyboard, clock and a tone.
#pragma once

#include <memory>

#include "host/host.h"

namespace kivo {

// Opens the window (KIVO_SCALE, KIVO_ASPECT and KIVO_FULLSCREEN shape it, KIVO_MUTE silences it).
// Where no window can be opened it reports the cause on stderr and ends the process with status 1;
// a value of those variables it cannot use, with status 2.
std::unique_ptr<Host> MakeWindowHost(const HostOptions& options);

// Presents the attached screen at once, past the once-per-refresh limit (benchmarks). Does nothing
// for a host that is not a window host.
void PresentWindowNow(Host& host);

}  // namespace kivo
