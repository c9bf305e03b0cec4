#pragma once
// What a dock manager holds: the node tree in reusable slots, the panel registry, the view's elements and
// the state of a tab drag with its overlay.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/UIDock.h>

#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern::UI
{
template <typename T>
using DockVector = std::pmr::vector<T>;

inline std::pmr::memory_resource* DockResource() { return Memory::GetResource(MemoryTag::UI); }

struct DockNode
{
    int32_t id = -1;
    int32_t parent = -1;
    int32_t first = -1;
    int32_t second = -1;
    uint8_t kind = 0;
    float ratio = 0.5f;
    DockVector<uint64_t> tabs{DockResource()};
    uint32_t active = 0;
    LayoutRect rect{};
    ElementHandle element{};
    ElementHandle content{};
    ElementHandle splitter{};
    DockVector<ElementHandle> tabElements{DockResource()};
    ElementHandle host{};
    bool dirty = true;

    bool IsLive() const { return id != -1; }
    bool IsLeaf() const { return kind == 0; }
};

struct DockPanelEntry
{
    uint64_t id = 0;
    std::pmr::string title{DockResource()};
    DockManager::PanelBuilder builder;
    uint64_t icon = 0;
    float iconSize = 0;
    ElementHandle content{};
};

struct DockOverlayKey
{
    bool dragging = false;
    bool previewShown = false;
    bool draggedInHovered = false;
    int32_t hoveredLeaf = -1;
    int32_t target = -1;
    DockSide side = DockSide::None;
    LayoutRect hoveredRect{};
    LayoutRect rootRect{};
    float originX = 0;
    float originY = 0;
    float scale = 0;
    bool valid = false;

    bool operator==(const DockOverlayKey&) const = default;
};

struct DockGhostKey
{
    uint64_t panel = 0;
    uint32_t hostIndex = NoIndex;
    float scale = 0;
    std::pmr::string label{DockResource()};
};

struct DockManagerImpl
{
    // Handlers outlive the manager in the context: they hold this and find it null once it is gone.
    std::shared_ptr<DockManagerImpl*> self;
    Context* context = nullptr;
    uint64_t font = 0;
    DockVector<DockPanelEntry> panels{DockResource()};
    DockVector<DockNode> nodes{DockResource()};
    int32_t root = -1;
    int32_t nextId = 1;
    ElementHandle dockRoot{};
    std::function<void(uint64_t, Vec2I)> onDetach;
    std::function<void(uint64_t)> onCloseRequest;
    uint64_t tabBarClass = 0;
    uint64_t focusedPanel = 0;
    // Calls into the manager that are running (callbacks and builders may destroy it meanwhile): Destroy
    // then only marks it, and the outermost call frees it on its way out.
    uint32_t busy = 0;
    bool destroyPending = false;
    // The last collapse: the freed sibling and the parent that took its place.
    int32_t lastAbsorbed = -1;
    int32_t lastAbsorber = -1;

    // View.
    float originX = 0;
    float originY = 0;

    // Interaction.
    bool pressed = false;
    bool dragging = false;
    uint64_t draggedPanel = 0;
    DockZone zone{};
    float pressX = 0, pressY = 0;
    float pointerX = 0, pointerY = 0;
    Vec2I screen{};
    bool previewShown = false;
    DockZone previewZone{};

    // Overlay.
    ElementHandle previewElement{};
    DockVector<ElementHandle> squares{DockResource()};
    DockOverlayKey overlayKey{};
    ElementHandle ghost{};
    DockGhostKey ghostKey{};

    // Tree (DockTree.cpp).
    DockNode* Find(int32_t id);
    const DockNode* Find(int32_t id) const;
    DockPanelEntry* FindPanel(uint64_t id);
    int32_t CreateNode();
    void FreeNode(int32_t id);
    void ResetTree();
    int32_t FindLeafHolding(uint64_t panel) const;
    void RemovePanelTab(uint64_t panel);
    bool Collapse(int32_t leaf);
    void CollapseAll();
    void Dock(uint64_t panel, int32_t target, DockSide side);
    int32_t WriteLayout(std::vector<DockLayoutNode>& out, int32_t id) const;
    // The first broken rule of the tree (one leaf per registered panel, every live node reachable from the
    // root through its parent, unique ids below next id), or empty when the tree is sound.
    std::string_view FindBrokenInvariant() const;
    void DropElements();
    void ForgetZones();

    // View (DockView.cpp).
    void BuildNode(int32_t id, ElementHandle host);
    void BuildSplit(DockNode& node);
    void BuildLeaf(DockNode& node);
    void ParkContents(int32_t id, bool force);
    void ParkEntry(DockPanelEntry& entry);
    void RebuildDirty(int32_t id);
    void RefreshFocusedTabs();
    void OpenTabMenu(uint64_t panel);
    float TabFontSize() const;

    // Interaction (DockInteraction.cpp).
    void ArmDrag(uint64_t panel);
    LayoutRect LeafRect(const DockNode& leaf) const;
    LayoutRect RootRect() const;
    LayoutRect StripRect(const DockNode& leaf) const;
    float Scale() const;
    DockZone HitZone(float x, float y, uint64_t dragged) const;
    void UpdateOverlay(ElementHandle host);
};

// Marks a manager busy for the length of a call that runs outside code; frees it at the end when that code
// destroyed it. Gone() tells the call to stop touching the tree.
class DockBusyScope
{
public:
    explicit DockBusyScope(DockManagerImpl& impl) : m_impl(impl) { ++m_impl.busy; }
    ~DockBusyScope();
    DockBusyScope(const DockBusyScope&) = delete;
    DockBusyScope& operator=(const DockBusyScope&) = delete;
    bool Gone() const { return m_impl.destroyPending; }

private:
    DockManagerImpl& m_impl;
};

// Saved layouts and the tree they build nest no deeper than this.
inline constexpr uint32_t kDockMaxDepth = 64;
} // namespace Quillfern::UI
