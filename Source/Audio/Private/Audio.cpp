// Module registration. The module's runtime arrives with its own subsystem; until then it registers
// the clip importer alone.
#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Core/EngineModules.h>

namespace Quillfern::Audio
{
void RegisterPackage(OwnerToken owner)
{
    AudioClipImporter::Register(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner)));
}
} // namespace Quillfern::Audio
