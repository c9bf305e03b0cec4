// The colour picker popup (saturation/value square, hue and alpha strips, hex row) and the colour swatch
// field that opens it. The picker edits HSV so that a grey keeps the hue the user chose; its state is one
// record shared by the popup's handlers and ends with them.
#include <Quillfern/Core/HexColor.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIWidgetEditors.h>
#include <Quillfern/Core/VectorAsset.h>

#include "WidgetElements.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Quillfern::UI::Widgets
{
namespace
{
float PickerClamp01(float v) { return std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f); }

struct PickerState
{
    Context* context = nullptr;
    float hue = 0;
    float saturation = 0;
    float value = 0;
    float alpha = 1;
    ElementHandle root{};
    ElementHandle sv{};
    ElementHandle svShade{};
    ElementHandle reticle{};
    ElementHandle hueStrip{};
    ElementHandle hueMarker{};
    ElementHandle alphaStrip{};
    ElementHandle alphaFill{};
    ElementHandle alphaMarker{};
    ElementHandle hex{};
    bool editing = false;
    bool changed = false;
    std::function<void(Color)> onChange;
    std::function<void()> onBegin;
    std::function<void()> onEnd;

    Color Reported() const { return HsvToRgb(hue, saturation, value, alpha); }

    void Store(Color c)
    {
        const Hsv hsv = RgbToHsv(PickerClamp01(c.r), PickerClamp01(c.g), PickerClamp01(c.b));
        hue = hsv.hue;
        saturation = hsv.saturation;
        value = hsv.value;
        alpha = PickerClamp01(c.a);
    }

    void Begin() const
    {
        if (onBegin)
            onBegin();
    }
    void End() const
    {
        if (onEnd)
            onEnd();
    }
    void Report(Color c) const
    {
        if (onChange)
            onChange(c);
    }

    // Pointer gestures on the square and the strips share one begin/end bracket.
    void BeginGesture()
    {
        if (!editing)
        {
            editing = true;
            Begin();
        }
    }
    void EndGesture()
    {
        if (editing)
        {
            editing = false;
            End();
        }
    }
};

void PickerSetBackground(Context& context, ElementHandle element, const Background& background)
{
    Style style = context.GetStyle(element);
    style.background = background;
    context.SetStyle(element, style);
}

Background PickerGradient(Color from, Color to, float dx, float dy)
{
    Background background;
    background.kind = uint8_t(BackgroundKind::LinearGradient);
    background.from = from;
    background.to = to;
    background.directionX = dx;
    background.directionY = dy;
    return background;
}

void PickerPlace(Context& context, ElementHandle element, float left, float top)
{
    Style style = context.GetStyle(element);
    style.left = Length{uint8_t(LengthUnit::Percent), left};
    style.top = Length{uint8_t(LengthUnit::Percent), top};
    context.SetStyle(element, style);
}

void SyncPicker(PickerState& s)
{
    Context& context = *s.context;
    const Color pure = HsvToRgb(s.hue, 1, 1, 1);
    const Color current = s.Reported();
    if (context.IsValid(s.sv))
        PickerSetBackground(context, s.sv, PickerGradient(Color{1, 1, 1, 1}, pure, 1, 0));
    if (context.IsValid(s.reticle))
        PickerPlace(context, s.reticle, s.saturation, 1 - s.value);
    if (context.IsValid(s.hueMarker))
        PickerPlace(context, s.hueMarker, s.hue, 0.5f);
    if (context.IsValid(s.alphaFill))
        PickerSetBackground(context, s.alphaFill,
                            PickerGradient(Color{current.r, current.g, current.b, 0},
                                           Color{current.r, current.g, current.b, 1}, 1, 0));
    if (context.IsValid(s.alphaMarker))
        PickerPlace(context, s.alphaMarker, s.alpha, 0.5f);
    if (context.IsValid(s.hex))
        context.SetText(s.hex, FormatColorHex(current));
}

// t along an element's content box: 0 for an empty box.
float PickerFraction(float at, float start, float length)
{
    return length > 0 ? std::clamp((at - start) / length, 0.0f, 1.0f) : 0.0f;
}

void ApplySvPoint(PickerState& s, Vec2 p)
{
    const LayoutRect box = s.context->GetLayout(s.sv).content;
    s.saturation = PickerFraction(p.x, box.x, box.width);
    s.value = box.height > 0 ? 1 - PickerFraction(p.y, box.y, box.height) : 1;
    SyncPicker(s);
    s.changed = true;
    s.Report(s.Reported());
}

void InstallStripGesture(Context& context, ElementHandle strip, const std::shared_ptr<PickerState>& state,
                         std::function<void(PickerState&, float)> setter)
{
    auto apply = [state, strip, setter](Vec2 p) {
        const LayoutRect box = state->context->GetLayout(strip).content;
        setter(*state, PickerFraction(p.x, box.x, box.width));
        SyncPicker(*state);
        state->changed = true;
        state->Report(state->Reported());
    };
    ElementHandlers& handlers = context.GetHandlers(strip);
    handlers.onPress = [state, strip, apply] {
        state->BeginGesture();
        apply(state->context->GetLocalPointerPosition(strip));
    };
    handlers.onDrag = apply;
    handlers.onPressEnd = [state] { state->EndGesture(); };
}

// Escape: the opening colour comes back (reported only after a change), then the popup closes.
void RevertPicker(const std::shared_ptr<PickerState>& state, Color opening)
{
    PickerState& s = *state;
    Context& context = *s.context;
    context.SetFocus(s.root); // a hex edit in hand is submitted first
    if (s.changed)
    {
        s.Store(opening);
        SyncPicker(s);
        s.Begin();
        s.Report(opening);
        s.End();
    }
    context.ClosePopup(s.root);
}

ElementHandle PickerAdd(Context& context, ElementHandle parent, std::string_view className, bool interactive)
{
    const ElementHandle element = AddClassedElement(context, parent, className);
    if (!interactive)
        context.SetInteractive(element, false);
    return element;
}

void SwatchSetColor(Context& context, ElementHandle swatch, Color color)
{
    Background background;
    background.kind = uint8_t(BackgroundKind::Color);
    background.color = color;
    PickerSetBackground(context, swatch, background);
}
} // namespace

Hsv RgbToHsv(float r, float g, float b)
{
    Hsv out;
    const float v = std::max({r, g, b});
    const float d = v - std::min({r, g, b});
    out.value = v;
    out.saturation = v > 0 ? d / v : 0;
    if (d <= 0)
        return out;
    float t;
    if (r == v)
        t = (g - b) / d;
    else if (g == v)
        t = (b - r) / d + 2;
    else
        t = (r - g) / d + 4;
    out.hue = t / 6 - std::floor(t / 6);
    return out;
}

Color HsvToRgb(float hue, float saturation, float value, float alpha)
{
    const float h = std::isfinite(hue) ? hue - std::floor(hue) : 0.0f; // no hue reads as red
    const float s = PickerClamp01(saturation);
    const float v = PickerClamp01(value);
    const float x = h * 6;
    const int i = int(std::floor(x)) % 6;
    const float f = x - std::floor(x);
    const float p = v * (1 - s);
    const float q = v * (1 - s * f);
    const float t = v * (1 - s * (1 - f));
    switch (i)
    {
    case 0: return Color{v, t, p, alpha};
    case 1: return Color{q, v, p, alpha};
    case 2: return Color{p, v, t, alpha};
    case 3: return Color{p, q, v, alpha};
    case 4: return Color{t, p, v, alpha};
    default: return Color{v, p, q, alpha};
    }
}

ElementHandle OpenColorPicker(Context& context, ElementHandle anchor, Color color, uint64_t font, float fontSize,
                              std::function<void(Color)> onChange, std::function<void()> onBegin,
                              std::function<void()> onEnd)
{
    EnsureStyleSheet(context);
    auto state = std::make_shared<PickerState>();
    PickerState& s = *state;
    s.context = &context;
    s.onChange = std::move(onChange);
    s.onBegin = std::move(onBegin);
    s.onEnd = std::move(onEnd);
    s.Store(color);

    s.root = context.CreateElement();
    context.AddClass(s.root, StyleHash("qfn-color-picker"));
    context.AppendChild(context.GetRoot(), s.root);
    Context* owner = &context;
    // No release reaches a square or strip whose popup closed during the press: its gesture ends here, so
    // every onBegin the caller saw is followed by one onEnd.
    context.GetHandlers(s.root).onPopupClosed = [owner, state] {
        state->EndGesture();
        owner->DestroyLater(state->root);
    };

    s.sv = PickerAdd(context, s.root, "qfn-color-sv", true);
    s.svShade = PickerAdd(context, s.sv, "qfn-color-sv-shade", false);
    PickerSetBackground(context, s.svShade, PickerGradient(Color{0, 0, 0, 0}, Color{0, 0, 0, 1}, 0, 1));
    s.reticle = PickerAdd(context, s.sv, "qfn-color-reticle", false);
    {
        ElementHandlers& handlers = context.GetHandlers(s.sv);
        handlers.onPress = [state] {
            state->BeginGesture();
            ApplySvPoint(*state, state->context->GetLocalPointerPosition(state->sv));
        };
        handlers.onDrag = [state](Vec2 p) { ApplySvPoint(*state, p); };
        handlers.onPressEnd = [state] { state->EndGesture(); };
    }

    s.hueStrip = PickerAdd(context, s.root, "qfn-color-strip", true);
    for (int i = 0; i < 6; ++i)
    {
        const ElementHandle band = PickerAdd(context, s.hueStrip, "qfn-color-strip-band", false);
        PickerSetBackground(context, band,
                            PickerGradient(HsvToRgb(float(i) / 6, 1, 1, 1), HsvToRgb(float(i + 1) / 6, 1, 1, 1), 1, 0));
    }
    s.hueMarker = PickerAdd(context, s.hueStrip, "qfn-color-strip-marker", false);
    InstallStripGesture(context, s.hueStrip, state, [](PickerState& p, float t) { p.hue = t; });

    s.alphaStrip = PickerAdd(context, s.root, "qfn-color-strip", true);
    s.alphaFill = PickerAdd(context, s.alphaStrip, "qfn-color-strip-fill", false);
    PickerSetBackground(context, s.alphaFill, Background{});
    s.alphaMarker = PickerAdd(context, s.alphaStrip, "qfn-color-strip-marker", false);
    InstallStripGesture(context, s.alphaStrip, state, [](PickerState& p, float t) { p.alpha = t; });

    const ElementHandle hexRow = AddClassedElement(context, s.root, "qfn-color-hex-row");
    TextFieldDesc hexDesc;
    const std::string openingText = FormatColorHex(color);
    hexDesc.text = openingText;
    hexDesc.font = font;
    hexDesc.fontSize = fontSize;
    hexDesc.onCommit = [state](std::string_view text) {
        PickerState& p = *state;
        // The field commits on focus loss whenever its text differs from what was last typed, and the picker
        // rewrites that text on every change: the text the picker shows is no edit, and entering it again would
        // round the colour to bytes and take a grey's hue.
        if (text == FormatColorHex(p.Reported()))
            return;
        Color parsed;
        if (!ParseHexColor(text, parsed))
        {
            SyncPicker(p);
            return;
        }
        p.Store(parsed);
        p.Begin();
        SyncPicker(p);
        p.changed = true;
        p.Report(p.Reported());
        p.End();
    };
    s.hex = TextField(context, hexRow, hexDesc);
    context.AddClass(s.hex, StyleHash("qfn-color-hex"));

    context.SetFocusable(s.root, true);
    context.GetHandlers(s.root).onKey = [state, color](Key key, uint8_t) {
        if (key == Key::Enter)
        {
            state->context->ClosePopup(state->root);
            return true;
        }
        if (key == Key::Escape)
        {
            RevertPicker(state, color);
            return true;
        }
        return false;
    };
    context.GetHandlers(s.hex).onKey = [state, color](Key key, uint8_t) {
        if (key != Key::Escape)
            return false;
        RevertPicker(state, color);
        return true;
    };

    SyncPicker(s);
    // A stale anchor has no layout to read: the picker opens at the viewport's top-left.
    Vec2 at{0, 0};
    if (context.IsValid(anchor))
    {
        const LayoutRect border = context.GetLayout(anchor).border;
        at = Vec2{border.x, border.y + border.height};
    }
    context.OpenPopup(s.root, at, 0);
    context.SetFocus(s.root);
    return s.root;
}

double ColorChannelByte(float channel)
{
    if (!(channel >= 0))
        return 0;
    return std::round(double(std::min(channel, 1.0f)) * 255.0);
}

Color ReadFieldColor(const Context& context, const VectorFieldParts& channels)
{
    float c[4];
    for (uint32_t i = 0; i < 4; ++i)
    {
        const double v = context.IsValid(channels.fields[i].root) ? GetNumberFieldValue(context, channels.fields[i]) : 0.0;
        c[i] = float(std::clamp(v, 0.0, 255.0) / 255.0);
    }
    return Color{c[0], c[1], c[2], c[3]};
}

void SetColorFieldValue(Context& context, const ColorSwatchFieldParts& parts, Color color)
{
    const float channels[4] = {color.r, color.g, color.b, color.a};
    for (uint32_t i = 0; i < 4; ++i)
        SetNumberFieldValue(context, parts.channels.fields[i], ColorChannelByte(channels[i]), 0);
    if (context.IsValid(parts.swatch))
        SwatchSetColor(context, parts.swatch, color);
}

ColorSwatchFieldParts ColorSwatchField(Context& context, ElementHandle parent, Color color, uint64_t font,
                                       float fontSize, std::function<void(Color)> onChange,
                                       std::function<void()> onBegin, std::function<void()> onEnd)
{
    EnsureStyleSheet(context);
    ColorSwatchFieldParts parts;
    parts.root = AddClassedElement(context, parent, "qfn-color-field");
    parts.swatch = AddClassedElement(context, parts.root, "qfn-color-swatch");
    SwatchSetColor(context, parts.swatch, color);

    auto shared = std::make_shared<VectorFieldParts>();
    Context* owner = &context;
    const ElementHandle swatch = parts.swatch;
    VectorFieldDesc desc;
    desc.count = 4;
    desc.values[0] = ColorChannelByte(color.r);
    desc.values[1] = ColorChannelByte(color.g);
    desc.values[2] = ColorChannelByte(color.b);
    desc.values[3] = ColorChannelByte(color.a);
    desc.labels[0] = "R";
    desc.labels[1] = "G";
    desc.labels[2] = "B";
    desc.labels[3] = "A";
    desc.min = 0;
    desc.max = 255;
    desc.dragSpeed = 1;
    desc.decimals = 0;
    desc.font = font;
    desc.fontSize = fontSize;
    // A gone swatch is skipped; the caller still hears of the change.
    desc.onChange = [owner, shared, swatch, onChange](uint32_t, double) {
        const Color current = ReadFieldColor(*owner, *shared);
        if (owner->IsValid(swatch))
            SwatchSetColor(*owner, swatch, current);
        if (onChange)
            onChange(current);
    };
    desc.onBegin = onBegin;
    desc.onEnd = onEnd;
    parts.channels = VectorField(context, parts.root, desc);
    *shared = parts.channels;

    const Style& vectorStyle = context.GetStyle(parts.channels.root);
    if (vectorStyle.minWidth.unit == uint8_t(LengthUnit::Px))
    {
        const float vectorMin = vectorStyle.minWidth.value;
        const Style& swatchStyle = context.GetComputedStyle(parts.swatch);
        const float swatchWidth = swatchStyle.width.unit == uint8_t(LengthUnit::Px) ? swatchStyle.width.value : 0.0f;
        const float margin = swatchStyle.margin.right;
        Style rootStyle = context.GetStyle(parts.root);
        rootStyle.minWidth = Length{uint8_t(LengthUnit::Px), swatchWidth + margin + vectorMin};
        context.SetStyle(parts.root, rootStyle);
    }

    context.GetHandlers(parts.swatch).onClick = [owner, parts, shared, font, fontSize, onChange, onBegin, onEnd] {
        Context& ctx = *owner;
        auto picker = std::make_shared<ElementHandle>();
        const Color current = ReadFieldColor(ctx, *shared);
        *picker = OpenColorPicker(
            ctx, parts.swatch, current, font, fontSize,
            [owner, parts, onChange](Color c) {
                if (!owner->IsValid(parts.swatch))
                    return;
                SetColorFieldValue(*owner, parts, c);
                if (onChange)
                    onChange(c);
            },
            onBegin,
            [owner, parts, picker, onEnd] {
                if (onEnd)
                    onEnd();
                if (!owner->IsValid(parts.swatch) && owner->IsValid(*picker))
                    owner->ClosePopup(*picker);
            });
    };
    return parts;
}
} // namespace Quillfern::UI::Widgets
