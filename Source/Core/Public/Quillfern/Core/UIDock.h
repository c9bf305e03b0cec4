#pragma once
// The dock manager: registered panels arranged in a tree of splits and tabbed leaves inside one context.
// The owner registers panels, docks them, and every frame calls Update (after the context's input pass)
// and then Build. Users rearrange the tree by dragging tabs; a tab dropped where it can neither dock nor
// stay goes to the detach callback.
//
//   UI::DockManager dock = UI::DockManager::Create(context, font);
//   dock.RegisterPanel(HashName("Scene"), "Scene", [](UI::Context& c, UI::ElementHandle e) { ... });
//   dock.DockPanel(HashName("Scene"), -1, UI::DockSide::Tab);
//   each frame: dock.Update(pointer.x, pointer.y, screenPos, buttonHeld); dock.Build(host);
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/UIContext.h>

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

namespace Quillfern::UI
{
enum class DockNodeKind : uint8_t
{
    Leaf = 0,
    Horizontal = 1, // children side by side, first on the left
    Vertical = 2,   // children stacked, first on top; any other non-zero kind lays out like this
};

enum class DockSide : uint8_t
{
    None = 0,
    Tab = 1,
    Left = 2,
    Right = 3,
    Top = 4,
    Bottom = 5,
};

// The saved form of one node; children are record indexes in the same list, after their parent.
struct DockLayoutNode
{
    uint8_t kind = 0;
    float ratio = 0.5f;
    std::pmr::vector<uint64_t> tabs;
    uint32_t active = 0;
    int32_t first = -1;
    int32_t second = -1;
};

struct DockZone
{
    int32_t hoveredLeaf = -1;
    int32_t target = -1; // the hovered leaf, or the root for an edge zone
    DockSide side = DockSide::None;
};

struct DockManagerImpl;

class DockManager
{
public:
    using PanelBuilder = std::function<void(Context&, ElementHandle)>;

    DockManager() = default;
    DockManager(DockManager&& other) noexcept : m_impl(other.m_impl) { other.m_impl = nullptr; }
    DockManager& operator=(DockManager&& other) noexcept;
    DockManager(const DockManager&) = delete;
    DockManager& operator=(const DockManager&) = delete;
    ~DockManager() { Destroy(); }

    // An empty root leaf; adds the dock sheet to the context under "qfn-dock". font: a FontAsset handle.
    static DockManager Create(Context& context, uint64_t font);
    // Frees the manager; its elements stay with the context.
    void Destroy();
    bool IsCreated() const { return m_impl != nullptr; }

    // The tree and panels.
    void Reset();
    void RegisterPanel(uint64_t id, std::string_view title, PanelBuilder builder, uint64_t icon = 0,
                       float iconSize = 0);
    void SetPanelTitle(uint64_t id, std::string_view title);
    void UnregisterPanel(uint64_t id);
    bool IsPanelRegistered(uint64_t id) const;
    void DockPanel(uint64_t id, int32_t target, DockSide side); // target -1: the root
    void ClosePanel(uint64_t id);
    bool IsPanelDocked(uint64_t id) const;
    bool ActivatePanel(uint64_t id);
    int32_t FindPanelLeaf(uint64_t id) const;
    int32_t GetRootNode() const;
    uint64_t GetActivePanel(int32_t node) const;
    void CollectOpenPanels(std::vector<uint64_t>& out) const;
    int32_t SaveLayout(std::vector<DockLayoutNode>& out) const;
    bool RestoreLayout(std::span<const DockLayoutNode> records);
    void SetOnDetach(std::function<void(uint64_t panel, Vec2I screen)> callback);
    void SetOnCloseRequest(std::function<void(uint64_t panel)> callback);

    // The view.
    void Build(ElementHandle host);
    void SetTabBarClass(uint64_t classHash);
    void SetFocusedPanel(uint64_t id);
    uint64_t GetFocusedPanel() const;
    static void InstallStyleSheet(Context& context);
    static std::string_view GetStyleSheetText();

    // Interaction.
    void Update(float x, float y, Vec2I screen, bool primaryHeld);
    DockZone HitTestDropZone(float x, float y) const;
    void ShowDropPreview(float x, float y);
    void HideDropPreview();
    bool IsDraggingTab() const;
    // What a tab drag dropped outside the window does, without the drag: the panel's tab is removed and
    // the detach callback told of it with that screen point. Nothing for a panel without a tab.
    void DetachPanel(uint64_t id, Vec2I screen);
    uint64_t GetDraggedPanel() const;

    DockManagerImpl* GetImpl() const { return m_impl; }

private:
    DockManagerImpl* m_impl = nullptr;
};
} // namespace Quillfern::UI
