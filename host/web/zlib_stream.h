// @file A zlib stream of a whole buffer at once, for the browser build, which has no zlib of its
// own (Emscripten's would be fetched from the network at build time): the share's pictures need
// only be a zlib stream that every guest page inflates. Deflate's fixed codes over the matches a
// small hash finds, which a screen of few colours shrinks well with, or stored blocks where those
// would come out longer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kivo::web {

// The most ZlibStream writes for `size` bytes: the stored blocks' size.
std::size_t ZlibStreamBound(std::size_t size);

// Writes the zlib stream of `raw` (header, one or more blocks, Adler-32) into `out`, which holds at
// least ZlibStreamBound(raw.size()) bytes; returns the bytes written.
std::size_t ZlibStream(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out);

}  // namespace kivo::web
