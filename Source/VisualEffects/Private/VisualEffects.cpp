// Module registration: the effect asset's type and the importer of ".qfvfx" effect sources. The effect
// stage and the particle simulation arrive with their own subsystem.
#include <Quillfern/Core/EngineModules.h>
#include <Quillfern/VisualEffects/EffectSource.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include <cstdint>

namespace Quillfern::VisualEffects
{
void RegisterPackage(OwnerToken owner)
{
    VisualEffectAsset::StaticType();
    EffectSource::RegisterImporter(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner)));
}
} // namespace Quillfern::VisualEffects
