// @file The computer player: one cell of look-ahead and rare random turns for player 2.
#include "game/field.h"
#include "game/game.h"
#include "services/random.h"
#include "services/timing.h"

namespace kivo {

namespace {

// One step past either end of a line of cells comes back in at the other end.
int WrapOnce(int index, int size) {
    if (index == -1) {
        return size - 1;
    }
    return index == size ? 0 : index;
}

// The look-ahead steps by plain arithmetic, so inside the grid it does not skip the border line
// as a move would. Off the grid it sees what the move would meet: with walls off the cell on the
// opposite line, otherwise the edge, which counts as blocked.
bool Blocked(int x, int y) {
    if (game.Settings.Walls == 0) {
        x = WrapOnce(x, kFieldColumns);
        y = WrapOnce(y, kFieldRows);
    }
    if (x < 0 || x >= kFieldColumns || y < 0 || y >= kFieldRows) {
        return true;
    }
    return game.Playfield[y][x] == kBlockedCell;
}

Direction DrawSide(Direction first, Direction second) {
    return Draw(2) == 1 ? first : second;
}

}  // namespace

// Each test works on the Dir the earlier ones left. A side chosen after a blocked horizontal
// course is never tested again: the computer may deliberately turn into a blocked cell.
void ComputerStep() {
    Reseed(TimeOfDay());
    PlayerRecord& player = game.PlayerState[2];
    if (Draw(5000) < 10) {
        player.Dir = static_cast<Direction>(Draw(kDirectionCount));
    }
    if (player.Dir == kDirUp && Blocked(player.X, player.Y - 1)) {
        player.Dir = DrawSide(kDirLeft, kDirRight);
    }
    if (player.Dir == kDirDown && Blocked(player.X, player.Y + 1)) {
        player.Dir = DrawSide(kDirLeft, kDirRight);
    }
    if (player.Dir == kDirLeft && Blocked(player.X - 1, player.Y)) {
        player.Dir = DrawSide(kDirUp, kDirDown);
    }
    if (player.Dir == kDirRight && Blocked(player.X + 1, player.Y)) {
        player.Dir = DrawSide(kDirUp, kDirDown);
    }
}

}  // namespace kivo
