#pragma once
// Editors of the widget library: the colour picker popup and the colour swatch field that opens it, the
// mask dropdown (a 64-bit set of flags), and tree rows with the selection sync over a tree's rows.
//
//   UI::Widgets::ColorSwatchFieldParts field =
//       UI::Widgets::ColorSwatchField(context, parent, Color{1, 0.5f, 0, 1}, font, 13, onChange, {}, {});
//   UI::Widgets::SetColorFieldValue(context, field, Color{0, 0, 1, 1});   // no callback runs

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIWidgets.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern::UI
{
struct DragPayload;
}

namespace Quillfern::UI::Widgets
{
// --- Colour picker ---
struct Hsv
{
    float hue = 0; // fraction of the circle, 0..1
    float saturation = 0;
    float value = 0;
};
// r, g and b already clamped to 0..1; a grey gets hue 0; on ties red wins over green and green over blue.
Hsv RgbToHsv(float r, float g, float b);
// Hue wraps (1 is red again), saturation and value are clamped; alpha passes through.
Color HsvToRgb(float hue, float saturation, float value, float alpha);

// Opens an editor of `color` under the anchor (top-left at the anchor's bottom-left; a stale anchor opens it
// at the viewport's top-left). Every change is reported through onChange between onBegin and onEnd; Enter
// or any close keeps the colour last reported, Escape reports `color` as passed and closes. Returns the
// popup's root, which destroys itself after it closes.
ElementHandle OpenColorPicker(Context& context, ElementHandle anchor, Color color, uint64_t font, float fontSize,
                              std::function<void(Color)> onChange, std::function<void()> onBegin,
                              std::function<void()> onEnd);

// --- Colour swatch field ---
struct ColorSwatchFieldParts
{
    ElementHandle root{};
    ElementHandle swatch{};
    VectorFieldParts channels{}; // r, g, b, a as whole numbers 0..255
};

ColorSwatchFieldParts ColorSwatchField(Context& context, ElementHandle parent, Color color, uint64_t font,
                                       float fontSize, std::function<void(Color)> onChange,
                                       std::function<void()> onBegin, std::function<void()> onEnd);
// Shows the colour (channels rounded to 0..255, the swatch exactly) without running a callback.
void SetColorFieldValue(Context& context, const ColorSwatchFieldParts& parts, Color color);
// The four channel fields' values limited to 0..255 and divided by 255; a gone field reads 0.
Color ReadFieldColor(const Context& context, const VectorFieldParts& channels);
// round(min(c, 1) x 255) with halves away from zero, 0 below 0.
double ColorChannelByte(float channel);

// --- Mask dropdown ---
inline constexpr uint32_t kMaskDropdownItemLimit = 64;

struct MaskDropdownDesc
{
    std::span<const std::string_view> items; // item i is bit i; at most 64 are used
    uint64_t mask = 0;
    uint64_t font = 0;
    float size = 13;
    std::function<void(uint64_t)> onChange;
};

// The low n bits set (all 64 for n >= 64).
uint64_t FullMask(size_t itemCount);
// "Nothing", "Everything" or the names of the set items joined by ", "; bits above the items are ignored.
std::string FormatMaskLabel(std::span<const std::string_view> names, uint64_t mask);
DropdownParts MaskDropdown(Context& context, ElementHandle parent, const MaskDropdownDesc& desc);
// Stores the mask and relabels the field (the first 64 names); an open list and onChange are left alone.
void SetMaskDropdownValue(Context& context, const DropdownParts& parts, std::span<const std::string_view> items,
                          uint64_t mask);

// --- Tree row ---
struct TreeRowDesc
{
    uint32_t depth = 0;
    uint32_t guideMask = 0; // bit i: a guide line runs through this row at level i
    bool hasChildren = false;
    bool expanded = false;
    bool selected = false;
    std::string_view label;
    uint64_t font = 0;
    float fontSize = 13;
    uint64_t userData = 0; // the id SyncTreeSelection matches
    std::function<void(uint8_t mods)> onSelect; // KeyMod bits held at the press
    std::function<void()> onToggle;
    std::function<void()> onDoubleClick;
    std::function<void()> onRightClick;
    std::function<void(Vec2)> onDrag;
    std::function<bool(const DragPayload&)> canDrop;
    std::function<bool(const DragPayload&, Vec2)> onDrop;
};

struct TreeRowParts
{
    ElementHandle row{};
    ElementHandle arrow{};
    ElementHandle label{};
};

inline constexpr std::string_view kTreeArrowExpanded = "v";
inline constexpr std::string_view kTreeArrowCollapsed = ">";

TreeRowParts TreeRow(Context& context, ElementHandle parent, const TreeRowDesc& desc);
// Adds "qfn-selected" to every "qfn-tree-row" under root (root included) whose user data is one of the ids
// and removes it from every other row; other elements are not touched.
void SyncTreeSelection(Context& context, ElementHandle root, std::span<const uint64_t> ids);
// The guide rectangles of an indent of `depth` levels, in laid-out pixels (what the indent paints).
std::vector<LayoutRect> TreeGuideRects(uint32_t depth, uint32_t guideMask, const LayoutRect& indent,
                                       const LayoutRect& row, float scale, float indentUnit);
} // namespace Quillfern::UI::Widgets
