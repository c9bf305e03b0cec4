// Native window creation, the Window operations and the window procedure over SDL2.
#include "Win32Window.h"

#include "PlatformState.h"

#include "../../../Window/WindowSystemState.h"

#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/WindowSystem.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace Quillfern
{
namespace
{
// SDL and X11 refuse windows beyond this; a bad size from settings is clamped, not passed on.
constexpr int32_t LargestWindowSide = 16384;

int32_t ClampSide(int32_t value) { return std::clamp(value, 1, LargestWindowSide); }

// side x scale, rounded half up, within the window limits (the clamp comes before the integer conversion).
int32_t ScaleSide(int32_t side, float scale)
{
    const float scaled = static_cast<float>(side) * scale + 0.5f;
    if (!(scaled >= 1.0f))
        return 1;
    return scaled >= static_cast<float>(LargestWindowSide) ? LargestWindowSide : static_cast<int32_t>(scaled);
}

// Icon size of the system at 96 DPI.
constexpr int32_t IconSize = 32;

void DeleteRecord(Win32Window* record)
{
    record->~Win32Window();
    Memory::Free(record);
}

const MonitorInfo* PickTargetMonitor(const WindowDesc& desc)
{
    const std::span<const MonitorInfo> monitors = WindowSystem::GetMonitors();
    if (monitors.empty())
        return nullptr;
    if (desc.hasPosition)
    {
        const MonitorInfo* nearest = &monitors[0];
        int64_t best = std::numeric_limits<int64_t>::max();
        for (const MonitorInfo& monitor : monitors)
        {
            const RectI& b = monitor.bounds;
            const int64_t dx = std::max<int64_t>({int64_t{b.x} - desc.position.x, 0,
                                                  int64_t{desc.position.x} - (int64_t{b.x} + b.width - 1)});
            const int64_t dy = std::max<int64_t>({int64_t{b.y} - desc.position.y, 0,
                                                  int64_t{desc.position.y} - (int64_t{b.y} + b.height - 1)});
            if (dx * dx + dy * dy < best)
            {
                best = dx * dx + dy * dy;
                nearest = &monitor;
            }
        }
        return nearest;
    }
    for (const MonitorInfo& monitor : monitors)
        if (monitor.primary)
            return &monitor;
    return &monitors[0];
}

SDL_HitTestResult HitTestThunk(SDL_Window*, const SDL_Point* area, void* data)
{
    auto* record = static_cast<Win32Window*>(data);
    if (record == nullptr || area == nullptr || record->destroying)
        return SDL_HITTEST_NORMAL;
    switch (record->HitTest({area->x, area->y}))
    {
    case WindowHitZone::Caption: return SDL_HITTEST_DRAGGABLE;
    case WindowHitZone::Left: return SDL_HITTEST_RESIZE_LEFT;
    case WindowHitZone::Right: return SDL_HITTEST_RESIZE_RIGHT;
    case WindowHitZone::Top: return SDL_HITTEST_RESIZE_TOP;
    case WindowHitZone::Bottom: return SDL_HITTEST_RESIZE_BOTTOM;
    case WindowHitZone::TopLeft: return SDL_HITTEST_RESIZE_TOPLEFT;
    case WindowHitZone::TopRight: return SDL_HITTEST_RESIZE_TOPRIGHT;
    case WindowHitZone::BottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case WindowHitZone::BottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    default: return SDL_HITTEST_NORMAL; // the title-bar buttons are clicks the input layer answers
    }
}

float PixelRatio(SDL_Window* window)
{
    int width = 0;
    int height = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    SDL_GetWindowSize(window, &width, &height);
    SDL_GetWindowSizeInPixels(window, &pixelWidth, &pixelHeight);
    return width > 0 && pixelWidth > 0 ? static_cast<float>(pixelWidth) / static_cast<float>(width) : 1.0f;
}

bool IsBorderZone(WindowHitZone zone) { return zone >= WindowHitZone::Left && zone <= WindowHitZone::BottomRight; }
} // namespace

WindowHitZone HitTestBorder(Vec2I point, Vec2I size, int32_t f)
{
    const bool left = point.x < f;
    const bool right = point.x >= size.x - f;
    const bool top = point.y < f;
    const bool bottom = point.y >= size.y - f;
    if (left && top)
        return WindowHitZone::TopLeft;
    if (top && right)
        return WindowHitZone::TopRight;
    if (left && bottom)
        return WindowHitZone::BottomLeft;
    if (right && bottom)
        return WindowHitZone::BottomRight;
    if (top)
        return WindowHitZone::Top;
    if (bottom)
        return WindowHitZone::Bottom;
    if (left)
        return WindowHitZone::Left;
    if (right)
        return WindowHitZone::Right;
    return WindowHitZone::Client;
}

int32_t PickIconImage(const WindowIcon* icons, size_t count, int32_t target)
{
    int32_t bestAtLeast = -1;
    int32_t bestAtLeastSide = 0;
    int32_t largest = -1;
    int32_t largestSide = 0;
    for (size_t index = 0; icons != nullptr && index < count; ++index)
    {
        const WindowIcon& icon = icons[index];
        if (icon.width <= 0 || icon.height <= 0 || icon.pixels == nullptr)
            continue;
        if (icon.byteCount / 4 / static_cast<uint64_t>(icon.width) < static_cast<uint64_t>(icon.height))
            continue; // fewer than width x height x 4 bytes (checked without overflowing)
        const int32_t side = std::max(icon.width, icon.height);
        if (side >= target && (bestAtLeast < 0 || side < bestAtLeastSide))
        {
            bestAtLeast = static_cast<int32_t>(index);
            bestAtLeastSide = side;
        }
        if (largest < 0 || side > largestSide)
        {
            largest = static_cast<int32_t>(index);
            largestSide = side;
        }
    }
    return bestAtLeast >= 0 ? bestAtLeast : largest;
}

bool CreateNative(Window& window, const WindowDesc& desc)
{
    PlatformState& platform = Platform::GetState();
    void* memory = Memory::Allocate(sizeof(Win32Window), MemoryTag::Platform, alignof(Win32Window));
    auto* record = new (memory) Win32Window();
    record->window = window.GetHandle();
    record->flags = desc.flags;
    record->title = desc.title;
    record->minSize = desc.minSize;
    record->maxSize = desc.maxSize;
    window.SetNative(record);

    const MonitorInfo* target = PickTargetMonitor(desc);
    record->dpiScale = target != nullptr ? target->dpiScale : 1.0f;
    Vec2I size = {ClampSide(desc.size.x), ClampSide(desc.size.y)};
    if ((desc.flags & WindowFlags::ScaleWithDpi) != 0)
        size = {ScaleSide(size.x, record->dpiScale), ScaleSide(size.y, record->dpiScale)};

    if (platform.videoStarted)
    {
        // Created hidden: the record goes live first, so that showing it publishes focus like any later show.
        Uint32 sdlFlags = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
        if ((desc.flags & (WindowFlags::Resizable | WindowFlags::CustomFrame)) != 0)
            sdlFlags |= SDL_WINDOW_RESIZABLE; // a custom frame keeps its resize borders
        if ((desc.flags & WindowFlags::CustomFrame) != 0)
            sdlFlags |= SDL_WINDOW_BORDERLESS;
        if ((desc.flags & WindowFlags::Topmost) != 0)
            sdlFlags |= SDL_WINDOW_ALWAYS_ON_TOP;
        if ((desc.flags & WindowFlags::ToolWindow) != 0)
            sdlFlags |= SDL_WINDOW_UTILITY | SDL_WINDOW_SKIP_TASKBAR;
        const int x = desc.hasPosition ? desc.position.x : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
        const int y = desc.hasPosition ? desc.position.y : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
        record->sdl = SDL_CreateWindow(desc.title.c_str(), x, y, size.x, size.y, sdlFlags);
        if (record->sdl == nullptr)
        {
            QF_LOG_ERROR("Platform", "SDL_CreateWindow failed ({})", SDL_GetError());
            window.SetNative(nullptr);
            DeleteRecord(record);
            return false;
        }
        record->eventWindowId = SDL_GetWindowID(record->sdl);
        if (desc.minSize.x > 0 && desc.minSize.y > 0)
            SDL_SetWindowMinimumSize(record->sdl, ClampSide(desc.minSize.x), ClampSide(desc.minSize.y));
        if (desc.maxSize.x > 0 && desc.maxSize.y > 0)
            SDL_SetWindowMaximumSize(record->sdl, ClampSide(desc.maxSize.x), ClampSide(desc.maxSize.y));
        record->dpiScale = PixelRatio(record->sdl);
        if ((desc.flags & WindowFlags::CustomFrame) != 0)
            SDL_SetWindowHitTest(record->sdl, HitTestThunk, record);
    }
    else
    {
        record->eventWindowId = platform.nextHeadlessWindowId++;
        record->headlessSize = size;
        record->headlessPosition = desc.hasPosition ? desc.position : Vec2I{};
    }

    record->lastClientSize = record->QueryClientSize();
    record->lastPosition = record->QueryOuterPosition();
    record->normalSize = record->lastClientSize;
    record->normalPosition = record->lastPosition;
    record->live = true;
    if ((desc.flags & WindowFlags::Hidden) == 0)
        window.Show();
    return true;
}

void Window::DestroyNative()
{
    Win32Window* record = Native;
    if (record == nullptr)
        return;
    // The window system's focus on a display only hears of the loss after the window is gone, when its
    // events no longer reach anybody: keys held in it are released now instead of staying down.
    if (record->focused && record->sdl != nullptr && !record->FocusMovesToEngineWindow())
        Input::ReleaseAll(record->window, record->CursorClientPosition(true));
    record->destroying = true;
    if (Platform::GetState().lockedWindow == record)
        record->UnlockCursor();
    if (Platform::GetState().draggedWindow == record)
        Platform::GetState().draggedWindow = nullptr;
    if (record->wrapOffset != Vec2I{})
        record->ClearWrapOffset();
    if (record->sdl != nullptr)
    {
        SDL_SetWindowHitTest(record->sdl, nullptr, nullptr);
        SDL_DestroyWindow(record->sdl);
        record->sdl = nullptr;
    }
    Native = nullptr;
    DeleteRecord(record);
}

Win32Window* Win32Window::FromHandle(uint64_t window)
{
    Window* object = WindowSystem::FindWindow(window);
    return object != nullptr ? object->GetNative() : nullptr;
}

Win32Window* Win32Window::FromEventWindowId(uint32_t id)
{
    for (Window* window : WindowSystem::Get().windows)
    {
        Win32Window* record = window->GetNative();
        if (record != nullptr && record->eventWindowId == id)
            return record;
    }
    return nullptr;
}

// --- Geometry as the system reports it ---

Vec2I Win32Window::QueryClientSize() const
{
    if (sdl == nullptr)
        return headlessSize;
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(sdl, &width, &height);
    return {width, height};
}

Vec2I Win32Window::QueryClientOrigin() const
{
    if (sdl == nullptr)
        return headlessPosition; // headless windows have no frame
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(sdl, &x, &y);
    return {x, y};
}

RectI Win32Window::QueryBorders() const
{
    if (sdl == nullptr || (flags & WindowFlags::CustomFrame) != 0)
        return {};
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    if (SDL_GetWindowBordersSize(sdl, &top, &left, &bottom, &right) != 0)
        return {};
    return {left, top, right, bottom};
}

Vec2I Win32Window::QueryOuterPosition() const
{
    const RectI borders = QueryBorders();
    return SubtractPoints(QueryClientOrigin(), Vec2I{borders.x, borders.y});
}

bool Win32Window::QueryVisible() const
{
    return sdl != nullptr ? (SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN) != 0 : headlessVisible;
}

bool Win32Window::QueryMinimized() const
{
    return sdl != nullptr ? (SDL_GetWindowFlags(sdl) & SDL_WINDOW_MINIMIZED) != 0 : headlessMinimized;
}

bool Win32Window::QueryMaximized() const
{
    return sdl != nullptr ? (SDL_GetWindowFlags(sdl) & SDL_WINDOW_MAXIMIZED) != 0 : headlessMaximized;
}

// --- Notifications ---

void Win32Window::OnClientSize(Vec2I size)
{
    if (size == lastClientSize)
        return;
    lastClientSize = size;
    if (!fullscreen && !QueryMaximized() && !QueryMinimized())
        normalSize = size;
    Publish(WindowResizedEvent{window, size.x, size.y, false});
}

void Win32Window::OnMoved(Vec2I outerPosition)
{
    if (QueryMinimized() || outerPosition == lastPosition)
        return;
    lastPosition = outerPosition;
    if (!fullscreen && !QueryMaximized())
        normalPosition = outerPosition;
    Publish(WindowMovedEvent{window, outerPosition.x, outerPosition.y});
}

// SDL reports only the moves of a window the user drags by its title bar, not the move loop around them.
// A move while the global left button is held stands for the drag: the first one begins it, each one moves
// it, and the first pump that sees the button up ends it (Platform::EndWindowDragIfReleased). Without a
// display nothing moves a window, so no drag ever begins there.
void Win32Window::OnMovedWhileHeld()
{
    PlatformState& platform = Platform::GetState();
    if (sdl == nullptr || !platform.videoStarted || !CanPublish())
        return;
    int x = 0;
    int y = 0;
    if ((SDL_GetGlobalMouseState(&x, &y) & SDL_BUTTON_LMASK) == 0)
        return;
    if (platform.draggedWindow != this)
    {
        if (platform.draggedWindow != nullptr)
            platform.draggedWindow->Publish(WindowDragEndedEvent{platform.draggedWindow->window, x, y});
        platform.draggedWindow = this;
        Publish(WindowDragBeganEvent{window, x, y});
    }
    const Vec2I position = QueryOuterPosition();
    const Vec2I size = QueryClientSize();
    Publish(WindowDragMovedEvent{window, x, y, position.x, position.y, size.x, size.y});
}

void Platform::EndWindowDragIfReleased()
{
    PlatformState& platform = GetState();
    Win32Window* dragged = platform.draggedWindow;
    if (dragged == nullptr)
        return;
    int x = 0;
    int y = 0;
    if (platform.videoStarted && (SDL_GetGlobalMouseState(&x, &y) & SDL_BUTTON_LMASK) != 0)
        return;
    platform.draggedWindow = nullptr;
    dragged->Publish(WindowDragEndedEvent{dragged->window, x, y});
}

void Win32Window::OnStateKind(WindowState kind)
{
    // Some window managers report a fullscreen window as maximized; while fullscreen only minimizing counts.
    if (fullscreen && kind != WindowState::Minimized)
        kind = WindowState::Fullscreen;
    SetState(kind);
}

void Win32Window::SetState(WindowState newState)
{
    if (newState == state)
        return;
    state = newState;
    Publish(WindowStateChangedEvent{window, newState});
}

void Win32Window::UpdateState()
{
    if (QueryMinimized())
        SetState(WindowState::Minimized);
    else if (fullscreen)
        SetState(WindowState::Fullscreen);
    else if (QueryMaximized())
        SetState(WindowState::Maximized);
    else
        SetState(WindowState::Normal);
}

void Win32Window::OnSetFocus()
{
    focused = true;
    WindowSystem::Get().focusedWindow = window;
    if (cursorMode == static_cast<uint8_t>(CursorMode::Locked))
        LockCursor();
    Publish(WindowFocusEvent{window, true});
}

void Win32Window::OnKillFocus(bool releaseInput)
{
    if (releaseInput && !destroying)
        Input::ReleaseAll(window, CursorClientPosition(true));
    focused = false;
    WindowSystemState& ws = WindowSystem::Get();
    if (ws.focusedWindow == window)
        ws.focusedWindow = 0;
    // The locked mode stays; only the clip goes until the window has focus again.
    if (cursorMode == static_cast<uint8_t>(CursorMode::Locked) && Platform::GetState().videoStarted)
        SDL_SetRelativeMouseMode(SDL_FALSE);
    Publish(WindowFocusEvent{window, false});
}

void Win32Window::TakeHeadlessFocus()
{
    if (focused)
        return;
    if (Win32Window* previous = FromHandle(WindowSystem::Get().focusedWindow); previous != nullptr && previous != this)
        previous->OnKillFocus(false);
    OnSetFocus();
}

void Win32Window::DropHeadlessFocus()
{
    if (!focused)
        return;
    Win32Window* next = nullptr;
    const auto& windows = WindowSystem::Get().windows;
    for (auto at = windows.rbegin(); at != windows.rend() && next == nullptr; ++at)
    {
        Win32Window* candidate = (*at)->GetNative();
        if (candidate != nullptr && candidate != this && !candidate->destroying && candidate->headlessVisible &&
            !candidate->headlessMinimized)
            next = candidate;
    }
    OnKillFocus(next == nullptr);
    if (next != nullptr)
        next->OnSetFocus();
}

void Win32Window::RefreshDpiScale()
{
    if (sdl == nullptr)
        return;
    const float scale = PixelRatio(sdl);
    if (scale == dpiScale)
        return;
    dpiScale = scale;
    const Vec2I position = QueryOuterPosition();
    const Vec2I size = QueryClientSize();
    Publish(WindowDPIChangedEvent{window, scale, position.x, position.y, size.x, size.y});
}

// --- Fullscreen and placement ---

void Win32Window::CoverMonitorFullscreen()
{
    if (sdl == nullptr || !fullscreen)
        return;
    const int display = SDL_GetWindowDisplayIndex(sdl);
    const SDL_DisplayMode* mode = Platform::FindExclusiveMode(display);
    if (mode != nullptr && SDL_SetWindowDisplayMode(sdl, mode) == 0 &&
        SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN) == 0)
    {
        exclusive = true;
        return;
    }
    exclusive = false;
    SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void Win32Window::EnterFullscreen()
{
    savedPlacement = {normalPosition, normalSize, QueryMaximized()};
    fullscreen = true;
    CoverMonitorFullscreen();
    UpdateState();
}

void Win32Window::LeaveFullscreen(const SavedPlacement& placement, bool maximize)
{
    fullscreen = false;
    exclusive = false;
    if (sdl != nullptr)
        SDL_SetWindowFullscreen(sdl, 0);
    ApplyNormalRect(placement.position, placement.size, maximize ? WindowState::Maximized : WindowState::Normal);
    UpdateState();
}

void Win32Window::ApplyNormalRect(Vec2I position, Vec2I size, WindowState showState)
{
    size = {ClampSide(size.x), ClampSide(size.y)};
    normalPosition = position;
    normalSize = size;
    const bool visible = QueryVisible();
    if (sdl != nullptr)
    {
        if (visible && (QueryMaximized() || QueryMinimized()))
            SDL_RestoreWindow(sdl);
        SDL_SetWindowSize(sdl, size.x, size.y);
        const RectI borders = QueryBorders();
        const Vec2I origin = AddPoints(position, Vec2I{borders.x, borders.y});
        SDL_SetWindowPosition(sdl, origin.x, origin.y);
        if (visible && showState == WindowState::Maximized)
            SDL_MaximizeWindow(sdl);
        else if (visible && showState == WindowState::Minimized)
            SDL_MinimizeWindow(sdl);
        return;
    }
    headlessMaximized = false;
    headlessMinimized = false;
    headlessSize = size;
    headlessPosition = position;
    OnClientSize(size);
    OnMoved(position);
    // A hidden window only takes the rectangle: showing it later shows it normal.
    if (visible)
    {
        headlessMaximized = showState == WindowState::Maximized;
        headlessMinimized = showState == WindowState::Minimized;
    }
    UpdateState();
    if (headlessMinimized)
        DropHeadlessFocus();
}

// --- Cursor ---

void Win32Window::ApplyCursor()
{
    PlatformState& platform = Platform::GetState();
    if (!platform.videoStarted)
        return;
    const bool visible = cursorMode == static_cast<uint8_t>(CursorMode::Normal) ||
                         cursorMode == static_cast<uint8_t>(CursorMode::Wrap);
    if (visible && platform.appliedCursorShape != cursorShape && platform.cursors[cursorShape] != nullptr)
    {
        SDL_SetCursor(platform.cursors[cursorShape]);
        platform.appliedCursorShape = cursorShape;
    }
    if (platform.appliedCursorVisible != static_cast<int>(visible))
    {
        SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
        platform.appliedCursorVisible = static_cast<int>(visible);
    }
}

void Win32Window::LockCursor()
{
    PlatformState& platform = Platform::GetState();
    if (platform.lockedWindow != this)
    {
        savedCursorValid = platform.videoStarted && Platform::GetCursorScreenPosition(savedCursor);
        platform.lockedWindow = this;
    }
    // Relative mode holds the pointer inside the focused window and reports raw motion.
    if (platform.videoStarted && focused)
        SDL_SetRelativeMouseMode(SDL_TRUE);
    Input::SetCursorLocked(true);
}

void Win32Window::UnlockCursor()
{
    PlatformState& platform = Platform::GetState();
    if (platform.lockedWindow != this)
        return;
    platform.lockedWindow = nullptr;
    if (platform.videoStarted)
    {
        SDL_SetRelativeMouseMode(SDL_FALSE);
        if (savedCursorValid)
            SDL_WarpMouseGlobal(savedCursor.x, savedCursor.y);
    }
    savedCursorValid = false;
    Input::SetCursorLocked(false);
}

void Win32Window::ClearWrapOffset()
{
    if (wrapOffset == Vec2I{})
        return;
    Vec2I real;
    if (Platform::GetCursorScreenPosition(real))
        Input::SetCursorPosition(real);
    Input::OffsetPreviousCursor(SubtractPoints({}, wrapOffset));
    wrapOffset = {};
}

Vec2I Win32Window::CursorClientPosition(bool withWrap) const
{
    Vec2I screen;
    if (!Platform::GetCursorScreenPosition(screen))
        return {};
    const Vec2I client = SubtractPoints(screen, QueryClientOrigin());
    if (withWrap && cursorMode == static_cast<uint8_t>(CursorMode::Wrap))
        return AddPoints(client, wrapOffset);
    return client;
}

WindowHitZone Win32Window::HitTest(Vec2I clientPoint)
{
    if ((flags & WindowFlags::CustomFrame) == 0)
        return WindowHitZone::Client;
    WindowHitZone zone = WindowHitZone::Client;
    if ((flags & WindowFlags::Resizable) != 0 && !QueryMaximized() && !fullscreen)
    {
        const int32_t f = static_cast<int32_t>(std::lround(static_cast<float>(CustomFrameBorder) * dpiScale));
        zone = HitTestBorder(clientPoint, QueryClientSize(), f);
    }
    Window* owner = WindowSystem::FindWindow(window);
    if (hitTest == nullptr || owner == nullptr)
        return zone;
    const WindowHitZone answer = hitTest(*owner, clientPoint, hitTestUserData);
    if (IsBorderZone(zone))
        return answer == WindowHitZone::ClientOverBorder ? WindowHitZone::Client : zone;
    return static_cast<uint8_t>(answer) <= static_cast<uint8_t>(WindowHitZone::CloseButton) ? answer
                                                                                           : WindowHitZone::Client;
}

// --- Window procedure ---

void Win32Window::ApplyHeadlessWindowEvent(const SDL_WindowEvent& event)
{
    // Without a window manager the record is the window: a system event changes it before it is handled.
    switch (event.event)
    {
    case SDL_WINDOWEVENT_SIZE_CHANGED: headlessSize = {event.data1, event.data2}; break;
    case SDL_WINDOWEVENT_MOVED: headlessPosition = {event.data1, event.data2}; break;
    case SDL_WINDOWEVENT_MINIMIZED: headlessMinimized = true; break;
    case SDL_WINDOWEVENT_MAXIMIZED:
        headlessMinimized = false;
        headlessMaximized = true;
        break;
    case SDL_WINDOWEVENT_RESTORED:
        if (headlessMinimized)
            headlessMinimized = false;
        else
            headlessMaximized = false;
        break;
    case SDL_WINDOWEVENT_SHOWN: headlessVisible = true; break;
    case SDL_WINDOWEVENT_HIDDEN: headlessVisible = false; break;
    default: break;
    }
}

void Win32Window::WindowProc(Win32Window& record, const SDL_Event& event)
{
    if (!record.destroying && record.HandleInputMessage(event))
        return;
    switch (event.type)
    {
    case SDL_WINDOWEVENT:
        if (record.destroying)
            return;
        if (record.sdl == nullptr)
            record.ApplyHeadlessWindowEvent(event.window);
        switch (event.window.event)
        {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            record.OnClientSize({event.window.data1, event.window.data2});
            record.RefreshDpiScale();
            break;
        case SDL_WINDOWEVENT_MOVED:
        {
            const RectI borders = record.QueryBorders();
            record.OnMoved(SubtractPoints({event.window.data1, event.window.data2}, Vec2I{borders.x, borders.y}));
            record.OnMovedWhileHeld();
            break;
        }
        case SDL_WINDOWEVENT_MINIMIZED: record.OnStateKind(WindowState::Minimized); break;
        case SDL_WINDOWEVENT_MAXIMIZED: record.OnStateKind(WindowState::Maximized); break;
        case SDL_WINDOWEVENT_RESTORED: record.OnStateKind(WindowState::Normal); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: record.OnSetFocus(); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: record.OnKillFocus(false); break; // the input layer already released
        case SDL_WINDOWEVENT_CLOSE: record.Publish(WindowCloseRequestedEvent{record.window}); break;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            record.RefreshDpiScale();
            record.CoverMonitorFullscreen();
            break;
        default: break;
        }
        return;
    case SDL_DROPBEGIN:
        record.droppedFiles.clear();
        return;
    case SDL_DROPFILE:
        if ((record.flags & WindowFlags::AcceptFiles) != 0 && event.drop.file != nullptr)
            record.droppedFiles.emplace_back(event.drop.file);
        return;
    case SDL_DROPCOMPLETE:
        if ((record.flags & WindowFlags::AcceptFiles) != 0 && !record.droppedFiles.empty() && record.CanPublish())
        {
            const Vec2I point = record.CursorClientPosition(false);
            WindowFilesDroppedEvent dropped{record.window, point.x, point.y, std::move(record.droppedFiles)};
            record.droppedFiles.clear();
            record.Publish(dropped);
        }
        record.droppedFiles.clear();
        return;
    default:
        return;
    }
}

// --- Window operations ---

Vec2I Window::GetClientSize() const { return Native != nullptr ? Native->QueryClientSize() : Vec2I{}; }

void Window::SetSize(Vec2I size)
{
    Win32Window* record = Native;
    if (record == nullptr)
        return;
    size = {ClampSide(size.x), ClampSide(size.y)};
    if (record->fullscreen)
    {
        record->savedPlacement.size = size; // takes effect when fullscreen ends
        return;
    }
    if (record->sdl != nullptr)
    {
        SDL_SetWindowSize(record->sdl, size.x, size.y);
        return;
    }
    record->headlessSize = size;
    record->OnClientSize(size);
}

Vec2I Window::GetPosition() const { return Native != nullptr ? Native->QueryOuterPosition() : Vec2I{}; }

void Window::SetPosition(Vec2I position)
{
    Win32Window* record = Native;
    if (record == nullptr)
        return;
    if (record->fullscreen)
    {
        record->savedPlacement.position = position;
        if (record->sdl == nullptr || record->QueryMinimized())
            return;
        // The fullscreen window moves to cover the monitor under the new position.
        const int display = Platform::FindDisplayForPoint(position);
        SDL_Rect bounds{};
        if (display >= 0 && display != SDL_GetWindowDisplayIndex(record->sdl) &&
            SDL_GetDisplayBounds(display, &bounds) == 0)
        {
            SDL_SetWindowFullscreen(record->sdl, 0);
            SDL_SetWindowPosition(record->sdl, bounds.x, bounds.y);
            record->CoverMonitorFullscreen();
        }
        return;
    }
    if (record->sdl != nullptr)
    {
        const Vec2I origin = AddPoints(position, Vec2I{record->QueryBorders().x, record->QueryBorders().y});
        SDL_SetWindowPosition(record->sdl, origin.x, origin.y);
        return;
    }
    record->headlessPosition = position;
    record->OnMoved(position);
}

RectI Window::GetFrameRect() const
{
    if (Native == nullptr)
        return {};
    const RectI borders = Native->QueryBorders();
    const Vec2I position = Native->QueryOuterPosition();
    const Vec2I size = Native->QueryClientSize();
    return {position.x, position.y, size.x + borders.x + borders.width, size.y + borders.y + borders.height};
}

float Window::GetDpiScale() const { return Native != nullptr ? Native->dpiScale : 1.0f; }

Vec2I Window::ClientToScreen(Vec2I point) const
{
    return Native != nullptr ? AddPoints(point, Native->QueryClientOrigin()) : point;
}

Vec2I Window::ScreenToClient(Vec2I point) const
{
    return Native != nullptr ? SubtractPoints(point, Native->QueryClientOrigin()) : point;
}

const MonitorInfo& Window::GetMonitor() const
{
    static const MonitorInfo Empty{};
    const std::span<const MonitorInfo> monitors = WindowSystem::GetMonitors();
    if (Native == nullptr || monitors.empty())
        return Empty;
    if (Native->sdl != nullptr)
    {
        const int display = SDL_GetWindowDisplayIndex(Native->sdl);
        const std::vector<int>& displays = Platform::GetState().monitorDisplays;
        for (size_t index = 0; index < displays.size() && index < monitors.size(); ++index)
            if (displays[index] == display)
                return monitors[index];
    }
    return monitors[0];
}

WindowPlacement Window::GetPlacement() const
{
    WindowPlacement placement;
    const Win32Window* record = Native;
    if (record == nullptr)
        return placement;
    if (record->fullscreen)
    {
        placement.position = record->savedPlacement.position;
        placement.size = record->savedPlacement.size;
        placement.state = record->QueryMinimized() ? WindowState::Minimized : WindowState::Fullscreen;
        return placement;
    }
    placement.position = record->normalPosition;
    placement.size = record->normalSize;
    placement.state = record->QueryMinimized()   ? WindowState::Minimized
                      : record->QueryMaximized() ? WindowState::Maximized
                                                 : WindowState::Normal;
    return placement;
}

void Window::SetPlacement(const WindowPlacement& placement)
{
    Win32Window* record = Native;
    if (record == nullptr)
        return;
    if (placement.state == WindowState::Fullscreen)
    {
        if (record->fullscreen)
        {
            SetPosition(placement.position);
            SetSize(placement.size);
            return;
        }
        record->ApplyNormalRect(placement.position, placement.size, WindowState::Normal);
        record->EnterFullscreen();
        return;
    }
    if (!record->fullscreen)
    {
        record->ApplyNormalRect(placement.position, placement.size, placement.state);
        return;
    }
    record->LeaveFullscreen({placement.position, placement.size, false}, placement.state == WindowState::Maximized);
    if (placement.state == WindowState::Minimized && record->QueryVisible())
        Minimize();
}

void Window::Show()
{
    Win32Window* record = Native;
    if (record == nullptr)
        return;
    if (record->sdl != nullptr)
    {
        SDL_ShowWindow(record->sdl);
        if (!record->QueryVisible())
            SDL_ShowWindow(record->sdl);
        return;
    }
    record->headlessVisible = true;
    if (!record->headlessMinimized)
        record->TakeHeadlessFocus();
}

void Window::Hide()
{
    Win32Window* record = Native;
    if (record == nullptr)
        return;
    if (record->sdl != nullptr)
    {
        SDL_HideWindow(record->sdl);
        if (record->QueryVisible())
            SDL_HideWindow(record->sdl);
        return;
    }
    if (!record->headlessVisible)
        return;
    record->headlessVisible = false;
    record->DropHeadlessFocus();
}

void Window::Minimize()
{
    Win32Window* record = Native;
    if (record == nullptr)
        return;
    if (record->sdl != nullptr)
    {
        SDL_MinimizeWindow(record->sdl);
        return;
    }
    record->headlessVisible = true;
    record->headlessMinimized = true;
    record->UpdateState();
    record->DropHeadlessFocus();
}

void Window::Maximize()
{
    Win32Window* record = Native;
    if (record == nullptr)
        return;
    if (record->fullscreen)
        record->LeaveFullscreen(record->savedPlacement, false);
    if (record->sdl != nullptr)
    {
        SDL_MaximizeWindow(record->sdl);
        return;
    }
    record->headlessVisible = true;
    record->headlessMinimized = false;
    record->headlessMaximized = true;
    record->UpdateState();
    record->TakeHeadlessFocus();
}

void Window::Restore()
{
    Win32Window* record = Native;
    if (record == nullptr)
        return;
    if (record->sdl != nullptr)
    {
        SDL_RestoreWindow(record->sdl);
        return;
    }
    record->headlessVisible = true;
    if (record->headlessMinimized)
        record->headlessMinimized = false; // a minimized window returns to its state before, maximized or not
    else
        record->headlessMaximized = false;
    record->UpdateState();
    record->TakeHeadlessFocus();
}

void Window::Focus()
{
    Win32Window* record = Native;
    if (record == nullptr)
        return;
    if (record->sdl != nullptr)
    {
        SDL_RaiseWindow(record->sdl);
        SDL_SetWindowInputFocus(record->sdl);
        return;
    }
    if (record->headlessVisible && !record->headlessMinimized)
        record->TakeHeadlessFocus();
}

bool Window::IsVisible() const { return Native != nullptr && Native->QueryVisible(); }
bool Window::IsMinimized() const { return Native != nullptr && Native->QueryMinimized(); }
bool Window::IsMaximized() const { return Native != nullptr && Native->QueryMaximized(); }
bool Window::HasFocus() const { return Native != nullptr && Native->focused; }

void Window::SetTitle(const std::string& title)
{
    if (Native == nullptr)
        return;
    Native->title = title;
    if (Native->sdl != nullptr)
        SDL_SetWindowTitle(Native->sdl, title.c_str());
}

std::string Window::GetTitle() const { return Native != nullptr ? Native->title : std::string(); }

void Window::SetIcons(const WindowIcon* icons, size_t count)
{
    if (Native == nullptr)
        return;
    // SDL gives a window one icon; it is picked for the big icon size, which docks and task lists show.
    const int32_t target = static_cast<int32_t>(std::lround(static_cast<float>(IconSize) * Native->dpiScale));
    const int32_t chosen = PickIconImage(icons, count, target);
    if (chosen < 0 || Native->sdl == nullptr)
        return;
    const WindowIcon& icon = icons[chosen];
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(icon.pixels), icon.width,
                                                              icon.height, 32, icon.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr)
        return; // the window keeps the icon it had
    SDL_SetWindowIcon(Native->sdl, surface);
    SDL_FreeSurface(surface);
}

uint32_t Window::GetFlags() const { return Native != nullptr ? Native->flags : 0; }

void Window::SetCursorShape(uint8_t shape)
{
    if (Native == nullptr || shape >= CursorShapeCount)
        return;
    Native->cursorShape = shape;
    const uint8_t mode = Native->cursorMode;
    if (Native->cursorInside &&
        (mode == static_cast<uint8_t>(CursorMode::Normal) || mode == static_cast<uint8_t>(CursorMode::Wrap)))
        Native->ApplyCursor();
}

uint8_t Window::GetCursorShape() const { return Native != nullptr ? Native->cursorShape : 0; }

void Window::SetCursorMode(uint8_t mode)
{
    Win32Window* record = Native;
    if (record == nullptr || mode > static_cast<uint8_t>(CursorMode::Wrap) || mode == record->cursorMode)
        return;
    const uint8_t previous = record->cursorMode;
    record->cursorMode = mode;
    if (previous == static_cast<uint8_t>(CursorMode::Wrap))
        record->ClearWrapOffset();
    if (previous == static_cast<uint8_t>(CursorMode::Locked))
        record->UnlockCursor();
    if (mode == static_cast<uint8_t>(CursorMode::Locked))
        record->LockCursor();
    else if (record->cursorInside)
        record->ApplyCursor();
}

uint8_t Window::GetCursorMode() const { return Native != nullptr ? Native->cursorMode : 0; }

void Window::SetHitTestCallback(WindowHitTestCallback callback, void* userData)
{
    if (Native == nullptr)
        return;
    Native->hitTest = callback;
    Native->hitTestUserData = callback != nullptr ? userData : nullptr;
}

void Window::SetRenderSize(Vec2I size)
{
    if (Native == nullptr)
        return;
    Native->renderSize = size.x > 0 && size.y > 0 ? size : Vec2I{};
}

Vec2I Window::GetRenderSize() const { return Native != nullptr ? Native->renderSize : Vec2I{}; }

NativeWindowHandles Window::GetNativeHandles() const
{
    NativeWindowHandles handles;
    if (Native == nullptr || Native->sdl == nullptr)
        return handles;
    handles.sdlWindow = Native->sdl;
    handles.valid = QueryNativeHandles(Native->sdl, handles.instance, handles.window);
    return handles;
}

void Window::SetVsync(uint8_t mode)
{
    if (Native != nullptr)
        Native->vsync = mode;
}

uint8_t Window::GetVsync() const { return Native != nullptr ? Native->vsync : 0; }
} // namespace Quillfern
