// The effect instance's boxes and its part in drawing: one box per system from its bounds program and mode,
// one world box for the render system, and the draw items and view steps the renderer declares.
#include <Quillfern/VisualEffects/EffectInstance.h>

#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include <cmath>

namespace Quillfern
{
Vec3 EffectViewDirection(const Mat4& view)
{
    Mat4 inverse;
    if (!Mat4::Inverse(view, inverse))
        inverse = Mat4{};
    // The camera's forward axis in the world: the third basis vector of the camera-to-world matrix.
    const Vec3 direction{inverse.m[8], inverse.m[9], inverse.m[10]};
    const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    return length > 0.00001f ? direction * (1.0f / length) : Vec3{0, 0, 0};
}

void EffectInstance::ComputeSystemBounds(const CompiledEffect& compiled, const Mat4& world)
{
    for (uint32_t a = 0; a < systemBoxes.size() && a < compiled.systems.size(); ++a)
    {
        const EffectSystem& system = compiled.systems[a];
        const ParticleProgram& program = system.boundsProgram;
        // A program that fails, or names fewer than its three roots, keeps the last box.
        if (program.roots.size() < 3 || !ParticleProgram::Evaluate(registers, program, inputs, meshViews))
            continue;
        const auto root = [&](uint32_t k) {
            const uint32_t r = program.roots[k];
            const Vec4 v = r < registers.size() ? registers[r] : Vec4{0, 0, 0, 0};
            return Vec3{v.x, v.y, v.z};
        };
        EffectSystemBoxInput input;
        input.boundsMode = system.boundsMode;
        input.worldSpace = system.worldSpace;
        input.boundsInWorldSpace = system.boundsInWorldSpace;
        input.centre = root(0);
        input.size = root(1);
        input.padding = root(2);
        const EffectSystemBounds simulated = GetSystemBounds(a);
        if (simulated.valid)
        {
            input.simulated.min = simulated.min;
            input.simulated.max = simulated.max;
        }
        systemBoxes[a] = ComputeEffectSystemBox(input, world);
    }
}

EffectSystemBounds EffectInstance::GetSystemBounds(uint32_t system) const
{
    EffectSystemBounds bounds;
    if (system >= states.size())
        return bounds;
    if (const CpuParticleSystem* cpu = cpuSystems[system].get())
        return {cpu->GetBoundsMin(), cpu->GetBoundsMax(), cpu->AreBoundsValid()};
    const ParticleSystemState& state = *states[system];
    return {state.boundsMin, state.boundsMax, state.boundsValid != 0};
}

EffectBox EffectInstance::WorldBounds(const Mat4& world) const
{
    const VisualEffectAsset* source = ResolveAsset();
    if (source == nullptr || states.empty())
    {
        EffectBox point;
        point.min = point.max = Vec3{0, 0, 0};
        return point;
    }
    const CompiledEffect& compiled = source->GetEffect();
    EffectBox box;
    for (size_t i = 0; i < systemBoxes.size() && i < compiled.systems.size(); ++i)
        GrowEffectWorldBox(box, systemBoxes[i], compiled.systems[i].worldSpace, world);
    if (!box.Valid())
        box.min = box.max = Vec3{world.m[12], world.m[13], world.m[14]};
    return box;
}

void EffectInstance::Declare(ProceduralDeclaration& declaration, const Mat4& world)
{
    outputTable.clear();
    stepTable.clear();
    const VisualEffectAsset* source = ResolveAsset();
    if (source == nullptr || states.empty())
        return;
    const EffectBox box = WorldBounds(world);
    declaration.SetBounds(box.min, box.max);
    const Vec3 centre = (box.min + box.max) * 0.5f;
    ParticleSimulation& simulation = ParticleSimulation::Instance();
    for (uint32_t i = 0; i < states.size(); ++i)
    {
        for (uint32_t j = 0; j < states[i]->desc.outputs.size(); ++j)
            if (simulation.DeclareDraw(declaration, *states[i], centre, j))
                outputTable.push_back({i, j});
        sortEntries.clear();
        simulation.DeclareViewSorts(declaration, *states[i], sortEntries);
        for (uint64_t entry : sortEntries)
            stepTable.push_back({i, uint32_t(entry), uint32_t(entry >> 32)});
    }
}

void EffectInstance::Record(ProceduralContext& context)
{
    if (context.item >= outputTable.size())
        return;
    const EffectOutputEntry entry = outputTable[context.item];
    if (entry.system < states.size())
        ParticleSimulation::Instance().DrawOutput(context, *states[entry.system], entry.output);
}

void EffectInstance::ExecuteStep(ProceduralStepContext& context)
{
    if (context.step >= stepTable.size())
        return;
    const EffectStepEntry entry = stepTable[context.step];
    if (entry.system >= states.size())
        return;
    ParticleSimulation::Instance().RecordSortPass(context, *states[entry.system], entry.output, entry.pass, context.cameraPosition,
                                                EffectViewDirection(context.view));
}
} // namespace Quillfern
