#pragma once
// Render system: the device, the per-frame render graph and presentation.

#include <cstdint>
#include <span>

namespace Quillfern
{
struct ModuleApi;

namespace RHI
{
class Device;
void SimulateDeviceLoss(Device* device, int32_t failRebuilds);
} // namespace RHI

struct PresentStats
{
    uint32_t windowsPresented = 0;
    uint32_t windowsPresentedWithVsync = 0;
};

namespace RenderSystem
{
bool Initialize();
void Terminate();
bool IsAvailable();
RHI::Device* GetDevice();
PresentStats GetPresentStats();
// The handles of every Camera component while it is active and enabled, in the order they became so.
std::span<const uint64_t> GetCameras();
// Camera OnEnable/OnDisable: joins or leaves the list (a handle is held at most once).
void AddCamera(uint64_t camera);
void RemoveCamera(uint64_t camera);

// The render-state slot (16) of the module service table: a separately loaded module adopts the host's.
void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
} // namespace RenderSystem

namespace FramePasses
{
// The frame-pass slot (21) of the module service table.
void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
} // namespace FramePasses
} // namespace Quillfern
