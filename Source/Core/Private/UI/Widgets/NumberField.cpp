// Number and vector fields: an editable input holding an f64 in its user data (the text always shows it
// formatted, except while typing), committed on Enter or focus loss, and an optional label that scrubs the
// value by dragging under a wrapping capture.
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIWidgets.h>

#include "WidgetElements.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <memory>

namespace Quillfern::UI::Widgets
{
namespace
{
constexpr Color NumberTextFallback{0.88f, 0.88f, 0.90f, 1.0f};
constexpr Color NumberDimFallback{0.55f, 0.55f, 0.60f, 1.0f};
constexpr uint8_t NumberCaptureWrap = 3;

struct ScrubState
{
    double startValue = 0;
    float startX = 0;
    bool active = false;
    uint32_t captureId = 0;
};

// What a field's handlers share: the range, the places and the change callback.
struct NumberCommitter
{
    Context* context = nullptr;
    ElementHandle input{};
    double min = 0;
    double max = 0;
    int32_t decimals = 0;
    std::function<void(double)> onChange;

    double Stored() const
    {
        const ElementNode* node = context->GetElement(input);
        return node != nullptr ? std::bit_cast<double>(node->userData) : 0.0;
    }

    void Show(double value) const
    {
        context->SetUserData(input, std::bit_cast<uint64_t>(value));
        context->SetText(input, FormatNumber(value, decimals));
    }

    void CommitValue(double x) const
    {
        const double stored = Stored();
        if (std::isnan(x))
        {
            // Never equal to itself, a stored NaN would report a change at every later commit.
            Show(stored);
            return;
        }
        x = x < min ? min : std::min(x, max);
        Show(x);
        if (x != stored && onChange)
            onChange(x);
    }

    void CommitText(std::string_view text) const
    {
        static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
        const std::string copy(text);
        char* end = nullptr;
        const double parsed = strtod_l(copy.c_str(), &end, cLocale);
        CommitValue(end == copy.c_str() ? Stored() : parsed);
    }
};
} // namespace

std::string FormatNumber(double value, int32_t decimals)
{
    char buffer[512];
    std::to_chars_result result;
    if (std::isfinite(value) && std::fabs(value) >= 9007199254740992.0)
    {
        result = std::to_chars(buffer, buffer + sizeof(buffer), value);
        return std::string(buffer, result.ptr);
    }
    result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed,
                           std::clamp(decimals, 0, 100));
    std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
    if (text.find('.') != std::string::npos)
    {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    if (text == "-0")
        text = "0";
    return text;
}

bool IsNumberCharacter(char32_t c)
{
    return (c >= U'0' && c <= U'9') || c == U'+' || c == U'-' || c == U'.' || c == U'e' || c == U'E';
}

NumberFieldParts NumberField(Context& context, ElementHandle parent, const NumberFieldDesc& desc)
{
    EnsureStyleSheet(context);
    NumberFieldParts parts;
    parts.root = AddClassedElement(context, parent, "qfn-numberfield");
    const double start = desc.value < desc.min ? desc.min : desc.value > desc.max ? desc.max : desc.value;

    parts.input = context.CreateElement();
    context.AddClass(parts.input, StyleHash("qfn-textfield"));
    context.AddClass(parts.input, StyleHash("qfn-number-input"));
    context.SetStyledText(parts.input, desc.font, desc.fontSize,
                          context.GetThemeColor(StyleHash("--qfn-text"), NumberTextFallback),
                          FormatNumber(start, desc.decimals));
    context.SetEditable(parts.input, true);
    context.SetUserData(parts.input, std::bit_cast<uint64_t>(start));

    auto committer = std::make_shared<NumberCommitter>();
    committer->context = &context;
    committer->input = parts.input;
    committer->min = desc.min;
    committer->max = desc.max;
    committer->decimals = std::max(desc.decimals, 0);
    committer->onChange = desc.onChange;
    {
        ElementHandlers& handlers = context.GetHandlers(parts.input);
        handlers.onCharFilter = [](char32_t c) { return IsNumberCharacter(c); };
        handlers.onSubmit = [committer](std::string_view text) { committer->CommitText(text); };
        handlers.onBlur = [committer] {
            if (committer->context->IsValid(committer->input))
                committer->CommitText(committer->context->GetText(committer->input));
        };
    }

    if (!desc.label.empty())
    {
        parts.label = context.CreateElement();
        context.AddClass(parts.label, StyleHash("qfn-number-label"));
        context.AddClass(parts.root, StyleHash("qfn-numberfield-labeled"));
        Style style = context.GetStyle(parts.label);
        style.cursor = uint8_t(CursorKind::ResizeEW);
        context.SetStyle(parts.label, style);
        context.SetStyledText(parts.label, desc.font, desc.fontSize,
                              context.GetThemeColor(StyleHash("--qfn-text-dim"), NumberDimFallback), desc.label);
        context.AppendChild(parts.root, parts.label);
        auto scrub = std::make_shared<ScrubState>();
        const ElementHandle label = parts.label;
        const double speed = desc.dragSpeed;
        ElementHandlers& handlers = context.GetHandlers(parts.label);
        handlers.onPress = [committer, scrub, label] {
            scrub->startValue = committer->Stored();
            scrub->startX = committer->context->GetLocalPointerPosition(label).x;
            scrub->active = false;
        };
        handlers.onDrag = [committer, scrub, label, speed, onBegin = desc.onBegin](Vec2 p) {
            if (!scrub->active)
            {
                scrub->active = true;
                scrub->captureId = committer->context->BeginCapture(label, NumberCaptureWrap);
                if (onBegin)
                    onBegin();
            }
            const float moved = p.x - scrub->startX;
            committer->CommitValue(scrub->startValue + double(moved) * speed);
        };
        handlers.onPressEnd = [committer, scrub, onEnd = desc.onEnd] {
            if (!scrub->active)
                return;
            scrub->active = false;
            committer->context->EndCapture(scrub->captureId);
            scrub->captureId = 0;
            if (onEnd)
                onEnd();
        };
    }
    context.AppendChild(parts.root, parts.input);
    return parts;
}

void SetNumberFieldValue(Context& context, const NumberFieldParts& parts, double value, int32_t decimals)
{
    if (!context.IsValid(parts.input))
        return;
    context.SetUserData(parts.input, std::bit_cast<uint64_t>(value));
    context.SetText(parts.input, FormatNumber(value, decimals));
}

double GetNumberFieldValue(const Context& context, const NumberFieldParts& parts)
{
    const ElementNode* node = context.GetElement(parts.input);
    return node != nullptr ? std::bit_cast<double>(node->userData) : 0.0;
}

VectorFieldParts VectorField(Context& context, ElementHandle parent, const VectorFieldDesc& desc)
{
    EnsureStyleSheet(context);
    VectorFieldParts parts;
    parts.root = context.CreateElement();
    Style style;
    style.alignItems = uint8_t(Align::Center);
    style.flexGrow = 1;
    style.flexShrink = 1;
    context.SetStyle(parts.root, style);
    context.AppendChild(parent, parts.root);
    const uint32_t n = std::clamp(desc.count, 1u, 4u);
    const float pair = context.GetThemeNumber(StyleHash("--qfn-number-pair-min"), 52);
    const float gap = context.GetThemeNumber(StyleHash("--qfn-number-gap"), 6);
    style.minWidth = Length{uint8_t(LengthUnit::Px), float(n) * pair + float(n - 1) * gap};
    context.SetStyle(parts.root, style);
    for (uint32_t i = 0; i < n; ++i)
    {
        NumberFieldDesc field;
        field.value = desc.values[i];
        field.min = desc.min;
        field.max = desc.max;
        field.dragSpeed = desc.dragSpeed;
        field.decimals = desc.decimals;
        field.font = desc.font;
        field.fontSize = desc.fontSize;
        field.label = desc.labels[i] != nullptr ? std::string_view(desc.labels[i]) : std::string_view();
        field.onBegin = desc.onBegin;
        field.onEnd = desc.onEnd;
        if (desc.onChange)
            field.onChange = [onChange = desc.onChange, i](double v) { onChange(i, v); };
        parts.fields[i] = NumberField(context, parts.root, field);
        if (i > 0)
            context.AddClass(parts.fields[i].root, StyleHash("qfn-numberfield-next"));
    }
    return parts;
}

void SetVectorFieldValues(Context& context, const VectorFieldParts& parts, uint32_t count, const double* values,
                          int32_t decimals)
{
    const uint32_t n = std::clamp(count, 1u, 4u);
    for (uint32_t i = 0; i < n && values != nullptr; ++i)
        SetNumberFieldValue(context, parts.fields[i], values[i], decimals);
}
} // namespace Quillfern::UI::Widgets
