// A server correction of the oldest kept input on the sample world: the prediction adopts the state and
// replays 127 stored inputs, packing and storing each replayed state. The peer runs the same 127 steps bare
// (no history, no packing), so the ratio shows what the bookkeeping adds; "frame_share" reports the
// correction's time as a share of one 60 Hz frame (the aim is well under 1).
#include "Player/MirlPrediction.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

using Quillfern::Vec3;

namespace
{
constexpr double FrameSeconds = 1.0 / 60.0;

CollisionWorld& SampleWorld()
{
    static CollisionWorld world = [] {
        CollisionWorld w;
        std::ifstream file(QF_CONTENT_DIR "/Assets/World/World.collision", std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (!w.Read(bytes.data(), bytes.size()))
            std::fprintf(stderr, "PredictionBench: the sample collision world did not read\n");
        return w;
    }();
    return world;
}

struct Walker final : PredictionDriver
{
    MirlPrediction* prediction = nullptr;
    int step = 0;
    MovementSim::MoveInput BuildInput() override
    {
        MovementSim::MoveInput input;
        input.moveX = std::sin(float(step) * 0.05f);
        input.moveY = 1.0f;
        input.cameraYaw = float(step) * 0.9f;
        input.flags = (step % 60 == 0 ? MovementSim::InputJump : 0) | (step % 200 < 100 ? MovementSim::InputSprint : 0);
        MovementSim::QuantizeInput(input);
        return input;
    }
    void OnStepped(const MovementSim::MoveInput& input) override
    {
        ++step;
        prediction->Record(input);
    }
};

// A synced prediction with 300 recorded steps, and the server's (slightly different) state for the oldest
// kept input.
struct Recorded
{
    MirlPrediction prediction;
    std::vector<uint8_t> server;
    uint32_t acknowledged = 0;

    Recorded()
    {
        prediction.Spawn({0, 1, 0}, 0);
        const MovementSim::MoveStateWire start = MovementSim::WriteStateWire(prediction.current);
        prediction.ApplyServerState(&SampleWorld(), 0, 1, std::span<const uint8_t>(start.bytes, start.Size));
        Walker walker;
        walker.prediction = &prediction;
        for (int i = 0; i < 300; ++i)
            prediction.Simulate(SampleWorld(), MovementSim::StepSeconds, walker);
        acknowledged = prediction.latestSequence - (MirlPrediction::HistorySize - 1);
        const uint8_t* entry = prediction.Entry(acknowledged) + MovementSim::PackedMoveInput::Size;
        MovementSim::MoveStateWire wire;
        std::copy(entry, entry + wire.Size, wire.bytes);
        MovementSim::MoveState state = MovementSim::ReadStateWire(wire);
        state.position.x += 0.25f;
        wire = MovementSim::WriteStateWire(state);
        server.assign(wire.bytes, wire.bytes + wire.Size);
    }
};

void PredictionCorrection_Ours(benchmark::State& state)
{
    static Recorded recorded;
    for (auto _ : state)
    {
        MirlPrediction prediction = recorded.prediction;
        benchmark::DoNotOptimize(prediction.ApplyServerState(&SampleWorld(), recorded.acknowledged, 1, recorded.server));
        benchmark::DoNotOptimize(prediction.current);
    }
    state.counters["frame_share"] = benchmark::Counter(double(state.iterations()) * FrameSeconds,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void PredictionCorrection_Peer(benchmark::State& state)
{
    static Recorded recorded;
    for (auto _ : state)
    {
        MirlPrediction prediction = recorded.prediction; // the same copy, so the ratio compares the work alone
        MovementSim::MoveStateWire wire;
        std::copy(recorded.server.begin(), recorded.server.end(), wire.bytes);
        MovementSim::MoveState replay = MovementSim::ReadStateWire(wire);
        for (uint32_t s = recorded.acknowledged + 1; s <= prediction.latestSequence; ++s)
        {
            MovementSim::PackedMoveInput packed;
            std::copy(prediction.Entry(s), prediction.Entry(s) + packed.Size, packed.bytes);
            MovementSim::Step(SampleWorld(), prediction.settings, MovementSim::UnpackInput(packed), replay);
        }
        benchmark::DoNotOptimize(replay);
        benchmark::DoNotOptimize(prediction.current);
    }
}
} // namespace

BENCHMARK(PredictionCorrection_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(PredictionCorrection_Peer)->Unit(benchmark::kMicrosecond);
