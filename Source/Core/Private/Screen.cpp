// Screen service: the game window's mode, size and monitor, the "Player" and "Screen" settings
// categories, and exclusive fullscreen over the platform's display-mode switching.
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Platform.h>
#include <Quillfern/Core/Screen.h>
#include <Quillfern/Core/ScreenSettings.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowEvents.h>
#include <Quillfern/Core/WindowSystem.h>

#include <fmt/format.h>

#include <algorithm>
#include <new>

namespace Quillfern
{
QF_REFLECT(PlayerSettings)
{
    type.Constructible();
    type.TypeAttribute(Attr::SettingsCategory("Player"));
    QF_FIELD(runInBackground, Attr::Mutability(0));
    QF_FIELD(backgroundFrameRate, Attr::Range(0.0f, 240.0f), Attr::Mutability(0));
    QF_FIELD(fullScreenMode, Attr::Mutability(3));
    QF_FIELD(defaultIsNativeResolution, Attr::Mutability(3));
    QF_FIELD(defaultScreenWidth, Attr::Mutability(3));
    QF_FIELD(defaultScreenHeight, Attr::Mutability(3));
    QF_FIELD(resizableWindow, Attr::Mutability(3));
    QF_FIELD(allowFullscreenSwitch, Attr::Mutability(0));
}

QF_REFLECT(ScreenSettings)
{
    type.Constructible();
    type.TypeAttribute(Attr::SettingsCategory("Screen"));
    QF_FIELD(saved, Attr::Mutability(3));
    QF_FIELD(fullScreenMode, Attr::Mutability(3));
    QF_FIELD(nativeResolution, Attr::Mutability(3));
    QF_FIELD(width, Attr::Mutability(3));
    QF_FIELD(height, Attr::Mutability(3));
    QF_FIELD(hasPosition, Attr::Mutability(3));
    QF_FIELD(positionX, Attr::Mutability(3));
    QF_FIELD(positionY, Attr::Mutability(3));
    QF_FIELD(projectDefaults, Attr::Mutability(3));
}

namespace
{
constexpr const char* LogCategory = "Screen";
constexpr uint8_t EndFrameOrder = 2;
// The service's owner token for its frame-stage callback.
constexpr char OwnerByte = 0;
constexpr OwnerToken Owner = &OwnerByte;
// How far below the window's top edge the title bar must be reachable, in pixels.
constexpr int32_t TitleBarProbe = 8;
constexpr Vec2I FallbackSize{1024, 768};

// Saved positions come from a file a person may edit, so values near the int32 limits are possible: the
// sums and differences are taken in 64 bits, where they cannot overflow.
bool WorkAreaContains(const RectI& area, int64_t x, int64_t y)
{
    return x >= area.x && y >= area.y && x - area.x < area.width && y - area.y < area.height;
}

bool IsKnownMode(FullScreenMode mode) { return static_cast<uint8_t>(mode) <= static_cast<uint8_t>(FullScreenMode::ExclusiveFullScreen); }

class ScreenRuntime final : public Object
{
public:
    uint64_t gameWindow = 0;
    FullScreenMode mode = FullScreenMode::FullScreenWindow;
    bool native = true;
    Vec2I size{};
    Vec2I frameExtra{}; // outer size minus client size of the game window
    bool pending = false;
    FullScreenMode pendingMode = FullScreenMode::FullScreenWindow;
    bool pendingNative = true;
    Vec2I pendingSize{};
    bool warnedNoWindow = false;
    bool exclusiveActive = false;
    bool reapplyOnFocus = false;
    bool warnedNoExclusive = false;
    uint64_t exclusiveMonitor = 0;

    Window* FindGameWindow() const { return gameWindow != 0 ? WindowSystem::FindWindow(gameWindow) : nullptr; }
    void Apply(FullScreenMode newMode, bool newNative, Vec2I newSize);
    void Persist();
    void GiveBackDisplayMode();

    void OnWindowResized(const WindowResizedEvent& event);
    void OnWindowDestroying(const WindowDestroyingEvent& event);
    void OnWindowFocus(const WindowFocusEvent& event);
};

struct ScreenService
{
    ScreenRuntime* runtime = nullptr;
    DisplayModeHooks hooks{&Screen::DefaultSetDisplayMode, &Screen::DefaultRestoreDisplayMode};
    bool (*headlessQuery)() = nullptr;
};

ScreenService& Service()
{
    static ScreenService service;
    return service;
}

bool IsUIHeadless()
{
    bool (*query)() = Service().headlessQuery;
    return query != nullptr ? query() : UISystem::IsHeadless();
}

// The category's live record when it is declared with the expected type; a category of that path
// declared with another type is never read as this one.
template <typename T> T* FindTyped(std::string_view path)
{
    const SettingsCategoryRecord* record = Settings::FindCategoryRecord(path);
    return record != nullptr && record->type == T::StaticType() ? static_cast<T*>(record->live) : nullptr;
}

template <typename T> T* DeclareTyped(std::string_view path, SettingsScope scope)
{
    Settings::DeclareCategory(path, T::StaticType(), static_cast<uint8_t>(scope), 0);
    return FindTyped<T>(path);
}

PlayerSettings* FindPlayer() { return FindTyped<PlayerSettings>("Player"); }

// A live game window while the service may change it: the runtime exists, the UI draws, the window resolves.
Window* ChangeableWindow()
{
    ScreenRuntime* runtime = Service().runtime;
    if (runtime == nullptr || IsUIHeadless())
        return nullptr;
    return runtime->FindGameWindow();
}

bool CanChange(const char* operation)
{
    if (ChangeableWindow() != nullptr)
        return true;
    ScreenRuntime* runtime = Service().runtime;
    if (runtime != nullptr && !runtime->warnedNoWindow)
    {
        runtime->warnedNoWindow = true;
        QF_LOG_WARN(LogCategory,
                    "Screen::{} changes nothing here. The screen isn't a game window (the editor's Runtime View, or "
                    "none). Applies in a built game only",
                    operation);
    }
    return false;
}

void Request(ScreenRuntime& runtime, FullScreenMode mode, bool native, Vec2I size)
{
    runtime.pending = true;
    runtime.pendingMode = mode;
    runtime.pendingNative = native;
    runtime.pendingSize = size;
}

// The primary monitor (the last flagged primary, else the first); null without monitors.
const MonitorInfo* FindPrimary(std::span<const MonitorInfo> monitors)
{
    const MonitorInfo* primary = nullptr;
    for (const MonitorInfo& monitor : monitors)
        if (monitor.primary)
            primary = &monitor;
    if (primary == nullptr && !monitors.empty())
        primary = &monitors.front();
    return primary;
}

// The monitor the size questions are about: the game window's, else the primary one.
const MonitorInfo* QueryMonitor()
{
    if (Window* window = ChangeableWindow())
    {
        const MonitorInfo& monitor = window->GetMonitor();
        return monitor.id != 0 || !monitor.name.empty() ? &monitor : nullptr;
    }
    return FindPrimary(WindowSystem::GetMonitors());
}

// Clamps one client dimension into a work area, leaving room for the frame; never below 1.
int32_t ClampToWorkArea(int32_t requested, int32_t workExtent, int32_t frameExtent)
{
    const int32_t limit = std::max(1, workExtent - frameExtent);
    return requested <= 0 ? 1 : std::min(requested, limit);
}

void ScreenRuntime::GiveBackDisplayMode()
{
    if (!exclusiveActive)
        return;
    exclusiveActive = false;
    if (RestoreDisplayModeFunction restore = Service().hooks.restore)
        restore(exclusiveMonitor);
}

void ScreenRuntime::Apply(FullScreenMode newMode, bool newNative, Vec2I newSize)
{
    Window* window = FindGameWindow();
    if (window == nullptr)
        return;
    mode = newMode;
    native = newNative;
    size = newSize;
    const Vec2I renderSize = newNative ? Vec2I{0, 0} : newSize;

    if (newMode == FullScreenMode::ExclusiveFullScreen)
    {
        WindowPlacement placement = window->GetPlacement();
        const MonitorInfo& monitor = window->GetMonitor();
        const uint64_t monitorId = exclusiveActive ? exclusiveMonitor : monitor.id;
        const Vec2I target = renderSize.x > 0 && renderSize.y > 0 ? renderSize
                                                                  : Vec2I{monitor.bounds.width, monitor.bounds.height};
        SetDisplayModeFunction set = Service().hooks.set;
        placement.state = WindowState::Fullscreen;
        if (set != nullptr && set(monitorId, target, monitor.refreshRate))
        {
            exclusiveActive = true;
            exclusiveMonitor = monitorId;
            window->SetPlacement(placement);
            window->SetRenderSize({0, 0}); // the display mode itself now has the chosen size
            return;
        }
        if (!warnedNoExclusive)
        {
            warnedNoExclusive = true;
            QF_LOG_WARN(LogCategory,
                        "exclusive fullscreen isn't available here, display mode can't change (Fullscreen Window used)");
        }
        window->SetPlacement(placement);
        window->SetRenderSize(renderSize);
        return;
    }

    GiveBackDisplayMode();
    reapplyOnFocus = false;
    WindowPlacement placement = window->GetPlacement();
    switch (newMode)
    {
    case FullScreenMode::FullScreenWindow:
        placement.state = WindowState::Fullscreen;
        window->SetPlacement(placement);
        window->SetRenderSize(renderSize);
        break;
    case FullScreenMode::MaximizedWindow:
        placement.state = WindowState::Maximized;
        window->SetPlacement(placement);
        window->SetRenderSize(renderSize);
        break;
    case FullScreenMode::Windowed:
    {
        window->SetRenderSize({0, 0});
        Vec2I client{std::max(1, newSize.x), std::max(1, newSize.y)};
        const RectI work = window->GetMonitor().workArea;
        if (work.width > 0 && work.height > 0)
        {
            client.x = ClampToWorkArea(newSize.x, work.width, frameExtra.x);
            client.y = ClampToWorkArea(newSize.y, work.height, frameExtra.y);
        }
        placement.size = client;
        placement.state = WindowState::Normal;
        window->SetPlacement(placement);
        size = client;
        break;
    }
    default: break;
    }
}

void ScreenRuntime::Persist()
{
    PlayerSettings* project = FindPlayer();
    ScreenSettings* saved = FindTyped<ScreenSettings>("Screen");
    Window* window = FindGameWindow();
    if (project == nullptr || saved == nullptr || window == nullptr)
        return;
    const WindowPlacement placement = window->GetPlacement();
    saved->saved = true;
    saved->fullScreenMode = mode;
    saved->nativeResolution = native;
    saved->width = size.x;
    saved->height = size.y;
    saved->hasPosition = true;
    saved->positionX = placement.position.x;
    saved->positionY = placement.position.y;
    saved->projectDefaults = Screen::MakeDefaultsKey(*project);
    if (!Settings::Save())
        QF_LOG_WARN(LogCategory, "the screen settings couldn't be saved");
}

void ScreenRuntime::OnWindowResized(const WindowResizedEvent& event)
{
    if (event.window != gameWindow || gameWindow == 0 || event.interactive || mode != FullScreenMode::Windowed)
        return;
    Window* window = FindGameWindow();
    if (window == nullptr)
        return;
    // Only a user's resize of the normal window is remembered, not the size of a maximized one.
    if (window->GetPlacement().state == WindowState::Normal && event.width > 0 && event.height > 0)
        size = {event.width, event.height};
}

void ScreenRuntime::OnWindowDestroying(const WindowDestroyingEvent& event)
{
    if (event.window != gameWindow || gameWindow == 0)
        return;
    // The desktop gets its display mode back before the window goes away.
    GiveBackDisplayMode();
    reapplyOnFocus = false;
    Persist();
    gameWindow = 0;
}

void ScreenRuntime::OnWindowFocus(const WindowFocusEvent& event)
{
    if (event.window != gameWindow || gameWindow == 0 || mode != FullScreenMode::ExclusiveFullScreen)
        return;
    Window* window = FindGameWindow();
    if (window == nullptr)
        return;
    if (event.focused && reapplyOnFocus)
    {
        reapplyOnFocus = false;
        if (window->IsMinimized())
            window->Restore();
        Apply(mode, native, size);
    }
    else if (!event.focused && exclusiveActive)
    {
        // Another application gets the desktop's own display mode; the game comes back on focus.
        GiveBackDisplayMode();
        reapplyOnFocus = true;
        window->Minimize();
    }
}
} // namespace

namespace Screen
{
bool Initialize()
{
    ScreenService& service = Service();
    if (service.runtime != nullptr)
        return true;
    void* memory = Memory::Allocate(sizeof(ScreenRuntime), MemoryTag::Platform, alignof(ScreenRuntime));
    if (memory == nullptr)
        return false;
    ScreenRuntime* runtime = new (memory) ScreenRuntime();
    service.runtime = runtime;
    EventBus& bus = EventBus::Get();
    bus.Subscribe<WindowResizedEvent>(runtime, &ScreenRuntime::OnWindowResized);
    bus.Subscribe<WindowDestroyingEvent>(runtime, &ScreenRuntime::OnWindowDestroying);
    bus.Subscribe<WindowFocusEvent>(runtime, &ScreenRuntime::OnWindowFocus);
    DeclareTyped<PlayerSettings>("Player", SettingsScope::Project);
    FrameStages::Register(FrameStage::EndFrame, EndFrameOrder, &EndFramePass, nullptr, Owner);
    return true;
}

void Terminate()
{
    ScreenService& service = Service();
    ScreenRuntime* runtime = service.runtime;
    if (runtime == nullptr)
        return;
    FrameStages::Unregister(Owner);
    runtime->GiveBackDisplayMode();
    EventBus::Get().UnsubscribeAll(runtime->GetHandle());
    service.runtime = nullptr;
    runtime->~ScreenRuntime();
    Memory::Free(runtime);
}

bool IsInitialized() { return Service().runtime != nullptr; }

uint64_t CreateGameWindow(const GameWindowRequest& request, uint32_t flags)
{
    const PlayerSettings* declaredProject = DeclareTyped<PlayerSettings>("Player", SettingsScope::Project);
    const ScreenSettings* declaredSaved = DeclareTyped<ScreenSettings>("Screen", SettingsScope::UserProject);
    const PlayerSettings project = declaredProject != nullptr ? *declaredProject : PlayerSettings{};
    const ScreenSettings saved = declaredSaved != nullptr ? *declaredSaved : ScreenSettings{};

    const ScreenStartupMode startup = ResolveStartupMode(project, saved, request);
    const std::span<const MonitorInfo> monitors = WindowSystem::GetMonitors();
    const uint32_t monitorIndex = ChooseMonitor(monitors, saved, request);
    const MonitorInfo* monitor = monitors.empty() ? nullptr : &monitors[monitorIndex];
    const RectI work = monitor != nullptr ? monitor->workArea : RectI{};

    WindowDesc desc;
    desc.title = request.title.empty() ? std::string("Quillfern") : request.title;
    desc.size = startup.size;
    desc.position = {work.x, work.y};
    desc.hasPosition = monitor != nullptr;
    desc.minSize = {160, 90};
    desc.flags = flags | WindowFlags::Hidden | (project.resizableWindow ? WindowFlags::Resizable : 0u);
    const uint64_t handle = WindowSystem::Create(desc);
    Window* window = handle != 0 ? WindowSystem::FindWindow(handle) : nullptr;
    if (window == nullptr)
        return 0;

    const RectI frame = window->GetFrameRect();
    const Vec2I client = window->GetClientSize();
    const Vec2I frameExtra{std::max(0, frame.width - client.x), std::max(0, frame.height - client.y)};
    ScreenRuntime* runtime = Service().runtime;
    if (runtime != nullptr)
    {
        runtime->gameWindow = handle;
        runtime->frameExtra = frameExtra;
        runtime->pending = false;
    }

    Vec2I clientSize = startup.size;
    Vec2I position{0, 0};
    if (monitor != nullptr)
    {
        clientSize.x = ClampToWorkArea(startup.size.x, work.width, frameExtra.x);
        clientSize.y = ClampToWorkArea(startup.size.y, work.height, frameExtra.y);
    }
    const Vec2I outer{clientSize.x + frameExtra.x, clientSize.y + frameExtra.y};
    if (monitor != nullptr)
        position = {work.x + (work.width - outer.x) / 2, work.y + (work.height - outer.y) / 2};
    const Vec2I savedPosition{saved.positionX, saved.positionY};
    if (saved.hasPosition && !request.monitor.has_value() && monitor != nullptr &&
        IsTitleBarOnScreen(monitors, savedPosition, outer))
        position = savedPosition;

    WindowPlacement placement;
    placement.position = position;
    placement.size = clientSize;
    placement.state = startup.mode == FullScreenMode::FullScreenWindow || startup.mode == FullScreenMode::ExclusiveFullScreen
                          ? WindowState::Fullscreen
                          : WindowState::Normal;
    window->SetPlacement(placement);
    if (startup.mode != FullScreenMode::Windowed && !startup.native)
        window->SetRenderSize(startup.size); // the window covers the monitor, the frame renders at the resolution

    const Vec2I appliedSize = startup.mode == FullScreenMode::Windowed ? clientSize : startup.size;
    if (runtime != nullptr)
    {
        runtime->mode = startup.mode;
        runtime->native = startup.native;
        runtime->size = appliedSize;
        // The display mode switches when the window first gains focus, not while it is still hidden.
        runtime->reapplyOnFocus = startup.mode == FullScreenMode::ExclusiveFullScreen;
    }

    if ((flags & WindowFlags::Hidden) == 0)
    {
        if (startup.mode == FullScreenMode::MaximizedWindow)
            window->Maximize();
        if (!window->IsVisible())
            window->Show();
    }
    QF_LOG_INFO(LogCategory, "{} at {} on '{}'", GetModeLogName(startup.mode),
                DescribeResolution(startup.mode, startup.native, appliedSize),
                monitor != nullptr ? monitor->name : std::string("no monitor"));
    return handle;
}

Window* GetGameWindow() { return ChangeableWindow(); }

bool HasGameWindow()
{
    ScreenRuntime* runtime = Service().runtime;
    return runtime != nullptr && runtime->FindGameWindow() != nullptr;
}

namespace
{
Vec2I ViewSize()
{
    if (IsUIHeadless())
        return {0, 0};
    Window* main = WindowSystem::FindWindow(WindowSystem::GetMainWindow());
    if (main == nullptr)
        return {0, 0};
    const Vec2I render = main->GetRenderSize();
    const Vec2I view = render.x > 0 && render.y > 0 ? render : main->GetClientSize();
    return view.x > 0 && view.y > 0 ? view : Vec2I{0, 0};
}
} // namespace

int32_t GetWidth() { return ViewSize().x; }
int32_t GetHeight() { return ViewSize().y; }

FullScreenMode GetFullScreenMode()
{
    if (ChangeableWindow() != nullptr)
    {
        const ScreenRuntime& runtime = *Service().runtime;
        return runtime.pending ? runtime.pendingMode : runtime.mode;
    }
    const PlayerSettings* project = FindPlayer();
    return project != nullptr ? project->fullScreenMode : FullScreenMode::FullScreenWindow;
}

bool IsFullScreen() { return GetFullScreenMode() != FullScreenMode::Windowed; }

void SetFullScreenMode(FullScreenMode mode)
{
    if (!IsKnownMode(mode))
    {
        QF_LOG_WARN(LogCategory, "SetFullScreenMode({}) ignored. Not a FullScreenMode", static_cast<uint32_t>(mode));
        return;
    }
    if (!CanChange("SetFullScreenMode"))
        return;
    ScreenRuntime& runtime = *Service().runtime;
    if (runtime.pending)
        Request(runtime, mode, runtime.pendingNative, runtime.pendingSize);
    else
        Request(runtime, mode, runtime.native, runtime.size);
}

void SetResolution(int32_t width, int32_t height, FullScreenMode mode)
{
    if (width <= 0 || height <= 0)
    {
        QF_LOG_WARN(LogCategory, "SetResolution({}, {}) ignored. Width and height should be positive", width, height);
        return;
    }
    if (!IsKnownMode(mode))
    {
        QF_LOG_WARN(LogCategory, "SetResolution({}, {}) ignored. {} isn't a FullScreenMode", width, height,
                    static_cast<uint32_t>(mode));
        return;
    }
    if (!CanChange("SetResolution"))
        return;
    Request(*Service().runtime, mode, false, {width, height});
}

void ToggleFullScreen()
{
    FullScreenMode target = FullScreenMode::Windowed;
    if (GetFullScreenMode() == FullScreenMode::Windowed)
    {
        const PlayerSettings* project = FindPlayer();
        target = project != nullptr ? project->fullScreenMode : FullScreenMode::FullScreenWindow;
        if (target == FullScreenMode::Windowed || !IsKnownMode(target))
            target = FullScreenMode::FullScreenWindow;
    }
    SetFullScreenMode(target);
}

Resolution GetMonitorResolution()
{
    const MonitorInfo* monitor = QueryMonitor();
    if (monitor == nullptr)
        return {};
    return {monitor->bounds.width, monitor->bounds.height, monitor->refreshRate};
}

void GetResolutions(std::vector<Resolution>& resolutions)
{
    resolutions.clear();
    const MonitorInfo* monitor = QueryMonitor();
    if (monitor == nullptr)
        return;
    std::vector<DisplayMode> modes;
    Platform::GetDisplayModes(monitor->id, modes);
    for (const DisplayMode& mode : modes)
        resolutions.push_back({mode.width, mode.height, mode.refreshRate});
    std::sort(resolutions.begin(), resolutions.end(), [](const Resolution& a, const Resolution& b) {
        if (a.width != b.width)
            return a.width > b.width;
        if (a.height != b.height)
            return a.height > b.height;
        return a.refreshRate > b.refreshRate;
    });
}

bool GetRunInBackground()
{
    const PlayerSettings* project = FindPlayer();
    return project != nullptr && project->runInBackground;
}

int32_t GetBackgroundFrameRate()
{
    const PlayerSettings* project = FindPlayer();
    return project != nullptr ? project->backgroundFrameRate : 0;
}

void SetDisplayModeHooks(const DisplayModeHooks& hooks)
{
    ScreenService& service = Service();
    if (hooks.set == nullptr)
        service.hooks = {&DefaultSetDisplayMode, &DefaultRestoreDisplayMode};
    else
        service.hooks = hooks;
}

bool DefaultSetDisplayMode(uint64_t monitorId, Vec2I size, float refreshRate)
{
    return Platform::SetDisplayMode(monitorId, size, refreshRate, false);
}

void DefaultRestoreDisplayMode(uint64_t monitorId) { Platform::RestoreDisplayMode(monitorId); }

bool CanSetDisplayMode(uint64_t monitorId, Vec2I size, float refreshRate)
{
    return Platform::SetDisplayMode(monitorId, size, refreshRate, true);
}

void EndFramePass(void*, void*)
{
    ScreenRuntime* runtime = Service().runtime;
    if (runtime == nullptr || ChangeableWindow() == nullptr)
        return;
    const PlayerSettings* project = FindPlayer();
    if (project == nullptr || project->allowFullscreenSwitch)
    {
        for (const InputEvent& event : Input::GetEvents())
        {
            const bool enter = event.key == Key::Enter || event.key == Key::KpEnter;
            if (event.type == InputEventType::KeyDown && event.repeat == 0 && event.window == runtime->gameWindow &&
                enter && (event.mods & KeyMod::Alt) != 0)
                ToggleFullScreen();
        }
    }
    if (!runtime->pending)
        return;
    runtime->pending = false;
    runtime->Apply(runtime->pendingMode, runtime->pendingNative, runtime->pendingSize);
    QF_LOG_INFO(LogCategory, "{} at {}", GetModeLogName(runtime->mode),
                DescribeResolution(runtime->mode, runtime->native, runtime->size));
    runtime->Persist();
}

ScreenStartupMode ResolveStartupMode(const PlayerSettings& project, const ScreenSettings& saved,
                                     const GameWindowRequest& request)
{
    ScreenStartupMode startup;
    startup.mode = project.fullScreenMode;
    startup.native = project.defaultIsNativeResolution;
    startup.size = {project.defaultScreenWidth, project.defaultScreenHeight};
    if (saved.saved && saved.projectDefaults == MakeDefaultsKey(project) && saved.width > 0 && saved.height > 0)
    {
        startup.mode = saved.fullScreenMode;
        startup.native = saved.nativeResolution;
        startup.size = {saved.width, saved.height};
    }
    // A mode number no build knows (a hand-edited file) opens the default borderless window.
    if (!IsKnownMode(startup.mode))
        startup.mode = FullScreenMode::FullScreenWindow;
    if (request.screenWidth.has_value() && *request.screenWidth > 0)
    {
        startup.size.x = *request.screenWidth;
        startup.native = false;
    }
    if (request.screenHeight.has_value() && *request.screenHeight > 0)
    {
        startup.size.y = *request.screenHeight;
        startup.native = false;
    }
    if (request.screenFullscreen.has_value())
    {
        if (!*request.screenFullscreen)
            startup.mode = FullScreenMode::Windowed;
        else if (startup.mode == FullScreenMode::Windowed)
            startup.mode = project.fullScreenMode != FullScreenMode::Windowed && IsKnownMode(project.fullScreenMode)
                               ? project.fullScreenMode
                               : FullScreenMode::FullScreenWindow;
    }
    if (startup.size.x <= 0 || startup.size.y <= 0)
        startup.size = FallbackSize;
    return startup;
}

uint32_t ChooseMonitor(std::span<const MonitorInfo> monitors, const ScreenSettings& saved,
                       const GameWindowRequest& request)
{
    if (monitors.empty())
        return 0;
    if (request.monitor.has_value() && *request.monitor >= 1 && static_cast<uint64_t>(*request.monitor) <= monitors.size())
        return static_cast<uint32_t>(*request.monitor - 1);
    if (saved.hasPosition)
    {
        for (size_t i = 0; i < monitors.size(); ++i)
            if (WorkAreaContains(monitors[i].workArea, saved.positionX, saved.positionY))
                return static_cast<uint32_t>(i);
    }
    for (size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].primary)
            return static_cast<uint32_t>(i);
    return 0;
}

std::string MakeDefaultsKey(const PlayerSettings& project)
{
    return fmt::format("{}|{}|{}|{}", static_cast<uint32_t>(project.fullScreenMode),
                       project.defaultIsNativeResolution ? 1 : 0, project.defaultScreenWidth, project.defaultScreenHeight);
}

std::string DescribeResolution(FullScreenMode mode, bool native, Vec2I size)
{
    if (native && mode != FullScreenMode::Windowed)
        return "native size";
    return fmt::format("{}x{}", size.x, size.y);
}

const char* GetModeLogName(FullScreenMode mode)
{
    switch (mode)
    {
    case FullScreenMode::FullScreenWindow: return "Fullscreen Window";
    case FullScreenMode::MaximizedWindow: return "Maximized Window";
    case FullScreenMode::Windowed: return "Windowed";
    case FullScreenMode::ExclusiveFullScreen: return "Exclusive Fullscreen";
    }
    return "?";
}

bool IsTitleBarOnScreen(std::span<const MonitorInfo> monitors, Vec2I position, Vec2I outerSize)
{
    const int64_t probeX = int64_t{position.x} + outerSize.x / 2;
    const int64_t probeY = int64_t{position.y} + TitleBarProbe;
    return std::any_of(monitors.begin(), monitors.end(), [&](const MonitorInfo& monitor) {
        return WorkAreaContains(monitor.workArea, probeX, probeY);
    });
}

void RegisterTypes()
{
    PlayerSettings::StaticType();
    ScreenSettings::StaticType();
}

void SetHeadlessQuery(bool (*query)()) { Service().headlessQuery = query; }
} // namespace Screen
} // namespace Quillfern
