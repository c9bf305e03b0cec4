#pragma once
// The state record behind a UI::Context: per-element arrays indexed by the element index, the rule list,
// the queues and the element references that destruction must clear. Every container allocates from the
// memory resource of tag UI.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIFontSystem.h>
#include <Quillfern/Core/UIPainter.h>
#include <Quillfern/Core/UIRichText.h>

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

// The computed values hit testing reads, kept beside the computed style so that walking a large tree
// touches a few bytes per element rather than whole style records.
struct HitStyle
{
    float rotate = 0;
    uint8_t display = 0;
    uint8_t overflow = 0;
    uint8_t pointerEvents = 1;

    static HitStyle Of(const Style& style) { return {style.rotate, style.display, style.overflow, style.pointerEvents}; }
};

struct PopupRecord
{
    uint32_t element = NoIndex;
    uint8_t options = 0;   // PopupOptions bits
    uint8_t placement = 0; // 0 none, 1 beside the anchor (right), 2 below it
    float anchorRect[4] = {0, 0, 0, 0};
    float requestedPosition[2] = {0, 0};
    ElementHandle restoreFocus{};
    uint8_t pressedInside = 0; // a press inside this popup removed the focus
};

// An element's text with its layout and measurement caches.
struct ElementText
{
    struct MeasureEntry
    {
        float width = 0;
        float size[2] = {0, 0};
    };
    static TextStyle InitialKey()
    {
        TextStyle key;
        key.size = -1;
        return key;
    }

    uint64_t styledFont = 0;
    float styledSize = 16;
    Color styledColor{1, 1, 1, 1};
    uint8_t mode = 0; // 0 plain, 1 styled
    std::pmr::string text{ContextResource()};
    TextLayout layout{ContextResource()};
    float layoutWidth = 0;
    float laidOutWidth = -1;
    TextStyle layoutKey = InitialKey();
    uint8_t layoutOverflow = 0;
    uint8_t layoutAlign = 1;
    uint8_t layoutKeepSpace = 0;
    uint8_t needsParse = 1;
    uint32_t atlasRevision = 0;
    float measuredSize[2] = {0, 0};
    ContextVector<MeasureEntry> measureCache{ContextResource()};
    TextStyle measureKey = InitialKey();
    uint8_t measureOverflow = 0;
    uint8_t invalid = 1;
    uint8_t inUse = 0;
    uint32_t richIndex = NoIndex;

    // Back to the defaults, keeping the allocated buffers.
    void Reset()
    {
        styledFont = 0;
        styledSize = 16;
        styledColor = {1, 1, 1, 1};
        mode = 0;
        text.clear();
        layout.glyphQuads.clear();
        layout.outlineQuads.clear();
        layout.caretStops.clear();
        layout.runSpans.clear();
        layout.decorations.clear();
        layout.width = layout.height = layout.lineHeight = layout.halfLeading = 0;
        layout.multiline = layout.ellipsized = 0;
        layoutWidth = 0;
        laidOutWidth = -1;
        layoutKey = InitialKey();
        layoutOverflow = 0;
        layoutAlign = 1;
        layoutKeepSpace = 0;
        needsParse = 1;
        atlasRevision = 0;
        measuredSize[0] = measuredSize[1] = 0;
        measureCache.clear();
        measureKey = InitialKey();
        measureOverflow = 0;
        invalid = 1;
        inUse = 0;
        richIndex = NoIndex;
    }
    void Invalidate()
    {
        measureCache.clear();
        laidOutWidth = -1;
        invalid = 1;
        needsParse = 1;
    }
};

struct RichTextRecord
{
    RichTextContent content;
    TextStyle runKey = ElementText::InitialKey();
    uint8_t hasStyling = 0;
    uint8_t runsResolved = 0;
};

struct LocalizedBinding
{
    std::pmr::string key{ContextResource()};
    std::pmr::string fallback{ContextResource()};
};

// What the context's one overlay-text layout was made from: a focused element's inline completion.
struct EditScratchKey
{
    uint32_t element = NoIndex;
    uint32_t generation = 0;
    TextStyle style = ElementText::InitialKey();
    uint32_t atlasRevision = 0;
    std::pmr::string text{ContextResource()};
};

struct ScrollNotice
{
    float values[6] = {};
};

// One element's measurement cache: the unconstrained probe and one committed entry.
struct MeasureCache
{
    MeasuredSize probe;
    uint8_t probeValid = 0;
    LayoutConstraint key;
    MeasuredSize result;
    uint8_t count = 0;
    uint8_t nextSlot = 0;
    uint8_t committedSlot = 255;
    uint8_t lastCommitSlot = 255;
    // Set when the text changed under a probe that a parent had sized itself from: the old probe is kept so
    // that relaying the text out in place can tell whether the parents' sizes still hold.
    uint8_t probeKept = 0;

    void Invalidate()
    {
        count = 0;
        nextSlot = 0;
        committedSlot = 255;
        probeValid = 0;
        probeKept = 0;
    }
};

// The working record of one in-flow child while its parent is measured.
struct FlexItem
{
    uint32_t element = NoIndex;
    float mainMargins = 0;
    float base = 0;
    float target = 0;
    float minimum = 0;
    float maximum = kUnbounded;
    float factor = 0;
    uint8_t frozen = 0;
    uint8_t stretchLater = 0;
    LayoutConstraint constraint;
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
    ContextVector<HitStyle> hitStyles{ContextResource()}; // kept in step with computedStyles
    ContextVector<HitBounds> hitData{ContextResource()};
    ContextVector<InheritRecord> inheritance{ContextResource()};
    // 1 while the slot is on freeElements: a handle from HandleFromIndex still passes the validity test
    // there, but must not link, destroy or attach anything to the slot.
    ContextVector<uint8_t> slotFree{ContextResource()};
    ContextVector<LayoutBox> layoutBoxes{ContextResource()};
    ContextVector<MeasureCache> measureCaches{ContextResource()};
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
    double tooltipTargetTime = 0;
    float tooltipAnchor[2] = {0, 0};
    uint32_t dropTarget = NoIndex;
    float pointerPosition[2] = {-1, -1};
    uint8_t pointerInside = 0;
    uint8_t modifiers = 0;
    uint8_t dropModifiers = 0;
    float middleDragLast[2] = {0, 0};
    float lastClickPosition[2] = {0, 0};
    uint64_t lastClickTime = 0;
    uint32_t clickCount = 0;
    uint8_t hoverSuppressed = 0;
    uint32_t captureId = 0;
    uint32_t nextCaptureId = 1;
    ElementHandle captured{};
    uint8_t captureCursor = 0;
    uint8_t cursor = 0;
    uint8_t pendingCaretAnchor = 0;
    int32_t pendingCaret = 0;
    double caretActivityTime = 0;
    ContextVector<InputEvent> inputQueue{ContextResource()};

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

    // Text, localization, layout and scrolling.
    ContextVector<ElementText> texts{ContextResource()};
    ContextVector<uint32_t> freeTexts{ContextResource()};
    ContextVector<RichTextRecord> richTexts{ContextResource()};
    ContextVector<uint32_t> freeRichTexts{ContextResource()};
    ContextVector<ElementHandle> textDirty{ContextResource()};
    ContextMap<LocalizedBinding> localizedTexts{ContextResource()};
    uint32_t localizationRevision = 0;
    ContextVector<FlexItem> layoutWork{ContextResource()};
    LayoutStats layoutStats;
    ContextVector<ElementHandle> scrollChanged{ContextResource()};
    ContextMap<ScrollNotice> scrollNotified{ContextResource()};
    TextLayout editScratch{ContextResource()};
    EditScratchKey editScratchKey;

    // Images, icons and edit states.
    ContextMap<ContentRecord> contents{ContextResource()};
    ContextVector<EditState> editStates{ContextResource()};
    ContextVector<uint32_t> freeEditStates{ContextResource()};

    // Painting statistics; the caret blinks from caretActivityTime (real seconds), which edits and caret moves reset.
    PaintStats paintStats;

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
    void Detach(uint32_t index); // unlinks the element from its parent; it stays alive
    void FreeText(uint32_t index); // the element's text record, if any
    // The element's text changed in its record: its layout is redone and, at the next text pass, it is
    // re-measured in place, its ancestors laid out again only when its size changed.
    void MarkTextChanged(uint32_t index);
    void FreeContent(uint32_t index); // the element's content record and edit state, if any
    void MarkStyleDirty(uint32_t index);
    void QueueRestyle(uint32_t index);
    void RestyleInheritingState(uint32_t index);
};

// Keyboard and editing steps of the input dispatch (ContextEdit.cpp).
void EditKeyDown(Context& context, const InputEvent& event);
void EditChar(Context& context, uint32_t codepoint);
// A primary press that focuses an editable element: focus, then caret placement and selection.
void EditPointerPress(Context& context, uint32_t focusable, Vec2 point, uint8_t mods);
// A pointer move while the focused editable element is pressed: the drag selection.
void EditPointerDrag(Context& context, Vec2 point);
} // namespace Quillfern::UI
