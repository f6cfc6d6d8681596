// @file How long a round's set-up and the drawing of its playfield take.
#include <benchmark/benchmark.h>

#include <utility>

#include "game/game.h"
#include "host/headless/host_headless.h"
#include "services/program.h"

namespace kivo {
namespace {

void StartHeadlessServices() {
    static const std::unique_ptr<HeadlessHost> host = MakeHeadlessHost({});
    StartServices(*host, "", {"KIVO", "Kivo"});
}

// A NORMAL round with walls on and the given number of random dots.
void SetUpRoundAndDrawPlayfield(benchmark::State& state) {
    StartHeadlessServices();
    ResetGameState();
    game.Settings.GameType = kGameNormal;
    game.Settings.Walls = 1;
    game.Settings.Dots = static_cast<std::int16_t>(state.range(0));
    game.Settings.DotsOn = game.Settings.Dots > 0 ? 1 : 0;
    for (auto _ : state) {
        SetUpRound();
        DrawPlayfield();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(SetUpRoundAndDrawPlayfield)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kivo
