// @file The keyboard queue and the operations that read it.
#include "services/keyboard.h"

#include "services/services_state.h"
#include "services/text.h"

namespace kivo {

namespace detail {

void QueueKeyPress(std::string_view keyText) {
    KeyQueue& queue = Services().keyQueue;
    ++queue.pressCount;
    // A shift key alone ends a wait but queues nothing; a full queue drops further presses.
    if (keyText.empty() || queue.count == kKeyQueueCapacity)
        return;
    queue.keys[(queue.first + queue.count) % kKeyQueueCapacity] = KeyText(keyText);
    ++queue.count;
}

}  // namespace detail

namespace {

KeyText TakeKey(detail::KeyQueue& queue) {
    if (queue.count == 0)
        return {};
    KeyText key = queue.keys[queue.first];
    queue.first = (queue.first + 1) % kKeyQueueCapacity;
    --queue.count;
    return key;
}

// The key a blocking reader gets: one already typed, or the next one pressed.
KeyText NextTypedKey(detail::ServicesState& s) {
    s.host->Poll();
    while (s.keyQueue.count == 0)
        s.host->WaitForKeyPress();
    return TakeKey(s.keyQueue);
}

}  // namespace

KeyText PollKey() {
    detail::ServicesState& s = detail::Services();
    s.host->Poll();
    // A loop polling an empty keyboard lets the host sleep briefly instead of spinning.
    if (s.keyQueue.count == 0 && s.lastPollWasEmpty)
        s.host->Idle();
    s.lastPollWasEmpty = s.keyQueue.count == 0;
    return TakeKey(s.keyQueue);
}

void DrainKeys() {
    detail::ServicesState& s = detail::Services();
    for (std::size_t i = 0; i < kKeyQueueCapacity; ++i) {
        s.host->Poll();
        TakeKey(s.keyQueue);
    }
}

void WaitKey() {
    detail::ServicesState& s = detail::Services();
    const std::uint64_t pressesBefore = s.keyQueue.pressCount;
    while (s.keyQueue.pressCount == pressesBefore)
        s.host->WaitForKeyPress();
}

std::string ReadLine() {
    detail::ServicesState& s = detail::Services();
    std::string line;
    while (true) {
        const KeyText key = NextTypedKey(s);
        if (key == keys::kEnter)
            return line;
        if (key == keys::kBackspace) {
            if (line.empty())
                continue;
            line.pop_back();
            SetTextCursor(s.textRow, s.textColumn - 1);
            PrintText(" ", LineBreak::kNo);
            SetTextCursor(s.textRow, s.textColumn - 1);
            continue;
        }
        const bool printable = key.Size() == 1 && key[0] >= 32 && key[0] <= 126;
        if (printable && s.textColumn <= kTextColumns) {
            line += key[0];
            PrintText(key.View(), LineBreak::kNo);
        }
    }
}

}  // namespace kivo
