// @file The share host.
#include "host/share/share_host.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

namespace kivo::share {

namespace {

// While the host's own presses are held, waits are cut into slices this long, so each press
// reaches the program within about a millisecond of its time.
constexpr std::int64_t kNanosecondsPerSlice = 1'000'000;
constexpr auto kGuestAwait = std::chrono::milliseconds(1);
constexpr auto kPollPictureInterval = std::chrono::milliseconds(1);

// What the title says beside the program's name.
constexpr std::string_view kSharedNote = "shared";
constexpr std::string_view kGuestPlaysNote = "shared, a guest plays";
constexpr std::string_view kRelayLostNote = "relay lost, trying again";

struct RaceKey {
    std::string_view typed;
    std::string_view steers;
};

constexpr std::array<RaceKey, 8> kRaceKeys{{
    {"w", keys::kUp},
    {"a", keys::kLeft},
    {"s", keys::kDown},
    {"d", keys::kRight},
    {"8", keys::kUp},
    {"4", keys::kLeft},
    {"2", keys::kDown},
    {"6", keys::kRight},
}};

}  // namespace

KeyText GuestKeyInRace(const KeyText& key) {
    for (const RaceKey& entry : kRaceKeys) {
        if (key == entry.typed)
            return KeyText(entry.steers);
    }
    return key;
}

ShareHost::ShareHost(std::unique_ptr<Host> inner, std::unique_ptr<ShareOutlet> outlet,
                     FairMode fair)
    : inner_(std::move(inner)),
      outlet_(std::move(outlet)),
      sliceCounts_(std::max<std::int64_t>(
          1, kNanosecondsPerSlice / std::max<std::int64_t>(1, fair.countNanoseconds))),
      fair_(std::move(fair)) {
    outlet_->Keys().SetWaker([host = inner_.get()] { host->Wake(); });
}

ShareHost::~ShareHost() {
    outlet_->Keys().SetWaker({});
}

void ShareHost::LocalEvents::KeyPressed(std::string_view keyText) {
    host_.LocalKeyPressed(keyText);
}

// A press of the host's own: to the program at once, or held in fair mode. Presses held before it
// and due go first, and one held before it keeps it waiting, so the host's presses keep their
// order whatever the hold.
void ShareHost::LocalKeyPressed(std::string_view keyText) {
    ReleaseHeldPresses();
    const std::chrono::nanoseconds hold = FairHold();
    if (hold.count() > 0) {
        if (held_.size() < kMaxHeldPresses)
            held_.push_back({KeyText(keyText), fair_.now() + hold});
        return;
    }
    ++presses_;
    events_->KeyPressed(keyText);
}

// Half the playing guest's round trip, while fair mode is on and a guest plays on a host whose
// keys come in real time; none otherwise, nor before the first measurement. A headless host's
// presses come from its script at virtual times, which a hold in real time would only scramble.
std::chrono::nanoseconds ShareHost::FairHold() const {
    if (!fair_.on || !inner_->SleepsInRealTime() || !outlet_->Keys().Seated())
        return std::chrono::nanoseconds(0);
    const std::optional<std::chrono::nanoseconds> roundTrip = outlet_->PlayerRoundTrip();
    if (!roundTrip)
        return std::chrono::nanoseconds(0);
    return std::clamp<std::chrono::nanoseconds>(*roundTrip / 2, std::chrono::nanoseconds(0),
                                                kMaxFairHold);
}

// Hands the program the held presses that are due, or all of them once there is nothing to hold
// for (the guest left); true when there were any.
bool ShareHost::ReleaseHeldPresses() {
    if (held_.empty())
        return false;
    const bool holding = FairHold().count() > 0;
    const auto now = fair_.now();
    bool released = false;
    while (!held_.empty() && (!holding || held_.front().due <= now)) {
        const KeyText key = held_.front().key;
        held_.pop_front();
        ++presses_;
        events_->KeyPressed(key.View());
        released = true;
    }
    return released;
}

bool ShareHost::DeliverWaitingPresses() {
    const bool released = ReleaseHeldPresses();
    return DeliverGuestKeys() || released;
}

// The program waits for a key while presses are held: the inner host is polled a slice at a time
// (its Idle could sleep past the press's time), and a guest's press ends the slice early.
void ShareHost::AwaitHeldPress() {
    const auto untilDue = held_.front().due - fair_.now();
    outlet_->Keys().Await(std::clamp<std::chrono::nanoseconds>(
        untilDue, std::chrono::nanoseconds(0), std::chrono::nanoseconds(kNanosecondsPerSlice)));
    inner_->Poll();
}

void ShareHost::Attach(const FrameBuffer& screen, HostEvents& events) {
    screen_ = &screen;
    events_ = &events;
    inner_->Attach(screen, localEvents_);
    ShowNote();
    sentChange_ = screen.changeCount;
    outlet_->Present(screen.pixels);
}

void ShareHost::Poll() {
    DeliverGuestKeys();
    inner_->Poll();
    ReleaseHeldPresses();
    SendPictureAtMostEveryMillisecond();
}

void ShareHost::Idle() {
    racing_ = false;
    // A loop that stopped drawing is about to be idled long: its last picture goes out now.
    if (screen_ != nullptr && screen_->changeCount == idleChange_) {
        SendPicture();
    } else {
        SendPictureAtMostEveryMillisecond();
    }
    if (screen_ != nullptr)
        idleChange_ = screen_->changeCount;
    // A press is waiting: the keyboard is no longer empty, so there is nothing to idle for.
    if (DeliverWaitingPresses())
        return;
    if (!held_.empty()) {
        AwaitHeldPress();
    } else {
        inner_->Idle();
        // An Idle that returns at once (virtual time) would let a menu's loop run through its
        // polls, and the headless run end, before a guest could type: while one plays, it waits on
        // the guest's ring a moment instead, as a wait for a key does.
        if (!inner_->SleepsInRealTime() && outlet_->Keys().Seated())
            outlet_->Keys().Await(kGuestAwait);
    }
    DeliverWaitingPresses();
}

void ShareHost::Wait(std::int64_t counts) {
    racing_ = true;
    DeliverWaitingPresses();
    // What the program drew before it waits is what the host shows now: the guest gets it now
    // too, not a wait later.
    SendPicture();
    if (held_.empty() || !inner_->SleepsInRealTime() || counts <= sliceCounts_) {
        // Whole: a guest's press in the middle of it wakes the inner host, which says so (Woken).
        inner_->Wait(counts);
    } else {
        // The host's own presses are held (fair mode): the wait is cut into slices so that each
        // reaches the program when it is due. Slices one after the other keep the inner host's
        // pace: each is timed from the deadline of the one before.
        for (std::int64_t left = counts; left > 0; left -= sliceCounts_) {
            inner_->Wait(std::min(left, sliceCounts_));
            DeliverWaitingPresses();
        }
    }
    DeliverWaitingPresses();
    SendPicture();
}

void ShareHost::WaitForKeyPress() {
    racing_ = false;
    SendPicture();
    // A host that sleeps in real time would not hear of a guest who joins while it waits for a
    // local key; one whose time is virtual waits for its own keys unless a guest plays.
    if (!DeliverWaitingPresses()) {
        if (inner_->SleepsInRealTime() || outlet_->Keys().Seated()) {
            WaitForGuestOrLocalKey();
        } else {
            inner_->WaitForKeyPress();
        }
    }
    SendPicture();
}

// A press may come from either side: the inner host is polled and idled in turn (a guest's
// press wakes its Idle), and where its Idle returns at once the guest's inbox is waited on; while
// the host's presses are held, the inner host is polled a slice at a time until one is due.
void ShareHost::WaitForGuestOrLocalKey() {
    const std::uint64_t before = presses_;
    for (;;) {
        inner_->Poll();
        DeliverWaitingPresses();
        SendPicture();
        if (presses_ != before)
            return;
        if (!held_.empty()) {
            AwaitHeldPress();
        } else {
            inner_->Idle();
            if (!inner_->SleepsInRealTime())
                outlet_->Keys().Await(kGuestAwait);
        }
        if (DeliverWaitingPresses())
            return;
    }
}

void ShareHost::Beep() {
    inner_->Beep();
    outlet_->Beep();
}

void ShareHost::End(int status) {
    SendPicture();
    outlet_->Ended(status);
    // The inner host's last duties may close what Wake reaches (a window).
    outlet_->Keys().SetWaker({});
    inner_->End(status);
}

// The title follows the seat, taken or left, and the relay, lost or back.
void ShareHost::ShowNote() {
    const std::string_view note = !outlet_->Reachable()      ? kRelayLostNote
                                  : outlet_->Keys().Seated() ? kGuestPlaysNote
                                                             : kSharedNote;
    if (note != noteShown_) {
        noteShown_ = note;
        inner_->SetTitleNote(note);
    }
}

// Hands the guest's presses to the program as a key typed here would be; true when there were any.
bool ShareHost::DeliverGuestKeys() {
    ShowNote();
    return DeliverWaitingGuestKeys();
}

// The presses alone: also called from inside the inner host's wait, where its title is left be.
bool ShareHost::DeliverWaitingGuestKeys() {
    std::array<KeyText, GuestKeyInbox::kCapacity> keys{};
    const std::size_t count = outlet_->Keys().Take(keys);
    for (std::size_t i = 0; i < count; ++i) {
        const KeyText key = racing_ ? GuestKeyInRace(keys[i]) : keys[i];
        ++presses_;
        events_->KeyPressed(key.View());
    }
    return count > 0;
}

// A loop that draws between its polls may poll thousands of times a second: its pictures go out
// at most once a millisecond, and the last one once it stops drawing or waits.
void ShareHost::SendPictureAtMostEveryMillisecond() {
    if (std::chrono::steady_clock::now() - lastSent_ >= kPollPictureInterval)
        SendPicture();
}

void ShareHost::SendPicture() {
    if (screen_ == nullptr || screen_->changeCount == sentChange_)
        return;
    sentChange_ = screen_->changeCount;
    lastSent_ = std::chrono::steady_clock::now();
    outlet_->Present(screen_->pixels);
}

}  // namespace kivo::share
