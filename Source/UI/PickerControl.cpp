// The colour picker: a saturation-value area, a hue strip, preview and alpha elements and a hex field. It
// keeps a hue and a saturation of its own beside the colour, so that dragging through black or grey (where
// the colour no longer carries them) does not lose them.
#include "UINode.h"
#include "WidgetState.h"

#include <Quillfern/Core/HexColor.h>
#include <Quillfern/Core/UIElementHandlers.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace Quillfern::WidgetInternal
{
namespace
{
constexpr float kHueTop = 5.9999f; // the strip's top stays a red just short of the full circle

UI::Length PickerPercent(float fraction) { return {uint8_t(UI::LengthUnit::Percent), fraction}; }

UI::Background Gradient(Color from, Color to, float dx, float dy)
{
    UI::Background background;
    background.kind = uint8_t(UI::BackgroundKind::LinearGradient);
    background.from = from;
    background.to = to;
    background.directionX = dx;
    background.directionY = dy;
    return background;
}

UI::ElementHandle AddGradientOverlay(UI::Context& context, UI::ElementHandle parent, const UI::Background& background)
{
    const UI::ElementHandle overlay = context.CreateElement();
    context.AppendChild(parent, overlay);
    UI::Style style;
    style.display = 0; // flex
    style.position = 1; // absolute
    style.left = style.top = style.right = style.bottom = {uint8_t(UI::LengthUnit::Px), 0};
    style.pointerEvents = 0;
    style.background = background;
    context.SetStyle(overlay, style);
    return overlay;
}

void RefreshPicker(WidgetState& state)
{
    PickerState& picker = *state.picker;
    UI::Context& context = *state.context;
    const Color c = picker.color;
    if (context.IsValid(picker.mainMarkerElement))
    {
        UI::Style style = context.GetStyle(picker.mainMarkerElement);
        style.left = PickerPercent(picker.saturation);
        style.top = PickerPercent(1 - std::max({c.r, c.g, c.b}));
        context.SetStyle(picker.mainMarkerElement, style);
    }
    if (context.IsValid(picker.hueMarkerElement))
    {
        const float t = std::clamp(picker.hue / kHueTop, 0.0f, 1.0f);
        UI::Style style = context.GetStyle(picker.hueMarkerElement);
        (picker.hueHorizontal ? style.left : style.top) = PickerPercent(picker.hueHorizontal ? t : 1 - t);
        context.SetStyle(picker.hueMarkerElement, style);
    }
    if (context.IsValid(picker.saturationOverlay))
    {
        UI::Style style = context.GetStyle(picker.saturationOverlay);
        style.background = Gradient({1, 1, 1, 1}, ColorFromHsv(picker.hue, 1, 1), 1, 0);
        context.SetStyle(picker.saturationOverlay, style);
    }
    UINode{&context, picker.previewElement}.SetWidgetColor({c.r, c.g, c.b, 1});
    UINode{&context, picker.alphaElement}.SetWidgetColor(c);
    if (picker.onChanged)
    {
        const auto callback = picker.onChanged; // the callback may replace itself
        callback(c);
    }
}

std::string HexText(Color color)
{
    char text[8];
    auto channel = [](float v) { return unsigned(std::lround(std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * 255)); };
    std::snprintf(text, sizeof text, "#%02x%02x%02x", channel(color.r), channel(color.g), channel(color.b));
    return text;
}

void RefreshPickerHex(WidgetState& state)
{
    UINode{state.context, state.picker->hexElement}.SetText(HexText(state.picker->color));
}

void PickAt(WidgetState& state, uint8_t part)
{
    PickerState& picker = *state.picker;
    UI::Context& context = *state.context;
    const UI::ElementHandle element = part == PickerMain ? picker.mainElement : picker.hueElement;
    if (!context.IsValid(element))
        return;
    const Vec2 pointer = context.GetPointerPosition();
    const UI::LayoutRect rect = context.GetLayout(element).border;
    const float fx = std::clamp(rect.width > 0 ? (pointer.x - rect.x) / rect.width : 0.0f, 0.0f, 1.0f);
    const float fy = std::clamp(rect.height > 0 ? 1 - (pointer.y - rect.y) / rect.height : 0.0f, 0.0f, 1.0f);
    Color& c = picker.color;
    if (part == PickerHue)
    {
        picker.hue = (picker.hueHorizontal ? fx : fy) * kHueTop;
        const float value = std::max({c.r, c.g, c.b});
        const float s = value != 0 ? (value - std::min({c.r, c.g, c.b})) / value : 0;
        c = ColorFromHsv(picker.hue, s, value, c.a);
    }
    else
    {
        picker.saturation = fx;
        c = ColorFromHsv(picker.hue, fx, fy, c.a);
    }
    RefreshPicker(state);
    RefreshPickerHex(state);
}

void Bind(WidgetState& state, uint8_t part)
{
    const UI::ElementHandle element = part == PickerMain ? state.picker->mainElement : state.picker->hueElement;
    if (!state.context->IsValid(element))
        return;
    UI::ElementHandlers& handlers = state.context->GetHandlers(element);
    handlers.onPress = Bound(state, [part](WidgetState& self) {
        if (self.picker)
            PickAt(self, part);
    });
    handlers.onDrag = Bound(state, [part](WidgetState& self, Vec2) {
        if (self.picker)
            PickAt(self, part);
    });
}

void ApplyHexText(WidgetState& state, std::string_view text, bool rewrite)
{
    PickerState& picker = *state.picker;
    const std::string normalised = NormalizeHex(text);
    Color parsed;
    if (ParseHexColor(normalised, parsed))
    {
        picker.color = parsed;
        DeriveHueSaturation(parsed, picker.hue, picker.saturation);
        RefreshPicker(state);
    }
    if (rewrite)
        UINode{state.context, picker.hexElement}.SetText(normalised);
}
} // namespace

void DeriveHueSaturation(Color color, float& hue, float& saturation)
{
    const float max = std::max({color.r, color.g, color.b});
    const float min = std::min({color.r, color.g, color.b});
    const float delta = max - min;
    float h = 0;
    if (delta > 0)
    {
        if (color.g <= color.r && color.b <= color.r)
        {
            h = std::fmod((color.g - color.b) / delta, 6.0f);
            if (h < 0)
                h += 6;
            if (h >= 6)
                h = 0;
        }
        else if (color.g >= color.r && color.g >= color.b)
            h = (color.b - color.r) / delta + 2;
        else
            h = (color.r - color.g) / delta + 4;
    }
    const float s = max != 0 ? delta / max : 0;
    if (max != 0 && s != 0)
        hue = h;
    if (max != 0)
        saturation = s;
}

Color ColorFromHsv(float hue, float saturation, float value, float alpha)
{
    float h = std::fmod(hue, 6.0f);
    if (h < 0)
        h += 6;
    const float chroma = value * saturation;
    float m2 = std::fmod(h, 2.0f);
    const float x = chroma * (1 - std::fabs(m2 - 1));
    const float m = value - chroma;
    float r = 0, g = 0, b = 0;
    switch (std::isnan(h) ? 0 : int(std::floor(h)) % 6)
    {
    case 0: r = chroma, g = x; break;
    case 1: r = x, g = chroma; break;
    case 2: g = chroma, b = x; break;
    case 3: g = x, b = chroma; break;
    case 4: r = x, b = chroma; break;
    default: r = chroma, b = x; break;
    }
    return {r + m, g + m, b + m, alpha};
}

std::string NormalizeHex(std::string_view text)
{
    std::string result = "#";
    for (char c : text)
    {
        if (result.size() >= 7)
            break;
        const char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        if ((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))
            result.push_back(lower);
    }
    result.insert(1, 7 - result.size(), '0');
    return result;
}

void SetupPicker(WidgetState& state, const UI::WidgetArgs& args)
{
    auto picker = std::make_unique<PickerState>();
    Color color{1, 1, 1, 1};
    ParseHexColor(args.Get("picker-color", {}), color);
    picker->color = color;
    // An absent name is the hash of the empty text, which no element carries.
    auto id = [&args](std::string_view name) { return UI::StyleHash(args.Get(name, {})); };
    picker->mainId = id("picker-main");
    picker->hueId = id("picker-hue");
    picker->previewId = id("picker-preview");
    picker->alphaId = id("picker-alpha");
    picker->mainMarkerId = id("picker-main-marker");
    picker->hueMarkerId = id("picker-hue-marker");
    picker->hexId = id("picker-hex");
    picker->hueHorizontal = args.GetBool("picker-hue-horizontal", false);
    DeriveHueSaturation(picker->color, picker->hue, picker->saturation);
    state.picker = std::move(picker);
}

void TickPicker(WidgetState& state)
{
    PickerState& picker = *state.picker;
    UI::Context& context = *state.context;
    picker.setUp = true;
    auto find = [&](uint64_t id) { return FindReferenced(context, state.element, id, {}); };
    picker.mainElement = find(picker.mainId);
    picker.hueElement = find(picker.hueId);
    picker.previewElement = find(picker.previewId);
    picker.alphaElement = find(picker.alphaId);
    picker.mainMarkerElement = find(picker.mainMarkerId);
    picker.hueMarkerElement = find(picker.hueMarkerId);
    picker.hexElement = find(picker.hexId);
    if (context.IsValid(picker.mainElement))
    {
        std::vector<UI::ElementHandle> children;
        const UI::ElementNode* node = context.GetElement(picker.mainElement);
        for (uint32_t child = node->firstChild; child != UI::NoIndex;)
        {
            const UI::ElementHandle handle = context.HandleFromIndex(child);
            if (!IsInternalChild(context, child))
                children.push_back(handle);
            child = context.GetElement(handle)->nextSibling;
        }
        picker.saturationOverlay =
            AddGradientOverlay(context, picker.mainElement, Gradient({1, 1, 1, 1}, {1, 1, 1, 1}, 1, 0));
        picker.valueOverlay = AddGradientOverlay(context, picker.mainElement, Gradient({0, 0, 0, 0}, {0, 0, 0, 1}, 0, 1));
        for (const UI::ElementHandle child : children)
            context.AppendChild(picker.mainElement, child); // the document's marker is drawn above the overlays
    }
    Bind(state, PickerMain);
    Bind(state, PickerHue);
    if (WidgetState* hex = GetState(context, picker.hexElement); hex != nullptr && hex->textInput)
    {
        hex->textInput->onChanged = Bound(state, [](WidgetState& self, std::string_view text) {
            if (self.picker)
                ApplyHexText(self, text, false);
        });
        hex->textInput->onSubmitted = Bound(state, [](WidgetState& self, std::string_view text) {
            if (self.picker)
                ApplyHexText(self, text, true);
        });
    }
    RefreshPicker(state);
    RefreshPickerHex(state);
}

void SetPickerColor(WidgetState& state, Color color)
{
    PickerState& picker = *state.picker;
    picker.color = color;
    DeriveHueSaturation(color, picker.hue, picker.saturation);
    if (!picker.setUp)
        return;
    RefreshPicker(state);
    RefreshPickerHex(state);
}
} // namespace Quillfern::WidgetInternal
