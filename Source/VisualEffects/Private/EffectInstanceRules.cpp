#include <Quillfern/VisualEffects/EffectInstanceRules.h>

#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/VisualEffects/CompiledEffect.h>

#include <algorithm>
#include <cmath>

namespace Quillfern
{
uint32_t EffectSpawnAdd(uint32_t a, uint32_t b) { return uint32_t(std::min<uint64_t>(uint64_t(a) + b, EffectSpawnLimit)); }

uint32_t EffectInstancesPerBatch(bool allowInstancing, uint32_t instancingMode, uint32_t instancingCapacity, uint64_t totalSlotBytes)
{
    constexpr uint64_t BatchBytes = 1048576;
    if (!allowInstancing)
        return 1;
    if (instancingMode == uint32_t(EffectInstancingMode::Automatic))
        return totalSlotBytes > BatchBytes ? 1u : uint32_t(std::min<uint64_t>(BatchBytes / std::max<uint64_t>(totalSlotBytes, 1), 64));
    if (instancingMode == uint32_t(EffectInstancingMode::Fixed))
        return std::clamp<uint32_t>(instancingCapacity, 1, 65535);
    return 1;
}

EffectBox ComputeEffectSystemBox(const EffectSystemBoxInput& input, const Mat4& world)
{
    EffectBox box;
    const auto mode = SystemBoundsMode(input.boundsMode);
    if (mode == SystemBoundsMode::Automatic)
    {
        if (input.simulated.Valid())
            box = input.simulated;
        else
        {
            const Vec3 origin = input.worldSpace ? Vec3{world.m[12], world.m[13], world.m[14]} : Vec3{};
            box.min = box.max = origin;
        }
    }
    else
    {
        Vec3 centre = input.centre;
        if (input.worldSpace && !input.boundsInWorldSpace)
            centre = world.TransformPoint(centre);
        else if (!input.worldSpace && input.boundsInWorldSpace)
        {
            Mat4 inverse;
            if (Mat4::Inverse(world, inverse))
                centre = inverse.TransformPoint(centre);
        }
        const Vec3 half{std::fabs(input.size.x) * 0.5f, std::fabs(input.size.y) * 0.5f, std::fabs(input.size.z) * 0.5f};
        box.min = centre - half;
        box.max = centre + half;
        if (mode == SystemBoundsMode::Unbounded)
            return box;
    }
    if (!box.Valid())
        return box;
    const float padding[3] = {input.padding.x, input.padding.y, input.padding.z};
    float* low[3] = {&box.min.x, &box.min.y, &box.min.z};
    float* high[3] = {&box.max.x, &box.max.y, &box.max.z};
    for (int axis = 0; axis < 3; ++axis)
    {
        const float middle = (*low[axis] + *high[axis]) * 0.5f;
        const float extent = std::max((*high[axis] - *low[axis]) * 0.5f + padding[axis], 0.0f);
        *low[axis] = middle - extent;
        *high[axis] = middle + extent;
    }
    return box;
}

void GrowEffectWorldBox(EffectBox& box, const EffectBox& system, bool worldSpace, const Mat4& world)
{
    if (!system.Valid())
        return;
    EffectBox moved = system;
    if (!worldSpace)
        TransformBounds(system.min, system.max, world, moved.min, moved.max);
    box.min = {std::min(box.min.x, moved.min.x), std::min(box.min.y, moved.min.y), std::min(box.min.z, moved.min.z)};
    box.max = {std::max(box.max.x, moved.max.x), std::max(box.max.y, moved.max.y), std::max(box.max.z, moved.max.z)};
}
} // namespace Quillfern
