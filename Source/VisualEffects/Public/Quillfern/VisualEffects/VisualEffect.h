#pragma once
// VisualEffect: plays a compiled visual-effect asset on the GPU particle simulation, with per-instance
// overrides of the effect's exposed properties.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

namespace Quillfern
{
// One exposed property of the effect, set per instance; an element of VisualEffect::properties.
struct VisualEffectPropertyOverride
{
    QF_REFLECTED_STRUCT(VisualEffectPropertyOverride)
    std::string name;
    Vec4 value{0, 0, 0, 0};
    bool overridden = true;
};

// Reflected "VisualEffect": base ProceduralRenderer, creatable; seven fields in plain camelCase.
class VisualEffect : public ProceduralRenderer
{
    QF_REFLECTED(VisualEffect, ProceduralRenderer)
public:
    VisualEffect() = default;
    ~VisualEffect() override = default;

    Handle<VisualEffectAsset> asset;
    uint32_t startSeed = 0;
    bool resetSeedOnPlay = true;
    std::string initialEventName = "OnPlay"; // sent when the effect starts playing; empty sends none
    float playRate = 1.0f;
    bool allowInstancing = true; // may share one simulation with other effects of the same asset
    std::pmr::vector<VisualEffectPropertyOverride> properties{Memory::GetResource(MemoryTag::Scene)};

    uint32_t instance = 0; // the simulation's instance id while playing; 0 when stopped
};
} // namespace Quillfern
