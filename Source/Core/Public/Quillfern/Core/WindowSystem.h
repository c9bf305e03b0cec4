#pragma once
// The window system: operating-system windows as Objects, one event pump per frame.

#include <cstdint>

namespace Quillfern
{
struct MonitorInfo;

namespace WindowSystem
{
bool Initialize();
void Terminate();
bool IsInitialized();

// Runs the input pump and window messages once; destroys windows whose close was requested.
void PumpEvents();
// Waits for window messages at most the given time, then pumps them.
void WaitForEvents(double maxSeconds);

uint32_t GetWindowCount();
uint64_t GetMainWindow();
uint64_t GetFocusedWindow();
// Hides the window at once and destroys it at the next pump.
void Close(uint64_t window);
// Refresh rate (Hz) of the monitor showing the window; 0 when the window does not resolve.
float GetWindowRefreshRate(uint64_t window);
} // namespace WindowSystem
} // namespace Quillfern
