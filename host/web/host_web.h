// @file The browser host: the programs built with Emscripten, on a page's canvas.
#pragma once

#include <memory>

#include "host/host.h"

namespace kivo {

// What the page has for the program besides its own events (the share's traffic): the host
// takes it each time the page wakes the program.
class PageNews {
  public:
    virtual void Take() = 0;
    // Whether news may come now (the page shares): a guest's key may then end a wait for a key.
    virtual bool Expected() const = 0;

  protected:
    ~PageNews() = default;
};

// The host of a program running in a web page. Its game directory, /kivo, is kept in the
// browser's IndexedDB and filled with the shipped files it lacks before the host is returned.
std::unique_ptr<Host> MakeWebHost(const HostOptions& options, PageNews* news = nullptr);

// The same host for the game, wrapped in the share host from the start: the page's "Play with a
// friend" shares the running game through a relay, and until then the share is idle
// (host/web/shared_web_host.cpp).
std::unique_ptr<Host> MakeSharedWebHost(const HostOptions& options);

}  // namespace kivo
