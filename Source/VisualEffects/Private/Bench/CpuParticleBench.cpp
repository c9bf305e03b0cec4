// CpuParticleSystem::Step over 100k live particles, split over every worker of the job system (Ours)
// against the same step forced to one job on the calling thread with no job system running (Peer), same
// run. The update program integrates gravity and drag, ages the particle and draws one random number; the
// expected ratio is at most 1 / (0.7 x (workers + 1)).
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/VisualEffects/CpuParticleSystem.h>

#include <benchmark/benchmark.h>

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace Quillfern;

constexpr uint32_t CpuBenchParticles = 100000;

ParticleProgram CpuBenchProgram(const char* text, std::initializer_list<uint32_t> slots)
{
    ParticleProgram program;
    std::string error;
    if (!ParticleProgram::Parse(text, program, error))
    {
        std::fprintf(stderr, "CpuParticleBench: %s\n", error.c_str());
        std::abort();
    }
    uint32_t i = 0;
    for (uint32_t slot : slots)
        program.inputs[i++].slot = slot;
    return program;
}

struct CpuBenchSetup
{
    CompiledEffect effect;
    std::vector<uint8_t> constants = std::vector<uint8_t>(96, 0);
    CpuParticleSystem system;

    CpuBenchSetup()
    {
        effect.frameBlockBytes = 96;
        EffectSystem& s = effect.systems.emplace_back();
        s.Reset();
        s.simulatedOnCpu = true;
        s.capacity = CpuBenchParticles;
        s.particleFloats = 8;
        s.attributes.push_back({"position", 0, 3});
        s.attributes.push_back({"velocity", 3, 3});
        s.attributes.push_back({"age", 6, 1});
        s.attributes.push_back({"particleId", 7, 1});
        // N = 4: random key at 4, attributes from 14.
        s.initializeProgram = CpuBenchProgram("input 1 RandomKey/Particle\nconst 1 0x3f800000\nrandom 1 0 0 1\n"
                                              "construct 3 0 2 2 2\nconst 1 0x0\n"
                                              "root 1\nroot 3\nroot 3\nroot 4\nroot 4\n",
                                              {4});
        s.updateProgram = CpuBenchProgram("input 3 Attribute/position\n"               // 0
                                          "input 3 Attribute/velocity\n"               // 1
                                          "input 1 Attribute/age\n"                    // 2
                                          "input 1 RandomKey/Particle\n"               // 3
                                          "const 1 0x3c888889\n"                       // 4 dt 1/60
                                          "const 3 0x00000000 0xc11ccccd 0x00000000\n" // 5 gravity
                                          "const 1 0x3f7d70a4\n"                       // 6 drag keep 0.99
                                          "mul 3 0 5 4\n"                              // 7
                                          "add 3 0 1 7\n"                              // 8
                                          "mul 3 0 8 6\n"                              // 9 new velocity
                                          "mul 3 0 9 4\n"                              // 10
                                          "add 3 0 0 10\n"                             // 11 new position
                                          "add 1 0 2 4\n"                              // 12 new age
                                          "random 1 3 3 12\n"                          // 13
                                          "const 1 0x3f800000\n"                       // 14
                                          "add 1 0 13 14\n"                            // 15 alive (>= 1)
                                          "root 15\nroot 11\nroot 9\nroot 12\nroot 12\n",
                                          {14, 15, 16, 4});
        const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        std::memcpy(constants.data() + 32, identity, 48);
        if (!system.Init(effect, 0))
            std::abort();
        system.Step(effect, constants, {}, CpuBenchParticles, {});
        if (system.GetLiveList().size() != CpuBenchParticles)
        {
            std::fprintf(stderr, "CpuParticleBench: %zu particles live\n", system.GetLiveList().size());
            std::abort();
        }
    }
};

void CpuStep_Ours(benchmark::State& state)
{
    // One worker per CPU this process may run on, less the calling thread (which runs job 0): under
    // taskset the jobs don't outnumber the cores they share, so workers + 1 is the speed-up on offer.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cpus = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    JobSystemConfig jobs;
    jobs.WorkerCount = cpus > 2 ? uint32_t(cpus - 1) : 1;
    JobSystem::Initialize(jobs);
    {
        CpuBenchSetup setup;
        for (auto _ : state)
            setup.system.Step(setup.effect, setup.constants, {}, 0, {});
        state.counters["jobs"] = double(setup.system.GetJobCount());
        state.SetItemsProcessed(int64_t(state.iterations()) * CpuBenchParticles);
    }
    JobSystem::Terminate();
}

void CpuStep_Peer(benchmark::State& state)
{
    CpuBenchSetup setup;
    for (auto _ : state)
        setup.system.Step(setup.effect, setup.constants, {}, 0, {});
    state.counters["jobs"] = double(setup.system.GetJobCount());
    state.SetItemsProcessed(int64_t(state.iterations()) * CpuBenchParticles);
}
} // namespace

BENCHMARK(CpuStep_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CpuStep_Peer)->Unit(benchmark::kMillisecond)->UseRealTime();
