#pragma once
// The game's per-element widget state. Every element of the game kinds "image", "text" and "rect" carries
// one WidgetState: its graphic (a tinted picture, a best-fitting text or nothing), the optional colour
// transitions of a selectable widget and the optional control records. The element's paint handler owns
// the state, so a widget lives exactly as long as that handler and is updated exactly when it is painted.
//
//   WidgetInternal::RegisterElementKinds(owner);               // once, when the game registers
//   WidgetState* state = WidgetInternal::GetState(context, element); // null: no game widget there
//
// Main thread only; the process-wide lists here have no locks.
#include "WidgetControls.h"

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/WidgetRegistry.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quillfern
{
class Asset;
}

namespace Quillfern::UI
{
class PaintScope;
}

namespace Quillfern::WidgetInternal
{
enum class GraphicKind : uint8_t
{
    Rect = 0,
    Image = 1,
    Text = 2,
};

// "THUIWDG", first character in bits 48-55: what a user value must carry to be read as a state.
inline constexpr uint64_t kStateTag = (uint64_t('T') << 48) | (uint64_t('H') << 40) | (uint64_t('U') << 32) |
                                      (uint64_t('I') << 24) | (uint64_t('W') << 16) | (uint64_t('D') << 8) |
                                      uint64_t('G');

struct WidgetState
{
    WidgetState();
    ~WidgetState();
    WidgetState(const WidgetState&) = delete;
    WidgetState& operator=(const WidgetState&) = delete;

    // What every paint reads comes first, so that an idle widget's paint touches one or two cache lines:
    // the flags say early what an idle widget may skip (no control to tick, no picture to tint).
    uint64_t tag = kStateTag;
    UI::Context* context = nullptr;
    UI::ElementHandle element;
    GraphicKind kind = GraphicKind::Rect;
    bool selectable = false;
    bool colorTint = false;
    bool transitionApplied = false;
    uint8_t transitionState = 0;
    bool interactable = true;
    bool bestFit = false;
    bool refitRequested = true;
    bool ticking = false; // carries a control that ticks (toggle, slider, scroll, scrollbar, input, fold, picker)
    Color color{1, 1, 1, 1};
    float fadeDuration = 0;
    double lastPaintTime = -1;
    Color fadeTarget{1, 1, 1, 1};
    uint64_t imageHandle = 0;
    double fadeStartTime = 0;
    Color fadeStart{1, 1, 1, 1};
    UI::ElementHandle internalChild;
    float lastFitSize[2] = {-1, -1};

    bool raycast = true;
    Asset* assetReference = nullptr; // the load reference SetImage took
    uint8_t scaleMode = 0;
    uint8_t fillMethod = 0;
    uint8_t fillOrigin = 3;
    float fillAmount = 1;
    bool fillClockwise = true;
    float sliceScale = 1;
    std::pmr::string text;
    float minSize = 10;
    float maxSize = 40;
    Color normalColor{1, 1, 1, 1};
    Color highlightedColor{0.96f, 0.96f, 0.96f, 1};
    Color pressedColor{0.78f, 0.78f, 0.78f, 1};
    Color selectedColor{0.96f, 0.96f, 0.96f, 1};
    Color disabledColor{0.78f, 0.78f, 0.78f, 0.5f};
    float colorMultiplier = 1;
    float transitionFadeDuration = 0.1f;
    uint64_t targetId = 0;
    UI::ElementHandle targetElement;
    bool highlightAdjusted = false; // the too-close highlighted colour was looked at once
    std::unique_ptr<ToggleState> toggle;
    std::unique_ptr<SliderState> slider;
    std::unique_ptr<ScrollState> scroll;
    std::unique_ptr<ScrollbarState> scrollbar;
    std::unique_ptr<TextInputState> textInput;
    std::unique_ptr<LayoutGroupState> layoutGroup;
    std::unique_ptr<FoldState> fold;
    std::unique_ptr<PickerState> picker;
    std::unique_ptr<DropdownState> dropdown;
    std::pmr::vector<std::pmr::string> clickActions;
};

// Blocks of the one size a state takes (with its shared owner), carved in order from chunks of the UI
// resource and reused through a free list: the states of a screen built together lie together, which an
// idle paint of every widget per frame notices. Other sizes go to the upstream resource.
class StatePool final : public std::pmr::memory_resource
{
    struct FreeBlock
    {
        FreeBlock* next;
    };
    static constexpr size_t kBlocksPerChunk = 64;
    static size_t Block(size_t bytes)
    {
        return (bytes + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    }
    std::pmr::memory_resource* upstream;
    FreeBlock* free = nullptr;
    size_t blockSize = 0;
    unsigned char* chunk = nullptr;
    size_t used = kBlocksPerChunk;
    std::vector<unsigned char*> chunks;

    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* pointer, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

public:
    explicit StatePool(std::pmr::memory_resource* from) : upstream(from) {}
    ~StatePool() override;
    StatePool(const StatePool&) = delete;
    StatePool& operator=(const StatePool&) = delete;
};

// A new state, owned by the returned pointer (the paint handler keeps it), from one StatePool of the UI
// memory resource, so the states of a screen sit together in memory.
std::shared_ptr<WidgetState> CreateState();

// --- The live states ---
// Every live state, in creation order. Iterate over a copy when a step may create or destroy widgets.
const std::pmr::vector<WidgetState*>& LiveStates();
// The element's state: its user value read as a state only when that address is a live state whose
// context and element are these; null otherwise (no widget, another owner's value, or a state that died).
WidgetState* GetState(UI::Context& context, UI::ElementHandle element);
// The state when that address is still a live state; null once it died.
WidgetState* GetStateIfLive(WidgetState* state);
// Whether the element at that pool index is the internal child (picture or hit area) its parent's state
// records.
bool IsInternalChild(UI::Context& context, uint32_t index);

// A handler bound to its widget: it runs only while the element still carries this very state. A state
// may die while its element lives on (its paint handler replaced, every widget detached), and its block
// may then be reused by another widget's state, so the address alone proves nothing.
template <typename F> auto Bound(WidgetState& state, F f)
{
    return [context = state.context, element = state.element, expected = &state, f](auto&&... args) {
        using Result = decltype(f(*expected, args...));
        WidgetState* self = GetState(*context, element);
        if (self != expected)
        {
            if constexpr (!std::is_void_v<Result>)
                return Result{};
            else
                return;
        }
        return f(*self, args...);
    };
}

// --- Clock ---
// "Now" for every game widget: Time::GetRealtime unless a tool or test set a clock of its own.
double Now();
void SetClock(double (*clock)());
// "Now" as the running paint pass first read it: the clock is read once per pass, so every widget painted in
// one pass sees the same time. Outside a paint pass, Now().
double PaintNow();

// --- Lookups ---
// Depth first, pre-order over the element's descendants (the element itself is not compared).
UI::ElementHandle FindDescendant(UI::Context& context, UI::ElementHandle element, uint64_t idHash);
// A named element for a control: the cached handle while valid, else the widget's descendants, else the
// subtree of its top-level ancestor (the one under the context root). Invalid handle when not found.
UI::ElementHandle FindReferenced(UI::Context& context, UI::ElementHandle widget, uint64_t idHash,
                                 UI::ElementHandle cached);

// --- Colour fade ---
Color FadeColorAt(const WidgetState& state, double now);
void FadeTo(WidgetState& state, Color target, float duration, bool immediate, double now);

// --- Attribute readers ---
// The number at the start of the text, or the fallback when none can be read.
double ParseNumberOr(std::string_view text, double fallback);
// The hex colour when the text is non-empty and parses, else the fallback.
Color ParseColorOr(std::string_view text, Color fallback);

// --- Graphic ---
// A game text as stored and shown: every tab becomes four spaces.
std::pmr::string ExpandTabs(std::string_view text);
// The text laid out with the element's base font settings at a pixel size; (0, 0) without a font system.
// A wrap width of 0, or singleLine, lays it out on one line.
Vec2 MeasureText(UI::Context& context, UI::ElementHandle element, std::string_view text, float pixelSize,
                 float wrapWidth, bool singleLine);
// Creates the picture child on first need and hands it the image descriptor.
void ApplyImage(WidgetState& state);
void RefreshInteractivity(WidgetState& state);
// A best-fit bound truncated to a whole size; documents may give any number, so it is kept to the int range.
inline int64_t WholeFitSize(float size)
{
    if (std::isnan(size))
        return 0;
    return int64_t(std::clamp(double(size), double(INT32_MIN), double(INT32_MAX)));
}
// The largest whole font size in [min, max] whose text fits the box; `measure` lays the text out at a size.
template <typename Measure> int BestFitSize(float minSize, float maxSize, float boxWidth, float boxHeight,
                                            Measure&& measure)
{
    // 64-bit bounds: the midpoint of two large sizes must not overflow.
    int64_t lo = WholeFitSize(minSize), hi = WholeFitSize(maxSize), best = lo;
    while (lo <= hi)
    {
        const int64_t mid = (lo + hi) / 2;
        const Vec2 size = measure(float(mid));
        if (size.x <= boxWidth + 0.5f && size.y <= boxHeight + 0.5f)
        {
            best = mid;
            lo = mid + 1;
        }
        else
            hi = mid - 1;
    }
    return int(best);
}
// How many best-fit searches ran since the process started (each costs a few text layouts).
uint64_t GetBestFitSearchCount();
void CountBestFitSearch();

// --- Controls ---
void SetupControls(WidgetState& state, const UI::WidgetArgs& args);
// Whether the state carries a control that TickControls has work for; what `ticking` records.
bool HasTickingControl(const WidgetState& state);
void TickControls(WidgetState& state, double now);
// A toggle's change: its graphic fades, the other members of its group turn off, and when notify is set
// its links and callback run.
void SetToggle(WidgetState& state, bool on, bool notify);
// A slider's value clamped into its range (either order) and rounded when whole.
float ClampSliderValue(const SliderState& slider, float value);
void ApplySlider(WidgetState& state);
void ApplyScroll(WidgetState& state);
void ApplyScrollbar(WidgetState& state);
// Content height, viewport height (the hint while layout has not caught up) in UI units.
float ScrollContentHeight(WidgetState& state);
float ScrollViewportHeight(WidgetState& state);
// Finishes a text input once its text element and that element's state exist; false until then.
bool SetupInput(WidgetState& state);
// A text input's text: set on its text element, the placeholder shown only while the text is empty. False
// when the state has no input.
bool SetInputText(WidgetState& state, std::string_view text);
bool GetInputText(WidgetState& state, std::string& out);
// The colour picker: created from its attributes, set up by its first tick, and given a colour from code
// (before the first tick only the fields change).
void SetupPicker(WidgetState& state, const UI::WidgetArgs& args);
void TickPicker(WidgetState& state);
void SetPickerColor(WidgetState& state, Color color);
void OpenDropdown(WidgetState& state);
void CloseDropdown(WidgetState& state);
// Called by a dying state: an open dropdown's template sits in the popup layer, outside the widget's
// subtree, so it goes back under the element when that lives on and is destroyed with the widget otherwise.
void ReleaseDropdown(WidgetState& state);
// Opens a closed dropdown, closes an open one; nothing while the widget is not interactable.
void ToggleDropdown(WidgetState& state);
// Whether the dropdown is open; one whose template was destroyed while open counts, and becomes, closed.
bool IsDropdownOpen(WidgetState& state);
void SetupFold(WidgetState& state);
// The layout group's pass over the element's children (nothing without a layout group).
void ApplyLayoutGroup(UI::Context& context, UI::ElementHandle element);

// --- Kinds ---
UI::WidgetParts Build(UI::Context& context, UI::ElementHandle parent, const UI::WidgetArgs& args, GraphicKind kind);
// Build from "name" = "value" pairs, as a document's attributes would give them (for code that makes widgets
// without a document: tests, benchmarks, tools).
using AttributePairs = std::vector<std::pair<std::string_view, std::string_view>>;
UI::WidgetParts Build(UI::Context& context, UI::ElementHandle parent, const AttributePairs& attributes, GraphicKind kind,
                      bool richText = true);
void Paint(WidgetState& state, UI::Context& context, UI::PaintScope& scope);
// Registers "image", "text" and "rect" under the owner; they take the engine's "image" while registered.
void RegisterElementKinds(const void* owner);
// Clears every live widget's user value and paint handler, so that no game code runs from the elements.
void DetachAll();
} // namespace Quillfern::WidgetInternal
