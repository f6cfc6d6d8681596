// @file The game's browser host: the browser host inside the share host, whose outlet is the
// page's share. Apart from host_web.cpp, so that the editor, which never shares, links none of it.
#include <memory>

#include "host/share/share_host.h"
#include "host/web/host_web.h"
#include "host/web/page_share.h"

namespace kivo {

std::unique_ptr<Host> MakeSharedWebHost(const HostOptions& options) {
    auto share = std::make_unique<web::PageShare>();
    std::unique_ptr<Host> host = MakeWebHost(options, share.get());
    return std::make_unique<share::ShareHost>(std::move(host), std::move(share));
}

}  // namespace kivo
