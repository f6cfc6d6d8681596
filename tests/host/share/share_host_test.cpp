// @file The share host around the headless host: the guest's presses reach the program's key
// queue as a local key would (the 15-key bound, WaitKey), steer player 2 in a race, are dropped
// without a seated guest; the picture, the beeps and the end go to the outlet; the inner host's
// virtual time is not changed by the share. Fair mode, on a clock of the test's own: the host's
// presses come the guest's one-way delay late, in their order, and at once with no guest.
#include "host/share/share_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/headless/host_headless.h"
#include "services/keyboard.h"
#include "services/program.h"
#include "services/screen.h"
#include "services/services_state.h"
#include "services/sound.h"
#include "services/timing.h"
#include "tests/support/test_support.h"

namespace kivo::share {
namespace {

class FakeOutlet final : public ShareOutlet {
  public:
    void Present(const Pixels& screen) override {
        ++presents;
        last = screen;
    }
    void Beep() override { ++beeps; }
    void Ended(int status) override { endedWith = status; }
    GuestKeyInbox& Keys() override { return inbox; }
    std::optional<std::chrono::nanoseconds> PlayerRoundTrip() const override { return roundTrip; }
    bool Reachable() const override { return reachable; }

    int presents = 0;
    bool reachable = true;
    std::optional<std::chrono::nanoseconds> roundTrip;
    Pixels last{};
    int beeps = 0;
    int endedWith = -1;
    GuestKeyInbox inbox;
};

class ShareHostTest : public ::testing::Test {
  protected:
    // The services on a share host around a headless host running `script`.
    void Start(std::string_view script) {
        ScriptParse parsed = ParseHeadlessScript(script);
        ASSERT_EQ(parsed.errorLine, 0) << parsed.error;
        HeadlessConfig config;
        config.script = std::move(parsed.script);
        auto outlet = std::make_unique<FakeOutlet>();
        outlet_ = outlet.get();
        auto inner = MakeHeadlessHost(std::move(config));
        headless_ = inner.get();
        // The services keep the host until the next start, as StartHeadless does.
        static std::unique_ptr<ShareHost> host;
        auto next = std::make_unique<ShareHost>(std::move(inner), std::move(outlet));
        StartServices(*next, "", {"TEST", "Test"});
        host = std::move(next);
    }

    void TearDown() override { test::StartHeadless(); }

    std::vector<std::string> Typed(const std::vector<std::string>& keys) {
        for (const std::string& key : keys)
            EXPECT_TRUE(outlet_->inbox.Push(KeyText(key))) << key;
        std::vector<std::string> read;
        for (int poll = 0; poll < 40; ++poll) {
            const KeyText key = PollKey();
            if (!key.Empty())
                read.emplace_back(key.View());
        }
        return read;
    }

    FakeOutlet* outlet_ = nullptr;
    HeadlessHost* headless_ = nullptr;
};

const std::string kUp(keys::kUp);
const std::string kDown(keys::kDown);
const std::string kLeft(keys::kLeft);
const std::string kRight(keys::kRight);

TEST_F(ShareHostTest, GuestKeysJoinTheQueueAsTypedAndItsBoundHolds) {
    Start("");
    outlet_->inbox.SetSeated(true);
    std::vector<std::string> typed;
    for (char c = 'a'; c < 'a' + 20; ++c)
        typed.emplace_back(1, c);
    // Twenty at once: the queue keeps the first fifteen, as it does for a local keyboard.
    const std::vector<std::string> read = Typed(typed);
    EXPECT_EQ(read, std::vector<std::string>(typed.begin(), typed.begin() + 15));
    EXPECT_EQ(Typed({"w", kUp, "\x1b", " "}), (std::vector<std::string>{"w", kUp, "\x1b", " "}));
}

TEST_F(ShareHostTest, InARaceTheGuestSteersPlayerTwo) {
    Start("");
    outlet_->inbox.SetSeated(true);
    Pause(10);
    EXPECT_EQ(Typed({"w", "a", "s", "d", "8", "4", "2", "6", kLeft, "W", "x", "+", "\x1b"}),
              (std::vector<std::string>{kUp, kLeft, kDown, kRight, kUp, kLeft, kDown, kRight, kLeft,
                                        "W", "x", "+", "\x1b"}));
    // Once the program waits for a key again, keys are as typed.
    outlet_->inbox.Push(KeyText("w"));
    WaitKey();
    EXPECT_EQ(PollKey(), "w");
}

TEST_F(ShareHostTest, WaitKeyEndsOnAGuestKey) {
    Start("");
    outlet_->inbox.SetSeated(true);
    std::thread guest([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        outlet_->inbox.Push(KeyText("y"));
    });
    // Without the share, the headless host would end the run here: its script has no keys.
    const int status = test::ExitStatusOf([] { WaitKey(); });
    guest.join();
    EXPECT_EQ(status, test::kReturned);
    EXPECT_EQ(PollKey(), "y");
}

// A host that sleeps in Idle as a window does, until woken or for 5 s at most.
class SleepingHost final : public Host {
  public:
    void Attach(const FrameBuffer& /*screen*/, HostEvents& /*events*/) override {}
    void Poll() override {}
    void Idle() override {
        std::unique_lock lock(mutex_);
        woken_.wait_for(lock, std::chrono::seconds(5), [this] { return wakes_ > idlesEnded_; });
        idlesEnded_ = wakes_;
    }
    void Wait(std::int64_t /*counts*/) override {}
    // Only local keys would end it; there are none.
    void WaitForKeyPress() override { ADD_FAILURE() << "waited for a local key alone"; }
    void Wake() override {
        const std::lock_guard lock(mutex_);
        ++wakes_;
        woken_.notify_all();
    }
    bool SleepsInRealTime() const override { return true; }
    ClockReading Clock() override { return {}; }
    void Beep() override {}
    bool AwaitsKeyAfterFailure() const override { return false; }
    void End(int /*status*/) override {}

    int Wakes() {
        const std::lock_guard lock(mutex_);
        return wakes_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable woken_;
    int wakes_ = 0;
    int idlesEnded_ = 0;
};

TEST(ShareHostAroundASleepingHost, AGuestWhoJoinsDuringAWaitForAKeyEndsIt) {
    auto outlet = std::make_unique<FakeOutlet>();
    GuestKeyInbox& inbox = outlet->inbox;
    auto inner = std::make_unique<SleepingHost>();
    SleepingHost& sleeping = *inner;
    static std::unique_ptr<ShareHost> host;
    auto next = std::make_unique<ShareHost>(std::move(inner), std::move(outlet));
    StartServices(*next, "", {"TEST", "Test"});
    host = std::move(next);
    std::thread guest([&inbox] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        inbox.SetSeated(true);
        inbox.Push(KeyText("j"));
    });
    const auto start = std::chrono::steady_clock::now();
    WaitKey();
    const auto waited = std::chrono::steady_clock::now() - start;
    guest.join();
    EXPECT_EQ(PollKey(), "j");
    EXPECT_EQ(sleeping.Wakes(), 1) << "the press woke the sleeping host";
    std::printf(
        "figure: a guest's press ended a sleeping wait for a key after %.1f ms (20 ms "
        "after it began)\n",
        std::chrono::duration<double, std::milli>(waited).count());
    test::StartHeadless();
}

// A host that waits in real time and notes each wait it is asked for. In the middle of each, a
// guest's press arrives (its push wakes the host, which passes the wake on as the window host
// does) and then a local key is typed.
class WakingHost final : public Host {
  public:
    explicit WakingHost(GuestKeyInbox& inbox) : inbox_(inbox) {}
    void Attach(const FrameBuffer& /*screen*/, HostEvents& events) override { events_ = &events; }
    void Poll() override {}
    void Idle() override {}
    void Wait(std::int64_t counts) override {
        waits.push_back(counts);
        inbox_.Push(KeyText("m"));
        if (woken_)
            events_->Woken();
        woken_ = false;
        events_->KeyPressed("n");
    }
    void WaitForKeyPress() override {}
    void Wake() override { woken_ = true; }
    bool SleepsInRealTime() const override { return true; }
    void SetTitleNote(std::string_view note) override { notes.emplace_back(note); }
    ClockReading Clock() override { return {}; }
    void Beep() override {}
    bool AwaitsKeyAfterFailure() const override { return false; }
    void End(int /*status*/) override {}

    std::vector<std::string> notes;
    std::vector<std::int64_t> waits;

  private:
    GuestKeyInbox& inbox_;
    HostEvents* events_ = nullptr;
    bool woken_ = false;
};

TEST(ShareHostAroundARealTimeHost, AGuestsPressDuringAPauseIsQueuedAtOnceAndTheTitleSaysSo) {
    auto outlet = std::make_unique<FakeOutlet>();
    GuestKeyInbox& inbox = outlet->inbox;
    FakeOutlet& fake = *outlet;
    auto inner = std::make_unique<WakingHost>(inbox);
    WakingHost& waking = *inner;
    static std::unique_ptr<ShareHost> host;
    auto next = std::make_unique<ShareHost>(std::move(inner), std::move(outlet));
    StartServices(*next, "", {"TEST", "Test"});
    host = std::move(next);

    Pause(350);
    EXPECT_EQ(PollKey(), "n") << "no guest: only the local key";
    EXPECT_TRUE(PollKey().Empty());

    inbox.SetSeated(true);
    Pause(350);
    // One wait, not cut up; the guest's press came first and is queued first.
    EXPECT_EQ(waking.waits, (std::vector<std::int64_t>{350, 350}));
    EXPECT_EQ(PollKey(), "m");
    EXPECT_EQ(PollKey(), "n");
    EXPECT_TRUE(PollKey().Empty());

    // The title said the game is shared from the start, and that a guest plays once one sat down.
    EXPECT_EQ(waking.notes, (std::vector<std::string>{"shared", "shared, a guest plays"}));
    inbox.SetSeated(false);
    PollKey();
    EXPECT_EQ(waking.notes.back(), "shared");
    // A relay link that lost its relay says so, seat or none, and the seat shows again once back.
    inbox.SetSeated(true);
    fake.reachable = false;
    PollKey();
    EXPECT_EQ(waking.notes.back(), "relay lost, trying again");
    fake.reachable = true;
    PollKey();
    EXPECT_EQ(waking.notes.back(), "shared, a guest plays");
    test::StartHeadless();
}

// A host that notes, as each wait begins, how many pictures the outlet had been given.
class PresentNotingHost final : public Host {
  public:
    explicit PresentNotingHost(const FakeOutlet& outlet) : outlet_(outlet) {}
    void Attach(const FrameBuffer& /*screen*/, HostEvents& /*events*/) override {}
    void Poll() override {}
    void Idle() override {}
    void Wait(std::int64_t /*counts*/) override { presentsAtWait.push_back(outlet_.presents); }
    void WaitForKeyPress() override {}
    ClockReading Clock() override { return {}; }
    void Beep() override {}
    bool AwaitsKeyAfterFailure() const override { return false; }
    void End(int /*status*/) override {}

    std::vector<int> presentsAtWait;

  private:
    const FakeOutlet& outlet_;
};

TEST(ShareHostAroundAWaitingHost, WhatWasDrawnGoesOutAsAPauseBeginsNotAfterIt) {
    auto outlet = std::make_unique<FakeOutlet>();
    const FakeOutlet& fake = *outlet;
    auto inner = std::make_unique<PresentNotingHost>(fake);
    PresentNotingHost& noting = *inner;
    static std::unique_ptr<ShareHost> host;
    auto next = std::make_unique<ShareHost>(std::move(inner), std::move(outlet),
                                            FairMode{.countNanoseconds = 10000});
    StartServices(*next, "", {"TEST", "Test"});
    host = std::move(next);
    const int before = fake.presents;
    // A race's step: a cell drawn, then the Pause that the window shows it during.
    SetPixel(40, 72, 76);
    Pause(1000);
    EXPECT_EQ(noting.presentsAtWait, std::vector<int>{before + 1});
    EXPECT_EQ(fake.presents, before + 1) << "sent once";
    test::StartHeadless();
}

TEST_F(ShareHostTest, AMenusPollingLoopWaitsForAGuestWhoPlays) {
    Start("");
    outlet_->inbox.SetSeated(true);
    std::thread guest([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        outlet_->inbox.Push(KeyText("q"));
    });
    // Without the wait the headless host would end the run after its 10 000 empty polls, long
    // before the guest's key.
    KeyText key;
    const int status = test::ExitStatusOf([&key] {
        while (key.Empty())
            key = PollKey();
    });
    guest.join();
    EXPECT_EQ(status, test::kReturned);
    EXPECT_EQ(key, "q");
}

TEST_F(ShareHostTest, WithoutASeatedGuestOnlyLocalKeysCount) {
    Start("wait 50\npress x\n");
    EXPECT_FALSE(outlet_->inbox.Push(KeyText("g")));
    WaitKey();
    // The headless host's own wait for a key: virtual time jumped to the press.
    EXPECT_EQ(headless_->Telemetry().now, 50);
    EXPECT_EQ(PollKey(), "x");

    // A guest who leaves takes the presses not yet read along.
    outlet_->inbox.SetSeated(true);
    outlet_->inbox.Push(KeyText("g"));
    outlet_->inbox.SetSeated(false);
    EXPECT_TRUE(PollKey().Empty());
}

TEST_F(ShareHostTest, AGuestLeavesTheVirtualTimeAsItWas) {
    Start("");
    outlet_->inbox.SetSeated(true);
    const std::int64_t before = headless_->Telemetry().now;
    Pause(12345);
    EXPECT_EQ(headless_->Telemetry().now - before, 12345);
}

TEST_F(ShareHostTest, PicturesBeepsAndTheEndGoToTheOutlet) {
    Start("");
    const int atStart = outlet_->presents;
    EXPECT_EQ(atStart, 1);  // the first picture, for a guest who joins before anything is drawn
    SetPixel(5, 7, 12);
    Pause(1);
    EXPECT_EQ(outlet_->presents, atStart + 1);
    EXPECT_EQ(outlet_->last[static_cast<std::size_t>(7 * kScreenWidth + 5)], 12);
    Pause(1);
    PollKey();
    EXPECT_EQ(outlet_->presents, atStart + 1) << "nothing changed, nothing sent";

    Beep();
    EXPECT_EQ(outlet_->beeps, 1);
    EXPECT_EQ(headless_->Telemetry().beeps, 1);

    SetPixel(0, 0, 3);
    EXPECT_EQ(test::ExitStatusOf([] { EndProgram(); }), 0);
    EXPECT_EQ(outlet_->endedWith, 0);
    EXPECT_EQ(outlet_->last[0], 3) << "the last picture goes out before the end";
}

TEST_F(ShareHostTest, ALoopThatDrawsBetweenPollsSendsFewPicturesAndTheLast) {
    // A press far ahead keeps the headless host from ending a run that polls this much.
    Start("wait 100000000000\npress Esc\n");
    const int before = outlet_->presents;
    constexpr int kPolls = 20000;
    for (int i = 0; i < kPolls; ++i) {
        SetPixel(i % kScreenWidth, 50, i % 7 + 1);
        PollKey();
    }
    const int sent = outlet_->presents - before;
    std::printf("figure: %d polls with a drawing between each sent %d pictures\n", kPolls, sent);
    EXPECT_LT(sent, kPolls / 10);
    // Before the program waits, the newest picture goes out.
    outlet_->inbox.SetSeated(true);
    outlet_->inbox.Push(KeyText("k"));
    WaitKey();
    EXPECT_EQ(outlet_->last, detail::Services().screen.pixels);
}

// --- Fair mode ----------------------------------------------------------------------------

using std::chrono::milliseconds;
using FakeTime = std::chrono::steady_clock::time_point;

// A host that waits in real time, on the test's clock: each Wait, Poll and Idle moves the clock on
// (a Pause's counts, a millisecond, a window's longest Idle), and then types the presses due by
// then and does what is due to the guest's seat and round trip.
class TypingHost final : public Host {
  public:
    struct Press {
        int atMs = 0;
        std::string key;
    };
    struct Change {
        int atMs = 0;
        std::optional<bool> seated;
        std::optional<int> roundTripMs;
    };

    TypingHost(FakeOutlet& outlet, std::vector<Press> presses, std::vector<Change> changes)
        : outlet_(outlet), presses_(std::move(presses)), changes_(std::move(changes)) {}

    FakeTime Now() const { return start_ + elapsed_; }
    milliseconds Elapsed() const { return std::chrono::duration_cast<milliseconds>(elapsed_); }

    void Attach(const FrameBuffer& /*screen*/, HostEvents& events) override { events_ = &events; }
    void Poll() override { MoveOn(milliseconds(1)); }
    // As long as a window's Idle sleeps when no event comes.
    void Idle() override { MoveOn(milliseconds(100)); }
    void Wait(std::int64_t counts) override { MoveOn(std::chrono::microseconds(10 * counts)); }
    void WaitForKeyPress() override { ADD_FAILURE() << "waited for a local key alone"; }
    bool SleepsInRealTime() const override { return true; }
    ClockReading Clock() override { return {}; }
    void Beep() override {}
    bool AwaitsKeyAfterFailure() const override { return false; }
    void End(int /*status*/) override {}

  private:
    void MoveOn(std::chrono::nanoseconds by) {
        elapsed_ += by;
        for (; nextChange_ < changes_.size() && changes_[nextChange_].atMs <= Elapsed().count();
             ++nextChange_) {
            const Change& change = changes_[nextChange_];
            if (change.seated)
                outlet_.inbox.SetSeated(*change.seated);
            if (change.roundTripMs)
                outlet_.roundTrip = milliseconds(*change.roundTripMs);
        }
        for (; nextPress_ < presses_.size() && presses_[nextPress_].atMs <= Elapsed().count();
             ++nextPress_)
            events_->KeyPressed(presses_[nextPress_].key);
    }

    FakeOutlet& outlet_;
    std::vector<Press> presses_;
    std::vector<Change> changes_;
    std::size_t nextPress_ = 0;
    std::size_t nextChange_ = 0;
    FakeTime start_ = std::chrono::steady_clock::now();
    std::chrono::nanoseconds elapsed_{0};
    HostEvents* events_ = nullptr;
};

// Each press as it reaches the program's key path, with the test clock's time.
class ArrivalLog final : public HostEvents {
  public:
    explicit ArrivalLog(const TypingHost& clock) : clock_(clock) {}
    void KeyPressed(std::string_view keyText) override {
        arrivals.push_back({static_cast<int>(clock_.Elapsed().count()), std::string(keyText)});
    }
    std::vector<TypingHost::Press> arrivals;

  private:
    const TypingHost& clock_;
};

bool operator==(const TypingHost::Press& a, const TypingHost::Press& b) {
    return a.atMs == b.atMs && a.key == b.key;
}

void PrintTo(const TypingHost::Press& press, std::ostream* out) {
    *out << press.key << " at " << press.atMs << " ms";
}

// The share host in fair mode around a typing host, timed on its clock.
struct FairRig {
    FairRig(bool fair, std::optional<int> roundTripMs, bool seated,
            std::vector<TypingHost::Press> presses, std::vector<TypingHost::Change> changes = {}) {
        auto outlet = std::make_unique<FakeOutlet>();
        outlet->inbox.SetSeated(seated);
        if (roundTripMs)
            outlet->roundTrip = milliseconds(*roundTripMs);
        auto inner = std::make_unique<TypingHost>(*outlet, std::move(presses), std::move(changes));
        typing = inner.get();
        host = std::make_unique<ShareHost>(
            std::move(inner), std::move(outlet),
            FairMode{
                .on = fair, .countNanoseconds = 10000, .now = [this] { return typing->Now(); }});
    }
    TypingHost* typing = nullptr;
    std::unique_ptr<ShareHost> host;
};

TEST(ShareHostFairMode, TheHostsPressesComeTheGuestsOneWayDelayLateInTheirOrder) {
    const std::vector<TypingHost::Press> xy = {{1, "x"}, {6, "y"}};
    struct Case {
        const char* what;
        bool fair;
        std::optional<int> roundTripMs;
        bool seated;
        std::vector<TypingHost::Press> presses;
        std::vector<TypingHost::Change> changes;
        std::vector<TypingHost::Press> arrivals;
    };
    const std::vector<Case> cases = {
        {"a guest 40 ms away: each press held 20 ms",
         true,
         40,
         true,
         xy,
         {},
         {{21, "x"}, {26, "y"}}},
        {"no guest: at once", true, 40, false, xy, {}, xy},
        {"no round trip measured yet: at once", true, std::nullopt, true, xy, {}, xy},
        {"fair mode off: at once", false, 40, true, xy, {}, xy},
        {"a guest 2 s away: held no longer than the bound",
         true,
         2000,
         true,
         xy,
         {},
         {{251, "x"}, {256, "y"}}},
        // b would be due at 13 ms, a at 101 ms: b waits behind a.
        {"the round trip shrinks: no press overtakes one before it",
         true,
         200,
         true,
         {{1, "a"}, {3, "b"}, {3, "c"}},
         {{2, std::nullopt, 20}},
         {{101, "a"}, {101, "b"}, {101, "c"}}},
        {"the guest leaves: what is held comes at once",
         true,
         40,
         true,
         {{1, "x"}},
         {{5, false, std::nullopt}},
         {{5, "x"}}},
        {"a guest sits down: presses from then on are held",
         true,
         40,
         false,
         xy,
         {{3, true, std::nullopt}},
         {{1, "x"}, {26, "y"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FairRig rig(c.fair, c.roundTripMs, c.seated, c.presses, c.changes);
        FrameBuffer screen;
        ArrivalLog log(*rig.typing);
        rig.host->Attach(screen, log);
        // A race's pauses, a millisecond each, for 300 ms.
        for (int ms = 0; ms < 300; ++ms)
            rig.host->Wait(100);
        EXPECT_EQ(log.arrivals, c.arrivals);
    }
}

TEST(ShareHostFairMode, AWaitForAKeyEndsWhenTheHeldPressIsDueAndTheQueueKeepsItsBound) {
    std::vector<TypingHost::Press> presses;
    for (char c = 'a'; c < 'a' + 20; ++c)
        presses.push_back({1, std::string(1, c)});
    FairRig rig(true, 40, true, presses);
    static std::unique_ptr<ShareHost> host;
    StartServices(*rig.host, "", {"TEST", "Test"});
    host = std::move(rig.host);
    WaitKey();
    EXPECT_EQ(rig.typing->Elapsed(), milliseconds(21));
    // All twenty came at once: the queue kept the first fifteen, as for presses typed together.
    std::string read;
    for (int i = 0; i < 20; ++i)
        read += PollKey().View();
    EXPECT_EQ(read, "abcdefghijklmno");
    test::StartHeadless();
}

}  // namespace
}  // namespace kivo::share
