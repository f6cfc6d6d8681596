// @file HTTP as the share's web servers speak it, the LAN server and the relay alike: reading a
// request, the answers (a file, a line of plain text) and dropping the connection. Only the two
// request readers include it, for Beast's HTTP headers are heavy.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kivo::share {

// A request's headers must arrive within this many bytes; requests have no body.
inline constexpr std::uint32_t kRequestHeaderBytes = 4096;

using RequestParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;
using PageResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Reads one request's headers, within the time and kRequestHeaderBytes, then calls
// done(error).
template <class Stream, class Done>
void ReadRequest(Stream& stream, boost::beast::flat_buffer& buffer, RequestParser& parser,
                 std::chrono::milliseconds time, Done&& done) {
    parser.header_limit(kRequestHeaderBytes);
    parser.body_limit(0);
    boost::beast::get_lowest_layer(stream).expires_after(time);
    boost::beast::http::async_read(stream, buffer, parser,
                                   [done = std::forward<Done>(done)](boost::beast::error_code error,
                                                                     std::size_t) { done(error); });
}

// A file: the guest page's own (`guestPage`) with the headers that keep it to its origin, or
// another; its body left out for a HEAD request.
std::shared_ptr<PageResponse> FileResponse(std::string_view contentType, std::string_view body,
                                           bool guestPage, bool headOnly, unsigned version);
// A status with a line of plain text, the connection closed after it.
std::shared_ptr<PageResponse> TextResponse(boost::beast::http::status status, std::string text,
                                           unsigned version);

// Ends a connection whose request is answered, or broken.
template <class Stream>
void DropConnection(Stream& stream) {
    auto& tcp = boost::beast::get_lowest_layer(stream);
    boost::system::error_code ignored;
    tcp.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    tcp.close();
}

}  // namespace kivo::share
