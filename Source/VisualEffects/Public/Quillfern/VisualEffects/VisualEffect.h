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
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class EffectInstance;
struct EffectEventAttribute;

// One exposed property of the effect, set per instance; an element of VisualEffect::properties.
struct VisualEffectPropertyOverride
{
    QF_REFLECTED_STRUCT(VisualEffectPropertyOverride)
    std::string name;
    Vec4 value{0, 0, 0, 0};
    bool overridden = true;
};

// Frees an instance made with the Graphics memory tag.
struct EffectInstanceDeleter
{
    void operator()(EffectInstance* instance) const;
};

// Reflected "VisualEffect": base ProceduralRenderer, creatable; seven fields in plain camelCase. While
// enabled it owns one effect instance, which the effect stage builds and steps every frame; disabling
// destroys it with its particles and queued events, so enabling again starts afresh.
class VisualEffect : public ProceduralRenderer
{
    QF_REFLECTED(VisualEffect, ProceduralRenderer)
public:
    VisualEffect();
    ~VisualEffect() override;

    void OnEnable() override;
    void OnDisable() override;

    // Events, queued on the instance; while disabled (no instance) they do nothing.
    void Play();
    void Stop();
    void SendEvent(std::string_view name);
    void SendEvent(std::string_view name, std::span<const EffectEventAttribute> attributes);
    // Builds again from the asset the instance was last built from, drops the queue, queues initialEventName.
    void Reinit();

    // Overrides of exposed properties, by name; true when stored. They need the asset to resolve and a
    // compiled property of the same shape; they never log.
    bool SetFloat(std::string_view name, float value);
    bool SetInt(std::string_view name, int32_t value);
    bool SetBool(std::string_view name, bool value);
    bool SetVector2(std::string_view name, const Vec2& value);
    bool SetVector3(std::string_view name, const Vec3& value);
    bool SetVector4(std::string_view name, const Vec4& value);
    bool SetProperty(std::string_view name, const Vec4& value, uint32_t width, bool integer);

    // CPU-simulated systems only; a GPU system or an unknown name gives 0.
    uint32_t GetParticleCount(std::string_view system) const;
    uint32_t ReadParticleValues(std::string_view system, std::string_view attribute, std::span<float> out, uint32_t first) const;
    uint32_t ReadParticleVectors(std::string_view system, std::string_view attribute, std::span<Vec3> out, uint32_t first) const;

    void Declare(ProceduralDeclaration& declaration) override;
    void Record(ProceduralContext& context) override;
    void ExecuteStep(ProceduralStepContext& context) override;

    EffectInstance* GetInstance() const { return instance.get(); }

    Handle<VisualEffectAsset> asset;
    uint32_t startSeed = 0;
    bool resetSeedOnPlay = true;
    std::string initialEventName = "OnPlay"; // queued after every build of the instance; empty queues none
    float playRate = 1.0f;
    bool allowInstancing = true; // may share simulation batches with other effects of the same asset
    std::pmr::vector<VisualEffectPropertyOverride> properties{Memory::GetResource(MemoryTag::Scene)};

private:
    const CompiledEffect* ResolveCompiled() const;
    uint32_t ReadParticles(std::string_view system, std::string_view attribute, uint32_t width, float* values, Vec3* vectors,
                           size_t count, uint32_t first) const;

    std::unique_ptr<EffectInstance, EffectInstanceDeleter> instance;
};
} // namespace Quillfern
