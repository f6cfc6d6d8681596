/*
 * Applies the game's messages to a local copy of the screen and walks a player's trail through
 * that copy. Take handles at most one message a call, and AwaitStill repeats it until the pixels
 * settle. Head reads the same pixels by reference, so it finds new cells only after Take has
 * applied them.
 */
#include "tests/support/guest_screen.h"

#include <array>

#include "host/key_text.h"

namespace kivo::test {

bool GuestScreen::Take(std::chrono::milliseconds timeout) {
    // Silence within the timeout is no failure: the picture simply stays as it was.
    if (!guest_.Readable(timeout))
        return true;
    const auto message = guest_.NextMessage();
    if (!message)
        return guest_.TimedOut();
    if (message->empty())
        return false;
    const auto type = static_cast<share::ServerMessageType>((*message)[0]);
    if (type == share::ServerMessageType::kScreen || type == share::ServerMessageType::kChanges) {
        if (!share::ApplyPicture(*message, pixels))
            return false;
        ++pictures;
    } else if (type == share::ServerMessageType::kStatus) {
        const auto status = share::DecodeStatus(*message);
        if (status && status->status == share::GuestStatus::kEnded)
            exitStatus = status->exitStatus;
        return status && status->status != share::GuestStatus::kEnded;
    }
    return true;
}

void GuestScreen::Send(std::string_view key) {
    guest_.SendMessage(share::EncodeKeyPress(KeyText(key)));
}

// Stillness counts only once a picture has been applied, so the blank initial pixels never pass
// for a settled screen.
bool GuestScreen::AwaitStill(std::chrono::milliseconds still, std::chrono::milliseconds longest) {
    const auto deadline = Clock::now() + longest;
    auto changed = Clock::now();
    share::Pixels before = pixels;
    while (Clock::now() < deadline) {
        if (!Take(std::chrono::milliseconds(20)))
            return false;
        if (pixels != before) {
            before = pixels;
            changed = Clock::now();
        } else if (pictures > 0 && Clock::now() - changed >= still) {
            return true;
        }
    }
    return false;
}

Cell Head::Follow() {
    // NextCell excludes only the cell just left, so a closed loop of one colour could be walked
    // forever; one step per screen cell at most ends it.
    for (int steps = 0; steps < kScreenWidth * kScreenHeight; ++steps) {
        const std::optional<Cell> next = NextCell();
        if (!next)
            break;
        way_ = {next->x - at_.x, next->y - at_.y};
        behind_ = at_;
        at_ = *next;
        ++steps_;
    }
    return way_;
}

std::optional<Cell> Head::NextCell() const {
    // From (10, 5) with (9, 5) behind, the order is (11, 5), (10, 6), (10, 4); the first match
    // wins.
    constexpr std::array<Cell, 4> kWays{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
    for (const Cell& way : kWays) {
        const Cell cell{at_.x + way.x, at_.y + way.y};
        if (cell.x < 0 || cell.y < 0 || cell.x >= kScreenWidth || cell.y >= kScreenHeight ||
            (behind_ && cell == *behind_))
            continue;
        if (screen_.pixels[static_cast<std::size_t>(cell.y * kScreenWidth + cell.x)] == colour_)
            return cell;
    }
    return std::nullopt;
}

}  // namespace kivo::test
