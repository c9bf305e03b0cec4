// Provisional window system: no windows until the platform window layer arrives.
#include <Quillfern/Core/WindowSystem.h>

namespace Quillfern::WindowSystem
{
namespace
{
bool Running = false;
}
bool Initialize()
{
    Running = true;
    return true;
}
void Terminate() { Running = false; }
bool IsInitialized() { return Running; }
void PumpEvents() {}
void WaitForEvents(double) {}
uint32_t GetWindowCount() { return 0; }
uint64_t GetMainWindow() { return 0; }
uint64_t GetFocusedWindow() { return 0; }
void Close(uint64_t) {}
float GetWindowRefreshRate(uint64_t) { return 0.0f; }
} // namespace Quillfern::WindowSystem
