#pragma once
// The state record behind a UI::Context: per-element arrays indexed by the element index, the rule list,
// the queues and the element references that destruction must clear. Every container allocates from the
// memory resource of tag UI.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIElementHandlers.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quillfern::UI
{
inline std::pmr::memory_resource* ContextResource() { return Memory::GetResource(MemoryTag::UI); }

template <typename T> using ContextVector = std::pmr::vector<T>;
template <typename V> using ContextMap = std::pmr::unordered_map<uint32_t, V>;

struct ElementAttachment
{
    const void* key = nullptr;
    std::shared_ptr<void> object;
};

// An element's painted bounds from the last paint, the painter's culling cache.
struct HitBounds
{
    float x = 0;
    float y = 0;
    float width = -1;
    float height = -1;
};

struct PopupRecord
{
    uint32_t element = NoIndex;
};

struct ContextState
{
    Context* owner = nullptr;
    uint32_t contextId = 0;
    int32_t viewportSize[2] = {0, 0};
    float scale = 1.0f;
    float multiClickTime = 0.4f;
    float multiClickDistance = 4.0f;
    uint64_t tooltipFont = 0;
    float tooltipFontSize = 12.0f;
    float tooltipDelay = 0.5f;
    IFontSystem* fontSystem = nullptr;
    uint32_t fontRevision = 0;
    IVectorIconSystem* iconSystem = nullptr;

    // Per-element arrays: one entry per pool slot, grown together.
    ContextVector<ElementNode> nodes{ContextResource()};
    ContextVector<Style> baseStyles{ContextResource()};
    ContextVector<Style> computedStyles{ContextResource()};
    ContextVector<HitBounds> hitData{ContextResource()};
    ContextVector<InheritRecord> inheritance{ContextResource()};
    // 1 while the slot is on freeElements: a handle from HandleFromIndex still passes the validity test
    // there, but must not link, destroy or attach anything to the slot.
    ContextVector<uint8_t> slotFree{ContextResource()};
    ContextVector<uint32_t> freeElements{ContextResource()};
    uint32_t root = NoIndex;

    StyleRuleList rules{ContextResource()};
    StyleEnvironment styleEnvironment;

    ContextMap<ElementHandlers> handlers{ContextResource()};
    // Records of elements destroyed since the last input pass, kept in their nodes (so at the same
    // address): the handler that destroyed its own element may still be running from one of them.
    // (The same slot may be destroyed twice in one frame, hence a multimap; nodes move between the two maps
    // without being reallocated.)
    std::pmr::unordered_multimap<uint32_t, ElementHandlers> retiredHandlers{ContextResource()};
    ContextMap<ContextVector<ElementAttachment>> attachments{ContextResource()};

    uint32_t hovered = NoIndex;
    uint32_t pressed = NoIndex;
    uint32_t contextMenuTarget = NoIndex;
    uint32_t middleDragElement = NoIndex;
    uint32_t focused = NoIndex;
    uint32_t lastClicked = NoIndex;
    ContextVector<PopupRecord> popups{ContextResource()};
    ContextMap<uint32_t> linkedElements{ContextResource()};
    uint32_t backdrop = NoIndex;
    ContextMap<std::pmr::string> tooltipTexts{ContextResource()};
    uint32_t tooltipTarget = NoIndex;
    uint32_t tooltipElement = NoIndex;
    uint8_t tooltipVisible = 0;
    uint8_t tooltipAttempted = 0;
    uint32_t dropTarget = NoIndex;
    float pointerPosition[2] = {-1, -1};

    ContextVector<uint64_t> loadedSheets{ContextResource()};
    ContextVector<ElementHandle> destroyQueue{ContextResource()};
    uint8_t layoutPending = 1;
    TreeStats treeStats;
    StyleStats styleStats;
    uint32_t structureVersion = 1;
    ContextVector<ElementHandle> restyleQueue{ContextResource()};
    ContextVector<uint32_t> propagateStack{ContextResource()};
    ContextVector<uint32_t> resolveChain{ContextResource()}; // dirty ancestors of the element being resolved
    uint8_t restyleBusy = 0;

    // Internal operations shared by the context's files.
    ElementHandle MakeHandle(uint32_t index) const { return {index, nodes[index].generation, contextId}; }
    bool Resolves(ElementHandle handle) const
    {
        return handle.contextId == contextId && handle.index != NoIndex && handle.index < nodes.size() &&
               nodes[handle.index].generation == handle.generation;
    }
    // A valid handle whose slot holds an element (not a free slot).
    bool ResolvesLive(ElementHandle handle) const { return Resolves(handle) && slotFree[handle.index] == 0; }
    void MarkLayoutDirty(uint32_t index);
    void MarkStyleDirty(uint32_t index);
    void QueueRestyle(uint32_t index);
    void RestyleInheritingState(uint32_t index);
};
} // namespace Quillfern::UI
