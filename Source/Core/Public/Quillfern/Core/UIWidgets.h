#pragma once
// The built-in widget library: controls made of plain elements, classes of one built-in sheet and
// handlers. A builder appends its elements under a parent and returns their handles; the control then
// lives on in the context (its value in user data, classes or visibility; its behaviour in handlers).
//
//   UI::Widgets::SliderDesc desc;
//   desc.min = 0; desc.max = 10; desc.value = 5;
//   desc.onChange = [](float v) { ... };
//   UI::Widgets::SliderParts slider = UI::Widgets::Slider(context, parent, desc);
//   UI::Widgets::SetSliderValue(context, slider, 0, 10, 7);   // no callback runs

#include <Quillfern/Core/UIContext.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
struct ModuleApi;
}

namespace Quillfern::UI
{
struct WidgetArgEntry;
struct WidgetDesc;

inline constexpr ElementHandle kNoElement{};

// What a document image's fill attributes give: property values as ImageDesc takes them.
struct ImageFill
{
    uint8_t method = 0;
    uint8_t origin = 3;
    float amount = 1;
    bool clockwise = true;
};
ImageFill ReadImageFill(const WidgetArgEntry* entries, uint32_t entryCount);
// The whole-element check of the "image" kind: false with the reason in `error`.
bool CheckImageElement(const WidgetArgEntry* entries, uint32_t entryCount, uint32_t childCount,
                       std::string& error);
} // namespace Quillfern::UI

namespace Quillfern::UI::Widgets
{
inline constexpr std::string_view kStyleSheetName = "qfn-widgets";

// The sheet text (8632 bytes) and its one-time load into a context under the id of "qfn-widgets".
std::string_view GetStyleSheetText();
void EnsureStyleSheet(Context& context);
// The class names the library sets (every class of the sheet, and "qfn-edge-control"), for tools that print
// class hashes by name.
std::vector<std::string_view> GetWidgetClassNames();

// The kind of a built-in document tag ("button", "checkbox", "slider", "dropdown", "scroll-view",
// "image"), or null.
const WidgetDesc* FindBuiltInKind(std::string_view tag);

// Runs the element's value-changed handler with value when the element is live and has one.
void NotifyValueChanged(Context& context, ElementHandle element, double value);

struct ButtonDesc
{
    std::string_view text;
    uint64_t font = 0; // FontAsset handle; 0 or unresolvable: plain text styled by the sheet
    float fontSize = 13;
    bool richText = false;
    std::function<void()> onClick;
    ElementHandle defaultFor{}; // the popup whose default button this is; index -1: none
};
ElementHandle Button(Context& context, ElementHandle parent, const ButtonDesc& desc);

struct CheckboxParts
{
    ElementHandle box{};
    ElementHandle mark{};
};
CheckboxParts Checkbox(Context& context, ElementHandle parent, bool checked, std::function<void(bool)> onChange);
void SetChecked(Context& context, const CheckboxParts& parts, bool checked);
bool IsChecked(const Context& context, const CheckboxParts& parts);

struct ToggleParts
{
    ElementHandle track{};
    ElementHandle knob{};
};
ToggleParts Toggle(Context& context, ElementHandle parent, bool on, std::function<void(bool)> onChange);
void SetToggleOn(Context& context, ElementHandle track, bool on);
bool IsToggleOn(const Context& context, ElementHandle track);

ElementHandle Separator(Context& context, ElementHandle parent);
ElementHandle Spacer(Context& context, ElementHandle parent, float grow);

// Number fields.
struct NumberFieldDesc
{
    double value = 0;
    double min = 0;
    double max = 1;
    double dragSpeed = 0.1;
    int32_t decimals = 2;
    std::string_view label;
    uint64_t font = 0;
    float fontSize = 13;
    std::function<void(double)> onChange;
    std::function<void()> onBegin;
    std::function<void()> onEnd;
};

struct NumberFieldParts
{
    ElementHandle root{};
    ElementHandle label{};
    ElementHandle input{};
};

NumberFieldParts NumberField(Context& context, ElementHandle parent, const NumberFieldDesc& desc);
void SetNumberFieldValue(Context& context, const NumberFieldParts& parts, double value, int32_t decimals);
double GetNumberFieldValue(const Context& context, const NumberFieldParts& parts);
// Fixed with max(decimals, 0) places, trailing zeros and a bare point dropped, "-0" as "0"; the shortest
// round-trip form for finite values of magnitude 2^53 or more.
std::string FormatNumber(double value, int32_t decimals);
bool IsNumberCharacter(char32_t character);

struct VectorFieldDesc
{
    uint32_t count = 3; // 0 counts as 1, more than 4 as 4
    double values[4] = {0, 0, 0, 0};
    const char* labels[4] = {nullptr, nullptr, nullptr, nullptr};
    double min = -1e30;
    double max = 1e30;
    double dragSpeed = 0.1;
    int32_t decimals = 2;
    uint64_t font = 0;
    float fontSize = 13;
    std::function<void(uint32_t, double)> onChange;
    std::function<void()> onBegin;
    std::function<void()> onEnd;
};

struct VectorFieldParts
{
    ElementHandle root{};
    NumberFieldParts fields[4]{};
};

VectorFieldParts VectorField(Context& context, ElementHandle parent, const VectorFieldDesc& desc);
void SetVectorFieldValues(Context& context, const VectorFieldParts& parts, uint32_t count, const double* values,
                          int32_t decimals);

// Slider.
struct SliderDesc
{
    float min = 0;
    float max = 1;
    float value = 0;
    bool showValue = false;
    int32_t decimals = 2;
    uint64_t font = 0;
    float fontSize = 13;
    std::function<void(float)> onChange;
    std::function<void()> onBegin;
    std::function<void()> onEnd;
};

struct SliderParts
{
    ElementHandle root{};
    ElementHandle track{};
    ElementHandle fill{};
    ElementHandle knob{};
    NumberFieldParts valueField{};
    int32_t decimals = 2;
};

SliderParts Slider(Context& context, ElementHandle parent, const SliderDesc& desc);
void SetSliderValue(Context& context, const SliderParts& parts, float min, float max, float value);

// Text field.
struct TextFieldDesc
{
    std::string_view text;
    uint64_t font = 0;
    float fontSize = 13;
    std::function<void(std::string_view)> onCommit;
    std::function<bool(char32_t)> filter;
    bool multiline = false;
};
ElementHandle TextField(Context& context, ElementHandle parent, const TextFieldDesc& desc);

// Dropdown.
struct DropdownDesc
{
    std::span<const std::string_view> choices;
    uint32_t index = 0; // out of range: no item chosen
    uint64_t font = 0;
    float size = 13;
    std::function<void(uint32_t)> onChange;
};

struct DropdownParts
{
    ElementHandle root{};
    ElementHandle label{};
};

struct DropdownRow
{
    ElementHandle row{};
    ElementHandle mark{};
};

inline constexpr float kDropdownMarkScale = 0.62f;
inline constexpr std::string_view kDropdownMarkGlyph = "\xE2\x96\xBC"; // U+25BC

DropdownParts Dropdown(Context& context, ElementHandle parent, const DropdownDesc& desc);
void SetDropdownChoices(Context& context, ElementHandle root, std::span<const std::string_view> choices,
                        uint32_t index);
uint32_t GetDropdownIndex(const Context& context, ElementHandle root);
void SetDropdownIndex(Context& context, const DropdownParts& parts, std::span<const std::string_view> choices,
                      uint32_t index);
// Process-wide: the vector icon later fields show as their mark (a null or dead handle: the glyph).
void SetDropdownMarkIcon(uint64_t icon, float scale);
DropdownParts BuildDropdownField(Context& context, ElementHandle parent, uint64_t font, float size,
                                 std::string_view text);
ElementHandle OpenDropdownPopup(Context& context, ElementHandle anchor);
void OpenDropdownList(Context& context, const DropdownParts& parts);
DropdownRow AddDropdownRow(Context& context, ElementHandle list, uint64_t font, float size, std::string_view text,
                           bool marked);
void HighlightDropdownRow(Context& context, ElementHandle list, uint32_t from, uint32_t to);

// Scroll view.
struct ScrollViewParts
{
    ElementHandle root{};
    ElementHandle viewport{};
    ElementHandle track{};
};

// The thumb of a scroll view's track, in context pixels; `exists` false when nothing overflows.
struct ScrollThumb
{
    bool exists = false;
    float top = 0;
    float length = 0;
};

inline constexpr float kScrollThumbMinLength = 20;
inline constexpr float kScrollThumbInset = 2;

ScrollViewParts ScrollView(Context& context, ElementHandle parent);
ScrollThumb GetScrollThumb(const Context& context, const ScrollViewParts& parts);
void ScrollToThumb(Context& context, const ScrollViewParts& parts, float top);
} // namespace Quillfern::UI::Widgets
