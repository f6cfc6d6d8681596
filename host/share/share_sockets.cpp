// @file Listening on a share's address, and ending a connection.
#include "host/share/share_sockets.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace kivo::share {

namespace net = boost::asio;
using Tcp = net::ip::tcp;

// One error code runs through all the steps: each step runs only if the one before it succeeded,
// and the first failure is what the caller gets. A failure after the open leaves the acceptor open
// but not listening.
boost::system::error_code ListenOn(Tcp::acceptor& acceptor, const ShareAddress& address) {
    boost::system::error_code error;
    Tcp::endpoint endpoint;
    if (address.family == ShareAddress::Family::kEvery) {
        endpoint = Tcp::endpoint(Tcp::v6(), address.port);
    } else {
        // Only a literal address parses; a host name is an error here, since nothing is looked up.
        endpoint = Tcp::endpoint(net::ip::make_address(address.address, error), address.port);
        if (error)
            return error;
    }
    acceptor.open(endpoint.protocol(), error);
    if (error && address.family == ShareAddress::Family::kEvery) {
        // A machine without IPv6: every IPv4 address instead.
        error.clear();
        endpoint = Tcp::endpoint(Tcp::v4(), address.port);
        acceptor.open(endpoint.protocol(), error);
    }
    // This has to come between open and bind. Off for kEvery, so that IPv4 guests reach the IPv6
    // socket too; on for a single IPv6 address.
    if (!error && endpoint.protocol() == Tcp::v6())
        acceptor.set_option(net::ip::v6_only(address.family != ShareAddress::Family::kEvery),
                            error);
    // Set before bind, so that a restarted game can take its port again while old connections
    // linger in TIME_WAIT.
    if (!error)
        acceptor.set_option(Tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(net::socket_base::max_listen_connections, error);
    return error;
}

std::string ListenRefusal(const ShareAddress& address, const boost::system::error_code& error) {
    const std::string where = address.family == ShareAddress::Family::kEvery
                                  ? "port " + std::to_string(address.port)
                                  : address.address + " port " + std::to_string(address.port);
    if (error == net::error::address_in_use)
        return where + " is in use";
    if (error == boost::system::errc::address_not_available)
        return address.address + " is no address of this machine";
    return "cannot listen on " + where + ": " + error.message();
}

// Errors are dropped so that a shutdown failing on an already broken connection still leads to the
// close, which cancels pending asynchronous operations.
void ShutSocket(Tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(Tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace kivo::share
