// @file A watchdog for the soak: a round that makes no progress in real time ends the test
// binary, naming the round that hung.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kivo::soak {

class HangWatchdog {
  public:
    explicit HangWatchdog(std::chrono::seconds limit);
    ~HangWatchdog();
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

    // What runs from now on; the time limit starts afresh.
    void Progress(std::string running);

  private:
    void Watch();

    std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string running_;
    std::chrono::steady_clock::time_point since_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace kivo::soak
