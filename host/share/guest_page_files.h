// @file The guest page's files, built into the program: the share serves these and nothing else
// over HTTP, so no part of a request reaches the file system.
#pragma once

#include <span>
#include <string_view>

namespace kivo::share {

// What the guest page may do: run its own script and style, and talk to the origin it came from.
// The LAN share and the relay serve it with this policy alike.
inline constexpr std::string_view kGuestPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct GuestPageFile {
    std::string_view path;  // as a request names it, e.g. "/guest.js"
    std::string_view contentType;
    std::string_view body;
};

// Made at build time from host/share/guest/ and the programs' tables (tools/guest_page_files.cpp).
std::span<const GuestPageFile> GuestPageFiles();

// The page's own file a request's path (its query left out) names, or none: none of them is a
// path on a disk. The watcher's link is the page too; the page tells the two apart by its address.
const GuestPageFile* GuestPageFileAt(std::string_view path);

}  // namespace kivo::share
