// A benchmark pair with fixed manual times, so the ratio line the benchmark main prints is exact: ours
// takes 1, 2 and 9 ms over its repetitions, the peer 4 ms each time. One run gives 0.25; three
// repetitions give the ratio of the medians, 0.50 (the last runs would give 2.25, the means 1.00).
#include <benchmark/benchmark.h>

namespace
{
void BenchRatioCheckRun(benchmark::State& state, const double* seconds)
{
    static int ours = 0;
    static int peer = 0;
    int& run = seconds[0] == 0.004 ? peer : ours;
    for (auto _ : state)
        state.SetIterationTime(seconds[run % 3]);
    ++run;
}

constexpr double BenchRatioOurs[3] = {0.001, 0.002, 0.009};
constexpr double BenchRatioPeer[3] = {0.004, 0.004, 0.004};

void Pair_Ours(benchmark::State& state) { BenchRatioCheckRun(state, BenchRatioOurs); }
void Pair_Peer(benchmark::State& state) { BenchRatioCheckRun(state, BenchRatioPeer); }
} // namespace

BENCHMARK(Pair_Ours)->Arg(8)->Iterations(1)->UseManualTime();
BENCHMARK(Pair_Peer)->Arg(8)->Iterations(1)->UseManualTime();
