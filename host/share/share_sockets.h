// @file The sockets of the share's network parts, the same for the LAN server, the relay, the relay
// link and the guest's client: Asio alone, no Beast, so that it costs its includers little to
// compile.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <string>

#include "host/share/share_setting.h"

namespace kivo::share {

// Opens the acceptor on the address and listens. Every address (kEvery) is IPv6 and IPv4 on one
// socket, or IPv4 alone on a machine without IPv6.
boost::system::error_code ListenOn(boost::asio::ip::tcp::acceptor& acceptor,
                                   const ShareAddress& address);

// Why ListenOn failed, in words for whoever chose the address.
std::string ListenRefusal(const ShareAddress& address, const boost::system::error_code& error);

// Ends the connection at once, both ways; an error then has no one left to tell.
void ShutSocket(boost::asio::ip::tcp::socket& socket);

}  // namespace kivo::share
