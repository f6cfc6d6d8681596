// @file The share's rules on a clock of the test's own, with no network: what a transport that
// keeps several writes in flight is given, the watchers' display frame to the microsecond, the
// order of the end, the ping's round trip and the floods' one-second window at their edges, and
// a guest cut off leaving the room at once.
#include "host/share/share_room.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "host/key_text.h"

namespace kivo::share {
namespace {

using std::chrono::milliseconds;

// Far from the clock's zero, as a steady clock is once a machine has run a while.
const RoomTime kStart = RoomTime{} + std::chrono::hours(1);

constexpr GuestId kPlayer = 7;
constexpr GuestId kWatcher = 8;

Pixels PictureWith(int cell, std::uint8_t colour) {
    Pixels pixels{};
    pixels.at(static_cast<std::size_t>(cell)) = colour;
    return pixels;
}

std::optional<GuestStatus> StatusOf(const Message& message) {
    if (!message)
        return std::nullopt;
    const auto status = DecodeStatus(*message);
    return status ? std::optional(status->status) : std::nullopt;
}

bool IsPicture(const Message& message) {
    return message && !message->empty() &&
           (message->front() == static_cast<std::uint8_t>(ServerMessageType::kScreen) ||
            message->front() == static_cast<std::uint8_t>(ServerMessageType::kChanges));
}

class ShareRoomTest : public ::testing::Test {
  protected:
    static ShareTimes Times() {
        ShareTimes times;
        times.ping = milliseconds(100);
        times.silence = milliseconds(350);
        return times;
    }

    // Joins and takes the status the guest is told first.
    void Join(GuestId guest, Seat seat, GuestStatus told) {
        ASSERT_EQ(room_.Join(guest, seat, now_), told);
        ASSERT_EQ(StatusOf(room_.NextMessage(guest, now_)), told);
    }

    // Applies a picture message to the guest's copy of the screen.
    void Apply(const Message& message, Pixels& screen) {
        ASSERT_TRUE(IsPicture(message));
        ASSERT_TRUE(ApplyPicture(*message, screen));
    }

    // The ping the guest is given next, as its nonce.
    std::uint32_t NextPing(GuestId guest) {
        const Message message = room_.NextMessage(guest, now_);
        EXPECT_TRUE(message);
        const auto ping = message ? DecodePing(*message) : std::nullopt;
        EXPECT_TRUE(ping.has_value());
        return ping ? ping->nonce : 0;
    }

    RoomTime now_ = kStart;
    ShareRoom room_{Times()};
};

TEST_F(ShareRoomTest, WritesInFlightGetTheNewestPictureOnceAndNeverAQueueOfOldOnes) {
    Join(kPlayer, Seat::kPlay, GuestStatus::kPlaying);
    Pixels shown{};
    room_.TakePicture(PictureWith(1, 3), now_);
    Apply(room_.NextMessage(kPlayer, now_), shown);
    // Asked again with that write still in flight: there is nothing newer, so nothing.
    EXPECT_FALSE(room_.NextMessage(kPlayer, now_));

    // Three pictures while the link could take no write: the next write takes the guest from the
    // one it has straight to the newest.
    room_.TakePicture(PictureWith(2, 4), now_);
    room_.TakePicture(PictureWith(3, 5), now_);
    const Pixels newest = PictureWith(4, 6);
    room_.TakePicture(newest, now_);
    room_.TakeTones(1);
    const Message tone = room_.NextMessage(kPlayer, now_);
    ASSERT_TRUE(tone && DecodeTone(*tone));
    Apply(room_.NextMessage(kPlayer, now_), shown);
    EXPECT_EQ(shown, newest);
    EXPECT_FALSE(room_.NextMessage(kPlayer, now_));

    // A picture the same as the one the guest has is no message at all.
    room_.TakePicture(newest, now_);
    EXPECT_FALSE(room_.NextMessage(kPlayer, now_));
}

TEST_F(ShareRoomTest, GuestsWithTheSamePictureShareOneMessage) {
    Join(kPlayer, Seat::kPlay, GuestStatus::kPlaying);
    Join(kWatcher, Seat::kWatch, GuestStatus::kWatching);
    room_.TakePicture(PictureWith(1, 3), now_);
    const Message first = room_.NextMessage(kPlayer, now_);
    EXPECT_EQ(room_.NextMessage(kWatcher, now_), first) << "one deflate of the whole screen";
    now_ += kFrameInterval;
    room_.TakePicture(PictureWith(2, 3), now_);
    const Message changes = room_.NextMessage(kPlayer, now_);
    ASSERT_TRUE(IsPicture(changes));
    EXPECT_EQ(room_.NextMessage(kWatcher, now_), changes) << "one deflate of the changes";
}

TEST_F(ShareRoomTest, WatchersGetAPictureADisplayFrameAndThePlayerEachAtOnce) {
    Join(kPlayer, Seat::kPlay, GuestStatus::kPlaying);
    Join(kWatcher, Seat::kWatch, GuestStatus::kWatching);
    Pixels player{};
    Pixels watcher{};
    room_.TakePicture(PictureWith(1, 1), now_);
    Apply(room_.NextMessage(kPlayer, now_), player);
    Apply(room_.NextMessage(kWatcher, now_), watcher);

    // Ten pictures a millisecond apart: the player gets each, the watcher none within the frame.
    for (int i = 2; i <= 11; ++i) {
        now_ += milliseconds(1);
        room_.TakePicture(PictureWith(i, static_cast<std::uint8_t>(i)), now_);
        Apply(room_.NextMessage(kPlayer, now_), player);
        EXPECT_EQ(player, PictureWith(i, static_cast<std::uint8_t>(i)));
        EXPECT_FALSE(room_.NextMessage(kWatcher, now_)) << "picture " << i;
    }
    // The room asks to be ticked when the frame ends, before the first ping.
    EXPECT_EQ(room_.NextTick(), kStart + kFrameInterval);
    now_ = kStart + kFrameInterval - std::chrono::microseconds(1);
    room_.Tick(now_);
    EXPECT_FALSE(room_.NextMessage(kWatcher, now_)) << "a microsecond early";
    now_ += std::chrono::microseconds(1);
    EXPECT_TRUE(room_.Tick(now_).empty());
    Apply(room_.NextMessage(kWatcher, now_), watcher);
    EXPECT_EQ(watcher, player) << "the newest, the ten merged into one";
    EXPECT_EQ(room_.NextTick(), kStart + Times().ping) << "no frame awaited";
}

TEST_F(ShareRoomTest, TheEndComesAfterTheTonesAndTheLastPictureAndFinishesTheGuest) {
    Join(kWatcher, Seat::kWatch, GuestStatus::kWatching);
    Pixels watcher{};
    room_.TakePicture(PictureWith(1, 1), now_);
    Apply(room_.NextMessage(kWatcher, now_), watcher);
    // The program draws its last picture within the watchers' frame, beeps and ends.
    now_ += milliseconds(2);
    const Pixels last = PictureWith(2, 2);
    room_.TakePicture(last, now_);
    room_.TakeTones(2);
    room_.TakeEnd(3);
    room_.TakePicture(PictureWith(3, 3), now_);  // nothing after the end counts
    EXPECT_TRUE(room_.Ended());

    for (int tone = 0; tone < 2; ++tone) {
        const Message message = room_.NextMessage(kWatcher, now_);
        EXPECT_TRUE(message && DecodeTone(*message)) << "tone " << tone;
    }
    Apply(room_.NextMessage(kWatcher, now_), watcher);
    EXPECT_EQ(watcher, last) << "the last picture at once, frame or not";
    EXPECT_FALSE(room_.Finished(kWatcher));
    const Message end = room_.NextMessage(kWatcher, now_);
    ASSERT_TRUE(end);
    const auto status = DecodeStatus(*end);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->status, GuestStatus::kEnded);
    EXPECT_EQ(status->exitStatus, 3);
    EXPECT_TRUE(room_.Finished(kWatcher));
    EXPECT_FALSE(room_.NextMessage(kWatcher, now_));

    // One whose connection opened only now is told its seat, and then the same.
    Join(kPlayer, Seat::kPlay, GuestStatus::kPlaying);
    Pixels late{};
    Apply(room_.NextMessage(kPlayer, now_), late);
    EXPECT_EQ(late, last);
    EXPECT_EQ(StatusOf(room_.NextMessage(kPlayer, now_)), GuestStatus::kEnded);
    EXPECT_TRUE(room_.Finished(kPlayer));
}

TEST_F(ShareRoomTest, TheRoundTripRunsFromThePingsWriteAndAPongCountsOnce) {
    Join(kPlayer, Seat::kPlay, GuestStatus::kPlaying);
    EXPECT_EQ(room_.NextTick(), kStart + Times().ping);
    // Each ping waits 40 ms behind other writes before the transport takes it; the guest answers
    // 10, 30, 20, 50 and 40 ms after that. The median, 30 ms, leaves the waits out.
    const milliseconds answers[] = {milliseconds(10), milliseconds(30), milliseconds(20),
                                    milliseconds(50), milliseconds(40)};
    for (const milliseconds answer : answers) {
        now_ = room_.NextTick();
        EXPECT_TRUE(room_.Tick(now_).empty());
        now_ += milliseconds(40);
        const std::uint32_t nonce = NextPing(kPlayer);
        now_ += answer;
        ASSERT_TRUE(room_.Received(kPlayer, EncodePong(nonce), now_));
    }
    EXPECT_EQ(room_.PlayerRoundTrip(), milliseconds(30));
    // The sixth answer pushes the first out: 30 20 50 40 and 45 have the median 40.
    now_ = room_.NextTick();
    room_.Tick(now_);
    const std::uint32_t nonce = NextPing(kPlayer);
    now_ += milliseconds(45);
    ASSERT_TRUE(room_.Received(kPlayer, EncodePong(nonce), now_));
    EXPECT_EQ(room_.PlayerRoundTrip(), milliseconds(40));

    // The same pong again answers no ping: the guest is cut off and the seat is free.
    EXPECT_FALSE(room_.Received(kPlayer, EncodePong(nonce), now_));
    EXPECT_EQ(room_.Guests(), 0);
    EXPECT_FALSE(room_.Keys().Seated());
    EXPECT_FALSE(room_.PlayerRoundTrip().has_value());
    EXPECT_FALSE(room_.NextMessage(kPlayer, now_));
    room_.Leave(kPlayer);  // its connection closing afterwards changes nothing
    Join(kWatcher, Seat::kPlay, GuestStatus::kPlaying);
}

TEST_F(ShareRoomTest, AGuestSilentPastTheLimitIsCutOffAtAPing) {
    Join(kPlayer, Seat::kPlay, GuestStatus::kPlaying);
    Join(kWatcher, Seat::kWatch, GuestStatus::kWatching);
    // The player answers every ping; the watcher never does, and one ping is all it is sent.
    int watcherPings = 0;
    std::vector<GuestId> cut;
    for (int tick = 0; tick < 10 && cut.empty(); ++tick) {
        now_ = room_.NextTick();
        cut = room_.Tick(now_);
        ASSERT_TRUE(room_.Received(kPlayer, EncodePong(NextPing(kPlayer)), now_));
        while (const Message message = room_.NextMessage(kWatcher, now_))
            watcherPings += DecodePing(*message).has_value() ? 1 : 0;
    }
    EXPECT_EQ(cut, std::vector<GuestId>{kWatcher});
    // Pings at 100, 200, 300 ms; at 400 ms it has been silent 400 ms, past the 350 ms allowed.
    EXPECT_EQ(now_, kStart + milliseconds(400));
    EXPECT_EQ(watcherPings, 1);
    EXPECT_EQ(room_.Guests(), 1);
    EXPECT_FALSE(room_.NextMessage(kWatcher, now_));
}

TEST_F(ShareRoomTest, PressesCountInAWindowOfOneSecondFromTheFirst) {
    const struct {
        const char* what;
        milliseconds last;  // when the 61st press comes, after the first 60 at once
        bool kept;
    } cases[] = {
        {"within the second", milliseconds(999), false},
        {"a second later", milliseconds(1000), true},
    };
    for (const auto& c : cases) {
        ShareRoom room(Times());
        ASSERT_TRUE(room.Join(kPlayer, Seat::kPlay, kStart));
        std::vector<KeyText> keys(GuestKeyInbox::kCapacity);
        for (int i = 0; i < kMaxPressesPerSecond; ++i)
            ASSERT_TRUE(room.Received(kPlayer, EncodeKeyPress(KeyText("a")), kStart)) << c.what;
        EXPECT_EQ(room.Keys().Take(keys), std::size_t{kMaxPressesPerSecond}) << c.what;
        EXPECT_EQ(room.Received(kPlayer, EncodeKeyPress(KeyText("b")), kStart + c.last), c.kept)
            << c.what;
        // The press past the limit never reaches the program.
        EXPECT_EQ(room.Keys().Take(keys), std::size_t{c.kept ? 1U : 0U}) << c.what;
        EXPECT_EQ(room.Guests(), c.kept ? 1 : 0) << c.what;
    }
}

}  // namespace
}  // namespace kivo::share
