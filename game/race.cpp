// @file The race: ticks of player steps that move the heads, lay the trails and keep the timer.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "game/field.h"
#include "game/game.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/sound.h"
#include "services/text.h"
#include "services/timing.h"

namespace kivo {

namespace {

constexpr int kTicksPerTimerCount = 10;
constexpr int kTimerRow = 24;

bool InGrid(int x, int y) {
    return x >= 0 && x <= kLastColumn && y >= 0 && y <= kLastRow;
}

// With walls off, a head that reaches a border line lands on the opposite one instead: the border
// line it heads for is skipped on purpose. One already standing on a border line that moves
// outward wraps to the opposite line too, so no move ever leaves the grid.
void Wrap(Direction dir, int& x, int& y) {
    if (dir == kDirRight && (x == kLastColumn || x == kFieldColumns)) {
        x = 0;
    } else if (dir == kDirLeft && (x == 0 || x == -1)) {
        x = kLastColumn;
    } else if (dir == kDirUp && (y == 0 || y == -1)) {
        y = kLastRow;
    } else if (dir == kDirDown && (y == kLastRow || y == kFieldRows)) {
        y = 0;
    }
}

// Where a head heading dir steps to, or false for a Dir that makes no move.
bool Step(Direction dir, int& x, int& y) {
    switch (dir) {
        case kDirRight:
            ++x;
            return true;
        case kDirLeft:
            --x;
            return true;
        case kDirUp:
            --y;
            return true;
        case kDirDown:
            ++y;
            return true;
        default:
            return false;
    }
}

std::int16_t CrashOf(int i) {
    return i == 1 ? kRoundPlayer1Crashed : kRoundPlayer2Crashed;
}

// The cell left behind becomes trail; only the cell moved into decides a crash. Without wrapping,
// a move off the grid is a crash into its edge, and no head pixel is drawn there.
void MovePlayer(int i) {
    PlayerRecord& player = game.PlayerState[i];
    int x = player.X;
    int y = player.Y;
    if (!Step(player.Dir, x, y)) {
        return;
    }
    if (InGrid(player.X, player.Y)) {
        game.Playfield[player.Y][player.X] = kBlockedCell;
    }
    if (game.Settings.Walls == 0) {
        Wrap(player.Dir, x, y);
    }
    player.X = static_cast<std::int16_t>(x);
    player.Y = static_cast<std::int16_t>(y);
    if (!InGrid(x, y)) {
        game.RoundResult = CrashOf(i);
        return;
    }
    if (game.Playfield[y][x] == kBlockedCell) {
        game.RoundResult = CrashOf(i);
    }
    SetPixel(x, y, player.Colour);
}

void TestForFinish(int i) {
    const PlayerRecord& player = game.PlayerState[i];
    if (game.Settings.GameType == kGameObstacle && InGrid(player.X, player.Y) &&
        game.Playfield[player.Y][player.X] == kFinishCell) {
        game.CourseFinished = kFlagSet;
        // Deliberately the value of player 1's crash: CourseFinished tells a finish from a crash.
        game.RoundResult = kRoundPlayer1Crashed;
    }
}

// Each Pause reads the delay afresh, so a delay key takes effect within the same step.
void StepDelay() {
    const int pauses =
        (game.Settings.MajorDelay == 1 ? 5 : 1) + (game.Settings.GameType == kGameObstacle ? 1 : 0);
    for (int pause = 0; pause < pauses; ++pause) {
        Pause(game.Settings.Delay);
    }
}

void PlayerStep(int i) {
    ReadControls();
    if (game.Settings.Player2IsComputer == 1 && game.Settings.GameType == kGameNormal) {
        ComputerStep();
    }
    MovePlayer(i);
    TestForFinish(i);
    StepDelay();
}

// A head that never moves (a course start Dir outside 1..4) can keep a round going for ever; the
// count then stays at its 16-bit limit.
void ShowNextTimerCount() {
    if (game.TimerCount < std::numeric_limits<std::int16_t>::max()) {
        ++game.TimerCount;
    }
    SetTextColour(kTimerCountColour);
    SetTextCursor(kTimerRow, 8);
    PrintNumber(game.TimerCount, LineBreak::kNo);
}

void StartRace() {
    Beep();
    SetTextColour(kTimerLabelColour);
    SetTextCursor(kTimerRow, 1);
    PrintText("Timer -", LineBreak::kNo);
    DrainKeys();
    game.TimerCount = 0;
}

}  // namespace

void RaceLoop() {
    StartRace();
    int ticks = 0;
    do {
        if (ticks == kTicksPerTimerCount) {
            ticks = 0;
            ShowNextTimerCount();
        }
        // There are only players 1 and 2.
        const int movingPlayers = std::min<int>(game.MovingPlayers, 2);
        for (int i = 1; i <= movingPlayers; ++i) {
            PlayerStep(i);
        }
        ++ticks;
    } while (game.RoundResult == kRoundRunning);
}

}  // namespace kivo
