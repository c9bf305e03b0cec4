// Spawners: a loop (delay before, running time, delay after) repeated a programmed number of times, and
// while it runs the sum of its rate, burst and periodic-burst blocks, with the fraction carried on.
#include <Quillfern/VisualEffects/CompiledEffect.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillfern::Spawner
{
namespace
{
// Evaluates a program; false when it has no instructions or its evaluation is refused.
bool SpawnerEvaluate(const ParticleProgram& program, std::span<const Vec4> inputs, std::pmr::vector<Vec4>& registers,
                     std::span<const ParticleMeshView> meshes)
{
    return !program.instructions.empty() && ParticleProgram::Evaluate(registers, program, inputs, meshes);
}

const Vec4& SpawnerRoot(const ParticleProgram& program, const std::pmr::vector<Vec4>& registers, uint32_t root)
{
    return registers[program.roots[root]];
}

// Periodic bursts added one by one in an update before the rest are counted at once.
constexpr uint32_t SpawnerBurstsWalked = 4096;

// max(value, 0) with NaN as 0.
float SpawnerNonNegative(float value)
{
    return value > 0.0f ? value : 0.0f;
}
} // namespace

void Start(const EffectSpawner& spawner, SpawnerState& state, std::span<const Vec4> inputs,
           std::pmr::vector<Vec4>& registers, std::span<const ParticleMeshView> meshes)
{
    state.playing = 1;
    state.carry = 0.0f;
    state.loopsDone = 0;
    state.loopCount = -1.0f;
    state.values.assign(spawner.blocks.size(), Vec4{0, 0, 0, 0});
    // Sized with the values: an update that found them missing would zero the loop indexes set below.
    state.fired.assign(spawner.blocks.size(), 0);
    state.nextBurst.assign(spawner.blocks.size(), -1.0f);
    if (spawner.loopProgram.roots.size() >= 4 && SpawnerEvaluate(spawner.loopProgram, inputs, registers, meshes))
    {
        const float a = SpawnerRoot(spawner.loopProgram, registers, 1).x;
        state.loopCount = a < 0.0f ? -1.0f : std::floor(a);
    }
    if (state.loopIndex.size() < spawner.blocks.size())
        state.loopIndex.resize(spawner.blocks.size(), 0.0f);
    for (size_t b = 0; b < spawner.blocks.size(); ++b)
    {
        const SpawnBlock& block = spawner.blocks[b];
        if (block.kind != uint8_t(SpawnBlockKind::LoopIndex) || block.program.roots.empty()
            || !SpawnerEvaluate(block.program, inputs, registers, meshes))
            continue;
        const float n = std::floor(SpawnerNonNegative(SpawnerRoot(block.program, registers, 0).x));
        state.loopIndex[b] = std::fmod(state.loopIndex[b] + 1.0f, std::max(n, 1.0f));
        state.values[b] = {state.loopIndex[b], 0, 0, 0};
    }
    BeginLoop(spawner, state, inputs, registers, meshes);
}

void BeginLoop(const EffectSpawner& spawner, SpawnerState& state, std::span<const Vec4> inputs,
               std::pmr::vector<Vec4>& registers, std::span<const ParticleMeshView> meshes)
{
    state.duration = -1.0f;
    state.delayBefore = 0.0f;
    state.delayAfter = 0.0f;
    if (spawner.loopProgram.roots.size() >= 4 && SpawnerEvaluate(spawner.loopProgram, inputs, registers, meshes))
    {
        const float duration = SpawnerRoot(spawner.loopProgram, registers, 0).x;
        state.duration = duration < 0.0f ? -1.0f : duration;
        state.delayBefore = SpawnerNonNegative(SpawnerRoot(spawner.loopProgram, registers, 2).x);
        state.delayAfter = SpawnerNonNegative(SpawnerRoot(spawner.loopProgram, registers, 3).x);
    }
    state.phase = uint8_t(SpawnerPhase::DelayBefore);
    state.phaseTime = 0.0f;
    state.loopTime = 0.0f;
    std::fill(state.fired.begin(), state.fired.end(), uint8_t(0));
    std::fill(state.nextBurst.begin(), state.nextBurst.end(), -1.0f);
}

void Stop(SpawnerState& state)
{
    state.playing = 0;
    state.phase = 0;
    state.carry = 0.0f;
    std::fill(state.loopIndex.begin(), state.loopIndex.end(), 0.0f);
}

uint32_t Update(const EffectSpawner& spawner, SpawnerState& state, float dt, std::span<const Vec4> inputs,
                std::pmr::vector<Vec4>& registers, std::span<const ParticleMeshView> meshes)
{
    if (state.playing == 0)
        return 0;
    const size_t blockCount = spawner.blocks.size();
    if (state.fired.size() != blockCount || state.values.size() != blockCount)
    {
        state.fired.assign(blockCount, 0);
        state.nextBurst.assign(blockCount, -1.0f);
        state.values.assign(blockCount, Vec4{0, 0, 0, 0});
    }
    if (state.nextBurst.size() != blockCount)
        state.nextBurst.assign(blockCount, -1.0f);
    if (state.loopCount == 0.0f)
    {
        Stop(state);
        return 0;
    }
    float c = std::max(dt, 0.0f);
    double sum = 0.0;
    bool ended = false;
    for (uint32_t change = 0; change < MaxPhaseChanges; ++change)
    {
        if (state.playing == 0)
            break;
        const SpawnerPhase phase = SpawnerPhase(state.phase);
        if (phase == SpawnerPhase::DelayBefore || phase == SpawnerPhase::DelayAfter)
        {
            const float d = (phase == SpawnerPhase::DelayBefore ? state.delayBefore : state.delayAfter) - state.phaseTime;
            if (d > c)
            {
                state.phaseTime += c;
                break;
            }
            c -= std::max(d, 0.0f);
            state.phaseTime = 0.0f;
            if (phase == SpawnerPhase::DelayBefore)
            {
                state.phase = uint8_t(SpawnerPhase::Running);
                continue;
            }
            state.loopsDone += 1;
            if (state.loopCount >= 0.0f && float(state.loopsDone) >= state.loopCount)
            {
                state.playing = 0;
                state.phase = 0;
                break;
            }
            BeginLoop(spawner, state, inputs, registers, meshes);
            if (ended)
            {
                if (c <= 0.0f)
                    break;
                if (state.duration >= 0.0f
                    && std::max(state.duration, 0.0f) + state.delayBefore + state.delayAfter <= 0.0f)
                    break;
            }
            ended = true;
            continue;
        }
        // Running (a phase left at 0 by a stopped spawner never gets here: it isn't playing).
        const float f = state.duration < 0.0f ? c : std::min(std::max(state.duration - state.phaseTime, 0.0f), c);
        const float g = state.loopTime + f;
        double h = 0.0;
        for (size_t b = 0; b < blockCount; ++b)
        {
            const SpawnBlock& block = spawner.blocks[b];
            if (block.program.roots.empty() || !SpawnerEvaluate(block.program, inputs, registers, meshes))
                continue;
            const SpawnBlockKind kind = SpawnBlockKind(block.kind);
            if (kind == SpawnBlockKind::SetAttribute)
            {
                state.values[b] = SpawnerRoot(block.program, registers, 0);
                continue;
            }
            if (kind == SpawnBlockKind::LoopIndex)
                continue;
            const float m = SpawnerNonNegative(SpawnerRoot(block.program, registers, 0).x);
            if (kind == SpawnBlockKind::Rate)
                h += double(m) * f;
            else if ((kind == SpawnBlockKind::Burst || kind == SpawnBlockKind::PeriodicBurst)
                     && block.program.roots.size() >= 2)
            {
                const float second = SpawnerNonNegative(SpawnerRoot(block.program, registers, 1).x);
                if (kind == SpawnBlockKind::Burst)
                {
                    if (state.fired[b] == 0 && g >= second)
                    {
                        h += m;
                        state.fired[b] = 1;
                    }
                }
                else if (second == 0.0f)
                    h += m;
                else
                {
                    float s = state.nextBurst[b];
                    if (s < 0.0f)
                        s = second;
                    // Burst by burst for a while; a period far below the step counts the rest at once,
                    // since adding it one at a time would take long or stop moving s at all.
                    for (uint32_t walked = 0; g >= s && walked < SpawnerBurstsWalked; ++walked)
                    {
                        h += m;
                        s += second;
                    }
                    if (g >= s)
                    {
                        const double bursts = std::floor((double(g) - double(s)) / double(second)) + 1.0;
                        h += double(m) * bursts;
                        const float next = float(double(s) + bursts * double(second));
                        s = next > g ? next : std::nextafter(g, std::numeric_limits<float>::infinity());
                    }
                    state.nextBurst[b] = s;
                }
            }
        }
        state.loopTime = g;
        sum += h;
        state.phaseTime += f;
        if (state.duration >= 0.0f && state.phaseTime >= state.duration)
        {
            c -= f;
            state.phase = uint8_t(SpawnerPhase::DelayAfter);
            state.phaseTime = 0.0f;
            ended = true;
            continue;
        }
        break;
    }
    const double total = sum + double(state.carry);
    const double n = std::floor(total);
    state.carry = float(total - n);
    if (!(state.carry >= 0.0f && state.carry < 1.0f))
        state.carry = 0.0f;
    if (!(n > 0.0))
        return 0;
    return n >= double(MaxCount) ? MaxCount : uint32_t(n);
}

bool FindBlockValue(const EffectSpawner& spawner, const SpawnerState& state, std::string_view attribute, Vec4& value)
{
    bool found = false;
    for (size_t b = 0; b < spawner.blocks.size(); ++b)
    {
        const SpawnBlock& block = spawner.blocks[b];
        if ((block.kind == uint8_t(SpawnBlockKind::SetAttribute) || block.kind == uint8_t(SpawnBlockKind::LoopIndex))
            && block.attribute == attribute)
        {
            value = b < state.values.size() ? state.values[b] : Vec4{0, 0, 0, 0};
            found = true;
        }
    }
    return found;
}
} // namespace Quillfern::Spawner
