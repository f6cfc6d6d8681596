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
// when KIVO_SHARE names where to listen (not in the browser build). The host's settings and the
// share's are judged, and the share listens, before anything is printed or the host is made, so a
// value that cannot be used, a port in use or an address the machine does not have ends the
// program (ProgramExit, status 2) before a link is printed or a window opens; then the links a
// guest joins by go to stdout.
std::unique_ptr<Host> CreateSharedHost(std::string_view windowTitle);

// The host the environment names, with its options, judged but not yet made.
struct HostChoice {
    enum class Backend { kWindow, kHeadless, kBrowser };
    Backend backend = Backend::kWindow;
    HostOptions options;
};

// Reads KIVO_HOST and KIVO_COUNT_NS; a value that cannot be used throws ProgramExit (status 2).
HostChoice ChooseHost(std::string_view windowTitle);
// Makes the chosen host. The headless host reads its own settings here, its key script among them,
// which may be a pipe that is written only once the links are out.
std::unique_ptr<Host> MakeChosenHost(const HostChoice& choice);

}  // namespace kivo
