// @file The relay's reading of one connection's request, the same for plain and TLS connections,
// each compiled apart (relay_requests_plain.cpp, relay_requests_tls.cpp): the front page and the
// guest page's files are answered here, an upgrade to a room goes to RunHost or RunGuest.
#pragma once

#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/share/guest_page_files.h"
#include "host/share/relay/relay_server_network.h"
#include "host/share/room_key.h"
#include "host/share/share_http.h"
#include "host/share/share_links.h"

namespace kivo::share::relay {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

inline constexpr std::string_view kFrontPage =
    "This is a Kivo relay. It passes shared games between the computers that share them and\n"
    "their guests, whose links lead to rooms under /r/. There is nothing else here.\n";

// Copies nothing: the result is good only as long as the text it was made from.
inline std::string_view View(beast::string_view text) {
    return {text.data(), text.size()};
}

// Splits a target into room and purpose, or gives nothing when it names no room. The host path has
// to match exactly, while a play or watch request takes everything behind its start as the token.
// What remains is a page path.
inline std::optional<RoomRequest> ParseRoomTarget(std::string_view target) {
    if (!target.starts_with(kRelayRoomsPath))
        return std::nullopt;
    target.remove_prefix(kRelayRoomsPath.size());
    // The length test also protects the substr below, which would throw if it began past the end.
    if (target.size() < kRoomTextLength || !IsRoomText(target.substr(0, kRoomTextLength)))
        return std::nullopt;
    RoomRequest request;
    request.room = std::string(target.substr(0, kRoomTextLength));
    const std::string_view rest = target.substr(kRoomTextLength);
    if (rest == kRelayHostPath) {
        request.kind = RoomRequest::Kind::kHost;
    } else if (rest.starts_with(kPlayRequestStart)) {
        request.kind = RoomRequest::Kind::kPlay;
        request.token = rest.substr(kPlayRequestStart.size());
    } else if (rest.starts_with(kWatchRequestStart)) {
        request.kind = RoomRequest::Kind::kWatch;
        request.token = rest.substr(kWatchRequestStart.size());
    } else {
        // The query is cut off: "/guest.js?v=1" becomes "/guest.js". A room with nothing behind
        // it, or only "?v=1", leaves an empty path and is refused.
        request.path = rest.substr(0, rest.find('?'));
        if (request.path.empty())
            return std::nullopt;
    }
    return request;
}

// One connection until its request is read: an upgrade to a room becomes its host or its guest;
// anything else is answered and closed.
template <class Next>
class RequestSession : public std::enable_shared_from_this<RequestSession<Next>> {
  public:
    // The session has to be owned by a shared_ptr before Start, as shared_from_this throws without
    // one. The buffer is handed in so that bytes already read into it still reach the parser.
    RequestSession(Next&& stream, AddressSlot&& slot, Relay& relay, beast::flat_buffer&& buffer)
        : stream_(std::move(stream)),
          slot_(std::move(slot)),
          relay_(relay),
          buffer_(std::move(buffer)) {}

    // The handler's self is what keeps the session alive while the request is read.
    void Start() {
        ReadRequest(
            stream_, buffer_, parser_, relay_.Times().request,
            [self = this->shared_from_this()](beast::error_code error) { self->Read(error); });
    }

  private:
    void Read(beast::error_code error) {
        // Comes before the error test, so the slot is told of a failed read too.
        slot_.RequestDone();
        if (error)
            return Drop();
        // The message moves into the member because target, and the paths cut from it, are views
        // into it.
        request_ = parser_.release();
        const std::string_view target = View(request_.target());
        // Worked out here but acted on later, as the answer differs: a host gets a RelayRefusal
        // through RunHost, others a 503.
        const bool overLimit = slot_.OverLimit(relay_.ConnectionsPerAddress());
        if (websocket::is_upgrade(request_))
            return Upgrade(ParseRoomTarget(target), overLimit);
        if (request_.method() != http::verb::get && request_.method() != http::verb::head)
            return Answer(http::status::method_not_allowed);
        if (overLimit)
            return Refuse("too many connections from your address");
        const std::string_view path = target.substr(0, target.find('?'));
        if (path == "/")
            return Serve("text/plain; charset=utf-8", kFrontPage, false);
        // A host, play or watch target that comes without an upgrade is no page, so it ends in the
        // 404 below.
        const auto room = ParseRoomTarget(target);
        const GuestPageFile* file =
            room && room->kind == RoomRequest::Kind::kPage ? GuestPageFileAt(room->path) : nullptr;
        if (file == nullptr)
            return Answer(http::status::not_found);
        Serve(file->contentType, file->body, true);
    }

    void Upgrade(std::optional<RoomRequest> room, bool overLimit) {
        if (!room || room->kind == RoomRequest::Kind::kPage)
            return Answer(http::status::not_found);
        // A host over the limit still goes to RunHost, which is given the reason. Once stream_ and
        // slot_ have moved, this session must neither write nor drop, hence the return.
        if (room->kind == RoomRequest::Kind::kHost) {
            std::optional<RelayRefusal> refusal;
            if (overLimit)
                refusal = RelayRefusal::kAddressLimit;
            std::string number = room->room;
            RunHost(std::move(stream_), std::move(slot_), relay_, std::move(number), request_,
                    refusal);
            return;
        }
        if (overLimit)
            return Refuse("too many connections from your address");
        // A wrong token gets 403 and a full room 503. A room without a host is no error at this
        // point: its guest goes on to RunGuest like an admitted one.
        switch (relay_.Admit(room->room, room->token)) {
            case Admission::kWrongToken:
                return Answer(http::status::forbidden);
            case Admission::kFull:
                return Refuse("the room is full");
            case Admission::kAdmitted:
            case Admission::kNoHost:
                break;
        }
        RunGuest(std::move(stream_), std::move(slot_), relay_, *room, request_);
    }

    void Serve(std::string_view contentType, std::string_view body, bool page) {
        Write(FileResponse(contentType, body, page, request_.method() == http::verb::head,
                           Version()));
    }

    // The body is the status's standard phrase, for example "Not Found" and a line break for 404.
    void Answer(http::status status) {
        Say(status, std::string(http::obsolete_reason(status)) + "\n");
    }

    // 503 with why: past a limit, the newcomer alone is told.
    void Refuse(std::string_view why) {
        relay_.Refused(why);
        Say(http::status::service_unavailable, std::string(why) + "\n");
    }

    void Say(http::status status, std::string text) {
        Write(TextResponse(status, std::move(text), Version()));
    }

    // Beast writes versions as major times ten plus minor, so 10 is HTTP/1.0. Any other version is
    // answered as 1.1.
    unsigned Version() const { return request_.version() == 10 ? 10 : 11; }

    // The handler holds the response as well as the session, because async_write only refers to it
    // until the write is done. The write gets a time limit of its own, and the connection is
    // dropped whether or not it succeeds, so each carries one request at most.
    void Write(const std::shared_ptr<http::response<http::string_body>>& response) {
        beast::get_lowest_layer(stream_).expires_after(relay_.Times().write);
        http::async_write(stream_, *response,
                          [self = this->shared_from_this(), response](
                              beast::error_code, std::size_t) { self->Drop(); });
    }

    void Drop() { DropConnection(stream_); }

    Next stream_;
    AddressSlot slot_;
    // Only a reference: the relay has to outlive its sessions.
    Relay& relay_;
    beast::flat_buffer buffer_;
    // Good for one request, as Read releases its message into request_.
    RequestParser parser_;
    http::request<http::empty_body> request_;
};

}  // namespace kivo::share::relay
