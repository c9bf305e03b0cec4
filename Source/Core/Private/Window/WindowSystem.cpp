#include "WindowSystemState.h"

#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Platform.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowEvents.h>

#include "../Input/GamepadBackend.h"

#include <algorithm>
#include <new>

namespace Quillfern
{
namespace
{
WindowSystemState* Adopted = nullptr;

WindowSystemState& LocalState()
{
    static WindowSystemState state;
    return state;
}

// Only objects on the window list count: a handle of another object type reads as no window.
Window* ResolveWindow(uint64_t handle)
{
    Object* object = ObjectRegistry::Resolve(handle);
    if (object == nullptr)
        return nullptr;
    for (Window* window : WindowSystem::Get().windows)
        if (window == object)
            return window;
    return nullptr;
}

Window* NewWindow()
{
    void* memory = Memory::Allocate(sizeof(Window), MemoryTag::Platform, alignof(Window));
    return new (memory) Window();
}

void DeleteWindow(Window* window)
{
    window->~Window();
    Memory::Free(window);
}

template <typename T> void ReleaseStorage(std::pmr::vector<T>& list)
{
    std::pmr::vector<T>(list.get_allocator()).swap(list);
}
} // namespace

WindowSystemState::WindowSystemState()
    : windows(Memory::GetResource(MemoryTag::Platform)), closeQueue(Memory::GetResource(MemoryTag::Platform)),
      monitors(Memory::GetResource(MemoryTag::Platform))
{
}

namespace WindowSystem
{
WindowSystemState& Get() { return Adopted != nullptr ? *Adopted : LocalState(); }

void Adopt(WindowSystemState* host) { Adopted = host; }

bool Initialize() { return Initialize(WindowSystemConfig{}); }

bool Initialize(const WindowSystemConfig& config)
{
    WindowSystemState& s = Get();
    if (s.initialized)
        return true;
    s.mainThread = std::this_thread::get_id();
    Input::Reset();
    if (!Platform::RegisterWindowClass(config.headless))
    {
        QF_LOG_ERROR("Platform", "WindowSystem couldn't start its event layer. No windows can open");
        return false;
    }
    s.headless = Platform::IsHeadless();
    Platform::EnumerateMonitors(s.monitors);
    s.monitorsChanged = false;
    s.initialized = true;
    QF_LOG_INFO("Platform", "WindowSystem initialized ({} monitor(s))", s.monitors.size());
    return true;
}

void Terminate()
{
    WindowSystemState& s = Get();
    if (!s.initialized)
        return;
    // Last first, each through DestroyWindow so that every window gets its destroying and destroyed events.
    while (!s.windows.empty())
        DestroyWindow(*s.windows.back());
    ReleaseStorage(s.windows);
    ReleaseStorage(s.closeQueue);
    ReleaseStorage(s.monitors);
    s.focusedWindow = 0;
    s.modalTickCallback = nullptr;
    s.modalTickUserData = nullptr;
    Gamepads::Shutdown();
    Platform::Shutdown();
    Input::Reset();
    s.initialized = false;
    s.headless = false;
    QF_LOG_INFO("Platform", "WindowSystem terminated");
}

bool IsInitialized() { return Get().initialized; }

bool IsMainThread()
{
    const WindowSystemState& s = Get();
    return s.mainThread != std::thread::id{} && s.mainThread == std::this_thread::get_id();
}

bool IsHeadless() { return Get().initialized && Get().headless; }

uint64_t Create(const WindowDesc& desc)
{
    WindowSystemState& s = Get();
    if (!s.initialized)
        return 0;
    Window* window = NewWindow();
    if (!CreateNative(*window, desc))
    {
        QF_LOG_ERROR("Platform", "Window creation failed (title: \"{}\")", desc.title);
        DeleteWindow(window);
        return 0;
    }
    s.windows.push_back(window);
    const uint64_t handle = window->GetHandle();
    EventBus::Get().Publish(WindowCreatedEvent{handle});
    return handle;
}

void Close(uint64_t handle)
{
    WindowSystemState& s = Get();
    Window* window = ResolveWindow(handle);
    if (handle == 0 || window == nullptr)
        return;
    if (std::find(s.closeQueue.begin(), s.closeQueue.end(), handle) != s.closeQueue.end())
        return;
    window->Hide();
    s.closeQueue.push_back(handle);
}

void DestroyWindow(Window& window)
{
    WindowSystemState& s = Get();
    const uint64_t handle = window.GetHandle();
    EventBus::Get().Publish(WindowDestroyingEvent{handle});
    if (s.focusedWindow == handle)
        s.focusedWindow = 0;
    window.DestroyNative();
    auto at = std::find(s.windows.begin(), s.windows.end(), &window);
    if (at != s.windows.end())
        s.windows.erase(at);
    DeleteWindow(&window);
    EventBus::Get().Publish(WindowDestroyedEvent{handle});
}

void ProcessCloseQueue()
{
    WindowSystemState& s = Get();
    // The queue is taken whole: a window closed while this runs waits for the next pump.
    std::pmr::vector<uint64_t> queue(s.closeQueue.get_allocator());
    queue.swap(s.closeQueue);
    for (uint64_t handle : queue)
        if (Window* window = ResolveWindow(handle))
            DestroyWindow(*window);
}

uint64_t GetFrameStartTick() { return Get().frameStartTick; }

void PumpEvents()
{
    WindowSystemState& s = Get();
    if (!s.initialized || s.pumping)
        return;
    s.pumping = true;
    s.frameStartTick = Time::Now();
    ProcessCloseQueue();
    Input::BeginFrame();
    Platform::PumpMessages();
    if (s.monitorsChanged)
    {
        s.monitorsChanged = false;
        Platform::EnumerateMonitors(s.monitors);
        EventBus::Get().Publish(MonitorsChangedEvent{});
    }
    const bool focused = ResolveWindow(s.focusedWindow) != nullptr;
    Gamepads::Poll(focused);
    Input::SetApplicationFocused(focused);
    Input::EndFrame();
    s.pumping = false;
}

void WaitForEvents(double maxSeconds)
{
    const WindowSystemState& s = Get();
    if (!s.initialized || s.pumping)
        return;
    Platform::WaitForMessages(maxSeconds);
    PumpEvents();
}

Window* FindWindow(uint64_t handle) { return ResolveWindow(handle); }

uint32_t GetWindowCount() { return static_cast<uint32_t>(Get().windows.size()); }

uint64_t GetMainWindow()
{
    const WindowSystemState& s = Get();
    return s.windows.empty() ? 0 : s.windows.front()->GetHandle();
}

uint64_t GetFocusedWindow() { return Get().focusedWindow; }

std::span<const MonitorInfo> GetMonitors()
{
    const WindowSystemState& s = Get();
    return {s.monitors.data(), s.monitors.size()};
}

uint64_t FindWindowAt(Vec2I screenPoint, uint64_t skipWindow) { return Platform::FindWindowAt(screenPoint, skipWindow); }

bool SetClipboardText(const std::string& text) { return Get().initialized && Platform::SetClipboardText(text); }

std::string GetClipboardText() { return Get().initialized ? Platform::GetClipboardText() : std::string(); }

void SetModalTickCallback(ModalTickCallback callback, void* userData)
{
    WindowSystemState& s = Get();
    s.modalTickCallback = callback;
    s.modalTickUserData = userData;
}

void RunModalTick()
{
    WindowSystemState& s = Get();
    if (s.modalTickCallback == nullptr || s.inModalTick)
        return;
    s.inModalTick = true;
    s.modalTickCallback(s.modalTickUserData);
    // The tick consumed this pump's edges and events; the next frame must not see them again.
    Input::BeginFrame();
    s.inModalTick = false;
}

float GetWindowRefreshRate(uint64_t handle)
{
    const Window* window = ResolveWindow(handle);
    return window != nullptr ? window->GetMonitor().refreshRate : 0.0f;
}
} // namespace WindowSystem
} // namespace Quillfern
