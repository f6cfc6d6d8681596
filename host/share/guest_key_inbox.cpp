// @file The playing guest's key presses between the threads.
#include "host/share/guest_key_inbox.h"

namespace kivo::share {

bool GuestKeyInbox::Push(const KeyText& key) {
    {
        const std::lock_guard lock(mutex_);
        if (!seated_ || count_ == kCapacity)
            return false;
        keys_[(first_ + count_) % kCapacity] = key;
        ++count_;
        // Under the lock, so that once SetWaker has taken the waker away it is not called again.
        if (waker_)
            waker_();
    }
    arrived_.notify_one();
    return true;
}

void GuestKeyInbox::SetWaker(std::function<void()> waker) {
    const std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

std::size_t GuestKeyInbox::Take(std::span<KeyText> keys) {
    const std::lock_guard lock(mutex_);
    std::size_t taken = 0;
    while (taken < keys.size() && count_ > 0) {
        keys[taken++] = keys_[first_];
        first_ = (first_ + 1) % kCapacity;
        --count_;
    }
    return taken;
}

void GuestKeyInbox::Await(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, timeout, [this] { return count_ > 0; });
}

void GuestKeyInbox::SetSeated(bool seated) {
    const std::lock_guard lock(mutex_);
    seated_ = seated;
    if (!seated)
        count_ = 0;
}

bool GuestKeyInbox::Seated() const {
    const std::lock_guard lock(mutex_);
    return seated_;
}

}  // namespace kivo::share
