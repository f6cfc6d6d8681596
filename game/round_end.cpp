// @file The end of a crashed round: the crash circles, the score screen and the game-over screen.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "game/game.h"
#include "game/row_text.h"
#include "services/decoration.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "services/text.h"

namespace kivo {

namespace {

constexpr int kScoreColour = 34;
// The crash circles grow outward from the head, one colour each, 44 down to 37.
constexpr int kFirstCircleColour = 44;
constexpr int kLastCircleColour = 37;

std::int32_t RoundPoints() {
    return static_cast<std::int32_t>(std::lround(40.0 * game.TimerCount / 3.0 + 18.0));
}

// Scores stop at the 16-bit limit instead of wrapping round to negative.
void AddPoints(std::int16_t& score, std::int32_t points) {
    const std::int32_t sum = score + points;
    score = static_cast<std::int16_t>(
        std::min<std::int32_t>(sum, std::numeric_limits<std::int16_t>::max()));
}

// A count already at the 16-bit floor stays there, so such a match still never reaches 0.
void CountRoundDown() {
    if (game.Settings.Rounds > std::numeric_limits<std::int16_t>::min()) {
        --game.Settings.Rounds;
    }
}

void ShowRounds() {
    const std::int32_t left = game.Settings.Rounds;
    const std::int32_t total = game.RoundsTotal;
    SlideInText(5, 10, LabelledNumber("Played -", total - left).View());
    SlideInText(6, 10, LabelledNumber("Left   -", left).View());
    SlideInText(7, 10, LabelledNumber("Total  -", total).View());
    SlideInText(5, 1, "Rounds :");
}

void ShowScores(int winner) {
    const std::int16_t score1 = game.PlayerState[1].Score;
    const std::int16_t score2 = game.PlayerState[2].Score;
    SlideInText(11, 10, LabelledNumber("Player 1 -", score1).View());
    SlideInText(12, 10, LabelledNumber("Player 2 -", score2).View());
    SlideInText(11, 1, "Scores :");
    SlideInText(15, 10, LabelledNumber("Player", winner, " won that round").View());
    if (score1 > score2) {
        SlideInText(17, 10, "Player 1 is winning");
    }
    if (score2 > score1) {
        SlideInText(17, 10, "Player 2 is winning");
    }
}

}  // namespace

void CrashEffect() {
    const std::int16_t result = game.RoundResult;
    if (result != kRoundPlayer1Crashed && result != kRoundPlayer2Crashed) {
        return;
    }
    const PlayerRecord& player = game.PlayerState[result == kRoundPlayer1Crashed ? 1 : 2];
    // Each circle also drops one key, the steering typed just before the crash.
    for (int colour = kFirstCircleColour; colour >= kLastCircleColour; --colour) {
        PollKey();
        DrawCircle(player.X, player.Y, colour - kLastCircleColour, colour);
    }
    WaitKey();
}

void RoundOverScreen() {
    const int winner = game.RoundResult == kRoundPlayer1Crashed ? 2 : 1;
    CountRoundDown();
    AddPoints(game.PlayerState[winner].Score, RoundPoints());
    ClearScreen();
    GreyBands(BandLayout::kScore);
    SetTextColour(kScoreColour);
    ShowRounds();
    ShowScores(winner);
    DrainKeys();
    WaitKey();
}

// The text colour is the one the score screen left.
void GameOverScreen() {
    ClearScreen();
    GreyBands(BandLayout::kScreen);
    SlideInText(9, 10, "The game has finished!");
    const std::int16_t score1 = game.PlayerState[1].Score;
    const std::int16_t score2 = game.PlayerState[2].Score;
    if (score1 > score2) {
        SlideInText(13, 2, "Player 1 won, give the man his money.");
    }
    if (score2 > score1) {
        SlideInText(13, 2, "Player 2 won, slap his back.");
    }
    WaitKey();
}

}  // namespace kivo
