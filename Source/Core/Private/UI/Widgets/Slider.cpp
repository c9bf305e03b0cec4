// The slider: a rail that takes the pointer, a track with a fill and a knob placed by percentages of the
// track, and an optional number field for typed values. It keeps no value of its own.
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIWidgets.h>

#include "WidgetElements.h"

#include <algorithm>
#include <memory>

namespace Quillfern::UI::Widgets
{
namespace
{
float SliderFraction(float value, float min, float max)
{
    if (max == min)
        return 0;
    const float t = (value - min) / (max - min);
    return t > 0 ? std::min(t, 1.0f) : 0.0f; // a NaN fraction counts as 0
}

void SliderPlace(Context& context, ElementHandle fill, ElementHandle knob, float t)
{
    if (context.IsValid(fill))
    {
        Style style = context.GetStyle(fill);
        style.width = Length{uint8_t(LengthUnit::Percent), t};
        context.SetStyle(fill, style);
    }
    if (context.IsValid(knob))
    {
        Style style = context.GetStyle(knob);
        style.left = Length{uint8_t(LengthUnit::Percent), t};
        context.SetStyle(knob, style);
    }
}

// What the rail's handlers and the value field's callback share.
struct SliderShared
{
    Context* context = nullptr;
    SliderParts parts;
    ElementHandle rail{};
    float min = 0;
    float max = 1;
    std::function<void(float)> onChange;

    void SetFromPointer(float x) const
    {
        const LayoutRect content = context->GetLayout(rail).content;
        if (!(content.width > 0))
            return;
        const float t = std::clamp((x - content.x) / content.width, 0.0f, 1.0f);
        const float v = min + (max - min) * t;
        SliderPlace(*context, parts.fill, parts.knob, t);
        if (parts.valueField.input.index != NoIndex)
            SetNumberFieldValue(*context, parts.valueField, v, parts.decimals);
        if (onChange)
            onChange(v);
        NotifyValueChanged(*context, parts.root, v);
    }
};
} // namespace

SliderParts Slider(Context& context, ElementHandle parent, const SliderDesc& desc)
{
    EnsureStyleSheet(context);
    SliderParts parts;
    parts.decimals = desc.decimals;
    parts.root = AddClassedElement(context, parent, "qfn-slider");
    const ElementHandle rail = AddClassedElement(context, parts.root, "qfn-slider-rail");
    parts.track = context.CreateElement();
    context.AddClass(parts.track, StyleHash("qfn-slider-track"));
    context.SetInteractive(parts.track, false);
    context.SetInheritsState(parts.track, true);
    context.AppendChild(rail, parts.track);
    parts.fill = context.CreateElement();
    context.AddClass(parts.fill, StyleHash("qfn-slider-fill"));
    context.SetInteractive(parts.fill, false);
    context.AppendChild(parts.track, parts.fill);
    parts.knob = context.CreateElement();
    context.AddClass(parts.knob, StyleHash("qfn-slider-knob"));
    context.SetInteractive(parts.knob, false);
    context.SetInheritsState(parts.knob, true);
    context.AppendChild(parts.track, parts.knob);

    auto shared = std::make_shared<SliderShared>();
    shared->context = &context;
    shared->rail = rail;
    shared->min = desc.min;
    shared->max = desc.max;
    shared->onChange = desc.onChange;
    if (desc.showValue)
    {
        NumberFieldDesc field;
        field.value = desc.value < desc.min ? desc.min : desc.value > desc.max ? desc.max : desc.value;
        field.min = desc.min;
        field.max = desc.max;
        field.dragSpeed = 0.1;
        field.decimals = desc.decimals;
        field.font = desc.font;
        field.fontSize = desc.fontSize;
        std::weak_ptr<SliderShared> weak = shared;
        field.onChange = [weak](double v) {
            const std::shared_ptr<SliderShared> s = weak.lock();
            if (!s)
                return;
            SliderPlace(*s->context, s->parts.fill, s->parts.knob, SliderFraction(float(v), s->min, s->max));
            if (s->onChange)
                s->onChange(float(v));
            NotifyValueChanged(*s->context, s->parts.root, v);
        };
        parts.valueField = NumberField(context, parts.root, field);
        context.AddClass(parts.valueField.root, StyleHash("qfn-slider-value"));
    }
    shared->parts = parts;
    SetSliderValue(context, parts, desc.min, desc.max, desc.value);

    ElementHandlers& handlers = context.GetHandlers(rail);
    handlers.onPress = [shared, rail, onBegin = desc.onBegin] {
        if (onBegin)
            onBegin();
        shared->SetFromPointer(shared->context->GetLocalPointerPosition(rail).x);
    };
    handlers.onDrag = [shared](Vec2 p) { shared->SetFromPointer(p.x); };
    handlers.onPressEnd = desc.onEnd;
    return parts;
}

void SetSliderValue(Context& context, const SliderParts& parts, float min, float max, float value)
{
    SliderPlace(context, parts.fill, parts.knob, SliderFraction(value, min, max));
    if (parts.valueField.input.index != NoIndex)
    {
        const float shown = value < min ? min : value > max ? max : value;
        SetNumberFieldValue(context, parts.valueField, shown, parts.decimals);
    }
}
} // namespace Quillfern::UI::Widgets
