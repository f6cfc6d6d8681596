// @file The relay on a free port of 127.0.0.1 on a thread of its own, with short times, and the
// steps of a room that the relay's tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "host/share/relay/relay_server.h"
#include "host/share/relay_protocol.h"
#include "tests/support/relay_peer.h"

namespace kivo::share {

// The test peers and tokens every relay test speaks of.
using test::Bytes;
using test::FakeHost;
using test::RelayPeer;
using test::TestToken;

class RelayTest : public ::testing::Test {
  protected:
    // The relay's settings for the test: the defaults, shorter times.
    virtual RelaySettings Settings() const {
        RelaySettings settings;
        settings.listen = {ShareAddress::Family::kIpv4, "127.0.0.1", 0};
        settings.times = {std::chrono::milliseconds(2000), std::chrono::milliseconds(1000),
                          std::chrono::milliseconds(30000)};
        return settings;
    }

    void SetUp() override {
        relay_ = std::make_unique<RelayServer>(Settings(), log_);
        thread_ = std::thread([this] { relay_->Run(); });
        endpoint_.port = relay_->Port();
    }

    void TearDown() override { Stop(); }

    void Stop() {
        if (!thread_.joinable())
            return;
        relay_->Stop();
        thread_.join();
    }

    // The log so far, the relay stopped so that its thread writes no more.
    std::string StopAndLog() {
        Stop();
        return log_.str();
    }

    test::RelayEndpoint Endpoint(const std::string& from = "127.0.0.1") const {
        test::RelayEndpoint endpoint = endpoint_;
        endpoint.from = from;
        return endpoint;
    }

    static std::string GuestTarget(const std::string& room, RelaySeat seat,
                                   const ShareToken& token) {
        return RelayRoomPath(room) + (seat == RelaySeat::kPlay ? "/play?" : "/watch?") +
               TokenText(token);
    }

    std::string Get(const std::string& target) const {
        return test::RawExchange(endpoint_,
                                 "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    }

    void OpenRoom(test::FakeHost& host) const {
        EXPECT_EQ(host.Hello(), EncodeOpened({static_cast<std::uint8_t>(kMaxGuests),
                                              Settings().roomBytesPerSecond}));
    }

    // A guest in the host's room: its id as the host is told it, with the seat it asked.
    static RelayGuestId Arrive(test::FakeHost& host, test::RelayPeer& guest, RelaySeat seat,
                               const ShareToken& token, const test::RelayEndpoint& endpoint) {
        EXPECT_EQ(guest.Open(endpoint, GuestTarget(host.Room(), seat, token)), 101);
        const auto event = host.Next();
        EXPECT_TRUE(event && event->type == RelayMessageType::kArrived &&
                    event->detail == static_cast<std::uint8_t>(seat));
        return event ? event->guest : 0;
    }
    RelayGuestId Arrive(test::FakeHost& host, test::RelayPeer& guest, RelaySeat seat,
                        const ShareToken& token) const {
        return Arrive(host, guest, seat, token, endpoint_);
    }

    // Waits for the relay to hold these rooms, guests and connections.
    void WaitForCounts(const RelayCounts& expected) const {
        const auto end = std::chrono::steady_clock::now() + test::kPatience;
        while (relay_->Counts() != expected && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const RelayCounts counts = relay_->Counts();
        EXPECT_EQ(counts, expected) << counts.rooms << " rooms, " << counts.guests << " guests, "
                                    << counts.connections << " connections";
    }

    RelayCounts Counts() const { return relay_->Counts(); }

  private:
    std::ostringstream log_;
    std::unique_ptr<RelayServer> relay_;
    std::thread thread_;
    test::RelayEndpoint endpoint_;
};

}  // namespace kivo::share
