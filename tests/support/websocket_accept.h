// @file A WebSocket's server side of the upgrade for the tests' own servers, compiled once apart
// from them: Beast's request reading and handshake are the most of a WebSocket's compile time.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>
#include <functional>
#include <string>

namespace kivo::test {

// Reads the upgrade request from the connected stream and answers it, then done(error, the
// request's target).
void AcceptWebSocket(boost::beast::websocket::stream<boost::beast::tcp_stream>& ws,
                     std::function<void(boost::beast::error_code, std::string)> done);

}  // namespace kivo::test
