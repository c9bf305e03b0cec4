#pragma once
// The UI context: the retained element tree of one window or UI surface. Elements are indices into
// parallel per-element arrays inside the context's state record; code outside holds ElementHandles, which
// carry the slot's generation so that a handle to a destroyed element is recognised and ignored.
//
//   UI::Context context;
//   UI::Context::Create(context, settings, fontSystem, iconSystem);
//   UI::ElementHandle panel = context.CreateElement();
//   context.AppendChild(context.GetRoot(), panel);
//   context.AddClass(panel, UI::StyleHash("panel"));
//   const UI::Style& computed = context.GetComputedStyle(panel);  // resolves on demand
//   UI::Context::Destroy(context);
//
// Setters only mark what changed; styles resolve lazily per element and eagerly through the restyle queue.
// Everything runs on the main thread.

#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/UIRichText.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIVectorIcons.h>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace Quillfern::UI
{
inline constexpr uint32_t NoIndex = 0xFFFFFFFF;

// An element addressed from outside its context. The invalid handle is {NoIndex, 0, 0}; contextId 0 never
// names a context.
struct ElementHandle
{
    uint32_t index = NoIndex;
    uint32_t generation = 0;
    uint32_t contextId = 0;

    friend constexpr bool operator==(const ElementHandle&, const ElementHandle&) = default;
};

// Element flag bits (ElementNode::flags).
namespace ElementFlags
{
inline constexpr uint16_t StyleDirty = 0x1;
inline constexpr uint16_t LayoutDirty = 0x2;
inline constexpr uint16_t Visible = 0x4;
inline constexpr uint16_t Interactive = 0x8;
inline constexpr uint16_t Focusable = 0x10;
inline constexpr uint16_t Active = 0x20;
inline constexpr uint16_t Hover = 0x40;
inline constexpr uint16_t Focus = 0x80;
inline constexpr uint16_t DropTarget = 0x100;
inline constexpr uint16_t TextDirty = 0x200;
inline constexpr uint16_t HasIcon = 0x400;
inline constexpr uint16_t HasImage = 0x800;
inline constexpr uint16_t InheritsState = 0x1000;
inline constexpr uint16_t InheritDirty = 0x2000;
inline constexpr uint16_t RestyleQueued = 0x4000;
inline constexpr uint16_t RichText = 0x8000;
} // namespace ElementFlags

inline constexpr uint32_t kMaxElementClasses = 4;

struct ElementNode
{
    uint32_t parent = NoIndex;
    uint32_t firstChild = NoIndex;
    uint32_t lastChild = NoIndex;
    uint32_t nextSibling = NoIndex; // singly linked
    uint64_t idHash = 0;
    uint64_t tagHash = 0;
    uint64_t classHashes[kMaxElementClasses] = {};
    uint8_t classCount = 0;
    uint16_t flags = ElementFlags::StyleDirty | ElementFlags::LayoutDirty | ElementFlags::Visible |
                     ElementFlags::Interactive;
    float scrollOffset[2] = {0, 0};
    float maxScroll[2] = {0, 0};
    Color imageTint{1, 1, 1, 1};
    uint32_t textIndex = NoIndex;
    uint32_t editIndex = NoIndex;
    uint32_t generation = 1; // kept across reuse, raised when the element is destroyed
    uint64_t userData = 0;
};

// Which inherited text properties an element sets itself, and its own font-size (a Percent font-size is a
// multiple of the parent's, so it is kept as declared).
struct InheritRecord
{
    uint16_t mask = 0;
    Length fontSize{uint8_t(LengthUnit::Auto), 0};
};

// Inherited text property bits of InheritRecord::mask.
namespace InheritBits
{
inline constexpr uint16_t FontFamily = 0x1;
inline constexpr uint16_t FontSize = 0x2;
inline constexpr uint16_t Color = 0x4;
inline constexpr uint16_t FontStyle = 0x8;
inline constexpr uint16_t TextOutlineWidth = 0x10;
inline constexpr uint16_t TextOutlineColor = 0x20;
inline constexpr uint16_t LetterSpacing = 0x40;
inline constexpr uint16_t LineHeight = 0x80;
inline constexpr uint16_t FontWeight = 0x100;
} // namespace InheritBits

// The image fields of an element's content: a texture or sprite with its fit, fill and nine-slice scale.
struct ImageDesc
{
    uint64_t texture = 0; // TextureAsset handle
    uint64_t sprite = 0;  // sprite handle, used instead of the texture when it resolves
    uint8_t scaleMode = 2;  // 0 stretch, 1 scale and crop, 2 scale to fit, 3 sliced, 4 tiled
    uint8_t fillMethod = 0; // 0 none, 1 horizontal, 2 vertical, 3 radial 90, 4 radial 180, 5 radial 360
    uint8_t fillOrigin = 3;
    float fillAmount = 1;
    uint8_t fillClockwise = 1;
    float sliceScale = 1;
};

// At most one per element: a vector icon, a texture shown at icon size, or an image.
struct ContentRecord
{
    uint64_t icon = 0;        // VectorAsset handle of a vector icon
    uint64_t textureIcon = 0; // TextureAsset handle shown at icon size
    ImageDesc image;
    uint8_t isImage = 0; // set by SetImage
    float iconSize = 0;  // unscaled pixels
    IconPalette palette;
    float measuredSize[2] = {0, 0};
    float measuredFor = -1; // the scaled icon size measuredSize belongs to; -1 none
};

// What makes an element's text an editable field.
struct EditState
{
    explicit EditState(std::pmr::memory_resource* resource = std::pmr::get_default_resource())
        : committedText(resource), overlayText(resource)
    {
    }
    int32_t caret = 0;  // byte offset into the UTF-8 text
    int32_t anchor = 0; // the selection's other end; equal to caret without a selection
    uint8_t multiLine = 0;
    float preferredX = -1; // caret x kept across Up and Down; -1 none
    std::pmr::string committedText; // the text when focused or last submitted
    std::pmr::string overlayText;   // an inline completion shown after the caret
    Color overlayColor{0, 0, 0, 0};
};

// An element's current laid-out text, for code that draws or hit-tests text itself.
struct ElementTextLayout
{
    const TextLayout* layout = nullptr; // null without a current layout
    Vec2 origin{};
    std::string_view text; // what was laid out: the stored text, or a rich text's plain text
};

// Which side or corner a fill method may start from.
bool IsValidFillOrigin(uint8_t fillMethod, uint8_t fillOrigin);

struct TreeStats
{
    uint64_t linkOperations = 0;
    uint64_t siblingSteps = 0;
};

struct StyleStats
{
    uint64_t fullResolves = 0;
    uint64_t rulesTested = 0;
};

// The largest finite float: an unbounded available size.
inline constexpr float kUnbounded = 3.4028235e38f;

// What a parent offers a child: the space for its margin box, whether that space resolves percentages,
// and whether the child's border box is forced to it.
struct LayoutConstraint
{
    float availableWidth = kUnbounded;
    float availableHeight = kUnbounded;
    uint8_t widthDefinite = 0;
    uint8_t heightDefinite = 0;
    uint8_t widthExact = 0;
    uint8_t heightExact = 0;

    friend bool operator==(const LayoutConstraint&, const LayoutConstraint&) = default;
};

// A border-box size; an auto flag is 1 when that side came from content.
struct MeasuredSize
{
    float width = 0;
    float height = 0;
    uint8_t widthAuto = 1;
    uint8_t heightAuto = 1;
};

struct LayoutRect
{
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    friend bool operator==(const LayoutRect&, const LayoutRect&) = default;
};

// An element's last committed measurement and its arranged rectangles, in viewport pixels.
struct LayoutBox
{
    float width = 0;
    float height = 0;
    uint8_t widthAuto = 1;
    uint8_t heightAuto = 1;
    LayoutRect content;
    LayoutRect padding;
    LayoutRect border;
    LayoutRect margin;
};

struct LayoutStats
{
    uint64_t measureCalls = 0;
    uint64_t measuresComputed = 0;
    uint64_t arrangeCalls = 0;
    uint64_t arrangesPerformed = 0;
    uint64_t fullLayouts = 0;
};

// What a context starts from, in this order; the UI system fills it per window or surface.
struct ContextSettings
{
    int32_t viewportWidth = 0;
    int32_t viewportHeight = 0;
    float scale = 1.0f;
    float multiClickTime = 0.4f;
    float multiClickDistance = 4.0f;
    uint64_t tooltipFont = 0; // object handle of a FontAsset
    float tooltipFontSize = 12.0f;
    float tooltipDelay = 0.5f;
};

// The clock every context reads: real-time seconds (tooltip delays) and steady nanoseconds (repeated
// clicks). Tests and tools switch to a manual clock, which starts at 0 and moves only when advanced.
double GetRealSeconds();
uint64_t GetSteadyNanoseconds();
void SetManualClock(bool manual);
void AdvanceClock(double seconds);

enum class InputEventKind : uint8_t
{
    PointerMove = 0,
    ButtonDown = 1,
    ButtonUp = 2,
    Wheel = 3,
    KeyDown = 4,
    KeyUp = 5,
    Char = 6,
    PointerEnter = 7,
    PointerLeave = 8,
};

// A queued input event: the window system's record with its position in the context's viewport pixels.
struct InputEvent
{
    uint8_t kind = uint8_t(InputEventKind::PointerMove);
    uint64_t window = 0; // never read by the context
    uint8_t modifiers = 0; // KeyMod bits
    int32_t position[2] = {0, 0};
    float wheel[2] = {0, 0}; // notches: horizontal, vertical (positive = away from the user)
    uint8_t button = 0;      // 0 primary, 1 secondary, 2 middle, 3 and 4 extra
    Key key = Key::Unknown;
    uint16_t scanCode = 0;
    uint8_t repeat = 0;
    uint32_t codepoint = 0;
};

// The rotation of one element about its pivot, in viewport pixels.
struct ElementTransform
{
    Vec2 origin{0, 0};
    float angle = 0; // radians
    float cos = 1;
    float sin = 0;
    uint8_t rotated = 0;
};

// Whether p lies in the rectangle with its corners cut by circles of the radii (top-left, top-right,
// bottom-right, bottom-left).
bool PointInCurvedRect(Vec2 p, const LayoutRect& rect, const float radii[4]);

// Popup option bits (OpenPopup).
namespace PopupOptions
{
inline constexpr uint8_t StayOpen = 0x1; // outside presses and wheel turns leave it open
inline constexpr uint8_t Centered = 0x2; // centred in the viewport instead of at the requested position
inline constexpr uint8_t Modal = 0x4;    // a backdrop dims and blocks everything below it
} // namespace PopupOptions

// What the caret-activity check compares before and after each input event.
struct CaretSnapshot
{
    uint32_t focused = NoIndex;
    int32_t caret = 0;
    int32_t anchor = 0;
    uint64_t textLength = 0;

    friend bool operator==(const CaretSnapshot&, const CaretSnapshot&) = default;
};

class Context;
struct DragPayload;
struct ElementHandlers; // UIElementHandlers.h
class IFontSystem;
struct TextLayout;
class IVectorIconSystem;

struct ContextState; // Source/Core/Private/UI/ContextState.h
struct RenderList;   // UIPainter.h
struct PaintStats;

class Context
{
public:
    Context() = default;
    ~Context(); // destroys the state when Destroy was not called
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Builds the state record (tag UI), seeds the built-in theme and creates the root element. A context
    // that already has a state is destroyed first.
    static void Create(Context& out, const ContextSettings& settings, IFontSystem* fontSystem,
                       IVectorIconSystem* iconSystem);
    // Frees the state record; no element callback runs. Harmless on a context never created.
    static void Destroy(Context& context);

    // --- Tree ---
    ElementHandle CreateElement();
    // Moves child to the end of parent's children. Refused (nothing changes) for the root as child, for the
    // same element, and for a parent inside the child's own subtree: each would leave a cycle or no root.
    void AppendChild(ElementHandle parent, ElementHandle child);
    // Detaches and destroys the element and its subtree; the root is refused.
    void DestroyElement(ElementHandle element);
    // Queues a valid handle; the next input pass destroys it (what a handler uses for its own element).
    void DestroyLater(ElementHandle element);
    // Destroys every queued element that is still valid, empties the queue and drops the handler records
    // of elements destroyed since the last call (the start of an input pass).
    void ProcessDestroyQueue();
    void DestroyChildren(ElementHandle element);
    ElementHandle GetRoot() const;
    ElementHandle HandleFromIndex(uint32_t index) const;
    bool IsValid(ElementHandle element) const;
    const ElementNode* GetElement(ElementHandle element) const;
    uint32_t GetElementCount() const; // live elements, the root not counted
    uint32_t GetStructureVersion() const;
    uint32_t GetContextId() const;
    TreeStats GetTreeStats() const;

    // --- Per-element setters ---
    void SetVisible(ElementHandle element, bool visible);
    void SetInteractive(ElementHandle element, bool interactive);
    void SetFocusable(ElementHandle element, bool focusable);
    void SetInheritsState(ElementHandle element, bool inherits);
    void SetUserData(ElementHandle element, uint64_t userData);
    void SetId(ElementHandle element, uint64_t idHash);
    void SetTag(ElementHandle element, uint64_t tagHash);
    void AddClass(ElementHandle element, uint64_t classHash);
    void RemoveClass(ElementHandle element, uint64_t classHash);
    bool HasClass(ElementHandle element, uint64_t classHash) const;
    // Sets or clears pseudo-state bits (Hover, Active, Focus, DropTarget) as input dispatch and focus
    // handling do: a change restyles the element, and for Hover or Active its state-inheriting children.
    void SetStateFlags(ElementHandle element, uint16_t stateBits, bool on);

    // --- Styles ---
    bool AddStyleSheet(uint64_t sheetId, std::string_view text);
    void AddStyleSheetText(std::string_view text);
    void ClearStyleSheets();
    std::span<const uint64_t> GetLoadedSheets() const;
    void SetStyle(ElementHandle element, const Style& style);
    // The element's base style. An invalid handle gets a scratch record whose writes nothing reads.
    Style& GetStyle(ElementHandle element);
    // Resolves the element when needed. An invalid handle gets a default style.
    const Style& GetComputedStyle(ElementHandle element);
    Color GetThemeColor(uint64_t variableHash, Color fallback) const;
    float GetThemeNumber(uint64_t variableHash, float fallback) const;
    void SetStyleVariable(uint64_t variableHash, std::string_view value);
    void SetTheme(std::span<const std::pair<const char*, const char*>> pairs);
    void SetStyleFont(std::string_view family, uint64_t fontHandle);
    StyleEnvironment& GetStyleEnvironment();
    void ResolveStyle(uint32_t index);
    void RestyleAll();
    // Resolves whatever the restyle queue holds (the frame step does this before layout).
    void ProcessRestyleQueue();
    StyleStats GetStyleStats() const;
    void ResetStyleStats();

    // --- Handlers, attachments and links ---
    // The element's record, created empty on first use; a stale handle gets a record no element owns.
    ElementHandlers& GetHandlers(ElementHandle element);
    bool HasHandlers(ElementHandle element) const;
    // Sets, replaces or (with an empty pointer) removes the attachment under key.
    void SetAttachment(ElementHandle element, const void* key, std::shared_ptr<void> object);
    std::shared_ptr<void> GetAttachment(ElementHandle element, const void* key) const;
    // Links a to b, or removes a's link when b is not a valid handle of this context.
    void SetLinkedElement(ElementHandle a, ElementHandle b);
    ElementHandle GetLinkedElement(ElementHandle a) const;

    // --- Text and content ---
    void SetText(ElementHandle element, std::string_view text);
    void SetStyledText(ElementHandle element, uint64_t font, float size, Color color, std::string_view text);
    // An empty key removes the binding and keeps the current text; otherwise binds and resolves at once.
    void SetLocalizedText(ElementHandle element, std::string_view key, std::string_view fallback);
    std::string GetLocalizationKey(ElementHandle element) const;
    std::string GetText(ElementHandle element) const;
    void ClearText(ElementHandle element);
    void SetRichText(ElementHandle element, bool rich);
    void SetScrollOffset(ElementHandle element, Vec2 offset);
    // The element's tint: everything the painter draws for the element (background, shadows, border, text,
    // image, icon) is multiplied by it; white leaves the paint as styled. SetImageTint is the same setter.
    void SetTint(ElementHandle element, Color tint);
    void SetImageTint(ElementHandle element, Color tint);
    Color GetTint(ElementHandle element) const; // white for a stale handle
    // Brings the element's text layout up to date (before painting and caret work).
    void UpdateTextLayout(uint32_t index);
    // The element's text layout after UpdateTextLayout; null without text.
    const TextLayout* GetTextLayout(uint32_t index) const;
    Vec2 MeasureText(uint32_t index, float width, bool commit);
    TextStyle GetTextStyle(uint32_t index);
    Vec2 GetTextOrigin(uint32_t index);
    // The focused editable element's overlay text laid out on one line for painting; null when it has none.
    // One layout serves the context, kept while the element, its text style and the overlay stay the same.
    const TextLayout* LayoutOverlayText(uint32_t index);
    uint8_t GetTextAlign(uint32_t index);
    uint8_t GetTextOverflow(uint32_t index);
    // The intrinsic size of the element's image or icon at the context's scale; (0, 0) without either.
    Vec2 MeasureContent(uint32_t index);

    // --- Images, icons and edit state ---
    // A 0 or unresolvable asset removes a vector icon. Setters compare first: the same content twice does
    // not relayout.
    void SetIcon(ElementHandle element, uint64_t asset, float size, const IconPalette& palette);
    void ClearIcon(ElementHandle element);
    void SetIconPalette(ElementHandle element, const IconPalette& palette);
    bool HasIcon(ElementHandle element) const;
    uint64_t GetIcon(ElementHandle element) const;
    void SetTextureIcon(ElementHandle element, uint64_t texture, float size);
    void SetImage(ElementHandle element, const ImageDesc& desc);
    void ClearImage(ElementHandle element);
    bool HasImage(ElementHandle element) const;
    const ImageDesc* GetImage(ElementHandle element) const;
    uint64_t GetImageTexture(ElementHandle element) const;
    const ContentRecord* GetContent(ElementHandle element) const;
    void SetEditable(ElementHandle element, bool editable);
    bool IsEditable(ElementHandle element) const;
    void SetMultiLine(ElementHandle element, bool multiLine);
    void SetOverlayText(ElementHandle element, std::string_view text, Color color);
    const EditState* GetEditState(ElementHandle element) const;
    ElementTextLayout GetTextLayout(ElementHandle element);
    void InvalidateAllText();

    // --- Layout ---
    void Measure(MeasuredSize& result, uint32_t index, const LayoutConstraint& constraint, bool commit);
    // Re-measures an element whose content changed at the constraint of its last commit; true when its
    // outer size or auto flags changed, so that its ancestors must be laid out again.
    bool RelayoutInPlace(uint32_t index);
    void Arrange(uint32_t index, LayoutRect rect);
    // Measures the root at the viewport and arranges it.
    void LayoutRoot();
    const LayoutBox& GetLayout(ElementHandle element) const;
    LayoutStats GetLayoutStats() const;
    void ResetLayoutStats();
    void SetViewportSize(int32_t width, int32_t height);
    bool IsLayoutPending() const;

    // The per-frame passes around the layout, in frame order: the localization refresh, the restyle
    // queue, the font generation check and the text relayout pass; then LayoutRoot when a layout is
    // pending (clearing it); then the scroll notification pass, which answers whether a handler left a
    // layout pending.
    void RefreshText();
    void LayoutIfPending();
    bool NotifyScrolls();

    // --- Frame step and input ---
    // Queues a copy; a move right after a queued move replaces it.
    void PushInputEvent(const InputEvent& event);
    void Update(); // ProcessInput, then UpdateLayout
    void ProcessInput();
    void UpdateLayout();
    void DispatchInput();
    void DispatchEvent(const InputEvent& event, Vec2 position); // one queued event
    void SetScale(float scale);
    float GetScale() const;
    // The font system the context was created with; null for none.
    IFontSystem* GetFontSystem() const;
    Vec2I GetViewportSize() const;
    Vec2 GetPointerPosition() const;
    Vec2 GetLocalPointerPosition(ElementHandle element);
    uint8_t GetModifiers() const;
    uint8_t GetDropModifier() const;
    // The modifier keys (KeyMod bits) held at the last primary-button press, whenever they were released.
    uint8_t GetPressModifiers() const;
    bool WantsPointer() const;
    bool WantsKeyboard() const;

    // --- Hover and cursor ---
    void SetHover(uint32_t index);
    ElementHandle GetHovered() const;
    void SetHoverSuppressed(bool suppressed);
    bool IsHoverSuppressed() const;
    void RefreshHover();
    uint8_t GetCursor() const; // CursorKind
    void UpdateCursor();

    // --- Drop targets ---
    ElementHandle UpdateDropTarget(const DragPayload& payload, Vec2 point);
    void ClearDropTarget();
    // Hands the payload to the accepting element's drop handler: its answer, false when nothing took it.
    bool DropPayload(const DragPayload& payload, Vec2 point);
    void SetDropTarget(uint32_t index);

    // --- Popups, focus and pointer capture ---
    // Lifts the element above the tree (absolute at position, z-index 10000 + 10 per open popup). A
    // non-empty anchor rectangle lets the popup flip to the anchor's other side when it would cover it.
    void OpenPopup(ElementHandle element, Vec2 position, uint8_t options, const LayoutRect& anchor = {});
    void ClosePopup(ElementHandle element); // closes it and every popup above it
    void CloseAllPopups();
    void ClosePopupsTo(uint32_t count); // closes popups from the top until count remain
    bool IsPopupOpen(ElementHandle element) const;
    uint32_t GetPopupCount() const;
    ElementHandle GetPopup(uint32_t position) const; // from the bottom
    bool PlacePopups(); // true when a popup position was rewritten
    void UpdateModalBackdrop();
    uint32_t FirstModalIndex() const;
    bool IsBlockedByModal(uint32_t index) const;
    uint32_t PopupDepthOf(uint32_t index) const;
    bool IsInPopupStack(uint32_t index) const;
    ElementHandle GetBackdrop() const;
    ElementHandle GetFocus() const;
    void SetFocus(ElementHandle element); // ignores unfocusable elements; an invalid handle clears the focus
    void ClearFocus();
    void SetFocusIndex(uint32_t index);
    uint32_t BeginCapture(ElementHandle element, uint8_t cursorMode); // 0 when refused
    void EndCapture(uint32_t id);
    uint8_t GetCaptureCursor() const;
    bool HasCapture() const; // an element holds the pointer capture
    void ValidateCapture();

    // --- Scrolling elements into view ---
    void ScrollIntoView(ElementHandle element);
    void ScrollIntoViewIndex(uint32_t index);
    // Scrolls the scroll container itself so the vertical range [top, bottom] of its content shows.
    void ScrollRangeIntoView(uint32_t index, float top, float bottom);
    void ScrollRangeIntoView(ElementHandle element, float top, float bottom);

    // --- Tooltip ---
    void SetTooltip(ElementHandle element, std::string_view text); // empty removes it
    std::string GetTooltipText(uint32_t index);
    bool UpdateTooltip(); // true when the tooltip needs a layout pass
    bool PlaceTooltip();  // true when it moved
    void SetTooltipFont(uint64_t font, float size); // a FontAsset handle; 0 turns tooltips off
    ElementHandle GetTooltipElement() const;
    bool IsTooltipVisible() const;

    // --- Keyboard and text editing ---
    int32_t CaretIndexAt(uint32_t index, Vec2 point);
    int32_t CaretLineEdge(const EditState& edit, bool end); // in the focused element
    static std::string GetSelectedText(const EditState& edit, std::string_view text);
    static bool DeleteSelection(EditState& edit, std::pmr::string& text);
    bool ActivateDefaultButton(); // clicks the element linked to the top popup
    void KeepCaretVisible();
    CaretSnapshot EditSnapshot() const;
    void NotifyTextEdited(uint32_t index);
    double GetCaretActivityTime() const;

    // --- Hit testing ---
    ElementTransform GetElementTransform(uint32_t index);
    Vec2 ToLocal(uint32_t index, Vec2 point);
    // The deepest hit element of the subtree; clip null for none.
    uint32_t HitTestElement(uint32_t index, Vec2 point, bool useRadii, const LayoutRect* clip);
    uint32_t HitTestPoint(Vec2 point, bool useRadii); // popups first, then the backdrop, then the tree
    ElementHandle HitTest(Vec2 point, bool useRadii);

    // --- Painting (UIPainter.h) ---
    // Clears the list, paints the tree into it (resolving pending restyles first) and sorts its commands.
    void Paint(RenderList& list);
    PaintStats GetPaintStats() const;
    void ResetPaintStats();

    ContextState* state = nullptr;
};
} // namespace Quillfern::UI
