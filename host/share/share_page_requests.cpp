// @file The LAN server's requests: the guest page's files, and a WebSocket upgrade with the token
// handed on to a guest's session. Nothing of a request reaches the file system. The page's files
// by path and the answers' shape are here too, for the relay's requests as well.
#include "host/share/share_server_network.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <string>
#include <string_view>

#include "host/share/guest_page_files.h"
#include "host/share/share_http.h"
#include "host/share/share_links.h"

namespace kivo::share::lan {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// The seat a WebSocket request asks for with the right token, or nothing.
std::optional<Seat> SeatAsked(std::string_view target, const ShareToken& token) {
    if (target.starts_with(kPlayRequestStart))
        return TokenMatches(target.substr(kPlayRequestStart.size()), token)
                   ? std::optional(Seat::kPlay)
                   : std::nullopt;
    if (target.starts_with(kWatchRequestStart))
        return TokenMatches(target.substr(kWatchRequestStart.size()), token)
                   ? std::optional(Seat::kWatch)
                   : std::nullopt;
    return std::nullopt;
}

// One connection until its request is read: a WebSocket upgrade with the token becomes a guest;
// anything else is answered and closed.
class RequestSession : public std::enable_shared_from_this<RequestSession> {
  public:
    RequestSession(Tcp::socket&& socket, ShareServer::Network& network)
        : stream_(std::move(socket)), network_(network) {}

    void Start() {
        ReadRequest(stream_, buffer_, parser_, network_.Times().request,
                    [self = shared_from_this()](beast::error_code error) { self->Read(error); });
    }

  private:
    void Read(beast::error_code error) {
        network_.RequestDone();
        if (error)
            return Drop();
        http::request<http::empty_body> request = parser_.release();
        if (websocket::is_upgrade(request)) {
            const std::string_view target(request.target().data(), request.target().size());
            if (const auto seat = SeatAsked(target, network_.Token())) {
                StartGuest(std::move(stream_), request, *seat, network_);
                return;
            }
            return Answer(http::status::forbidden, request.version());
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return Answer(http::status::method_not_allowed, request.version());
        const std::string_view target(request.target().data(), request.target().size());
        if (const GuestPageFile* file = GuestPageFileAt(target.substr(0, target.find('?'))))
            return Serve(*file, request.method() == http::verb::head, request.version());
        Answer(http::status::not_found, request.version());
    }

    void Serve(const GuestPageFile& file, bool headOnly, unsigned version) {
        Write(FileResponse(file.contentType, file.body, true, headOnly, version));
    }

    void Answer(http::status status, unsigned version) {
        Write(TextResponse(status, std::string(http::obsolete_reason(status)) + "\n", version));
    }

    void Write(const std::shared_ptr<PageResponse>& response) {
        stream_.expires_after(network_.Times().write);
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response](beast::error_code, std::size_t) {
                              self->Drop();
                          });
    }

    void Drop() { DropConnection(stream_); }

    beast::tcp_stream stream_;
    ShareServer::Network& network_;
    beast::flat_buffer buffer_{kRequestHeaderBytes};
    RequestParser parser_;
};

}  // namespace

void ServeRequest(Tcp::socket&& socket, ShareServer::Network& network) {
    std::make_shared<RequestSession>(std::move(socket), network)->Start();
}

}  // namespace kivo::share::lan

namespace kivo::share {

namespace http = boost::beast::http;

const GuestPageFile* GuestPageFileAt(std::string_view path) {
    if (path == kWatchPagePath)
        path = "/";
    for (const GuestPageFile& file : GuestPageFiles()) {
        if (file.path == path)
            return &file;
    }
    return nullptr;
}

std::shared_ptr<PageResponse> FileResponse(std::string_view contentType, std::string_view body,
                                           bool guestPage, bool headOnly, unsigned version) {
    auto response = std::make_shared<PageResponse>(http::status::ok, version);
    response->set(http::field::content_type,
                  boost::beast::string_view(contentType.data(), contentType.size()));
    if (guestPage) {
        // The page runs its own files and talks to its origin alone, and no other page may frame
        // it.
        response->set("Content-Security-Policy",
                      boost::beast::string_view(kGuestPagePolicy.data(), kGuestPagePolicy.size()));
        response->set("X-Content-Type-Options", "nosniff");
        response->set("Referrer-Policy", "no-referrer");
    }
    response->set(http::field::cache_control, "no-store");
    response->keep_alive(false);
    response->body() = std::string(body);
    response->prepare_payload();
    if (headOnly)
        response->body().clear();
    return response;
}

std::shared_ptr<PageResponse> TextResponse(http::status status, std::string text,
                                           unsigned version) {
    auto response = std::make_shared<PageResponse>(status, version);
    response->set(http::field::content_type, "text/plain");
    response->set(http::field::cache_control, "no-store");
    response->keep_alive(false);
    response->body() = std::move(text);
    response->prepare_payload();
    return response;
}

}  // namespace kivo::share
