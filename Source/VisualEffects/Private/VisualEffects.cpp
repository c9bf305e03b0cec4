// Module registration: the effect asset's type, the importer of ".qfvfx" effect sources and the particle
// simulation's frame pass (it plans nothing until systems are made). The effect stage arrives with the
// effect runtime. UnregisterPackage tears the simulation down.
#include <Quillfern/Core/EngineModules.h>
#include <Quillfern/VisualEffects/EffectSource.h>
#include <Quillfern/VisualEffects/ParticleSimulation.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>
#include <Quillfern/VisualEffects/VisualEffectsModule.h>

#include <cstdint>

namespace Quillfern::VisualEffects
{
void RegisterPackage(OwnerToken owner)
{
    VisualEffectAsset::StaticType();
    const auto token = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner));
    EffectSource::RegisterImporter(token);
    ParticleSimulation::Register(token);
}

void UnregisterPackage()
{
    ParticleSimulation::Teardown();
}
} // namespace Quillfern::VisualEffects
