// Module registration: the module's reflected types, the importer of ".qfvfx" effect sources, the particle
// simulation's frame pass, the effect stage (settings category "Effects", LateUpdate order 2, device watcher)
// and the up line. UnregisterPackage takes them down again in reverse.
#include <Quillfern/Core/EngineModules.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/VisualEffects/EffectSource.h>
#include <Quillfern/VisualEffects/EffectStage.h>
#include <Quillfern/VisualEffects/LineMesher.h>
#include <Quillfern/VisualEffects/LineRenderer.h>
#include <Quillfern/VisualEffects/ParticleSimulation.h>
#include <Quillfern/VisualEffects/TrailRenderer.h>
#include <Quillfern/VisualEffects/VisualEffect.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>
#include <Quillfern/VisualEffects/VisualEffectBinder.h>
#include <Quillfern/VisualEffects/VisualEffectsModule.h>

#include <cstdint>

namespace Quillfern
{
namespace VisualEffectsImpl
{
void RegisterPackage(OwnerToken owner)
{
    // The module's types in their fixed order; each getter builds its type once.
    VisualEffectAsset::StaticType();
    VisualEffect::StaticType();
    VisualEffectPositionBinder::StaticType();
    VisualEffectPreviousPositionBinder::StaticType();
    VisualEffectVelocityBinder::StaticType();
    VisualEffectTransformBinder::StaticType();
    VisualEffectEnabledBinder::StaticType();
    LineRenderer::StaticType();
    TrailRenderer::StaticType();

    const auto token = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner));
    EffectSource::RegisterImporter(token);
    ParticleSimulation::Register(token);
    EffectStage::Register(owner);
    QF_LOG_AT(LogLevel::Info, "VisualEffects", "Source/VisualEffects/Private/VisualEffects", __LINE__, "RegisterPackage",
              "{} up: the GPU particle simulation", "Visual Effects");
}

void Unregister()
{
    EffectStage::Unregister();
    ParticleSimulation::Teardown();
    TrailRenderer::Teardown();
    LineMesher::ReleaseScratch();
}
} // namespace VisualEffectsImpl

namespace VisualEffects
{
void RegisterPackage(OwnerToken owner)
{
    VisualEffectsImpl::RegisterPackage(owner);
}

void UnregisterPackage()
{
    VisualEffectsImpl::Unregister();
}
} // namespace VisualEffects
} // namespace Quillfern
