// The UI system: window UIs, surfaces, the per-frame driver and the cross-window drag.
#include <Quillfern/Core/UISystem.h>

#include "FreeTypeFontSystem.h"
#include "RHIUIRenderer.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/Screen.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIDock.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIPanelRenderer.h>
#include <Quillfern/Core/UIPanelSettings.h>
#include <Quillfern/Core/UIVectorIcons.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowEvents.h>
#include <Quillfern/Core/WindowSystem.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
namespace
{
constexpr uint8_t UISysOwnerByte = 0;
constexpr OwnerToken UISysOwner = &UISysOwnerByte;
constexpr uint64_t UISysFontAssetTypeHash = 0x36542b4b0c95ec60ull;
constexpr Guid UISysDefaultFontId{0x5d280fd701b66993ull, 0xda09822ec0a9b52bull};
constexpr uint32_t UISysNoIndex = 0xFFFFFFFFu;

std::pmr::memory_resource* UISysResource() { return Memory::GetResource(MemoryTag::UI); }

struct UISysContextDeleter
{
    void operator()(UI::Context* context) const;
};
using UISysContextPtr = std::unique_ptr<UI::Context, UISysContextDeleter>;

struct WindowUI
{
    uint64_t window = 0;
    UISysContextPtr context;
    // Declared after the context: it goes first, while the context it builds in still exists.
    std::unique_ptr<UI::DockManager> dockManager;
    uint8_t panelWindow = 0;
    UI::ElementHandle dockHost{};
    uint8_t captureWasActive = 0;
    Vec2I renderSizeSeen{0, 0};
};

struct PanelRegistration
{
    uint64_t id = 0;
    std::string title;
    PanelBuilder builder;
    PanelIcon icon;
};

struct PendingDetach
{
    uint64_t panel = 0;
    Vec2I point{0, 0};
};

struct DockRequest
{
    uint64_t source = 0;
    uint64_t target = 0;
    int32_t node = -1;
    uint8_t side = 0;
};

struct UISurface
{
    int32_t id = 0;
    UISysContextPtr context;
    RHI::TextureHandle texture{};
    Vec2I size{0, 0};
    float scale = 1.0f;
    uint8_t panel = 0;
    uint64_t panelSettings = 0;
    float order = 0.0f;
    std::string name;
    uint8_t pointerInside = 0;
};

class UIState final : public Object, public IWindowOverlay
{
public:
    UIState()
        : windowUIs(UISysResource()), surfaces(UISysResource()), panelOrder(UISysResource()),
          panels(UISysResource()), pendingDetaches(UISysResource()), dockRequests(UISysResource()),
          windowsToClose(UISysResource()), retiring(UISysResource())
    {
    }

    std::pmr::vector<WindowUI> windowUIs;
    std::pmr::vector<UISurface> surfaces;
    int32_t nextSurfaceId = 1;
    UIScreenDesc screen{};
    std::pmr::vector<uint32_t> panelOrder;
    int32_t capturedSurface = 0;
    int32_t keyboardSurface = 0;
    UI::RHIUIRenderer* renderer = nullptr;
    UI::FreeTypeFontSystem* fontSystem = nullptr;
    UI::VectorIconSystem* iconSystem = nullptr;
    uint64_t defaultFont = 0;
    uint8_t defaultFontTried = 0;
    uint8_t cursorModeDuringCaptureOnly = 0;
    std::function<void(UI::Context&)> windowUICreated;
    uint8_t dragActive = 0;
    UI::DragPayload payload;
    uint64_t ghostWindow = 0;
    UI::ElementHandle ghost{};
    std::pmr::vector<PanelRegistration> panels;
    uint8_t detachEnabled = 1;
    std::function<void(uint64_t)> panelCloseHandler;
    uint32_t panelWindowFlags = 0;
    std::function<void(uint64_t)> panelWindowCreated;
    std::pmr::vector<PendingDetach> pendingDetaches;
    std::pmr::vector<DockRequest> dockRequests;
    std::pmr::vector<uint64_t> windowsToClose;
    uint64_t windowDragTarget = 0;
    int32_t windowDragNode = -1;
    uint8_t windowDragSide = 0;
    uint32_t statDrawCalls = 0;
    uint32_t statInstances = 0;

    // The context whose frame step is running, and contexts whose record went while it ran: they are
    // freed once that step has returned.
    const UI::Context* stepping = nullptr;
    std::pmr::vector<UI::Context*> retiring;

    void OnWindowResized(const WindowResizedEvent& event);
    void OnWindowDpiChanged(const WindowDPIChangedEvent& event);
    void OnWindowDestroying(const WindowDestroyingEvent& event);
    void OnWindowDragBegan(const WindowDragBeganEvent&) { ResetDockTarget(); }
    void OnWindowDragMoved(const WindowDragMovedEvent& event);
    void OnWindowDragEnded(const WindowDragEndedEvent& event);
    void OnDeviceRestored(const GraphicsDeviceRestoredEvent&);
    void ResetDockTarget()
    {
        windowDragTarget = 0;
        windowDragNode = -1;
        windowDragSide = 0;
    }

    // One list serves every context: painted and handed to the renderer before the next is painted.
    UI::RenderList renderList;
    uint64_t overlayFrame = ~0ull;

    uint32_t DrawContext(UI::Context& context, RHI::CommandList& list, RHI::TextureHandle texture, Vec2I size);
    void CollectWindows(std::vector<uint64_t>& windows) override;
    uint32_t RenderWindow(uint64_t window, RHI::CommandList& list, uint64_t targetTexture, uint64_t frameExtent) override;
    bool HasSurfaces() override;
    uint32_t RenderSurfaces(RHI::CommandList& list) override;
};

// The module table holds the address of this holder, so an adopting module follows the host's state
// across start and stop.
struct UISysService
{
    UIState* state = nullptr;
};
UISysService* UISysAdopted = nullptr;

UISysService& UISysHolder()
{
    static UISysService own;
    return UISysAdopted != nullptr ? *UISysAdopted : own;
}

UIState* State() { return UISysHolder().state; }

void UISysContextDeleter::operator()(UI::Context* context) const
{
    if (context == nullptr)
        return;
    UIState* state = State();
    if (state != nullptr && state->stepping == context)
    {
        // Its own handler removed it: the step still runs inside it.
        state->retiring.push_back(context);
        return;
    }
    UI::Context::Destroy(*context);
    context->~Context();
    Memory::Free(context);
}

void UISysFreeRetired(UIState& state)
{
    std::pmr::vector<UI::Context*> retired(std::move(state.retiring), UISysResource());
    state.retiring.clear();
    for (UI::Context* context : retired)
        UISysContextDeleter{}(context);
}

// Runs one frame step of a context, holding it alive until the step returns.
template <typename F> void UISysStep(UIState& state, UI::Context& context, F&& step)
{
    const UI::Context* outer = state.stepping;
    state.stepping = &context;
    step(context);
    state.stepping = outer;
    if (outer == nullptr)
        UISysFreeRetired(state);
}

UISysContextPtr UISysMakeContext(UIState& state, Vec2I size, float scale)
{
    void* memory = Memory::Allocate(sizeof(UI::Context), MemoryTag::UI, alignof(UI::Context));
    if (memory == nullptr)
        return nullptr;
    auto* context = new (memory) UI::Context();
    UI::ContextSettings settings;
    settings.viewportWidth = size.x;
    settings.viewportHeight = size.y;
    settings.scale = scale;
    settings.multiClickTime = 0.4f;
    settings.multiClickDistance = 4.0f;
    settings.tooltipFont = UISystem::GetDefaultFont();
    settings.tooltipFontSize = 12.0f;
    settings.tooltipDelay = 0.5f;
    UI::Context::Create(*context, settings, state.fontSystem, state.iconSystem);
    return UISysContextPtr(context);
}

RHI::Device* UISysDevice() { return RenderSystem::IsInitialized() ? RenderSystem::GetDevice() : nullptr; }

RHI::TextureHandle UISysMakeTexture(Vec2I size)
{
    RHI::Device* device = UISysDevice();
    if (device == nullptr || size.x <= 0 || size.y <= 0)
        return {};
    RHI::TextureDesc desc;
    desc.width = size.x;
    desc.height = size.y;
    desc.format = uint8_t(RHI::PixelFormat::RGBA8Unorm);
    desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::RenderTarget | RHI::TextureUsage::TransferSrc;
    desc.mips = 1;
    desc.layers = 1;
    desc.samples = 1;
    desc.name = "UISurface";
    return RHI::CreateTextureResource(*device, &desc);
}

void UISysDropTexture(UISurface& surface)
{
    if (surface.texture == RHI::TextureHandle{})
        return;
    if (RHI::Device* device = UISysDevice())
        RHI::DestroyResource(*device, surface.texture);
    surface.texture = {};
}

WindowUI* UISysFindWindowUI(UIState& state, uint64_t window)
{
    for (WindowUI& record : state.windowUIs)
        if (record.window == window)
            return &record;
    return nullptr;
}

// The window UI of a window while the system runs, or null.
WindowUI* UISysWindowUI(uint64_t window)
{
    UIState* state = State();
    return state != nullptr ? UISysFindWindowUI(*state, window) : nullptr;
}

UISurface* UISysFindSurface(UIState& state, int32_t id)
{
    if (id == 0)
        return nullptr;
    for (UISurface& surface : state.surfaces)
        if (surface.id == id)
            return &surface;
    return nullptr;
}

const UIPanelSettings* UISysPanelSettings(uint64_t handle)
{
    return handle != 0 ? dynamic_cast<const UIPanelSettings*>(ObjectRegistry::Resolve(handle)) : nullptr;
}

float UISysPanelScale(const UISurface& surface, Vec2I screenSize, float screenScale)
{
    const UIPanelSettings* settings = UISysPanelSettings(surface.panelSettings);
    return settings != nullptr ? UIPanelSettings::ComputeScale(*settings, screenSize, screenScale)
                               : UIPanelSettings::DefaultScale(screenScale);
}

// Floats that differ in any way, NaN included.
bool UISysDiffers(float a, float b) { return !(a == b); }

void UISysSortPanels(UIState& state)
{
    state.panelOrder.clear();
    for (uint32_t i = 0; i < state.surfaces.size(); ++i)
        if (state.surfaces[i].panel == 1)
            state.panelOrder.push_back(i);
    auto sortKey = [&state](uint32_t index) {
        const UIPanelSettings* settings = UISysPanelSettings(state.surfaces[index].panelSettings);
        return settings != nullptr ? settings->sortOrder : 0.0f;
    };
    std::stable_sort(state.panelOrder.begin(), state.panelOrder.end(), [&](uint32_t a, uint32_t b) {
        const float sa = sortKey(a), sb = sortKey(b);
        if (UISysDiffers(sa, sb))
            return sa < sb;
        const UISurface& left = state.surfaces[a];
        const UISurface& right = state.surfaces[b];
        if (UISysDiffers(left.order, right.order))
            return left.order < right.order;
        return left.id < right.id;
    });
}

void UISysRefreshWindowUI(WindowUI& record, Window& window)
{
    record.renderSizeSeen = window.GetRenderSize();
    const Vec2I viewport = UISystem::GetViewportSize(record.window);
    const Vec2I current = record.context->GetViewportSize();
    if (viewport.x != current.x || viewport.y != current.y)
        record.context->SetViewportSize(viewport.x, viewport.y);
    record.context->SetScale(UISystem::GetEffectiveScale(record.window));
}

UI::InputEvent UISysConvertEvent(const InputEvent& event)
{
    UI::InputEvent out;
    out.kind = uint8_t(event.type);
    out.window = event.window;
    out.modifiers = event.mods;
    out.position[0] = event.position.x;
    out.position[1] = event.position.y;
    out.wheel[0] = event.scroll.x;
    out.wheel[1] = event.scroll.y;
    out.button = event.button;
    out.key = event.key;
    out.scanCode = event.scanCode;
    out.repeat = event.repeat;
    out.codepoint = event.codePoint;
    return out;
}

bool UISysInPanelOrder(const UIState& state, int32_t id)
{
    for (uint32_t index : state.panelOrder)
        if (state.surfaces[index].id == id)
            return true;
    return false;
}

// Hit by an element other than the context's root.
bool UISysTakesPoint(UI::Context& context, Vec2 point)
{
    const UI::ElementHandle hit = context.HitTest(point, true);
    return hit.index != UISysNoIndex && !(hit == context.GetRoot());
}

void UISysRoutePanelEvent(UIState& state, UI::Context* windowContext, const UI::InputEvent& event)
{
    if (state.panelOrder.empty() || event.kind > uint8_t(UI::InputEventKind::PointerLeave))
        return;
    const Vec2 point{float(event.position[0]), float(event.position[1])};
    const bool windowTakes = windowContext != nullptr && UISysTakesPoint(*windowContext, point);
    // Surfaces are named by id throughout: a handler run by a delivery may destroy any of them.
    std::pmr::vector<int32_t> order(UISysResource());
    for (uint32_t index : state.panelOrder)
        order.push_back(state.surfaces[index].id);
    auto panelUnder = [&]() -> int32_t {
        for (size_t i = order.size(); i-- > 0;)
            if (UISurface* surface = UISysFindSurface(state, order[i]))
                if (UISysTakesPoint(*surface->context, point))
                    return surface->id;
        return 0;
    };
    auto deliver = [&](int32_t id, const UI::InputEvent& delivered, bool inside) {
        if (UISurface* surface = UISysFindSurface(state, id))
        {
            surface->context->PushInputEvent(delivered);
            if (inside)
                surface->pointerInside = 1;
        }
    };
    UI::InputEvent leave;
    leave.kind = uint8_t(UI::InputEventKind::PointerLeave);
    leave.window = event.window;
    leave.modifiers = event.modifiers;
    auto leaveOthers = [&](int32_t target) {
        for (int32_t id : order)
        {
            UISurface* surface = UISysFindSurface(state, id);
            if (surface == nullptr)
                continue;
            if (id == target)
            {
                surface->context->PushInputEvent(event);
                surface->pointerInside = 1;
            }
            else if (surface->pointerInside == 1)
            {
                surface->context->PushInputEvent(leave);
                surface->pointerInside = 0;
            }
        }
    };

    switch (UI::InputEventKind(event.kind))
    {
    case UI::InputEventKind::PointerMove:
    {
        int32_t target = 0;
        if (UISysFindSurface(state, state.capturedSurface) != nullptr)
            target = state.capturedSurface;
        else if (!windowTakes)
            target = panelUnder();
        leaveOthers(target);
        break;
    }
    case UI::InputEventKind::ButtonDown:
    {
        if (UISysFindSurface(state, state.capturedSurface) != nullptr)
        {
            deliver(state.capturedSurface, event, true);
            state.keyboardSurface = state.capturedSurface;
            break;
        }
        const int32_t under = windowTakes ? 0 : panelUnder();
        if (under != 0)
        {
            deliver(under, event, true);
            state.capturedSurface = under;
            state.keyboardSurface = under;
            break;
        }
        state.keyboardSurface = 0;
        if (windowTakes)
            break;
        UI::InputEvent release = event;
        release.kind = uint8_t(UI::InputEventKind::ButtonUp);
        for (int32_t id : order)
        {
            deliver(id, event, false);
            deliver(id, release, false);
        }
        break;
    }
    case UI::InputEventKind::ButtonUp:
        if (UISysFindSurface(state, state.capturedSurface) != nullptr)
            deliver(state.capturedSurface, event, true);
        else if (!windowTakes)
            deliver(panelUnder(), event, true);
        state.capturedSurface = 0;
        break;
    case UI::InputEventKind::Wheel:
        if (!windowTakes)
            deliver(panelUnder(), event, true);
        break;
    case UI::InputEventKind::KeyDown:
    case UI::InputEventKind::KeyUp:
    case UI::InputEventKind::Char:
    {
        if (windowContext != nullptr && windowContext->WantsKeyboard())
            break;
        if (state.keyboardSurface != 0 && UISysInPanelOrder(state, state.keyboardSurface))
        {
            deliver(state.keyboardSurface, event, false);
            break;
        }
        for (size_t i = order.size(); i-- > 0;)
        {
            UISurface* surface = UISysFindSurface(state, order[i]);
            if (surface != nullptr && surface->context->GetFocus().index != UISysNoIndex)
            {
                surface->context->PushInputEvent(event);
                break;
            }
        }
        break;
    }
    case UI::InputEventKind::PointerEnter: break;
    case UI::InputEventKind::PointerLeave:
        for (int32_t id : order)
        {
            UISurface* surface = UISysFindSurface(state, id);
            if (surface != nullptr && surface->pointerInside == 1)
            {
                surface->context->PushInputEvent(leave);
                surface->pointerInside = 0;
            }
        }
        break;
    }
}

void UISysSizePanels(UIState& state)
{
    Vec2I size{};
    float scale = 0.0f;
    const bool available = UISystem::GetScreen(size, scale);
    if (!available)
    {
        for (UISurface& surface : state.surfaces)
            if (surface.panel == 1)
                UISysDropTexture(surface);
        return;
    }
    const bool fixed = state.screen.mode == uint8_t(UIScreenMode::Fixed);
    const bool hasDevice = UISysDevice() != nullptr;
    for (uint32_t index : state.panelOrder)
    {
        UISurface& surface = state.surfaces[index];
        const float panelScale = UISysPanelScale(surface, size, scale);
        if (size.x != surface.size.x || size.y != surface.size.y)
        {
            surface.size = size;
            surface.context->SetViewportSize(size.x, size.y);
            if (fixed && hasDevice)
            {
                UISysDropTexture(surface);
                surface.texture = UISysMakeTexture(size);
            }
        }
        if (UISysDiffers(panelScale, surface.scale))
        {
            surface.scale = panelScale;
            surface.context->SetScale(panelScale);
        }
        if (fixed)
        {
            if (surface.texture == RHI::TextureHandle{} && hasDevice)
                surface.texture = UISysMakeTexture(size);
        }
        else
            UISysDropTexture(surface);
    }
}

void UISysRemoveGhost(UIState& state)
{
    if (state.ghost.index != UISysNoIndex)
        if (UI::Context* context = UISystem::FindWindowContext(state.ghostWindow))
            context->DestroyElement(state.ghost);
    state.ghost = {};
    state.ghostWindow = 0;
}

void UISysEndDrag(UIState& state)
{
    UISysRemoveGhost(state);
    for (WindowUI& record : state.windowUIs)
        if (record.context != nullptr)
            record.context->ClearDropTarget();
    state.dragActive = 0;
    state.payload.kind = 0;
    state.payload.value = Variant{};
    state.payload.label.clear();
}

void UISysStyleGhost(UI::Context& context, UI::ElementHandle ghost, Vec2 pointer)
{
    const float k = std::max(context.GetScale(), 0.001f);
    UI::Style style;
    style.position = 1;
    style.left = {uint8_t(UI::LengthUnit::Px), (pointer.x + 14.0f) / k};
    style.top = {uint8_t(UI::LengthUnit::Px), (pointer.y + 10.0f) / k};
    style.padding = {8, 4, 8, 4};
    style.background.kind = uint8_t(UI::BackgroundKind::Color);
    style.background.color = context.GetThemeColor(UI::StyleHash("--qfn-payload-ghost"), Color{0.16f, 0.16f, 0.20f, 0.95f});
    style.borderWidth = {1, 1, 1, 1};
    style.borderColor = context.GetThemeColor(UI::StyleHash("--qfn-ghost-border"), Color{0.40f, 0.40f, 0.45f, 1.0f});
    const float radius = context.GetThemeNumber(UI::StyleHash("--qfn-radius"), 4.0f);
    style.borderRadius = {radius, radius, radius, radius};
    style.zIndex = 20000;
    style.pointerEvents = 0;
    context.SetStyle(ghost, style);
}

void UISysDragStep(UIState& state)
{
    uint64_t targetWindow = 0;
    if (WindowSystem::IsInitialized())
    {
        const uint64_t found = WindowSystem::FindWindowAt(Input::GetCursorPosition(), 0);
        if (WindowSystem::FindWindow(found) != nullptr && UISysFindWindowUI(state, found) != nullptr)
            targetWindow = found;
    }
    const bool held = Input::IsMouseButtonDown(MouseButton(0));
    Vec2 pointer{0, 0};
    if (targetWindow != 0)
    {
        const Vec2I p = Input::GetCursorPositionInWindow(targetWindow);
        pointer = {float(p.x), float(p.y)};
        if (!held)
        {
            // The payload is copied: a drop handler may start another drag or cancel this one.
            const UI::DragPayload payload = state.payload;
            if (UI::Context* context = UISystem::FindWindowContext(targetWindow))
                UISysStep(state, *context, [&](UI::Context& c) { c.DropPayload(payload, pointer); });
            UISysEndDrag(state);
            return;
        }
    }
    else if (!held)
    {
        UISysEndDrag(state);
        return;
    }
    // Accept handlers run in the target's context and may add or remove window UIs (their own included):
    // the window UIs are walked by a snapshot of their windows.
    std::pmr::vector<uint64_t> windows(UISysResource());
    for (const WindowUI& record : state.windowUIs)
        windows.push_back(record.window);
    for (uint64_t window : windows)
    {
        UI::Context* context = UISystem::FindWindowContext(window);
        if (context == nullptr)
            continue;
        if (window == targetWindow)
            UISysStep(state, *context, [&](UI::Context& c) { c.UpdateDropTarget(state.payload, pointer); });
        else
            context->ClearDropTarget();
    }
    if (state.dragActive == 0)
        return; // a handler ended the drag
    UI::Context* target = targetWindow != 0 ? UISystem::FindWindowContext(targetWindow) : nullptr;
    if (target == nullptr)
    {
        UISysRemoveGhost(state);
        return;
    }
    if (state.ghostWindow != targetWindow || !target->IsValid(state.ghost))
    {
        UISysRemoveGhost(state);
        state.ghostWindow = targetWindow;
        state.ghost = target->CreateElement();
        target->AppendChild(target->GetRoot(), state.ghost);
        target->SetInteractive(state.ghost, false);
        target->SetStyledText(state.ghost, UISystem::GetDefaultFont(), 13.0f,
                              target->GetThemeColor(UI::StyleHash("--qfn-payload-ghost-text"),
                                                    Color{0.95f, 0.95f, 0.95f, 1.0f}),
                              state.payload.label);
    }
    UISysStyleGhost(*target, state.ghost, pointer);
}

bool UISysOutsideDrag(const UIState& state)
{
    if (state.dragActive != 0)
        return true;
    if (state.windowDragTarget != 0 && ObjectRegistry::Resolve(state.windowDragTarget) != nullptr)
        return true;
    return std::any_of(state.windowUIs.begin(), state.windowUIs.end(),
                       [](const WindowUI& record) { return record.dockManager && record.dockManager->IsDraggingTab(); });
}

// --- Docking -------------------------------------------------------------------------------------------

PanelRegistration* UISysFindPanel(UIState& state, uint64_t id)
{
    for (PanelRegistration& registration : state.panels)
        if (registration.id == id)
            return &registration;
    return nullptr;
}

// Runs `action` on every window UI's dock manager. The windows are named first: an action may run panel
// builders or handlers that add or remove window UIs.
template <typename F> void UISysForEachDock(UIState& state, F&& action)
{
    std::pmr::vector<uint64_t> windows(UISysResource());
    for (const WindowUI& record : state.windowUIs)
        if (record.dockManager)
            windows.push_back(record.window);
    for (uint64_t window : windows)
        if (WindowUI* record = UISysFindWindowUI(state, window); record != nullptr && record->dockManager)
            action(*record->dockManager);
}

// A panel the user closed goes to the close handler, or else out of every dock manager.
void UISysClosePanel(UIState& state, uint64_t panel)
{
    if (state.panelCloseHandler)
    {
        const auto handler = state.panelCloseHandler; // it may replace itself
        handler(panel);
        return;
    }
    UISysForEachDock(state, [panel](UI::DockManager& dock) { dock.ClosePanel(panel); });
}

// A tab dropped outside its window: it is already gone from there, and becomes a panel window in the next
// update while detaching is on.
void UISysOnDetach(uint64_t panel, Vec2I point)
{
    UIState* state = State();
    if (state != nullptr && state->detachEnabled == 1)
        state->pendingDetaches.push_back({panel, point});
}

void UISysRunDetaches(UIState& state)
{
    std::pmr::vector<PendingDetach> detaches(std::move(state.pendingDetaches), UISysResource());
    state.pendingDetaches.clear();
    for (const PendingDetach& entry : detaches)
    {
        const PanelRegistration* registration = UISysFindPanel(state, entry.panel);
        const std::string title = registration != nullptr ? registration->title : std::string("Panel");
        if (UI::DockManager* dock = UISystem::CreatePanelWindow(title, entry.point, {480, 360}))
            dock->DockPanel(entry.panel, dock->GetRootNode(), UI::DockSide::Tab);
    }
}

// Moves the panels of each dragged panel window into its drop zone and closes it, then closes every window
// queued for closing. A request whose source is not a panel window is dropped: no other window is ever
// emptied or closed by a window drag.
void UISysRunDockRequests(UIState& state)
{
    std::pmr::vector<DockRequest> requests(std::move(state.dockRequests), UISysResource());
    state.dockRequests.clear();
    for (const DockRequest& request : requests)
    {
        WindowUI* source = UISysFindWindowUI(state, request.source);
        WindowUI* target = UISysFindWindowUI(state, request.target);
        if (source == nullptr || target == nullptr || source == target || !source->dockManager ||
            !target->dockManager || source->panelWindow != 1)
            continue;
        UI::DockManager& from = *source->dockManager;
        UI::DockManager& to = *target->dockManager;
        std::vector<uint64_t> open;
        from.CollectOpenPanels(open);
        if (!open.empty())
        {
            to.DockPanel(open[0], request.node, UI::DockSide(request.side));
            const int32_t leaf = to.FindPanelLeaf(open[0]);
            for (size_t i = 1; i < open.size(); ++i)
                to.DockPanel(open[i], leaf, UI::DockSide::Tab);
        }
        for (uint64_t panel : open)
            from.ClosePanel(panel);
        state.windowsToClose.push_back(request.source);
    }
    std::pmr::vector<uint64_t> closing(std::move(state.windowsToClose), UISysResource());
    state.windowsToClose.clear();
    for (uint64_t window : closing)
        WindowSystem::Close(window);
}

// The docking step of a window UI between its two layout passes: tab and splitter drags, then the dock
// tree. A panel window left without a panel is queued for closing. False when a handler removed the window
// UI or its window.
bool UISysDockStep(UIState& state, uint64_t window, UI::Context& context, bool held)
{
    auto live = [&]() -> WindowUI* {
        WindowUI* record = UISysFindWindowUI(state, window);
        return record != nullptr && record->context.get() == &context && WindowSystem::FindWindow(window) != nullptr
                   ? record
                   : nullptr;
    };
    WindowUI* record = live();
    if (record == nullptr)
        return false;
    if (!record->dockManager)
        return true;
    const Vec2I inWindow = Input::GetCursorPositionInWindow(window);
    const bool focused = WindowSystem::FindWindow(window)->HasFocus();
    record->dockManager->Update(float(inWindow.x), float(inWindow.y), Input::GetCursorPosition(), held && focused);
    if ((record = live()) == nullptr)
        return false;
    if (record->dockManager)
        record->dockManager->Build(context.IsValid(record->dockHost) ? record->dockHost : context.GetRoot());
    if ((record = live()) == nullptr)
        return false;
    if (record->panelWindow == 1 && record->dockManager)
    {
        std::vector<uint64_t> open;
        record->dockManager->CollectOpenPanels(open);
        if (open.empty())
            state.windowsToClose.push_back(window);
    }
    return true;
}

void UISysRunWindowUI(UIState& state, uint64_t window, bool held)
{
    WindowUI* record = UISysFindWindowUI(state, window);
    Window* native = WindowSystem::FindWindow(window);
    if (record == nullptr || record->context == nullptr || native == nullptr)
        return;
    UI::Context& context = *record->context;
    UISysStep(state, context, [&](UI::Context& c) {
        c.SetHoverSuppressed(UISysOutsideDrag(state));
        c.ProcessInput();
        c.UpdateLayout();
        if (!UISysDockStep(state, window, c, held))
            return;
        c.UpdateLayout();
        // The handlers above may have destroyed this window UI or its window.
        WindowUI* still = UISysFindWindowUI(state, window);
        Window* stillWindow = WindowSystem::FindWindow(window);
        if (still == nullptr || still->context.get() != &c || stillWindow == nullptr)
            return;
        stillWindow->SetCursorShape(c.GetCursor());
        const bool capture = c.HasCapture();
        if (state.cursorModeDuringCaptureOnly == 0 || capture || still->captureWasActive == 1)
            stillWindow->SetCursorMode(c.GetCaptureCursor());
        still->captureWasActive = capture ? 1 : 0;
    });
}

void UISysDestroyAll(UIState& state)
{
    // Taken first: a context destroyed here runs no handler, but the arrays are left empty either way.
    std::pmr::vector<WindowUI> windows(std::move(state.windowUIs), UISysResource());
    state.windowUIs.clear();
    windows.clear();
    std::pmr::vector<UISurface> surfaces(std::move(state.surfaces), UISysResource());
    state.surfaces.clear();
    for (UISurface& surface : surfaces)
        UISysDropTexture(surface);
    surfaces.clear();
    state.panelOrder.clear();
}
} // namespace

void UIState::OnWindowResized(const WindowResizedEvent& event)
{
    WindowUI* record = UISysFindWindowUI(*this, event.window);
    if (record == nullptr || record->context == nullptr)
        return;
    Window* window = WindowSystem::FindWindow(event.window);
    if (window != nullptr && record->renderSizeSeen.x > 0)
        UISysRefreshWindowUI(*record, *window);
    else
        record->context->SetViewportSize(event.width, event.height);
}

void UIState::OnWindowDpiChanged(const WindowDPIChangedEvent& event)
{
    WindowUI* record = UISysFindWindowUI(*this, event.window);
    if (record == nullptr || record->context == nullptr)
        return;
    Window* window = WindowSystem::FindWindow(event.window);
    const Vec2I render = window != nullptr ? window->GetRenderSize() : Vec2I{0, 0};
    const Vec2I client = window != nullptr ? window->GetClientSize() : Vec2I{0, 0};
    record->context->SetScale(UISystem::EffectiveScaleFor(event.dpiScale, render, client));
}

void UIState::OnWindowDestroying(const WindowDestroyingEvent& event)
{
    if (WindowUI* record = UISysFindWindowUI(*this, event.window); record != nullptr && record->dockManager)
    {
        std::vector<uint64_t> open;
        record->dockManager->CollectOpenPanels(open);
        for (uint64_t panel : open)
            UISysClosePanel(*this, panel);
    }
    UISystem::DestroyWindowUI(event.window);
}

// Window drags dock only panel windows: any other window (the main window above all) is never a source.
void UIState::OnWindowDragMoved(const WindowDragMovedEvent& event)
{
    const WindowUI* dragged = UISysFindWindowUI(*this, event.window);
    if (dragged == nullptr || !dragged->dockManager || dragged->panelWindow != 1)
        return;
    const Vec2I point{event.cursorX, event.cursorY};
    const uint64_t target = WindowSystem::IsInitialized() ? WindowSystem::FindWindowAt(point, event.window) : 0;
    Window* targetWindow = target != 0 ? WindowSystem::FindWindow(target) : nullptr;
    const WindowUI* targetUI = targetWindow != nullptr ? UISysFindWindowUI(*this, target) : nullptr;
    UI::DockManager* targetDock = targetUI != nullptr ? targetUI->dockManager.get() : nullptr;
    for (WindowUI& record : windowUIs)
        if (record.dockManager && record.dockManager.get() != targetDock)
            record.dockManager->HideDropPreview();
    ResetDockTarget();
    if (targetDock == nullptr)
        return;
    const Vec2I client = targetWindow->ScreenToClient(point);
    targetDock->ShowDropPreview(float(client.x), float(client.y));
    const UI::DockZone zone = targetDock->HitTestDropZone(float(client.x), float(client.y));
    windowDragTarget = target;
    windowDragNode = zone.target;
    windowDragSide = uint8_t(zone.side);
}

void UIState::OnWindowDragEnded(const WindowDragEndedEvent& event)
{
    for (WindowUI& record : windowUIs)
        if (record.dockManager)
            record.dockManager->HideDropPreview();
    const WindowUI* dragged = UISysFindWindowUI(*this, event.window);
    if (dragged != nullptr && dragged->dockManager && dragged->panelWindow == 1 && windowDragTarget != 0 &&
        WindowSystem::FindWindow(windowDragTarget) != nullptr && windowDragSide != 0)
        dockRequests.push_back({event.window, windowDragTarget, windowDragNode, windowDragSide});
    ResetDockTarget();
}

// A rebuilt device: the renderer's device objects first, then the glyphs (rasterised again on their next
// use) and the icons already placed (uploaded again from the pixels the icon system keeps).
void UIState::OnDeviceRestored(const GraphicsDeviceRestoredEvent&)
{
    renderer->OnDeviceRestored();
    fontSystem->ResetAtlas();
    iconSystem->ReuploadAtlas();
}

uint32_t UIState::DrawContext(UI::Context& context, RHI::CommandList& list, RHI::TextureHandle texture, Vec2I size)
{
    context.Paint(renderList);
    renderer->Render(renderList, {&list, texture, size.x, size.y});
    statDrawCalls += renderer->lastDrawCalls;
    statInstances += renderer->lastInstances;
    return renderer->lastDrawCalls;
}

void UIState::CollectWindows(std::vector<uint64_t>& windows)
{
    // Asked once per frame: pooled layers age by frames, not by contexts drawn.
    if (renderer != nullptr)
        renderer->AdvanceFrame();
    for (const WindowUI& record : windowUIs)
        if (record.context != nullptr && WindowSystem::FindWindow(record.window) != nullptr)
            windows.push_back(record.window);
    const uint64_t main = WindowSystem::GetMainWindow();
    if (screen.mode == uint8_t(UIScreenMode::MainWindow) && !panelOrder.empty() && main != 0 &&
        WindowSystem::FindWindow(main) != nullptr && UISysFindWindowUI(*this, main) == nullptr)
        windows.push_back(main);
}

uint32_t UIState::RenderWindow(uint64_t window, RHI::CommandList& list, uint64_t targetTexture, uint64_t frameExtent)
{
    if (renderer == nullptr)
        return 0;
    const RHI::TextureHandle target{targetTexture};
    const Vec2I size{int32_t(uint32_t(frameExtent)), int32_t(uint32_t(frameExtent >> 32))};
    uint32_t draws = 0;
    if (screen.mode == uint8_t(UIScreenMode::MainWindow) && window != 0 && WindowSystem::FindWindow(window) != nullptr &&
        window == WindowSystem::GetMainWindow())
    {
        // A copy of the order: painting runs element callbacks.
        const std::pmr::vector<uint32_t> order(panelOrder, UISysResource());
        for (uint32_t index : order)
            if (index < surfaces.size() && surfaces[index].context != nullptr)
                draws += DrawContext(*surfaces[index].context, list, target, size);
    }
    if (WindowUI* record = UISysFindWindowUI(*this, window); record != nullptr && record->context != nullptr)
        draws += DrawContext(*record->context, list, target, size);
    return draws;
}

bool UIState::HasSurfaces()
{
    return std::any_of(surfaces.begin(), surfaces.end(), [](const UISurface& s) { return bool(s.texture); });
}

uint32_t UIState::RenderSurfaces(RHI::CommandList& list)
{
    if (renderer == nullptr)
        return 0;
    uint32_t draws = 0;
    for (size_t i = 0; i < surfaces.size(); ++i)
    {
        const RHI::TextureHandle texture = surfaces[i].texture;
        if (!texture || surfaces[i].context == nullptr)
            continue;
        RHI::TransitionTexture(list, texture, RHI::ResourceState::RenderTarget);
        RHI::ColorAttachment color;
        color.texture = texture;
        color.load = uint8_t(RHI::AttachmentLoad::Clear);
        const RHI::RenderPassDesc pass{&color, 1, nullptr};
        RHI::BeginRenderPass(list, &pass);
        RHI::EndRenderPass(list);
        draws += DrawContext(*surfaces[i].context, list, texture, surfaces[i].size);
        RHI::TransitionTexture(list, texture, RHI::ResourceState::ShaderResource);
    }
    return draws;
}

namespace UISystem
{
bool Initialize()
{
    if (State() != nullptr)
        return true;
    void* memory = Memory::Allocate(sizeof(UIState), MemoryTag::UI, alignof(UIState));
    if (memory == nullptr)
        return false;
    UIState* state = new (memory) UIState();
    UISysHolder().state = state;

    UIPanelRenderer::StaticType();
    void* rendererMemory = Memory::Allocate(sizeof(UI::RHIUIRenderer), MemoryTag::UI, alignof(UI::RHIUIRenderer));
    state->renderer = new (rendererMemory) UI::RHIUIRenderer(UISysDevice());

    UI::FreeTypeFontSystemDesc fontDesc;
    fontDesc.backend = state->renderer;
    fontDesc.atlasWidth = 1024;
    fontDesc.atlasHeight = 1024;
    fontDesc.glyphMargin = 2;
    void* fontMemory = Memory::Allocate(sizeof(UI::FreeTypeFontSystem), MemoryTag::UI, alignof(UI::FreeTypeFontSystem));
    state->fontSystem = new (fontMemory) UI::FreeTypeFontSystem(fontDesc);

    UI::VectorIconSettings iconSettings;
    iconSettings.atlasWidth = 1024;
    iconSettings.atlasHeight = 1024;
    iconSettings.gutter = 2;
    iconSettings.maxIdleFrames = 120;
    void* iconMemory = Memory::Allocate(sizeof(UI::VectorIconSystem), MemoryTag::UI, alignof(UI::VectorIconSystem));
    state->iconSystem = new (iconMemory) UI::VectorIconSystem(state->renderer, iconSettings);

    EventBus& bus = EventBus::Get();
    bus.Subscribe<WindowResizedEvent>(state, &UIState::OnWindowResized);
    bus.Subscribe<WindowDPIChangedEvent>(state, &UIState::OnWindowDpiChanged);
    bus.Subscribe<WindowDestroyingEvent>(state, &UIState::OnWindowDestroying);
    bus.Subscribe<WindowDragBeganEvent>(state, &UIState::OnWindowDragBegan);
    bus.Subscribe<WindowDragMovedEvent>(state, &UIState::OnWindowDragMoved);
    bus.Subscribe<WindowDragEndedEvent>(state, &UIState::OnWindowDragEnded);
    bus.Subscribe<GraphicsDeviceRestoredEvent>(state, &UIState::OnDeviceRestored);

    if (RenderSystem::IsInitialized())
        RenderSystem::SetOverlay(state);
    FrameStages::Register(FrameStage::UIUpdate, 1, &UISystem::Update, nullptr, UISysOwner);
    Screen::Initialize();
    QF_LOG_INFO("UI", "UISystem initialized{}", RenderSystem::IsAvailable() ? "" : " (headless)");
    return true;
}

void Terminate()
{
    UIState* state = State();
    if (state == nullptr)
        return;
    if (RenderSystem::IsInitialized())
        RenderSystem::SetOverlay(nullptr);
    Screen::Terminate();
    FrameStages::Unregister(UISysOwner);
    EventBus::Get().UnsubscribeAll(state->GetHandle());
    UISysDestroyAll(*state);
    if (state->defaultFont != 0)
        if (auto* font = dynamic_cast<Asset*>(ObjectRegistry::Resolve(state->defaultFont)))
            AssetDatabase::ReleaseRef(font);
    state->defaultFont = 0;
    state->fontSystem->~FreeTypeFontSystem();
    Memory::Free(state->fontSystem);
    state->iconSystem->~VectorIconSystem();
    Memory::Free(state->iconSystem);
    state->renderer->~RHIUIRenderer();
    Memory::Free(state->renderer);
    UISysHolder().state = nullptr;
    state->~UIState();
    Memory::Free(state);
}

bool IsInitialized() { return State() != nullptr; }
bool IsHeadless() { return State() == nullptr || !RenderSystem::IsAvailable(); }

UI::IFontSystem* GetFontSystem() { return State() != nullptr ? State()->fontSystem : nullptr; }
UI::IVectorIconSystem* GetIconSystem() { return State() != nullptr ? State()->iconSystem : nullptr; }

UISystemStats GetStats()
{
    const UIState* state = State();
    if (state == nullptr)
        return {};
    return {state->statDrawCalls, state->statInstances, int32_t(state->windowUIs.size() + state->surfaces.size())};
}

uint64_t GetDefaultFont()
{
    UIState* state = State();
    if (state == nullptr)
        return 0;
    if (state->defaultFontTried != 0)
        return state->defaultFont;
    state->defaultFontTried = 1;
    Asset* asset = AssetDatabase::IsInitialized() ? AssetDatabase::LoadProduct(UISysDefaultFontId) : nullptr;
    if (asset != nullptr && asset->GetTypeHash() == UISysFontAssetTypeHash)
    {
        state->defaultFont = asset->GetHandle();
        return state->defaultFont;
    }
    if (asset != nullptr)
        AssetDatabase::ReleaseRef(asset);
    QF_LOG_WARN("UI", "the default font (Inter-Regular) is unavailable");
    return 0;
}

// --- Screen --------------------------------------------------------------------------------------------

void SetScreen(const UIScreenDesc& screen)
{
    if (UIState* state = State())
        state->screen = screen;
}

uint8_t GetScreenMode() { return State() != nullptr ? State()->screen.mode : uint8_t(UIScreenMode::None); }

float EffectiveScaleFor(float dpiScale, Vec2I renderSize, Vec2I clientSize)
{
    float scale = dpiScale;
    if (renderSize.x > 0 && renderSize.y > 0)
    {
        int64_t fitted = clientSize.x;
        if (clientSize.x > 0 && clientSize.y > 0)
        {
            const double f = std::min(double(clientSize.x) / renderSize.x, double(clientSize.y) / renderSize.y);
            fitted = std::min<int64_t>(clientSize.x, std::llround(f * renderSize.x));
        }
        if (fitted > 0)
            scale *= float(double(renderSize.x) / double(fitted));
    }
    return scale;
}

float GetEffectiveScale(uint64_t window)
{
    const Window* native = WindowSystem::FindWindow(window);
    if (native == nullptr)
        return 1.0f;
    return EffectiveScaleFor(native->GetDpiScale(), native->GetRenderSize(), native->GetClientSize());
}

Vec2I GetViewportSize(uint64_t window)
{
    const Window* native = WindowSystem::FindWindow(window);
    if (native == nullptr)
        return {0, 0};
    const Vec2I render = native->GetRenderSize();
    return render.x > 0 && render.y > 0 ? render : native->GetClientSize();
}

bool GetScreen(Vec2I& size, float& scale)
{
    const UIState* state = State();
    if (state == nullptr || state->screen.mode == uint8_t(UIScreenMode::None) || state->screen.mode > 2)
        return false;
    if (state->screen.mode == uint8_t(UIScreenMode::Fixed))
    {
        size = state->screen.size;
        scale = state->screen.scale;
    }
    else
    {
        const uint64_t main = WindowSystem::GetMainWindow();
        if (main == 0 || WindowSystem::FindWindow(main) == nullptr)
            return false;
        size = GetViewportSize(main);
        scale = GetEffectiveScale(main);
    }
    return size.x > 0 && size.y > 0 && scale > 0.0f;
}

Vec2I GetScreenSize()
{
    Vec2I size{};
    float scale = 0.0f;
    return GetScreen(size, scale) ? size : Vec2I{0, 0};
}

// --- Window UIs ----------------------------------------------------------------------------------------

UI::Context* GetOrCreateWindowUI(uint64_t window)
{
    UIState* state = State();
    if (state == nullptr)
        return nullptr;
    if (WindowUI* record = UISysFindWindowUI(*state, window))
        return record->context.get();
    Window* native = window != 0 ? WindowSystem::FindWindow(window) : nullptr;
    if (native == nullptr)
        return nullptr;
    WindowUI record;
    record.window = window;
    record.context = UISysMakeContext(*state, GetViewportSize(window), GetEffectiveScale(window));
    if (record.context == nullptr)
        return nullptr;
    record.renderSizeSeen = native->GetRenderSize();
    UI::Context* context = record.context.get();
    state->windowUIs.push_back(std::move(record));
    if (state->windowUICreated)
        state->windowUICreated(*context);
    return context;
}

UI::Context* FindWindowContext(uint64_t window)
{
    WindowUI* record = UISysWindowUI(window);
    return record != nullptr ? record->context.get() : nullptr;
}

void DestroyWindowUI(uint64_t window)
{
    UIState* state = State();
    if (state == nullptr)
        return;
    for (auto it = state->windowUIs.begin(); it != state->windowUIs.end(); ++it)
        if (it->window == window)
        {
            if (state->ghostWindow == window)
            {
                state->ghost = {};
                state->ghostWindow = 0;
            }
            // Moved out first: the record is gone before the context is freed (or retired), and the dock
            // manager goes before the context it builds in.
            UISysContextPtr context = std::move(it->context);
            std::unique_ptr<UI::DockManager> dock = std::move(it->dockManager);
            state->windowUIs.erase(it);
            dock.reset();
            return;
        }
}

void ForEachWindowUI(const std::function<void(uint64_t, UI::Context&)>& callback)
{
    UIState* state = State();
    if (state == nullptr || !callback)
        return;
    std::pmr::vector<uint64_t> windows(UISysResource());
    for (const WindowUI& record : state->windowUIs)
        windows.push_back(record.window);
    for (uint64_t window : windows)
        if (UI::Context* context = FindWindowContext(window))
            callback(window, *context);
}

void SetWindowUICreatedHandler(std::function<void(UI::Context&)> handler)
{
    if (UIState* state = State())
        state->windowUICreated = std::move(handler);
}

// --- Surfaces ------------------------------------------------------------------------------------------

int32_t CreateSurface(Vec2I size, float scale)
{
    UIState* state = State();
    if (state == nullptr || !(scale > 0.0f) || size.x <= 0 || size.y <= 0)
        return 0;
    UISurface surface;
    surface.context = UISysMakeContext(*state, size, scale);
    if (surface.context == nullptr)
        return 0;
    surface.id = state->nextSurfaceId++;
    surface.texture = UISysMakeTexture(size);
    surface.size = size;
    surface.scale = scale;
    state->surfaces.push_back(std::move(surface));
    return state->surfaces.back().id;
}

int32_t CreatePanelSurface(const PanelSurfaceDesc& desc)
{
    UIState* state = State();
    if (state == nullptr)
        return 0;
    Vec2I size{};
    float screenScale = 0.0f;
    const bool available = GetScreen(size, screenScale);
    if (!available)
    {
        size = {1, 1};
        screenScale = 1.0f;
    }
    UISurface surface;
    surface.panel = 1;
    surface.panelSettings = desc.panelSettings;
    surface.order = desc.order;
    surface.name = desc.name;
    surface.scale = UISysPanelScale(surface, size, screenScale);
    surface.size = size;
    surface.context = UISysMakeContext(*state, size, surface.scale);
    if (surface.context == nullptr)
        return 0;
    if (available && state->screen.mode == uint8_t(UIScreenMode::Fixed))
        surface.texture = UISysMakeTexture(size);
    surface.id = state->nextSurfaceId++;
    const int32_t id = surface.id;
    state->surfaces.push_back(std::move(surface));
    UISysSortPanels(*state);
    return id;
}

void UpdatePanelSurface(int32_t id, const PanelSurfaceDesc& desc)
{
    UIState* state = State();
    UISurface* surface = state != nullptr ? UISysFindSurface(*state, id) : nullptr;
    if (surface == nullptr || surface->panel != 1)
        return;
    surface->order = desc.order;
    surface->panelSettings = desc.panelSettings;
    surface->name = desc.name;
    UISysSortPanels(*state);
}

void ResizeSurface(int32_t id, Vec2I size, float scale)
{
    UIState* state = State();
    UISurface* surface = state != nullptr ? UISysFindSurface(*state, id) : nullptr;
    if (surface == nullptr || !(scale > 0.0f) || size.x <= 0 || size.y <= 0)
        return;
    if (size.x != surface->size.x || size.y != surface->size.y)
    {
        surface->size = size;
        surface->context->SetViewportSize(size.x, size.y);
        if (surface->texture != RHI::TextureHandle{} && UISysDevice() != nullptr)
        {
            UISysDropTexture(*surface);
            surface->texture = UISysMakeTexture(size);
        }
    }
    if (UISysDiffers(scale, surface->scale))
    {
        surface->scale = scale;
        surface->context->SetScale(scale);
    }
}

void DestroySurface(int32_t id)
{
    UIState* state = State();
    if (state == nullptr || id == 0)
        return;
    for (auto it = state->surfaces.begin(); it != state->surfaces.end(); ++it)
        if (it->id == id)
        {
            const bool panel = it->panel == 1;
            UISysDropTexture(*it);
            UISysContextPtr context = std::move(it->context);
            state->surfaces.erase(it);
            if (panel)
            {
                if (state->capturedSurface == id)
                    state->capturedSurface = 0;
                if (state->keyboardSurface == id)
                    state->keyboardSurface = 0;
            }
            // The indices of every later surface moved: the order is rebuilt whatever was removed.
            UISysSortPanels(*state);
            return;
        }
}

UI::Context* GetSurfaceContext(int32_t id)
{
    UIState* state = State();
    UISurface* surface = state != nullptr ? UISysFindSurface(*state, id) : nullptr;
    return surface != nullptr ? surface->context.get() : nullptr;
}

RHI::TextureHandle GetSurfaceTexture(int32_t id)
{
    UIState* state = State();
    UISurface* surface = state != nullptr ? UISysFindSurface(*state, id) : nullptr;
    return surface != nullptr ? surface->texture : RHI::TextureHandle{};
}

std::string_view GetSurfaceName(int32_t id)
{
    UIState* state = State();
    UISurface* surface = state != nullptr ? UISysFindSurface(*state, id) : nullptr;
    return surface != nullptr && surface->panel == 1 ? std::string_view(surface->name) : std::string_view();
}

Vec2I GetSurfaceSize(int32_t id)
{
    UIState* state = State();
    UISurface* surface = state != nullptr ? UISysFindSurface(*state, id) : nullptr;
    return surface != nullptr ? surface->size : Vec2I{0, 0};
}

float GetSurfaceScale(int32_t id)
{
    UIState* state = State();
    UISurface* surface = state != nullptr ? UISysFindSurface(*state, id) : nullptr;
    return surface != nullptr ? surface->scale : 0.0f;
}

void ForEachSurface(const std::function<void(int32_t, UI::Context&)>& callback)
{
    UIState* state = State();
    if (state == nullptr || !callback)
        return;
    std::pmr::vector<int32_t> ids(UISysResource());
    for (const UISurface& surface : state->surfaces)
        ids.push_back(surface.id);
    for (int32_t id : ids)
        if (UI::Context* context = GetSurfaceContext(id))
            callback(id, *context);
}

void ForEachPanelSurface(const std::function<void(int32_t, UI::Context&)>& callback)
{
    UIState* state = State();
    if (state == nullptr || !callback)
        return;
    UISysSortPanels(*state);
    std::pmr::vector<int32_t> ids(UISysResource());
    for (uint32_t index : state->panelOrder)
        ids.push_back(state->surfaces[index].id);
    for (int32_t id : ids)
        if (UI::Context* context = GetSurfaceContext(id))
            callback(id, *context);
}

void RoutePanelInput(const UI::InputEvent& event)
{
    if (UIState* state = State())
        UISysRoutePanelEvent(*state, nullptr, event);
}

int32_t GetCapturedSurface() { return State() != nullptr ? State()->capturedSurface : 0; }
int32_t GetKeyboardSurface() { return State() != nullptr ? State()->keyboardSurface : 0; }

// --- Queries -------------------------------------------------------------------------------------------

bool IsLiveContext(const UI::Context* context)
{
    const UIState* state = State();
    if (state == nullptr || context == nullptr)
        return false;
    for (const WindowUI& record : state->windowUIs)
        if (record.context.get() == context)
            return true;
    for (const UISurface& surface : state->surfaces)
        if (surface.context.get() == context)
            return true;
    return false;
}

namespace
{
template <typename Ask> bool UISysWants(uint64_t window, Ask ask)
{
    UIState* state = State();
    if (state == nullptr)
        return false;
    if (const UI::Context* context = FindWindowContext(window); context != nullptr && ask(*context))
        return true;
    if (state->screen.mode != uint8_t(UIScreenMode::MainWindow) || window == 0 ||
        WindowSystem::FindWindow(window) == nullptr || window != WindowSystem::GetMainWindow())
        return false;
    for (uint32_t index : state->panelOrder)
        if (ask(*state->surfaces[index].context))
            return true;
    return false;
}
} // namespace

bool WantsPointer(uint64_t window)
{
    return UISysWants(window, [](const UI::Context& context) { return context.WantsPointer(); });
}

bool WantsKeyboard(uint64_t window)
{
    return UISysWants(window, [](const UI::Context& context) { return context.WantsKeyboard(); });
}

bool SurfacesWantPointer()
{
    const UIState* state = State();
    if (state == nullptr)
        return false;
    for (const UISurface& surface : state->surfaces)
        if (surface.panel == 1 && surface.context->WantsPointer())
            return true;
    return false;
}

void SetCursorModeDuringCaptureOnly(bool enabled)
{
    if (UIState* state = State())
        state->cursorModeDuringCaptureOnly = enabled ? 1 : 0;
}

// --- Cross-window drag ---------------------------------------------------------------------------------

void BeginDrag(const UI::DragPayload& payload)
{
    UIState* state = State();
    if (state == nullptr)
        return;
    state->payload = payload;
    state->dragActive = 1;
}

bool IsDragging() { return State() != nullptr && State()->dragActive != 0; }

const UI::DragPayload* GetDragPayload()
{
    const UIState* state = State();
    return state != nullptr && state->dragActive != 0 ? &state->payload : nullptr;
}

void CancelDrag()
{
    UIState* state = State();
    if (state != nullptr && state->dragActive != 0)
        UISysEndDrag(*state);
}

uint64_t GetGhostWindow() { return State() != nullptr ? State()->ghostWindow : 0; }
uint32_t GetGhostElementIndex() { return State() != nullptr ? State()->ghost.index : UISysNoIndex; }

// --- Docking -------------------------------------------------------------------------------------------

UI::DockManager* InstallDetach(uint64_t window)
{
    UIState* state = State();
    if (state == nullptr || GetOrCreateWindowUI(window) == nullptr)
        return nullptr;
    const uint64_t font = GetDefaultFont();
    WindowUI* record = UISysFindWindowUI(*state, window);
    if (record == nullptr || record->context == nullptr)
        return nullptr;
    if (record->dockManager)
        return record->dockManager.get();
    auto dock = std::make_unique<UI::DockManager>(UI::DockManager::Create(*record->context, font));
    for (const PanelRegistration& panel : state->panels)
        dock->RegisterPanel(panel.id, panel.title, panel.builder, panel.icon.handle, panel.icon.size);
    dock->SetOnDetach(&UISysOnDetach);
    dock->SetOnCloseRequest([](uint64_t panel) {
        if (UIState* current = State())
            UISysClosePanel(*current, panel);
    });
    record->dockManager = std::move(dock);
    return record->dockManager.get();
}

UI::DockManager* GetDockManager(uint64_t window)
{
    WindowUI* record = UISysWindowUI(window);
    return record != nullptr ? record->dockManager.get() : nullptr;
}

bool IsPanelWindow(uint64_t window)
{
    const WindowUI* record = UISysWindowUI(window);
    return record != nullptr && record->panelWindow == 1;
}

void CollectDockWindows(std::vector<uint64_t>& windows)
{
    if (const UIState* state = State())
        for (const WindowUI& record : state->windowUIs)
            if (record.dockManager)
                windows.push_back(record.window);
}

void SetDockHost(uint64_t window, UI::ElementHandle host)
{
    if (WindowUI* record = UISysWindowUI(window))
        record->dockHost = host;
}

void RegisterPanel(uint64_t id, std::string_view title, PanelBuilder builder, PanelIcon icon)
{
    UIState* state = State();
    if (state == nullptr)
        return;
    PanelRegistration* found = UISysFindPanel(*state, id);
    if (found == nullptr)
        found = &state->panels.emplace_back(PanelRegistration{id, {}, {}, {}});
    found->title = std::string(title);
    found->builder = std::move(builder);
    found->icon = icon;
    // Copied: a builder run by a dock manager may register panels itself.
    const PanelRegistration registration = *found;
    UISysForEachDock(*state, [&](UI::DockManager& dock) {
        dock.RegisterPanel(id, registration.title, registration.builder, icon.handle, icon.size);
    });
}

void SetPanelTitle(uint64_t id, std::string_view title)
{
    UIState* state = State();
    if (state == nullptr)
        return;
    PanelRegistration* found = UISysFindPanel(*state, id);
    if (found == nullptr)
        return;
    found->title = std::string(title);
    UISysForEachDock(*state, [&](UI::DockManager& dock) { dock.SetPanelTitle(id, title); });
}

void UnregisterPanel(uint64_t id)
{
    UIState* state = State();
    if (state == nullptr)
        return;
    std::erase_if(state->panels, [id](const PanelRegistration& registration) { return registration.id == id; });
    UISysForEachDock(*state, [id](UI::DockManager& dock) { dock.UnregisterPanel(id); });
}

void SetPanelCloseHandler(std::function<void(uint64_t)> handler)
{
    if (UIState* state = State())
        state->panelCloseHandler = std::move(handler);
}

void SetPanelWindowOptions(PanelWindowOptions options)
{
    if (UIState* state = State())
    {
        state->panelWindowFlags = options.flags;
        state->panelWindowCreated = std::move(options.created);
    }
}

void SetDetachEnabled(bool enabled)
{
    if (UIState* state = State())
        state->detachEnabled = enabled ? 1 : 0;
}

UI::DockManager* CreatePanelWindow(std::string_view title, Vec2I position, Vec2I size)
{
    UIState* state = State();
    if (state == nullptr)
        return nullptr;
    WindowDesc desc;
    desc.title = std::string(title);
    desc.size = size;
    desc.position = position;
    desc.hasPosition = true;
    desc.minSize = {160, 90};
    desc.maxSize = {0, 0};
    desc.flags = state->panelWindowFlags | WindowFlags::Resizable | WindowFlags::NoMaximize;
    const uint64_t window = WindowSystem::Create(desc);
    if (window == 0 || WindowSystem::FindWindow(window) == nullptr)
        return nullptr;
    if (InstallDetach(window) == nullptr)
        return nullptr;
    if (WindowUI* record = UISysFindWindowUI(*state, window))
        record->panelWindow = 1;
    if (state->panelWindowCreated)
    {
        const auto created = state->panelWindowCreated; // it may replace itself
        created(window);
    }
    return GetDockManager(window);
}

uint64_t OpenPanelWindow(Vec2I position, Vec2I size)
{
    UIState* state = State();
    if (state == nullptr || !WindowSystem::IsInitialized())
        return 0;
    const UI::DockManager* dock = CreatePanelWindow("Panels", position, size);
    if (dock == nullptr)
        return 0;
    for (const WindowUI& record : state->windowUIs)
        if (record.dockManager.get() == dock)
            return record.window;
    return 0;
}

// --- The frame -----------------------------------------------------------------------------------------

void Update(void*, void*)
{
    UIState* state = State();
    if (state == nullptr)
        return;
    state->statDrawCalls = 0;
    state->statInstances = 0;
    state->fontSystem->SweepFaces();
    state->fontSystem->ReclaimIfFull();

    UISysRunDetaches(*state);
    UISysRunDockRequests(*state);

    UISysSortPanels(*state);
    if (!state->panelOrder.empty())
        UISysSizePanels(*state);

    for (WindowUI& record : state->windowUIs)
    {
        Window* window = record.window != 0 ? WindowSystem::FindWindow(record.window) : nullptr;
        if (window == nullptr || record.context == nullptr)
            continue;
        const Vec2I render = window->GetRenderSize();
        if (render.x != record.renderSizeSeen.x || render.y != record.renderSizeSeen.y)
            UISysRefreshWindowUI(record, *window);
    }

    for (const InputEvent& event : Input::GetEvents())
    {
        if (event.window == 0)
            continue;
        Window* window = WindowSystem::FindWindow(event.window);
        UI::Context* context = FindWindowContext(event.window);
        if (window == nullptr || context == nullptr)
            continue;
        UI::InputEvent copy = UISysConvertEvent(event);
        const Vec2I position = window->ClientToRender(event.position);
        copy.position[0] = position.x;
        copy.position[1] = position.y;
        context->PushInputEvent(copy);
    }

    const uint64_t main = WindowSystem::IsInitialized() ? WindowSystem::GetMainWindow() : 0;
    Window* mainWindow = main != 0 ? WindowSystem::FindWindow(main) : nullptr;
    if (state->screen.mode == uint8_t(UIScreenMode::MainWindow) && !state->panelOrder.empty() && mainWindow != nullptr)
    {
        UI::Context* windowContext = FindWindowContext(main);
        for (const InputEvent& event : Input::GetEvents())
        {
            if (event.window != main)
                continue;
            UI::InputEvent copy = UISysConvertEvent(event);
            const Vec2I position = mainWindow->ClientToRender(event.position);
            copy.position[0] = position.x;
            copy.position[1] = position.y;
            UISysRoutePanelEvent(*state, windowContext, copy);
        }
    }

    if (state->dragActive != 0)
        UISysDragStep(*state);

    // Handlers may destroy window UIs and surfaces (their own included): both are walked by a snapshot of
    // their names, each looked up again before its step.
    std::pmr::vector<uint64_t> windows(UISysResource());
    for (const WindowUI& record : state->windowUIs)
        windows.push_back(record.window);
    const bool held = Input::IsMouseButtonDown(MouseButton(0));
    for (uint64_t window : windows)
        if (window != 0)
            UISysRunWindowUI(*state, window, held);

    std::pmr::vector<int32_t> surfaces(UISysResource());
    for (const UISurface& surface : state->surfaces)
        surfaces.push_back(surface.id);
    for (int32_t id : surfaces)
        if (UI::Context* context = GetSurfaceContext(id))
            UISysStep(*state, *context, [](UI::Context& c) { c.Update(); });

    state->iconSystem->NextFrame();
}

void PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::UIState, &UISysHolder()); }

void AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::UIState))
        UISysAdopted = static_cast<UISysService*>(host);
}
} // namespace UISystem
} // namespace Quillfern
