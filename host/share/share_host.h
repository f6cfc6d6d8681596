// @file The share host: wraps the host the program runs on, without that host knowing, and lets a
// guest play too. Every call goes on to the inner host; around it the picture and the beeps go to
// the share's outlet, and the playing guest's presses go to the program as player 2's, through the
// same HostEvents a key typed here takes, so the 15-key queue and WaitKey hold unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "host/frame_buffer.h"
#include "host/host.h"
#include "host/share/guest_key_inbox.h"
#include "host/share/share_protocol.h"

namespace kivo::share {

// Where a share sends what the program shows and sounds: the network side, or a test's fake.
// Called on the program's thread; no call may wait on the network.
class ShareOutlet {
  public:
    virtual ~ShareOutlet() = default;
    // A new picture; the outlet keeps its own copy.
    virtual void Present(const Pixels& screen) = 0;
    virtual void Beep() = 0;
    // The program has ended with this status.
    virtual void Ended(int status) = 0;
    // The playing guest's presses.
    virtual GuestKeyInbox& Keys() = 0;
    // The playing guest's round trip as the pings measure it; nothing with no guest seated or
    // before its first answer.
    virtual std::optional<std::chrono::nanoseconds> PlayerRoundTrip() const { return std::nullopt; }
    // Whether guests can reach the share now: false while a relay link has lost its relay and
    // tries again. Read on every poll: it must be as cheap as an atomic load.
    virtual bool Reachable() const { return true; }
};

// Fair mode: while a guest plays, the host's own presses wait as long as the guest's take to come
// (half the measured round trip), so that both players react with the same lag.
struct FairMode {
    bool on = false;
    // How long one count of Wait is, so that a wait can be cut where a held press is due.
    std::int64_t countNanoseconds = 1'000'000;
    // What the hold is timed on; tests give a clock of their own.
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The longest a fair mode holds the host's presses. A link slower than this is no link to race
// over, and one stalled answer to a ping (a guest's page that hung for a moment) must not leave
// the host's own keyboard feeling broken; a race step at the shipped delay is 10 ms.
inline constexpr std::chrono::milliseconds kMaxFairHold{250};
// The host's presses held at once; beyond them a press is dropped, as a full key queue drops it.
inline constexpr std::size_t kMaxHeldPresses = 64;

// What a guest's key gives while the program paces a race: w a s d and the keypad's (or the top
// row's) 8 4 2 6 steer player 2 as the arrow keys do; any other key is left as it was.
KeyText GuestKeyInRace(const KeyText& key);

class ShareHost final : public Host {
  public:
    ShareHost(std::unique_ptr<Host> inner, std::unique_ptr<ShareOutlet> outlet, FairMode fair = {});
    ~ShareHost() override;
    // The outlet holds a waker that reaches the inner host: neither may move.
    ShareHost(const ShareHost&) = delete;
    ShareHost& operator=(const ShareHost&) = delete;

    void Attach(const FrameBuffer& screen, HostEvents& events) override;
    void Poll() override;
    void Idle() override;
    void Wait(std::int64_t counts) override;
    void WaitForKeyPress() override;
    void Wake() override { inner_->Wake(); }
    bool SleepsInRealTime() const override { return inner_->SleepsInRealTime(); }
    ClockReading Clock() override { return inner_->Clock(); }
    void Beep() override;
    bool KeepsFileAt(const std::string& path) const override { return inner_->KeepsFileAt(path); }
    void FilePutInPlace(const std::string& path) override { inner_->FilePutInPlace(path); }
    bool AwaitsKeyAfterFailure() const override { return inner_->AwaitsKeyAfterFailure(); }
    void End(int status) override;

    Host& Inner() { return *inner_; }

  private:
    // Counts the inner host's presses on their way to the program.
    class LocalEvents final : public HostEvents {
      public:
        explicit LocalEvents(ShareHost& host) : host_(host) {}
        void KeyPressed(std::string_view keyText) override;
        // A guest's press woke the inner host in the middle of a wait: it joins the queue now,
        // ahead of any local press that comes after it.
        void Woken() override { host_.DeliverWaitingGuestKeys(); }

      private:
        ShareHost& host_;
    };

    struct HeldPress {
        KeyText key;
        std::chrono::steady_clock::time_point due;
    };

    void ShowNote();
    void LocalKeyPressed(std::string_view keyText);
    std::chrono::nanoseconds FairHold() const;
    bool ReleaseHeldPresses();
    bool DeliverWaitingPresses();
    void AwaitHeldPress();
    bool DeliverGuestKeys();
    bool DeliverWaitingGuestKeys();
    void SendPicture();
    void SendPictureAtMostEveryMillisecond();
    void WaitForGuestOrLocalKey();

    std::unique_ptr<Host> inner_;
    std::unique_ptr<ShareOutlet> outlet_;
    // Waits in real time are cut into slices this long while the host's presses are held.
    std::int64_t sliceCounts_ = 1;
    FairMode fair_;
    // The host's own presses in fair mode, oldest first, each until it is due.
    std::deque<HeldPress> held_;
    LocalEvents localEvents_{*this};
    const FrameBuffer* screen_ = nullptr;
    HostEvents* events_ = nullptr;
    std::uint64_t presses_ = 0;  // every press handed to the program, local or the guest's
    std::uint64_t sentChange_ = 0;
    std::chrono::steady_clock::time_point lastSent_{};
    std::uint64_t idleChange_ = 0;  // the screen's change count at the last Idle
    bool racing_ = false;           // the last wait was Wait: the program paces a race
    std::string_view noteShown_;    // what the title says: the seat, or the relay lost
};

}  // namespace kivo::share
