// @file The soak's watchdog thread.
#include "tests/soak/hang_watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kivo::soak {

HangWatchdog::HangWatchdog(std::chrono::seconds limit)
    : limit_(limit), since_(std::chrono::steady_clock::now()), thread_([this] { Watch(); }) {}

HangWatchdog::~HangWatchdog() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HangWatchdog::Progress(std::string running) {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = std::move(running);
    since_ = std::chrono::steady_clock::now();
}

// A virtual clock cannot stop a loop that never asks the host for anything, so real time does.
void HangWatchdog::Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (std::chrono::steady_clock::now() - since_ > limit_) {
            std::fprintf(stderr, "soak: no progress for %lld s in %s\n",
                         static_cast<long long>(limit_.count()), running_.c_str());
            std::fflush(stderr);
            std::abort();
        }
        wake_.wait_for(lock, std::chrono::seconds(1));
    }
}

}  // namespace kivo::soak
