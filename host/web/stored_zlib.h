// @file A zlib stream of stored blocks: the format deflate writes, without compressing. The
// browser build has no zlib of its own (Emscripten's would be fetched from the network at build
// time), and the share's pictures need only be a zlib stream that every guest page inflates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kivo::web {

// The most StoredZlib writes for `size` bytes.
std::size_t StoredZlibBound(std::size_t size);

// Writes the zlib stream of `raw` (header, stored blocks, Adler-32) into `out`, which holds at
// least StoredZlibBound(raw.size()) bytes; returns the bytes written.
std::size_t StoredZlib(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out);

}  // namespace kivo::web
