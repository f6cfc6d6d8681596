// @file The answers of the share's web servers, the LAN server and the relay alike: a file, and a
// line of plain text. Only the two request readers include it, for Beast's HTTP headers are heavy.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <string>
#include <string_view>

namespace kivo::share {

using PageResponse = boost::beast::http::response<boost::beast::http::string_body>;

// A file: the guest page's own (`guestPage`) with the headers that keep it to its origin, or
// another; its body left out for a HEAD request.
std::shared_ptr<PageResponse> FileResponse(std::string_view contentType, std::string_view body,
                                           bool guestPage, bool headOnly, unsigned version);
// A status with a line of plain text, the connection closed after it.
std::shared_ptr<PageResponse> TextResponse(boost::beast::http::status status, std::string text,
                                           unsigned version);

}  // namespace kivo::share
