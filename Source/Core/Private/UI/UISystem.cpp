// Provisional UI system: runs headless; the screen service lives inside its lifetime.
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/Screen.h>
#include <Quillfern/Core/UISystem.h>

namespace Quillfern::UISystem
{
namespace
{
bool Running = false;
}
bool Initialize()
{
    Running = true;
    Screen::Initialize();
    return true;
}
void Terminate()
{
    if (!Running)
        return;
    Screen::Terminate();
    Running = false;
}
bool IsHeadless() { return true; }
} // namespace Quillfern::UISystem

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
ProvisionalState* AdoptedUI = nullptr;

ProvisionalState& UIState()
{
    static ProvisionalState own;
    return AdoptedUI != nullptr ? *AdoptedUI : own;
}
} // namespace

void UISystem::PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::UIState, &UIState()); }
void UISystem::AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::UIState))
        AdoptedUI = static_cast<ProvisionalState*>(host);
}
} // namespace Quillfern
