// The window layer's operating-system services over SDL2: video start-up, the event pump and waits,
// termination signals, monitors and display modes, the window under a point, and the clipboard.
#include "PlatformState.h"
#include "Win32Window.h"

#include "../../../Window/WindowSystemState.h"

#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowEvents.h>
#include <Quillfern/Core/WindowSystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

namespace Quillfern
{
namespace
{
// Set by SIGINT and SIGTERM; the pump turns it into a close request of the main window, so a terminated
// player shuts down in order. Lock-free, so the handler may write it.
std::atomic<bool> TerminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct SavedSignal
{
    int Number;
    struct sigaction Previous;
    bool Installed;
};
SavedSignal Signals[] = {{SIGINT, {}, false}, {SIGTERM, {}, false}};

// The first signal asks for an orderly shutdown; the default action comes back at once for both, so a second
// Ctrl+C or kill ends a process whose main thread is stuck and never pumps (the usual Linux convention).
// sigaction is async-signal-safe; errno is kept for the code this interrupted.
extern "C" void OnTerminationSignal(int)
{
    const int savedErrno = errno;
    TerminationRequested.store(true);
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    for (const SavedSignal& saved : Signals)
        if (saved.Installed)
            sigaction(saved.Number, &fallback, nullptr);
    errno = savedErrno;
}

void InstallSignalHandlers()
{
    for (SavedSignal& saved : Signals)
    {
        struct sigaction current{};
        if (sigaction(saved.Number, nullptr, &current) != 0)
            continue;
        // A handler the application installed itself stays; only the default (terminate at once) is taken over.
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
            continue;
        struct sigaction handler{};
        handler.sa_handler = OnTerminationSignal;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESTART;
        if (sigaction(saved.Number, &handler, &saved.Previous) == 0)
            saved.Installed = true;
    }
}

void RestoreSignalHandlers()
{
    for (SavedSignal& saved : Signals)
    {
        if (saved.Installed)
            sigaction(saved.Number, &saved.Previous, nullptr);
        saved.Installed = false;
    }
}

bool HasDisplayEnvironment()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0')
            return true;
    }
    return false;
}

bool StartVideo()
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    {
        QF_LOG_WARN("Platform", "no display could be opened ({}). Windows run headless", SDL_GetError());
        return false;
    }
    // SDL's stand-in drivers have no focus, input or monitors worth the name: headless serves better.
    const std::string_view driver = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
    if (driver == "dummy" || driver == "offscreen")
    {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    return true;
}

void LoadCursors(PlatformState& s)
{
    constexpr SDL_SystemCursor Shapes[CursorShapeCount] = {
        SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_CROSSHAIR,
        SDL_SYSTEM_CURSOR_HAND,     SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENS,
        SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEALL,
        SDL_SYSTEM_CURSOR_NO,
    };
    for (uint8_t shape = 0; shape < CursorShapeCount; ++shape)
        s.cursors[shape] = SDL_CreateSystemCursor(Shapes[shape]);
}

void RequestMainWindowClose()
{
    const uint64_t main = WindowSystem::GetMainWindow();
    Window* window = WindowSystem::FindWindow(main);
    Win32Window* record = window != nullptr ? Win32Window::FromWindow(*window) : nullptr;
    if (record != nullptr && record->CanPublish())
        EventBus::Get().Publish(WindowCloseRequestedEvent{main});
}

uint32_t EventWindowId(const SDL_Event& event)
{
    switch (event.type)
    {
    case SDL_WINDOWEVENT: return event.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return event.key.windowID;
    case SDL_TEXTINPUT: return event.text.windowID;
    case SDL_MOUSEMOTION: return event.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return event.button.windowID;
    case SDL_MOUSEWHEEL: return event.wheel.windowID;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE: return event.drop.windowID;
    default: return 0;
    }
}

void DispatchEvent(const SDL_Event& event)
{
    switch (event.type)
    {
    case SDL_QUIT:
        RequestMainWindowClose();
        return;
    case SDL_DISPLAYEVENT:
        WindowSystem::Get().monitorsChanged = true;
        return;
    default:
        break;
    }
    const uint32_t id = EventWindowId(event);
    Win32Window* record = id != 0 ? Win32Window::FromEventWindowId(id) : nullptr;
    if (record != nullptr)
        Win32Window::WindowProc(*record, event);
    // SDL hands over the dropped text; whoever received the event (or nobody) is done with it now.
    if ((event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) && event.drop.file != nullptr)
        SDL_free(event.drop.file);
}

bool InputPending(const PlatformState& s)
{
    if (TerminationRequested.load())
        return true;
    if (!s.eventsStarted)
        return false;
    SDL_PumpEvents();
    return SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
}

const MonitorInfo* MonitorById(uint64_t id, int& display)
{
    const PlatformState& s = Platform::GetState();
    const std::span<const MonitorInfo> monitors = WindowSystem::GetMonitors();
    for (size_t index = 0; index < monitors.size() && index < s.monitorDisplays.size(); ++index)
    {
        if (monitors[index].id == id)
        {
            display = s.monitorDisplays[index];
            return &monitors[index];
        }
    }
    return nullptr;
}

// The display's modes at its current colour depth, in the driver's order; refreshRate holds the raw
// integer frequency. False when the display's current mode can't be read.
bool ReadModes(int display, std::vector<DisplayMode>& modes, std::vector<SDL_DisplayMode>& native)
{
    SDL_DisplayMode current{};
    if (SDL_GetCurrentDisplayMode(display, &current) != 0)
        return false;
    const int count = SDL_GetNumDisplayModes(display);
    for (int index = 0; index < count; ++index)
    {
        SDL_DisplayMode mode{};
        if (SDL_GetDisplayMode(display, index, &mode) != 0)
            break;
        if (SDL_BITSPERPIXEL(mode.format) != SDL_BITSPERPIXEL(current.format))
            continue;
        modes.push_back({mode.w, mode.h, static_cast<float>(mode.refresh_rate)});
        native.push_back(mode);
    }
    return true;
}

template <typename Action> void ForEachFullscreenWindowOn(int display, Action action)
{
    for (Window* window : WindowSystem::Get().windows)
    {
        Win32Window* record = Win32Window::FromWindow(*window);
        if (record != nullptr && record->sdl != nullptr && record->fullscreen &&
            SDL_GetWindowDisplayIndex(record->sdl) == display)
            action(*record);
    }
}
} // namespace

namespace Platform
{
PlatformState& GetState()
{
    static PlatformState state;
    return state;
}

bool RegisterWindowClass(bool headless)
{
    PlatformState& s = GetState();
    if (s.eventsStarted)
        return true;
    // The engine owns these decisions: termination signals become close requests (handlers below), the
    // last window closing is the player's business, and a fullscreen window stays up when focus leaves.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");

    if (!headless && HasDisplayEnvironment() && StartVideo())
    {
        s.videoStarted = true;
        s.eventsStarted = true;
        LoadCursors(s);
    }
    else if (SDL_InitSubSystem(SDL_INIT_EVENTS) == 0)
    {
        s.eventsStarted = true;
    }
    else
    {
        QF_LOG_WARN("Platform", "SDL's event queue didn't start ({}). Only termination signals reach the windows",
                    SDL_GetError());
    }
    TerminationRequested.store(false);
    InstallSignalHandlers();
    return true;
}

void Shutdown()
{
    PlatformState& s = GetState();
    RestoreSignalHandlers();
    for (SDL_Cursor*& cursor : s.cursors)
    {
        if (cursor != nullptr)
            SDL_FreeCursor(cursor);
        cursor = nullptr;
    }
    if (s.videoStarted)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    else if (s.eventsStarted)
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    s.videoStarted = false;
    s.eventsStarted = false;
    std::vector<int>().swap(s.monitorDisplays);
    s.exclusiveModes.clear();
    s.lockedWindow = nullptr;
    s.draggedWindow = nullptr;
    s.headlessClipboard.clear();
    s.headlessCursor = {};
    s.appliedCursorShape = -1;
    s.appliedCursorVisible = -1;
    TerminationRequested.store(false);
}

bool IsHeadless() { return !GetState().videoStarted; }

void PumpMessages()
{
    PlatformState& s = GetState();
    if (s.eventsStarted)
    {
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
            DispatchEvent(event);
        EndWindowDragIfReleased();
    }
    if (TerminationRequested.exchange(false))
        RequestMainWindowClose();
}

void WaitForMessages(double seconds)
{
    const PlatformState& s = GetState();
    using Clock = std::chrono::steady_clock;
    const bool unlimited = seconds < 0.0;
    const Clock::time_point deadline =
        unlimited ? Clock::time_point::max()
                  : Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Waits in slices: a termination signal raises only a flag, which no SDL wait would notice.
    constexpr double SliceSeconds = 0.05;
    while (!InputPending(s))
    {
        double remaining = SliceSeconds;
        if (!unlimited)
        {
            remaining = std::chrono::duration<double>(deadline - Clock::now()).count();
            if (remaining <= 0.0)
                return;
            remaining = std::min(remaining, SliceSeconds);
        }
        if (s.eventsStarted && remaining >= 0.001)
        {
            if (SDL_WaitEventTimeout(nullptr, static_cast<int>(remaining * 1000.0)) == 1)
                return;
        }
        else
        {
            WaitHighResolution(remaining);
        }
    }
}

void EnumerateMonitors(std::pmr::vector<MonitorInfo>& monitors)
{
    PlatformState& s = GetState();
    monitors.clear();
    s.monitorDisplays.clear();
    if (!s.videoStarted)
        return;
    std::unordered_set<std::string> seen;
    const int count = SDL_GetNumVideoDisplays();
    for (int display = 0; display < count; ++display)
    {
        SDL_Rect bounds{};
        if (SDL_GetDisplayBounds(display, &bounds) != 0)
            continue;
        SDL_Rect usable = bounds;
        if (SDL_GetDisplayUsableBounds(display, &usable) != 0)
            usable = bounds;
        const char* sdlName = SDL_GetDisplayName(display);
        MonitorInfo info;
        info.name = sdlName != nullptr && sdlName[0] != '\0' ? sdlName : "Display " + std::to_string(display);
        const bool nameSeenBefore = !seen.insert(info.name).second;
        info.id = MonitorIdFor(info.name, display, nameSeenBefore);
        info.bounds = {bounds.x, bounds.y, bounds.w, bounds.h};
        info.workArea = {usable.x, usable.y, usable.w, usable.h};
        // X11 reports physical DPI, not the desktop's scaling; windows measure their own pixel ratio.
        info.dpiScale = 1.0f;
        info.primary = display == 0; // SDL lists the primary output first
        SDL_DisplayMode mode{};
        if (SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate >= 2)
            info.refreshRate = static_cast<float>(mode.refresh_rate);
        monitors.push_back(std::move(info));
        s.monitorDisplays.push_back(display);
    }
}

int32_t ChooseDisplayMode(std::span<const DisplayMode> candidates, Vec2I size, float refreshRate)
{
    const long asked = std::lround(refreshRate);
    int32_t taken = -1;
    long takenRate = 0;
    for (size_t index = 0; index < candidates.size(); ++index)
    {
        const DisplayMode& mode = candidates[index];
        if (mode.width != size.x || mode.height != size.y)
            continue;
        const long rate = std::lround(mode.refreshRate);
        const bool replace = taken < 0 || (asked >= 2 && rate == asked) ||
                             (rate > takenRate && (asked < 2 || takenRate != asked));
        if (replace)
        {
            taken = static_cast<int32_t>(index);
            takenRate = rate;
        }
    }
    return taken;
}

void AppendDisplayModes(std::span<const DisplayMode> modes, std::vector<DisplayMode>& list)
{
    for (DisplayMode mode : modes)
    {
        if (mode.refreshRate < 2.0f)
            mode.refreshRate = 0.0f;
        if (std::find(list.begin(), list.end(), mode) == list.end())
            list.push_back(mode);
    }
    std::sort(list.begin(), list.end(), [](const DisplayMode& a, const DisplayMode& b) {
        if (a.width != b.width)
            return a.width > b.width;
        if (a.height != b.height)
            return a.height > b.height;
        return a.refreshRate > b.refreshRate;
    });
}

void GetDisplayModes(uint64_t monitorId, std::vector<DisplayMode>& modes)
{
    int display = -1;
    if (!GetState().videoStarted || MonitorById(monitorId, display) == nullptr)
        return;
    std::vector<DisplayMode> found;
    std::vector<SDL_DisplayMode> native;
    if (!ReadModes(display, found, native))
        return;
    AppendDisplayModes(found, modes);
}

bool SetDisplayMode(uint64_t monitorId, Vec2I size, float refreshRate, bool test)
{
    PlatformState& s = GetState();
    int display = -1;
    if (!s.videoStarted || MonitorById(monitorId, display) == nullptr)
        return false;
    std::vector<DisplayMode> modes;
    std::vector<SDL_DisplayMode> native;
    if (!ReadModes(display, modes, native))
        return false;
    const int32_t chosen = ChooseDisplayMode(modes, size, refreshRate);
    if (chosen < 0)
        return false;
    if (test)
        return true;

    // SDL switches a display's mode through a fullscreen window on it: the mode is kept for the display
    // and applied to every engine window covering it now or later.
    auto existing = std::find_if(s.exclusiveModes.begin(), s.exclusiveModes.end(),
                                 [display](const PlatformState::ExclusiveMode& m) { return m.display == display; });
    if (existing == s.exclusiveModes.end())
        existing = s.exclusiveModes.insert(s.exclusiveModes.end(), PlatformState::ExclusiveMode{display, {}});
    existing->mode = native[static_cast<size_t>(chosen)];

    bool applied = true;
    ForEachFullscreenWindowOn(display, [&applied](Win32Window& record) {
        record.CoverMonitorFullscreen();
        applied = applied && record.exclusive;
    });
    if (!applied)
    {
        // A refused switch leaves no half-switched display: the windows go back to covering the desktop.
        std::erase_if(s.exclusiveModes, [display](const PlatformState::ExclusiveMode& m) { return m.display == display; });
        ForEachFullscreenWindowOn(display, [](Win32Window& record) { record.CoverMonitorFullscreen(); });
    }
    return applied;
}

void RestoreDisplayMode(uint64_t monitorId)
{
    PlatformState& s = GetState();
    int display = -1;
    if (!s.videoStarted || MonitorById(monitorId, display) == nullptr)
        return;
    std::erase_if(s.exclusiveModes, [display](const PlatformState::ExclusiveMode& m) { return m.display == display; });
    ForEachFullscreenWindowOn(display, [](Win32Window& record) { record.CoverMonitorFullscreen(); });
}

const SDL_DisplayMode* FindExclusiveMode(int display)
{
    for (const PlatformState::ExclusiveMode& mode : GetState().exclusiveModes)
        if (mode.display == display)
            return &mode.mode;
    return nullptr;
}

int FindDisplayForPoint(Vec2I point)
{
    if (!GetState().videoStarted)
        return -1;
    const SDL_Point sdlPoint{point.x, point.y};
    return SDL_GetPointDisplayIndex(&sdlPoint);
}

uint64_t FindWindowAt(Vec2I point, uint64_t skipWindow)
{
    // SDL offers no stacking order; the focused window counts as topmost, then newer windows above older.
    const WindowSystemState& ws = WindowSystem::Get();
    auto hit = [&](const Window* window) {
        const Win32Window* record = window != nullptr ? Win32Window::FromWindow(*window) : nullptr;
        if (record == nullptr || record->window == skipWindow || !record->QueryVisible() || record->QueryMinimized())
            return false;
        return window->GetFrameRect().Contains(point);
    };
    if (const Window* focused = WindowSystem::FindWindow(ws.focusedWindow); hit(focused))
        return focused->GetHandle();
    for (auto at = ws.windows.rbegin(); at != ws.windows.rend(); ++at)
        if (hit(*at))
            return (*at)->GetHandle();
    return 0;
}

bool SetClipboardText(const std::string& text)
{
    PlatformState& s = GetState();
    if (!s.videoStarted)
    {
        s.headlessClipboard = text;
        return true;
    }
    return SDL_SetClipboardText(text.c_str()) == 0;
}

std::string GetClipboardText()
{
    const PlatformState& s = GetState();
    if (!s.videoStarted)
        return s.headlessClipboard;
    if (SDL_HasClipboardText() != SDL_TRUE)
        return {};
    char* text = SDL_GetClipboardText();
    std::string result = text != nullptr ? text : "";
    SDL_free(text);
    return result;
}

bool GetCursorScreenPosition(Vec2I& position)
{
    const PlatformState& s = GetState();
    if (!s.videoStarted)
    {
        position = s.headlessCursor;
        return true;
    }
    int x = 0;
    int y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    position = {x, y};
    return true;
}

uint64_t Fnv1a64(std::string_view bytes)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char byte : bytes)
    {
        hash ^= static_cast<uint8_t>(byte);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

uint64_t MonitorIdFor(std::string_view name, int index, bool nameSeenBefore)
{
    if (!nameSeenBefore)
        return Fnv1a64(name);
    // Two identical monitors report one name; the later one is told apart by its display index.
    std::string key(name);
    key += '#';
    key += std::to_string(index);
    return Fnv1a64(key);
}
} // namespace Platform
} // namespace Quillfern
