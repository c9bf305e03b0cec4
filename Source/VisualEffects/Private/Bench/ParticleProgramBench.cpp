// The particle program interpreter against hand-written C++ of the same arithmetic, same run:
// - ParticleUpdate: a 20-instruction update program (gravity, drag, position, age, one random, one value
//   noise) evaluated once per particle over 1M particles, gathering each particle's inputs into the input
//   span and scattering the roots back, against a plain loop over the same arrays doing the same f32
//   operations in the same order (the same noise function, the random hash written out).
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

    BenchParticles()
        : Position(BenchParticleCount), Velocity(BenchParticleCount), Age(BenchParticleCount),
          Seed(BenchParticleCount), Value(BenchParticleCount)
    {
        for (size_t i = 0; i < BenchParticleCount; ++i)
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

void ParticleUpdate_Ours(benchmark::State& state)
{
    BenchParticles particles;
    const ParticleProgram& program = BenchProgram();
    std::pmr::vector<Vec4> registers(Memory::GetResource(MemoryTag::Graphics));
    const uint32_t rootPosition = program.roots[0], rootVelocity = program.roots[1], rootAge = program.roots[2],
                   rootValue = program.roots[3];
    for (auto _ : state)
    {
        for (size_t i = 0; i < BenchParticleCount; ++i)
        {
            const Vec4 inputs[5] = {particles.Position[i], particles.Velocity[i], {particles.Age[i], 0, 0, 0},
                                    {particles.Dt, 0, 0, 0}, {particles.Seed[i], 0, 0, 0}};
            ParticleProgram::Evaluate(registers, program, inputs, {});
            particles.Position[i] = registers[rootPosition];
            particles.Velocity[i] = registers[rootVelocity];
            particles.Age[i] = registers[rootAge].x;
            particles.Value[i] = registers[rootValue].x;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(BenchParticleCount));
}

void ParticleUpdate_Peer(benchmark::State& state)
{
    BenchParticles particles;
    const float gravityY = std::bit_cast<float>(0xc11ccccdu);
    const float drag = std::bit_cast<float>(0x3dcccccdu);
    for (auto _ : state)
    {
        const float dt = particles.Dt;
        for (size_t i = 0; i < BenchParticleCount; ++i)
        {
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
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(BenchParticleCount));
}
} // namespace

BENCHMARK(ParticleUpdate_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(ParticleUpdate_Peer)->Unit(benchmark::kMillisecond);
