// @file The browser host: the programs built with Emscripten, on a page's canvas.
#pragma once

#include <memory>

#include "host/host.h"

namespace kivo {

// The host of a program running in a web page. Its game directory, /kivo, is kept in the
// browser's IndexedDB and filled with the shipped files it lacks before the host is returned.
std::unique_ptr<Host> MakeWebHost(const HostOptions& options);

}  // namespace kivo
