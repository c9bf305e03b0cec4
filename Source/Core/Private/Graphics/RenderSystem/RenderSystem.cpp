// Provisional render system: no device, nothing presented.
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
