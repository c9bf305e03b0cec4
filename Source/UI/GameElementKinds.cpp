// The game's element kinds "image", "text" and "rect": their attribute list, their build, and the paint
// handler that draws each widget's graphic and drives its transitions and controls.
#include "WidgetState.h"

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIFontSystem.h>
#include <Quillfern/Core/UIPainter.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UISystem.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace Quillfern::WidgetInternal
{
namespace
{
using UI::AttributeKind;

constexpr std::string_view ImageTypes[] = {"simple", "sliced", "tiled", "filled"};
constexpr std::string_view FillMethods[] = {"horizontal", "vertical", "radial90", "radial180", "radial360"};
constexpr std::string_view FillOrigins[] = {"left",     "right",     "top",         "bottom",
                                            "top-left", "top-right", "bottom-left", "bottom-right"};
constexpr std::string_view SpriteTypes[] = {"SpriteAsset"};
// The origin each fill method starts from when "fill-origin" names none it knows: left, bottom,
// bottom-left, bottom, bottom.
constexpr uint8_t DefaultOrigins[] = {0, 3, 6, 3, 3};

constexpr UI::WidgetAttributeDesc Text(std::string_view name, std::string_view fallback = {})
{
    return {name, AttributeKind::String, nullptr, 0, nullptr, 0, fallback};
}
constexpr UI::WidgetAttributeDesc Flag(std::string_view name, std::string_view fallback)
{
    return {name, AttributeKind::Boolean, nullptr, 0, nullptr, 0, fallback};
}
constexpr UI::WidgetAttributeDesc Number(std::string_view name, std::string_view fallback)
{
    return {name, AttributeKind::Number, nullptr, 0, nullptr, 0, fallback};
}
template <size_t N>
constexpr UI::WidgetAttributeDesc Choice(std::string_view name, const std::string_view (&choices)[N],
                                         std::string_view fallback)
{
    return {name, AttributeKind::Choice, choices, uint32_t(N), nullptr, 0, fallback};
}

// The same list for all three kinds: the graphic and selectable attributes, then the control markers and
// their settings, which the control code reads leniently (so they are all plain text here).
constexpr UI::WidgetAttributeDesc Attributes[] = {
    Text("color", "ffffff"),
    Flag("raycast", ""),
    {"sprite", AttributeKind::AssetPath, nullptr, 0, SpriteTypes, 1, {}},
    Choice("type", ImageTypes, "simple"),
    Flag("preserve-aspect", "false"),
    Choice("fill-method", FillMethods, "horizontal"),
    Choice("fill-origin", FillOrigins, ""),
    Number("fill-amount", "1"),
    Flag("fill-clockwise", "true"),
    Number("slice-scale", "1"),
    Text("text"),
    Flag("best-fit", "false"),
    Number("min-size", "10"),
    Number("max-size", "40"),
    Text("transition"),
    Text("normal-color", "ffffff"),
    Text("highlighted-color", "f5f5f5"),
    Text("pressed-color", "c8c8c8"),
    Text("selected-color", "f5f5f5"),
    Text("disabled-color", "c8c8c880"),
    Number("color-multiplier", "1"),
    Number("fade-duration", "0.1"),
    Flag("interactable", "true"),
    Text("target"),
    Text("toggle-on"), Text("toggle-graphic"), Text("toggle-group"), Text("toggle-group-off"), Text("toggle-fade"),
    Text("slider-min"), Text("slider-max"), Text("slider-value"), Text("slider-whole"), Text("slider-direction"),
    Text("slider-fill"), Text("slider-handle"), Text("scroll-content"), Text("scroll-bar"),
    Text("scroll-horizontal"), Text("scroll-vertical"), Text("scroll-sensitivity"), Text("scroll-auto-hide"),
    Text("scrollbar-handle"), Text("scrollbar-direction"), Text("scrollbar-value"), Text("scrollbar-size"),
    Text("input-text"), Text("input-placeholder"), Text("input-limit"), Text("toggle-shows"),
    Text("toggle-enables"), Text("layout"), Text("layout-padding"), Text("layout-spacing"), Text("layout-align"),
    Text("layout-control-cross"), Text("layout-expand-cross"), Text("fold-height"), Text("fold-root"),
    Text("fold-open"), Text("picker-main"), Text("picker-hue"), Text("picker-hue-horizontal"),
    Text("picker-preview"), Text("picker-alpha"), Text("picker-main-marker"), Text("picker-hue-marker"),
    Text("picker-hex"), Text("picker-color"), Text("dropdown-template"), Text("dropdown-item"),
    Text("click-actions"),
};
static_assert(std::size(Attributes) == 72);

template <size_t N> int IndexOf(const std::string_view (&table)[N], std::string_view value)
{
    for (size_t i = 0; i < N; ++i)
        if (table[i] == value)
            return int(i);
    return -1;
}

Color Multiply(Color a, Color b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

// The largest channel difference of a and b, both seen through the target graphic's colour.
float Difference(Color a, Color b, Color through)
{
    const Color x = Multiply(a, through), y = Multiply(b, through);
    return std::max({std::fabs(x.r - y.r), std::fabs(x.g - y.g), std::fabs(x.b - y.b), std::fabs(x.a - y.a)});
}

// A highlighted colour too close to the normal one would make hovering invisible: it moves towards the
// pressed colour when that one stands out, else it brightens (or, on an already light colour, darkens).
void AdjustHighlight(WidgetState& state, Color through)
{
    if (Difference(state.highlightedColor, state.normalColor, through) >= 0.06f)
        return;
    const Color n = state.normalColor;
    if (Difference(state.pressedColor, n, through) >= 0.12f)
    {
        const Color p = state.pressedColor;
        state.highlightedColor = {n.r + (p.r - n.r) * 0.6f, n.g + (p.g - n.g) * 0.6f, n.b + (p.b - n.b) * 0.6f,
                                  n.a + (p.a - n.a) * 0.6f};
        return;
    }
    const Color seen = Multiply(n, through);
    const float factor = std::max({seen.r, seen.g, seen.b}) >= 0.6f ? 0.82f : 1.5f;
    state.highlightedColor = {n.r * factor, n.g * factor, n.b * factor, n.a};
}

void Transition(WidgetState& state, UI::Context& context, double now)
{
    const UI::ElementNode* node = context.GetElement(state.element);
    uint16_t flags = node != nullptr ? node->flags : 0;
    if (state.ticking && state.textInput != nullptr) // an input always ticks: the flag spares idle widgets the look
    {
        if (const UI::ElementNode* input = context.GetElement(state.textInput->textElement))
            flags |= input->flags & UI::ElementFlags::Focus;
        if (const UI::ElementNode* area = context.GetElement(state.textInput->hitArea))
            flags |= area->flags & (UI::ElementFlags::Active | UI::ElementFlags::Hover);
    }
    const uint8_t index = !state.interactable                      ? 4
                          : (flags & UI::ElementFlags::Active) != 0 ? 2
                          : (flags & UI::ElementFlags::Hover) != 0  ? 1
                          : (flags & UI::ElementFlags::Focus) != 0  ? 3
                                                                    : 0;
    const bool snap = state.lastPaintTime < 0 || now - state.lastPaintTime > 0.25;
    state.lastPaintTime = now;
    if (state.transitionApplied && index == state.transitionState && !snap)
        return;

    WidgetState* target = &state;
    if (state.targetId != 0)
    {
        if (!context.IsValid(state.targetElement))
            state.targetElement = FindDescendant(context, state.element, state.targetId);
        target = GetState(context, state.targetElement);
    }
    bool applied = false;
    if (target != nullptr)
    {
        if (state.colorTint)
        {
            if (!state.highlightAdjusted)
            {
                state.highlightAdjusted = true;
                AdjustHighlight(state, target->color);
            }
            const Color colors[5] = {state.normalColor, state.highlightedColor, state.pressedColor,
                                     state.selectedColor, state.disabledColor};
            const Color chosen = colors[index];
            const float m = state.colorMultiplier;
            FadeTo(*target, Color{chosen.r * m, chosen.g * m, chosen.b * m, chosen.a * m},
                   state.transitionFadeDuration, !state.transitionApplied || snap, now);
        }
        applied = true;
    }
    state.transitionState = index;
    state.transitionApplied = applied;
}

float BaseFontSize(const UI::Style& style)
{
    return style.fontSize.unit == uint8_t(UI::LengthUnit::Px) ? style.fontSize.value : 14.0f;
}

void FitText(WidgetState& state, UI::Context& context, const UI::LayoutBox& box)
{
    if (!state.refitRequested && box.width == state.lastFitSize[0] && box.height == state.lastFitSize[1])
        return;
    state.refitRequested = false;
    state.lastFitSize[0] = box.width;
    state.lastFitSize[1] = box.height;
    CountBestFitSearch();
    const UI::Style& style = context.GetStyle(state.element);
    const bool wrap = style.textOverflow == 0;
    const float scale = context.GetScale();
    const int best = BestFitSize(state.minSize, state.maxSize, box.width, box.height, [&](float size) {
        return MeasureText(context, state.element, state.text, size * scale, wrap ? box.width : 0, !wrap);
    });
    if (BaseFontSize(style) != float(best))
    {
        UI::Style fitted = style;
        fitted.fontSize = UI::Length{uint8_t(UI::LengthUnit::Px), float(best)};
        context.SetStyle(state.element, fitted);
    }
}
} // namespace

std::pmr::string ExpandTabs(std::string_view text)
{
    std::pmr::string out(Memory::GetResource(MemoryTag::UI));
    out.reserve(text.size());
    for (char c : text)
        if (c == '\t')
            out.append("    ");
        else
            out.push_back(c);
    return out;
}

Vec2 MeasureText(UI::Context& context, UI::ElementHandle element, std::string_view text, float pixelSize,
                 float wrapWidth, bool singleLine)
{
    UI::IFontSystem* fonts = context.GetFontSystem();
    if (fonts == nullptr)
        return {0, 0};
    const UI::Style& style = context.GetStyle(element);
    const float scale = std::max(context.GetScale(), 0.01f);
    UI::TextLayoutRequest request;
    request.font = style.fontFamily == UI::kInheritFont ? 0 : style.fontFamily;
    request.size = pixelSize;
    request.text = text.data();
    request.textLength = text.size();
    request.maxWidth = singleLine ? 0 : wrapWidth;
    request.overflow = singleLine ? 1 : 0;
    if (style.lineHeight.unit == uint8_t(UI::LengthUnit::Percent))
        request.lineHeight = style.lineHeight.value * pixelSize;
    else if (style.lineHeight.unit == uint8_t(UI::LengthUnit::Px))
        request.lineHeight = style.lineHeight.value * scale;
    request.weight = style.fontWeight == 0 ? 400 : style.fontWeight;
    request.italic = style.fontStyle == 1 ? 1 : 0;
    return fonts->LayoutScratch(request);
}

void ApplyImage(WidgetState& state)
{
    UI::Context& context = *state.context;
    if (!context.IsValid(state.internalChild))
    {
        if (state.imageHandle == 0 || ObjectRegistry::Resolve(state.imageHandle) == nullptr)
            return;
        std::vector<UI::ElementHandle> children;
        const UI::ElementNode* node = context.GetElement(state.element);
        for (uint32_t child = node != nullptr ? node->firstChild : UI::NoIndex; child != UI::NoIndex;
             child = context.GetElement(context.HandleFromIndex(child))->nextSibling)
            children.push_back(context.HandleFromIndex(child));
        // The picture goes first so that it paints beneath the element's own children.
        state.internalChild = context.CreateElement();
        context.AppendChild(state.element, state.internalChild);
        for (UI::ElementHandle child : children)
            context.AppendChild(state.element, child);
        UI::Style style;
        const UI::Length zero{uint8_t(UI::LengthUnit::Px), 0};
        style.position = 1;
        style.left = style.top = style.right = style.bottom = zero;
        style.pointerEvents = 0;
        context.SetStyle(state.internalChild, style);
    }
    UI::ImageDesc desc;
    desc.sprite = state.imageHandle;
    desc.scaleMode = state.scaleMode;
    desc.fillMethod = state.fillMethod;
    desc.fillOrigin = state.fillOrigin;
    desc.fillAmount = state.fillAmount;
    desc.fillClockwise = state.fillClockwise ? 1 : 0;
    desc.sliceScale = state.sliceScale;
    context.SetImage(state.internalChild, desc);
}

void RefreshInteractivity(WidgetState& state)
{
    UI::Context& context = *state.context;
    bool interactive = false;
    if (state.selectable)
        interactive = state.interactable;
    else if (state.raycast)
    {
        // Under a selectable widget the pointer goes to that ancestor instead.
        interactive = true;
        for (const UI::ElementNode* node = context.GetElement(state.element);
             node != nullptr && node->parent != UI::NoIndex;)
        {
            const UI::ElementHandle parent = context.HandleFromIndex(node->parent);
            if (const WidgetState* above = GetState(context, parent); above != nullptr && above->selectable)
            {
                interactive = false;
                break;
            }
            node = context.GetElement(parent);
        }
    }
    context.SetInteractive(state.element, interactive);
    context.SetFocusable(state.element, state.selectable && state.interactable);
}

UI::WidgetParts Build(UI::Context& context, UI::ElementHandle parent, const UI::WidgetArgs& args, GraphicKind kind)
{
    const UI::ElementHandle element = context.CreateElement();
    context.AppendChild(parent, element);
    std::shared_ptr<WidgetState> state = CreateState();
    state->context = &context;
    state->element = element;
    state->kind = kind;
    state->color = ParseColorOr(args.Get("color", {}), Color{1, 1, 1, 1});
    state->raycast = kind != GraphicKind::Rect && args.GetBool("raycast", kind == GraphicKind::Image);

    if (kind == GraphicKind::Image)
    {
        const Asset* sprite = args.GetReference("sprite");
        state->imageHandle = sprite != nullptr ? sprite->GetHandle() : 0;
        const std::string_view type = args.Get("type", "simple");
        state->sliceScale = std::max(0.0f, float(args.GetNumber("slice-scale", 1)));
        if (type == "tiled" || type == "sliced")
            state->scaleMode = type == "tiled" ? 4 : 3;
        else
        {
            state->scaleMode = args.GetBool("preserve-aspect", false) ? 2 : 0;
            if (type == "filled")
            {
                const int method = std::max(0, IndexOf(FillMethods, args.Get("fill-method", "horizontal")));
                state->fillMethod = uint8_t(1 + method);
                const int origin = IndexOf(FillOrigins, args.Get("fill-origin", {}));
                state->fillOrigin = origin >= 0 ? uint8_t(origin) : DefaultOrigins[method];
                const float amount = float(args.GetNumber("fill-amount", 1));
                state->fillAmount = std::isnan(amount) ? 1.0f : std::clamp(amount, 0.0f, 1.0f);
                state->fillClockwise = args.GetBool("fill-clockwise", true);
            }
        }
        ApplyImage(*state);
    }
    else if (kind == GraphicKind::Text)
    {
        state->text = ExpandTabs(args.Get("text", {}));
        state->bestFit = args.GetBool("best-fit", false);
        state->minSize = float(args.GetNumber("min-size", 10));
        state->maxSize = float(args.GetNumber("max-size", 40));
        context.SetRichText(element, args.richText);
        context.SetText(element, state->text);
    }

    const std::string_view transition = args.Get("transition", {});
    if (!transition.empty())
    {
        state->selectable = true;
        state->colorTint = transition == "color";
        state->normalColor = ParseColorOr(args.Get("normal-color", {}), state->normalColor);
        state->highlightedColor = ParseColorOr(args.Get("highlighted-color", {}), state->highlightedColor);
        state->pressedColor = ParseColorOr(args.Get("pressed-color", {}), state->pressedColor);
        state->selectedColor = ParseColorOr(args.Get("selected-color", {}), state->selectedColor);
        state->disabledColor = ParseColorOr(args.Get("disabled-color", {}), state->disabledColor);
        state->colorMultiplier = float(args.GetNumber("color-multiplier", 1));
        state->transitionFadeDuration = float(args.GetNumber("fade-duration", 0.1));
        state->interactable = args.GetBool("interactable", true);
        const std::string_view target = args.Get("target", {});
        state->targetId = target.empty() ? 0 : UI::StyleHash(target);
    }

    SetupControls(*state, args);

    context.SetUserData(element, reinterpret_cast<uint64_t>(state.get()));
    RefreshInteractivity(*state);
    context.GetHandlers(element).onPaint = [state](UI::Context& c, UI::ElementHandle, UI::PaintScope& scope) {
        Paint(*state, c, scope);
    };
    UI::WidgetParts parts;
    parts.root = element;
    return parts;
}

UI::WidgetParts Build(UI::Context& context, UI::ElementHandle parent, const AttributePairs& attributes, GraphicKind kind,
                      bool richText)
{
    std::vector<UI::WidgetArgEntry> entries;
    entries.reserve(attributes.size());
    for (const auto& [name, value] : attributes)
        entries.push_back({name, value, nullptr});
    UI::WidgetArgs args;
    args.entries = entries.data();
    args.entryCount = uint32_t(entries.size());
    args.richText = richText;
    return Build(context, parent, args, kind);
}

void Paint(WidgetState& state, UI::Context& context, UI::PaintScope& scope)
{
    const double now = PaintNow();
    if (state.selectable)
        Transition(state, context, now);
    if (state.ticking)
        TickControls(state, now);
    if (state.kind == GraphicKind::Rect)
        return;
    // A widget at rest shows its fade target: no blend to work out.
    const Color color = Multiply(state.color, state.fadeDuration > 0 ? FadeColorAt(state, now) : state.fadeTarget);
    if (state.kind == GraphicKind::Image)
    {
        if (state.imageHandle != 0 && ObjectRegistry::Resolve(state.imageHandle) != nullptr)
        {
            context.SetTint(state.internalChild, color);
            return;
        }
        const UI::LayoutBox& box = context.GetLayout(state.element);
        if (color.a > 0 && box.width > 0 && box.height > 0)
        {
            const float square[4] = {0, 0, 0, 0};
            scope.FillRect(box.border, color, square, 0);
        }
        return;
    }
    context.SetTint(state.element, color);
    if (state.bestFit && context.GetFontSystem() != nullptr)
        FitText(state, context, context.GetLayout(state.element));
}

namespace
{
UI::WidgetParts BuildImage(UI::Context& c, UI::ElementHandle p, const UI::WidgetArgs& a)
{
    return Build(c, p, a, GraphicKind::Image);
}
UI::WidgetParts BuildText(UI::Context& c, UI::ElementHandle p, const UI::WidgetArgs& a)
{
    return Build(c, p, a, GraphicKind::Text);
}
UI::WidgetParts BuildRect(UI::Context& c, UI::ElementHandle p, const UI::WidgetArgs& a)
{
    return Build(c, p, a, GraphicKind::Rect);
}
} // namespace

void RegisterElementKinds(const void* owner)
{
    const std::pair<std::string_view, UI::WidgetFactory> kinds[] = {
        {"image", &BuildImage}, {"text", &BuildText}, {"rect", &BuildRect}};
    for (const auto& [tag, factory] : kinds)
    {
        UI::WidgetDesc desc;
        desc.tag = tag;
        desc.factory = factory;
        desc.attributes = Attributes;
        desc.attributeCount = uint32_t(std::size(Attributes));
        desc.category = "Tarnholm";
        WidgetRegistry::Register(desc, owner);
    }
}

void DetachAll()
{
    const std::vector<WidgetState*> states(LiveStates().begin(), LiveStates().end());
    for (WidgetState* state : states)
    {
        // Each reset below may free that state; the next ones are still checked against the live list.
        if (GetStateIfLive(state) == nullptr || !UISystem::IsLiveContext(state->context) ||
            !state->context->IsValid(state->element))
            continue;
        UI::Context& context = *state->context;
        const UI::ElementHandle element = state->element;
        context.SetUserData(element, 0);
        context.GetHandlers(element).onPaint = nullptr;
    }
}
} // namespace Quillfern::WidgetInternal
