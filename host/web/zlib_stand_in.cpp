// @file zlib's deflate for the browser build, as the share writes its pictures: each one whole in
// one call with deflateBound's room (share_protocol.cpp), here by zlib_stream.h.
// The game's page never reads a picture, so nothing here inflates.
#include <zlib.h>

#include <cstddef>
#include <span>

#include "host/web/zlib_stream.h"

// zlib's own names and signatures.
// NOLINTBEGIN(readability-identifier-naming,readability-inconsistent-declaration-parameter-name)
extern "C" {

int deflateInit2_(z_streamp stream, int /*level*/, int /*method*/, int /*windowBits*/,
                  int /*memLevel*/, int /*strategy*/, const char* /*version*/, int /*streamSize*/) {
    return deflateReset(stream);
}

int deflateReset(z_streamp stream) {
    stream->total_in = 0;
    stream->total_out = 0;
    stream->msg = nullptr;
    return Z_OK;
}

uLong deflateBound(z_streamp /*stream*/, uLong sourceLen) {
    return static_cast<uLong>(kivo::web::ZlibStreamBound(sourceLen));
}

int deflate(z_streamp stream, int flush) {
    if (flush != Z_FINISH || stream->total_in != 0)
        return Z_STREAM_ERROR;
    const std::size_t size = stream->avail_in;
    if (stream->avail_out < kivo::web::ZlibStreamBound(size))
        return Z_BUF_ERROR;
    const std::size_t written =
        kivo::web::ZlibStream(std::span<const Bytef>(stream->next_in, size),
                              std::span(stream->next_out, stream->avail_out));
    stream->next_in += size;
    stream->avail_in = 0;
    stream->total_in = static_cast<uLong>(size);
    stream->next_out += written;
    stream->avail_out -= static_cast<uInt>(written);
    stream->total_out = static_cast<uLong>(written);
    return Z_STREAM_END;
}

int deflateEnd(z_streamp /*stream*/) {
    return Z_OK;
}

}  // extern "C"
// NOLINTEND(readability-identifier-naming,readability-inconsistent-declaration-parameter-name)
