// Provisional scene system: no scene can be loaded yet.
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/SceneSystem.h>

namespace Quillfern
{
namespace SceneSystem
{
bool Initialize() { return true; }
void Terminate() {}
} // namespace SceneSystem
} // namespace Quillfern

// The provisional service keeps no state of its own yet; it shares one record so a module that binds the
// table already points at the host's.
namespace Quillfern
{
namespace
{
struct ProvisionalState
{
    bool running = false;
};
ProvisionalState* AdoptedScene = nullptr;

ProvisionalState& SceneState()
{
    static ProvisionalState own;
    return AdoptedScene != nullptr ? *AdoptedScene : own;
}
} // namespace

void SceneSystem::PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::SceneSystem, &SceneState()); }
void SceneSystem::AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::SceneSystem))
        AdoptedScene = static_cast<ProvisionalState*>(host);
}
} // namespace Quillfern
