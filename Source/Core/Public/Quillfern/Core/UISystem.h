#pragma once
// UI system: owns the UI context of every window that shows UI (its window UI) and of every UI surface,
// the font and icon systems they share and the UI renderer; installs itself as the render system's window
// overlay and runs every context once per frame from the UIUpdate stage (order 1). Starts the screen
// service as its last step and stops it first.
//
//   UISystem::Initialize();                                   // after RenderSystem::Initialize
//   UI::Context* ui = UISystem::GetOrCreateWindowUI(WindowSystem::GetMainWindow());
//   int32_t surface = UISystem::CreateSurface({512, 256}, 1.0f);
//   UISystem::Terminate();                                    // before the asset database stops
//
// Every operation does nothing and answers 0, false, null or empty while the system is not started.
// Main thread only.

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/RHI.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
struct ModuleApi;
class UIPanelSettings;
namespace UI
{
class Context;
class DockManager;
struct ElementHandle;
class IFontSystem;
class IVectorIconSystem;
struct DragPayload;
struct InputEvent;
} // namespace UI

// Where the panel surfaces are shown.
enum class UIScreenMode : uint8_t
{
    MainWindow = 0, // on the main window, under its window UI, with its input
    Fixed = 1,      // each into a texture of its own, at the size and scale of the screen description
    None = 2,       // not sized and not shown
};

struct UIScreenDesc
{
    uint8_t mode = 0; // UIScreenMode
    Vec2I size{0, 0};
    float scale = 1.0f;
};

struct UISystemStats
{
    uint32_t drawCalls = 0;
    uint32_t instances = 0;
    int32_t liveContexts = 0; // window UIs plus surfaces
};

// What a panel renderer passes to create or update its surface.
struct PanelSurfaceDesc
{
    uint64_t panelSettings = 0; // UIPanelSettings handle, 0 for none
    float order = 0.0f;
    std::string name;
};

// A dockable panel's tab icon: a vector asset handle and its size in pixels.
struct PanelIcon
{
    uint64_t handle = 0;
    float size = 0.0f;
};

// Builds a panel's content under the element the dock manager gives it.
using PanelBuilder = std::function<void(UI::Context& context, UI::ElementHandle parent)>;

// How panel windows (windows made to hold docked panels) are created: window flags added to resizable and
// no-maximise, and a handler told of each new panel window.
struct PanelWindowOptions
{
    uint32_t flags = 0;
    std::function<void(uint64_t window)> created;
};
} // namespace Quillfern

namespace Quillfern::UISystem
{
bool Initialize();
void Terminate();
bool IsInitialized();
// True while the system is not started or has no device to draw with.
bool IsHeadless();

UI::IFontSystem* GetFontSystem();
UI::IVectorIconSystem* GetIconSystem();
UISystemStats GetStats();
// The packaged "Inter-Regular" font, loaded at the first call; 0 (one WARN per run) when unavailable.
uint64_t GetDefaultFont();

// --- Screen ---
void SetScreen(const UIScreenDesc& screen);
uint8_t GetScreenMode(); // 2 while not started
// Mode 0: the main window's viewport size and effective UI scale; mode 1: the stored ones; mode 2 false.
// True only when both size components and the scale are above 0 (the outputs are written regardless).
bool GetScreen(Vec2I& size, float& scale);
Vec2I GetScreenSize();
// A window's DPI scale, corrected for a render size fitted into the client area.
float GetEffectiveScale(uint64_t window);
float EffectiveScaleFor(float dpiScale, Vec2I renderSize, Vec2I clientSize);
// The render size when both components are above 0, else the client size; 0 x 0 for a stale handle.
Vec2I GetViewportSize(uint64_t window);

// --- Window UIs ---
UI::Context* GetOrCreateWindowUI(uint64_t window);
UI::Context* FindWindowContext(uint64_t window);
void DestroyWindowUI(uint64_t window);
void ForEachWindowUI(const std::function<void(uint64_t window, UI::Context& context)>& callback);
void SetWindowUICreatedHandler(std::function<void(UI::Context& context)> handler);

// --- Surfaces ---
int32_t CreateSurface(Vec2I size, float scale); // 0 for a scale or size component of 0 or less
int32_t CreatePanelSurface(const PanelSurfaceDesc& desc);
void UpdatePanelSurface(int32_t id, const PanelSurfaceDesc& desc);
void ResizeSurface(int32_t id, Vec2I size, float scale);
void DestroySurface(int32_t id);
UI::Context* GetSurfaceContext(int32_t id);
RHI::TextureHandle GetSurfaceTexture(int32_t id);
std::string_view GetSurfaceName(int32_t id);
Vec2I GetSurfaceSize(int32_t id);
float GetSurfaceScale(int32_t id);
void ForEachSurface(const std::function<void(int32_t id, UI::Context& context)>& callback);
// In panel order; the callback may destroy surfaces (each id is looked up again before its call).
void ForEachPanelSurface(const std::function<void(int32_t id, UI::Context& context)>& callback);
// Routes one event to the panel surfaces with no window UI in front of them.
void RoutePanelInput(const UI::InputEvent& event);
int32_t GetCapturedSurface();
int32_t GetKeyboardSurface();

// --- Queries from game code ---
bool IsLiveContext(const UI::Context* context);
bool WantsPointer(uint64_t window);
bool WantsKeyboard(uint64_t window);
bool SurfacesWantPointer();
void SetCursorModeDuringCaptureOnly(bool enabled);

// --- Cross-window drag ---
void BeginDrag(const UI::DragPayload& payload);
bool IsDragging();
const UI::DragPayload* GetDragPayload();
void CancelDrag();
// The window holding the drag's ghost label and the ghost element's index there (0 and -1 without one).
uint64_t GetGhostWindow();
uint32_t GetGhostElementIndex();

// --- Docking ---
// One registry of dockable panels for the process, mirrored into the dock manager of every window UI that
// has one. A tab dragged out of its window becomes a 480 x 360 panel window in the next update; a panel
// window whose last panel left closes itself; dragging a panel window by its title bar over another
// window's drop zone moves its panels there and closes it. Only panel windows take part in window drags.
//
//   UISystem::RegisterPanel(StringHash("Log"), "Log", [](UI::Context& c, UI::ElementHandle e) { ... });
//   UI::DockManager* dock = UISystem::InstallDetach(WindowSystem::GetMainWindow());
//   dock->DockPanel(StringHash("Log"), dock->GetRootNode(), UI::DockSide::Tab);
//
// The window's dock manager, creating its window UI and the manager when needed; null when the window UI
// can't be made.
UI::DockManager* InstallDetach(uint64_t window);
UI::DockManager* GetDockManager(uint64_t window);
bool IsPanelWindow(uint64_t window);
// Appends the windows whose window UI has a dock manager, in window-UI order.
void CollectDockWindows(std::vector<uint64_t>& windows);
// The element the window's dock tree is built under while it is valid there (else the context's root).
void SetDockHost(uint64_t window, UI::ElementHandle host);
// Registers or replaces a panel; either way every dock manager gets the new values.
void RegisterPanel(uint64_t id, std::string_view title, PanelBuilder builder, PanelIcon icon = {});
// A registered panel's new title in every dock manager; an unknown id changes nothing.
void SetPanelTitle(uint64_t id, std::string_view title);
// Drops the registration when there is one and removes the panel from every dock manager in any case.
void UnregisterPanel(uint64_t id);
// Who closes a panel whose tab the user closed (all its tabs go when there is none); empty removes it.
void SetPanelCloseHandler(std::function<void(uint64_t panel)> handler);
void SetPanelWindowOptions(PanelWindowOptions options);
// Whether tabs dragged out of their window become panel windows (on at start).
void SetDetachEnabled(bool enabled);
// A panel window with docking installed, at a screen position; null when the window can't be made.
UI::DockManager* CreatePanelWindow(std::string_view title, Vec2I position, Vec2I size);
// An empty panel window titled "Panels"; its handle, 0 when none was made.
uint64_t OpenPanelWindow(Vec2I position, Vec2I size);

// The UIUpdate callback (order 1); Initialize registers it.
void Update(void* context, void* userData);

// The UI-state slot (17) of the module service table: a separately loaded module adopts the host's.
void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
} // namespace Quillfern::UISystem

