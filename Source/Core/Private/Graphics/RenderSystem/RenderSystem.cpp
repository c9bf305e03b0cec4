// Provisional render system: no device, nothing presented.
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/RenderSystem.h>

namespace Quillfern
{
namespace RHI
{
void SimulateDeviceLoss(Device*, int32_t) {}
} // namespace RHI

namespace RenderSystem
{
bool Initialize() { return false; }
void Terminate() {}
bool IsAvailable() { return false; }
RHI::Device* GetDevice() { return nullptr; }
PresentStats GetPresentStats() { return {}; }
} // namespace RenderSystem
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
ProvisionalState* AdoptedRender = nullptr;

ProvisionalState& RenderState()
{
    static ProvisionalState own;
    return AdoptedRender != nullptr ? *AdoptedRender : own;
}
ProvisionalState* AdoptedFramePass = nullptr;

ProvisionalState& FramePassState()
{
    static ProvisionalState own;
    return AdoptedFramePass != nullptr ? *AdoptedFramePass : own;
}
} // namespace

void RenderSystem::PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::RenderState, &RenderState()); }
void RenderSystem::AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::RenderState))
        AdoptedRender = static_cast<ProvisionalState*>(host);
}

void FramePasses::PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::FramePasses, &FramePassState()); }
void FramePasses::AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::FramePasses))
        AdoptedFramePass = static_cast<ProvisionalState*>(host);
}
} // namespace Quillfern
