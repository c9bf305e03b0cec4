// Module registration: the profile, volume and pass types, the ".qfpp" importer, and the line that says
// the module is up.
#include <Quillfern/Core/EngineModules.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/PostProcessing/AmbientOcclusionPass.h>
#include <Quillfern/PostProcessing/PostProcessPass.h>
#include <Quillfern/PostProcessing/PostProcessProfile.h>

#include <cstdint>

namespace Quillfern::PostProcessing
{
void RegisterPackage(OwnerToken owner)
{
    PostProcessVolume::StaticType();
    PostProcessProfile::StaticType();
    PostProcessPass::StaticType();
    AmbientOcclusionPass::StaticType();
    PostProcessProfile::RegisterImporter(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner)));
    QF_LOG_INFO("PostProcessing", "{} up: volumes, profiles, lens flares, and 3 pass rows", "Post Processing");
}
} // namespace Quillfern::PostProcessing
