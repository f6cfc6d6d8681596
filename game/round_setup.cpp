// @file Round set-up: the playfield of a new or replayed round, and the race screen drawn from it.
#include <algorithm>

#include "game/field.h"
#include "game/game.h"
#include "services/decoration.h"
#include "services/random.h"
#include "services/screen.h"
#include "services/timing.h"

namespace kivo {

namespace {

void FillCells(int firstRow, int lastRow, int firstColumn, int lastColumn, CellKind kind) {
    for (int row = firstRow; row <= lastRow; ++row) {
        std::fill(game.Playfield[row].begin() + firstColumn,
                  game.Playfield[row].begin() + lastColumn + 1, kind);
    }
}

void BlockBorderIfWalled() {
    if (game.Settings.Walls != 1) {
        return;
    }
    FillCells(0, 0, 0, kLastColumn, kBlockedCell);
    FillCells(kLastRow, kLastRow, 0, kLastColumn, kBlockedCell);
    FillCells(0, kLastRow, 0, 0, kBlockedCell);
    FillCells(0, kLastRow, kLastColumn, kLastColumn, kBlockedCell);
}

// Player 2's barrier is one column narrower than player 1's.
void PlaceStartBarriers() {
    FillCells(64, 80, 3, 16, kBlockedCell);
    FillCells(64, 80, 303, 315, kBlockedCell);
}

// Dots fall anywhere inside the border, untested: on a barrier, a head or an earlier dot too.
void PlaceDots() {
    if (game.Settings.DotsOn != 1) {
        return;
    }
    Reseed(TimeOfDay());
    for (int dot = 0; dot < game.Settings.Dots; ++dot) {
        const int row = Draw(kLastRow - 1);
        const int column = Draw(kLastColumn - 1);
        game.Playfield[row][column] = kBlockedCell;
    }
}

// A start outside the grid (only a hand-made file has one) is moved to the nearest cell in it.
void LoadCourse() {
    CourseStartRecord start;
    ReadCourseFile(game.SelectedCourseFile, start, game.Playfield, &game.CourseBackup);
    PlayerRecord& player = game.PlayerState[1];
    player.X = std::clamp<std::int16_t>(start.X, 0, kLastColumn);
    player.Y = std::clamp<std::int16_t>(start.Y, 0, kLastRow);
    player.Dir = start.Dir;
    player.StartX = player.X;
    player.StartY = player.Y;
    player.StartDir = player.Dir;
}

// The colour a cell kind is drawn in, or -1 for a kind that is not drawn.
int CellColour(CellKind kind) {
    switch (kind) {
        case kBlockedCell:
            return kBlockedColour;
        case kStartMarkerCell:
            return kStartMarkerColour;
        case kFinishCell:
            return kFinishColour;
        default:
            return -1;
    }
}

}  // namespace

void SetUpRound() {
    game.PlayerState[1].X = kPlayer1StartColumn;
    game.PlayerState[1].Y = kStartRow;
    game.PlayerState[2].X = kPlayer2StartColumn;
    game.PlayerState[2].Y = kStartRow;
    FillCells(0, kLastRow, 0, kLastColumn, kEmptyCell);
    if (game.Settings.GameType == kGameNormal) {
        PlaceStartBarriers();
        PlaceDots();
    }
    if (game.Settings.GameType == kGameObstacle) {
        LoadCourse();
    }
    BlockBorderIfWalled();
}

void RestoreCourse() {
    PlayerRecord& player = game.PlayerState[1];
    player.X = player.StartX;
    player.Y = player.StartY;
    player.Dir = player.StartDir;
    game.Playfield = game.CourseBackup;
    BlockBorderIfWalled();
}

void DrawFieldFrame() {
    ClearScreen();
    DrawBox(0, 0, kLastColumn, kLastRow, kOutlineColour);
    GreyBands(BandLayout::kField);
}

// The border line is never drawn from the grid: the outline covers it.
void DrawPlayfield() {
    for (int row = 1; row < kLastRow; ++row) {
        for (int column = 1; column < kLastColumn; ++column) {
            const int colour = CellColour(game.Playfield[row][column]);
            if (colour >= 0) {
                SetPixel(column, row, colour);
            }
        }
    }
}

void DrawHeads() {
    for (int player = 1; player <= 2; ++player) {
        const PlayerRecord& head = game.PlayerState[player];
        SetPixel(head.X, head.Y, head.Colour);
    }
}

}  // namespace kivo
