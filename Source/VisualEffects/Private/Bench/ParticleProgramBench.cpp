// The particle program interpreter against hand-written C++ of the same arithmetic, same run:
// - ParticleUpdate: a 20-instruction update program (gravity, drag, position, age, one random, one value
//   noise) evaluated once per particle over 1M particles, gathering each particle's inputs into the input
//   span and scattering the roots back, against a plain loop over the same arrays doing the same f32
//   operations in the same order (the same noise function, the random hash written out); the two are
//   checked to agree bit for bit before timing.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/VisualEffects/ParticleNoise.h>
#include <Quillfern/VisualEffects/ParticleProgram.h>

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using namespace Quillfern;

constexpr size_t BenchParticleCount = 1u << 20;

const char* const BenchUpdateProgram = "input 3 position\n"              // 0
                                       "input 3 velocity\n"              // 1
                                       "input 1 age\n"                   // 2
                                       "input 1 dt\n"                    // 3
                                       "input 1 seed\n"                  // 4
                                       "const 3 0x00000000 0xc11ccccd 0x00000000\n" // 5 gravity (0, -9.8, 0)
                                       "const 1 0x3dcccccd\n"            // 6 drag 0.1
                                       "const 1 0x3f800000\n"            // 7 one
                                       "mul 3 0 5 3\n"                   // 8 gravity * dt
                                       "add 3 0 1 8\n"                   // 9 velocity + 8
                                       "mul 1 0 6 3\n"                   // 10 drag * dt
                                       "sub 1 0 7 10\n"                  // 11 1 - 10
                                       "mul 3 0 9 11\n"                  // 12 damped velocity
                                       "mul 3 0 12 3\n"                  // 13 step
                                       "add 3 0 0 13\n"                  // 14 new position
                                       "add 1 0 2 3\n"                   // 15 new age
                                       "random 1 7 4 15\n"               // 16 random(seed, age)
                                       "swizzle 2 130 14\n"              // 17 position.xz
                                       "valuenoise 1 0 17\n"             // 18 noise
                                       "mul 1 0 18 16\n"                 // 19 noise * random
                                       "root 14\nroot 12\nroot 15\nroot 19\n";

struct BenchParticles
{
    std::vector<Vec4> Position, Velocity;
    std::vector<float> Age, Seed, Value;
    float Dt = 1.0f / 60.0f;

    explicit BenchParticles(size_t count = BenchParticleCount)
        : Position(count), Velocity(count), Age(count), Seed(count), Value(count)
    {
        for (size_t i = 0; i < count; ++i)
        {
            const float f = float(i);
            Position[i] = {f * 0.001f, 1.0f, -f * 0.002f, 0};
            Velocity[i] = {0.5f, 2.0f, -0.25f, 0};
            Age[i] = float(i % 97) * 0.01f;
            Seed[i] = f;
        }
    }
};

ParticleProgram& BenchProgram()
{
    static ParticleProgram program = [] {
        ParticleProgram parsed;
        std::string error;
        if (!ParticleProgram::Parse(std::string_view(BenchUpdateProgram), parsed, error))
        {
            std::fprintf(stderr, "ParticleProgramBench: %s\n", error.c_str());
            std::abort();
        }
        for (uint32_t i = 0; i < parsed.inputs.size(); ++i)
            parsed.inputs[i].slot = i;
        return parsed;
    }();
    return program;
}

uint32_t BenchRandomMix(uint32_t x)
{
    x ^= x >> 16;
    x *= 73244475u;
    x ^= x >> 16;
    x *= 73244475u;
    x ^= x >> 16;
    return x;
}

struct BenchOursState
{
    const ParticleProgram& Program = BenchProgram();
    std::pmr::vector<Vec4> Registers{Memory::GetResource(MemoryTag::Graphics)};

    void Step(BenchParticles& particles, size_t i)
    {
        const Vec4 inputs[5] = {particles.Position[i], particles.Velocity[i], {particles.Age[i], 0, 0, 0},
                                {particles.Dt, 0, 0, 0}, {particles.Seed[i], 0, 0, 0}};
        ParticleProgram::Evaluate(Registers, Program, inputs, {});
        particles.Position[i] = Registers[Program.roots[0]];
        particles.Velocity[i] = Registers[Program.roots[1]];
        particles.Age[i] = Registers[Program.roots[2]].x;
        particles.Value[i] = Registers[Program.roots[3]].x;
    }
};

inline void BenchPeerStep(BenchParticles& particles, size_t i)
{
    const float gravityY = std::bit_cast<float>(0xc11ccccdu);
    const float drag = std::bit_cast<float>(0x3dcccccdu);
    const float dt = particles.Dt;
    Vec4& p = particles.Position[i];
    Vec4& v = particles.Velocity[i];
    const float vx = v.x + 0.0f * dt, vy = v.y + gravityY * dt, vz = v.z + 0.0f * dt;
    const float keep = 1.0f - drag * dt;
    v = {vx * keep, vy * keep, vz * keep, 0};
    p = {p.x + v.x * dt, p.y + v.y * dt, p.z + v.z * dt, 0};
    const float age = particles.Age[i] + dt;
    particles.Age[i] = age;
    uint32_t h = std::bit_cast<uint32_t>(age) + 7u * 2654435769u;
    h = BenchRandomMix(BenchRandomMix(h) ^ std::bit_cast<uint32_t>(particles.Seed[i]));
    const float random = std::bit_cast<float>(0x3F800000u | (h >> 9)) - 1.0f;
    particles.Value[i] = ValueNoise2D(0, p.x, p.z) * random;
}

// Both sides must compute the same bits, or the ratio compares different work.
void CheckBenchSidesAgree()
{
    constexpr size_t count = 4096;
    BenchParticles ours(count), peer(count);
    BenchOursState state;
    for (int step = 0; step < 3; ++step)
    {
        for (size_t i = 0; i < count; ++i)
        {
            state.Step(ours, i);
            BenchPeerStep(peer, i);
        }
    }
    for (size_t i = 0; i < count; ++i)
    {
        const Vec4& a = ours.Position[i];
        const Vec4& b = peer.Position[i];
        if (std::bit_cast<uint32_t>(a.x) != std::bit_cast<uint32_t>(b.x)
            || std::bit_cast<uint32_t>(a.y) != std::bit_cast<uint32_t>(b.y)
            || std::bit_cast<uint32_t>(a.z) != std::bit_cast<uint32_t>(b.z)
            || std::bit_cast<uint32_t>(ours.Value[i]) != std::bit_cast<uint32_t>(peer.Value[i])
            || std::bit_cast<uint32_t>(ours.Age[i]) != std::bit_cast<uint32_t>(peer.Age[i]))
        {
            std::fprintf(stderr, "ParticleProgramBench: the program and the C++ loop differ at particle %zu\n", i);
            std::abort();
        }
    }
}

void ParticleUpdate_Ours(benchmark::State& state)
{
    CheckBenchSidesAgree();
    BenchParticles particles;
    BenchOursState ours;
    for (auto _ : state)
    {
        for (size_t i = 0; i < BenchParticleCount; ++i)
            ours.Step(particles, i);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(BenchParticleCount));
}

void ParticleUpdate_Peer(benchmark::State& state)
{
    BenchParticles particles;
    for (auto _ : state)
    {
        for (size_t i = 0; i < BenchParticleCount; ++i)
            BenchPeerStep(particles, i);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(BenchParticleCount));
}
} // namespace

BENCHMARK(ParticleUpdate_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(ParticleUpdate_Peer)->Unit(benchmark::kMillisecond);
