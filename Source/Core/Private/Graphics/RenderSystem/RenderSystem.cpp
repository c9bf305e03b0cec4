// Provisional render system: owns the device, runs an empty device frame per main-loop frame, recovers a
// lost device from UIUpdate and destroys the device at Terminate. Nothing is drawn or presented yet.
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/GraphicsSettings.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/Settings.h>

#include <charconv>
#include <string>

namespace Quillfern
{
namespace
{
constexpr const char* Category = "Graphics";

struct ProvisionalState
{
    bool running = false;
    RHI::Device* device = nullptr;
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

// The owner token of the render system's frame-stage callbacks.
const int RenderOwner = 0;

// The project document's [Graphics] keys, read as text until the settings category is declared.
RHI::DeviceDesc ReadDeviceDesc()
{
    RHI::DeviceDesc desc;
    std::string value;
    if (Settings::GetProjectValue("Graphics", "validation", value))
        desc.validation = value == "true" || value == "1";
    if (Settings::GetProjectValue("Graphics", "adapter", value))
    {
        int32_t adapter = -1;
        const auto result = std::from_chars(value.data(), value.data() + value.size(), adapter);
        if (result.ec == std::errc())
            desc.adapter = adapter;
    }
    return desc;
}

void RecoverOnUIUpdate(void*, void*)
{
    ProvisionalState& state = RenderState();
    if (state.device != nullptr && RHI::IsDeviceLost(*state.device))
        RHI::Recover(*state.device);
}

// The memory report's GPU line: device-local memory in use and its budget.
bool QueryGpuMemory(uint64_t* usedBytes, uint64_t* budgetBytes)
{
    ProvisionalState& state = RenderState();
    if (state.device == nullptr)
        return false;
    const RHI::VideoMemoryUsage usage = RHI::GetVideoMemoryUsage(*state.device);
    *usedBytes = usage.usage;
    *budgetBytes = usage.budget;
    return true;
}

void RenderFrame(void*, void*)
{
    ProvisionalState& state = RenderState();
    if (state.device == nullptr)
        return;
    if (RHI::IsDeviceLost(*state.device) && !RHI::Recover(*state.device))
        return;
    RHI::BeginFrame(*state.device);
    RHI::EndFrame(*state.device);
}
} // namespace

namespace RHI
{
void SimulateDeviceLoss(Device* device, int32_t failRebuilds)
{
    if (device != nullptr)
        SimulateDeviceLoss(*device, static_cast<uint32_t>(failRebuilds > 0 ? failRebuilds : 0));
}
} // namespace RHI

namespace RenderSystem
{
bool Initialize()
{
    ProvisionalState& state = RenderState();
    if (state.running)
        return state.device != nullptr;
    state.running = true;
    GraphicsSettings::Declare();
    FrameStages::Register(FrameStage::Render, 1, &RenderFrame, nullptr, &RenderOwner);
    FrameStages::Register(FrameStage::UIUpdate, 0, &RecoverOnUIUpdate, nullptr, &RenderOwner);
    state.device = RHI::Device::Create(ReadDeviceDesc());
    if (state.device == nullptr)
    {
        QF_LOG_AT(LogLevel::Info, Category, __FILE__, __LINE__, "Initialize",
                  "RenderSystem initialized headless (no rendering available)");
        return false;
    }
    Memory::SetGpuMemoryQuery(&QueryGpuMemory);
    QF_LOG_AT(LogLevel::Info, Category, __FILE__, __LINE__, "Initialize", "RenderSystem initialized on '{}' ({}x MSAA)",
              RHI::GetSelectedAdapter(*state.device).name, 1);
    return true;
}

void Terminate()
{
    ProvisionalState& state = RenderState();
    if (!state.running)
        return;
    FrameStages::Unregister(&RenderOwner);
    if (state.device != nullptr)
    {
        Memory::SetGpuMemoryQuery(nullptr);
        RHI::WaitIdle(*state.device);
        RHI::Device::Destroy(state.device);
        state.device = nullptr;
    }
    state.running = false;
}

bool IsAvailable() { return RenderState().device != nullptr; }
RHI::Device* GetDevice() { return RenderState().device; }
PresentStats GetPresentStats() { return {}; }

void PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::RenderState, &RenderState()); }
void AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::RenderState))
        AdoptedRender = static_cast<ProvisionalState*>(host);
}
} // namespace RenderSystem

void FramePasses::PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::FramePasses, &FramePassState()); }
void FramePasses::AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::FramePasses))
        AdoptedFramePass = static_cast<ProvisionalState*>(host);
}
} // namespace Quillfern
