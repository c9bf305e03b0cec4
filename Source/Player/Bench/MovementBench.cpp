// The movement simulation's worst frame for the local character: 8 steps, then a correction replaying 127
// stored inputs from a read-back state (135 steps), against as many bare GatherTriangles queries of the
// capsule's box along the same path (the floor under every step). The aim is under 1 ms for the frame.
#include "Player/MovementSim.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using Quillfern::Vec3;
using namespace MovementSim;

namespace
{
constexpr int FrameSteps = 8;
constexpr int ReplaySteps = 127;

// A 64 m hilly heightfield with a hole, and a few hundred wall and crate triangles scattered over it.
CollisionWorld& BenchWorld()
{
    static CollisionWorld world = [] {
        CollisionWorld w;
        CollisionHeightfield field;
        field.origin = {-32, -1, -32};
        field.size = 64;
        field.resolution = 65;
        field.heightScale = 0.002f;
        field.maskResolution = 8;
        for (uint32_t i = 0; i < 65; ++i)
            for (uint32_t k = 0; k < 65; ++k)
                field.heights.push_back(uint16_t(500 + 300 * std::sin(float(k) * 0.3f) * std::cos(float(i) * 0.2f)));
        field.holeMask.assign(64, 1);
        field.holeMask[9] = 0;
        w.heightfields.push_back(field);
        for (int c = 0; c < 60; ++c)
        {
            const float x = float((c * 37) % 56 - 28);
            const float z = float((c * 53) % 56 - 28);
            const float s = 0.5f + float(c % 3) * 0.25f;
            const Vec3 p[4] = {{x - s, -1, z - s}, {x + s, -1, z - s}, {x + s, -1, z + s}, {x - s, -1, z + s}};
            for (int e = 0; e < 4; ++e)
            {
                const Vec3 a = p[e];
                const Vec3 b = p[(e + 1) % 4];
                const Vec3 at{a.x, 2, a.z};
                const Vec3 bt{b.x, 2, b.z};
                w.triangles.push_back({a, b, bt, 3});
                w.triangles.push_back({a, bt, at, 3});
            }
        }
        w.BuildGrid();
        return w;
    }();
    return world;
}

struct BenchRun
{
    MoveSettings settings;
    std::vector<MoveInput> inputs;
    std::vector<MoveStateWire> wires;
    MoveState start;

    BenchRun()
    {
        DefaultSettings(settings);
        Init(start, settings, {0, 2, 0}, 0, 1);
        MoveState s = start;
        for (int i = 0; i < 600; ++i)
        {
            MoveInput input;
            input.moveX = std::sin(float(i) * 0.02f);
            input.moveY = 1.0f;
            input.cameraYaw = float(i) * 0.7f;
            input.flags = (i % 50 == 0 ? InputJump : 0) | (i % 200 < 100 ? InputSprint : 0);
            QuantizeInput(input);
            inputs.push_back(input);
            Step(BenchWorld(), settings, input, s);
            wires.push_back(WriteStateWire(s));
        }
    }
};

BenchRun& Run()
{
    static BenchRun run;
    return run;
}

void MovementFrame_Ours(benchmark::State& state)
{
    BenchRun& run = Run();
    CollisionWorld& world = BenchWorld();
    size_t at = 200;
    for (auto _ : state)
    {
        MoveState s = ReadStateWire(run.wires[at]);
        for (int i = 0; i < FrameSteps; ++i)
            Step(world, run.settings, run.inputs[at + 1 + size_t(i)], s);
        // A correction for the oldest stored input: adopt the server's state and replay the rest.
        MoveState replay = ReadStateWire(run.wires[at - ReplaySteps]);
        for (int i = 0; i < ReplaySteps; ++i)
            Step(world, run.settings, UnpackInput(PackInput(run.inputs[at - ReplaySteps + 1 + size_t(i)])), replay);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(replay);
        at = at + 1 < run.wires.size() - FrameSteps - 1 ? at + 1 : 200;
    }
}

void MovementFrame_Peer(benchmark::State& state)
{
    BenchRun& run = Run();
    CollisionWorld& world = BenchWorld();
    std::vector<CollisionTriangle> list;
    size_t at = 200;
    const float r = run.settings.radius + run.settings.skin;
    for (auto _ : state)
    {
        for (int i = 0; i < FrameSteps + ReplaySteps; ++i)
        {
            const Vec3 p = ReadStateWire(run.wires[at - ReplaySteps + size_t(i)]).position;
            list.clear();
            world.GatherTriangles({p.x - r, p.y + 0.2f - r, p.z - r}, {p.x + r, p.y + 0.8f + r, p.z + r}, 1, list);
            benchmark::DoNotOptimize(list.data());
        }
        at = at + 1 < run.wires.size() - FrameSteps - 1 ? at + 1 : 200;
    }
}
} // namespace

BENCHMARK(MovementFrame_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(MovementFrame_Peer)->Unit(benchmark::kMicrosecond);
