#pragma once
// Render system: the device, the per-frame render graph and presentation.

#include <cstdint>

namespace Quillfern
{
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
} // namespace RenderSystem
} // namespace Quillfern
