// Module registration: the profile, volume, lens-flare and pass types, the ".qfpp" and ".qfflare"
// importers, and the line that says the module is up.
#include <Quillfern/PostProcessing/PostProcessing.h>

#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/EngineModules.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/PostProcessing/AmbientOcclusionPass.h>
#include <Quillfern/PostProcessing/LensFlare.h>
#include <Quillfern/PostProcessing/LensFlarePass.h>
#include <Quillfern/PostProcessing/PostProcessPass.h>
#include <Quillfern/PostProcessing/PostProcessProfile.h>

namespace Quillfern
{
namespace PostProcessingImpl
{
void RegisterImporters(uint64_t owner)
{
    PostProcessVolume::StaticType();
    PostProcessProfile::StaticType();
    PostProcessPass::StaticType();
    AmbientOcclusionPass::StaticType();
    LensFlare::StaticType();
    LensFlareAsset::StaticType();
    LensFlarePass::StaticType();
    PostProcessProfile::RegisterImporter(owner);
    LensFlareAsset::RegisterImporter(owner);
}

void UnregisterImporters()
{
    ImporterRegistry::Unregister(DeclaredImporterOf(PostProcessProfile::StaticType()));
    ImporterRegistry::Unregister(DeclaredImporterOf(LensFlareAsset::StaticType()));
}

void RegisterPackage(uint64_t owner)
{
    RegisterImporters(owner);
    QF_LOG_INFO("PostProcessing", "{} up: volumes, profiles, lens flares, and 3 pass rows", "Post Processing");
}

void Unregister()
{
    ClearVolumes();
    LensFlare::ReleaseRegistry();
}
} // namespace PostProcessingImpl

namespace PostProcessing
{
void RegisterPackage(OwnerToken owner) { PostProcessingImpl::RegisterPackage(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner))); }
} // namespace PostProcessing
} // namespace Quillfern
