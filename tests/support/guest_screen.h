// @file What a test guest makes of the game's messages: its copy of the shared screen, kept up to
// date, and the heads of a NORMAL round followed cell by cell through it.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "host/share/share_protocol.h"
#include "tests/support/share_guest.h"

namespace kivo::test {

// The guest's picture, kept up to date from the game's messages.
class GuestScreen {
  public:
    explicit GuestScreen(RawGuest& guest) : guest_(guest) {}

    // Applies what comes within the timeout; false when the connection failed or the game ended.
    bool Take(std::chrono::milliseconds timeout);
    void Send(std::string_view key);
    // Reads until the picture has stood still for `still`; false when it never did within
    // `longest`, or the game ended.
    bool AwaitStill(std::chrono::milliseconds still, std::chrono::milliseconds longest);

    share::Pixels pixels{};
    int pictures = 0;
    // The game's exit status once it has said it ended.
    std::optional<int> exitStatus;

  private:
    RawGuest& guest_;
};

struct Cell {
    int x = 0;
    int y = 0;
    friend bool operator==(const Cell&, const Cell&) = default;
};

// A player's head, followed cell by cell through the pictures from where a NORMAL round starts it.
class Head {
  public:
    Head(const GuestScreen& screen, int colour, Cell start, Cell way)
        : screen_(screen), colour_(colour), at_(start), way_(way) {}

    // Follows the head through the cells of its colour next to it; the way of its last step.
    Cell Follow();
    int Steps() const { return steps_; }

  private:
    std::optional<Cell> NextCell() const;

    const GuestScreen& screen_;
    int colour_;
    Cell at_;
    Cell way_;
    std::optional<Cell> behind_;
    int steps_ = 0;
};

}  // namespace kivo::test
