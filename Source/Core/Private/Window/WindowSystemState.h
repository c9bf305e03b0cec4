#pragma once
// The window system's record, shared with the platform window layer (focus, monitors-changed flag and the
// window list are written from the native side).

#include <Quillfern/Core/WindowSystem.h>

#include <memory_resource>
#include <thread>
#include <vector>

namespace Quillfern
{
class Window;

struct WindowSystemState
{
    WindowSystemState();

    bool initialized = false;
    bool headless = false;
    uint64_t frameStartTick = 0; // Time::Now() when the last pump began
    std::thread::id mainThread{};
    bool pumping = false;
    bool inModalTick = false;
    std::pmr::vector<Window*> windows;      // creation order; the first is the main window
    std::pmr::vector<uint64_t> closeQueue;  // handles waiting for the next pump
    std::pmr::vector<MonitorInfo> monitors;
    bool monitorsChanged = false;
    uint64_t focusedWindow = 0;
    ModalTickCallback modalTickCallback = nullptr;
    void* modalTickUserData = nullptr;
};

namespace WindowSystem
{
// Publishes destroying, destroys the native side and the object, then publishes destroyed.
void DestroyWindow(Window& window);
void ProcessCloseQueue();
} // namespace WindowSystem
} // namespace Quillfern
