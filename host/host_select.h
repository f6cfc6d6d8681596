// @file Choosing the host from the environment: the one place that knows every backend.
#pragma once

#include <memory>
#include <string_view>

#include "host/host.h"

namespace kivo {

// The host named by KIVO_HOST ("window", the default, or "headless"), configured from the
// environment; in the browser build (Emscripten) always the browser host. A setting that cannot be
// used, or a host that cannot start, throws ProgramExit with the reason.
std::unique_ptr<Host> CreateHost(std::string_view windowTitle);

// The host for a program with a second player: CreateHost's, shared with a guest over the network
// when KIVO_SHARE names where to listen (not in the browser build). The share listens before the
// host is made, so a value that cannot be used, a port in use or an address the machine does not
// have ends the program (ProgramExit, status 2) before a window opens; then the links a guest
// joins by go to stdout.
std::unique_ptr<Host> CreateSharedHost(std::string_view windowTitle);

// HostOptions with the environment applied (KIVO_COUNT_NS).
HostOptions HostOptionsFromEnvironment(std::string_view windowTitle);

}  // namespace kivo
