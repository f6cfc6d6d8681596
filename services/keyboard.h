// @file The keyboard: the 15-key queue, polling, waiting and line input.
#pragma once

#include <cstddef>
#include <string>

#include "host/key_text.h"

namespace kivo {

inline constexpr std::size_t kKeyQueueCapacity = 15;

// The next queued key, removed from the queue; empty when none is waiting. Never blocks.
KeyText PollKey();
// Fifteen PollKey calls: with the 15-key bound the queue is empty afterwards.
void DrainKeys();
// Blocks until a key is pressed after the call; that key stays queued.
void WaitKey();
// Reads a line at the text cursor, echoed in the text colour, until Enter. Printable characters
// are taken up to the end of the text row; Backspace erases the last one.
std::string ReadLine();

}  // namespace kivo
