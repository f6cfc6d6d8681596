// @file The playing guest's key presses on their way from the network thread to the program's: a
// small fixed ring behind a lock, which neither side ever waits on for long.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>

#include "host/key_text.h"

namespace kivo::share {

class GuestKeyInbox {
  public:
    // More presses than a guest may send in a second; beyond that they are dropped, as the key
    // queue itself drops them when full.
    static constexpr std::size_t kCapacity = 64;

    // The network thread: one press of the playing guest, then the waker. False when the inbox was
    // full.
    bool Push(const KeyText& key);
    // What Push calls to wake the program's thread (its host's Wake); none to stop.
    void SetWaker(std::function<void()> waker);
    // The program's thread: moves up to keys.size() presses into keys, oldest first.
    std::size_t Take(std::span<KeyText> keys);
    // The program's thread: waits until a press is there or the timeout has passed.
    void Await(std::chrono::nanoseconds timeout);
    // Whether a guest holds the seat; a guest who leaves takes the presses not yet read along.
    void SetSeated(bool seated);
    bool Seated() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::function<void()> waker_;
    std::array<KeyText, kCapacity> keys_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    bool seated_ = false;
};

}  // namespace kivo::share
