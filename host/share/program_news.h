// @file The program's news on its way to a share's network thread: the newest picture, the beeps
// since the last look and the end. The program's thread leaves them without waiting on the
// network, which is woken at most once for any number of them, however fast the program draws.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "host/share/share_protocol.h"
#include "host/share/share_room.h"

namespace kivo::share {

class ProgramNews {
  public:
    // The program's thread. Each is true when the network thread is to be woken: no wake-up is
    // waiting for it yet.
    bool Present(const Pixels& screen) {
        {
            const std::lock_guard lock(mutex_);
            pixels_ = screen;
            ++number_;
        }
        return Announce();
    }
    bool Beep() {
        ++tones_;
        return Announce();
    }
    bool Ended(int status) {
        endedStatus_ = status;
        return Announce();
    }

    // The network thread, once woken: news from now on wakes it again.
    void Woken() { announced_ = false; }
    // Gives the room the program's newest picture, unless it has it already.
    void GivePicture(ShareRoom& room, RoomTime now) {
        const std::lock_guard lock(mutex_);
        if (number_ == given_)
            return;
        given_ = number_;
        room.TakePicture(pixels_, now);
    }
    // The beeps since the last call.
    int TakeTones() { return tones_.exchange(0); }
    // The status the program ended with, once it has.
    std::optional<int> EndedStatus() const {
        const int status = endedStatus_.load();
        return status >= 0 ? std::optional(status) : std::nullopt;
    }

  private:
    bool Announce() { return !announced_.exchange(true); }

    std::mutex mutex_;
    Pixels pixels_{};
    std::uint64_t number_ = 0;  // pictures presented
    std::uint64_t given_ = 0;   // the number of the picture the room has
    std::atomic<bool> announced_{false};
    std::atomic<int> tones_{0};
    std::atomic<int> endedStatus_{-1};
};

}  // namespace kivo::share
