// Button, checkbox, toggle, separator and spacer, and the value-changed notification the value widgets
// share. Their state lives in the elements: the checkbox's mark visibility, the toggle's "qfn-toggle-on".
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIWidgets.h>

#include "WidgetElements.h"

namespace Quillfern::UI::Widgets
{
namespace
{
constexpr Color ButtonsTextFallback{0.88f, 0.88f, 0.90f, 1.0f};
constexpr Color ButtonsDefaultTextFallback{1.0f, 1.0f, 1.0f, 1.0f};

bool ButtonsMarkVisible(const Context& context, ElementHandle mark)
{
    const ElementNode* node = context.GetElement(mark);
    return node != nullptr && (node->flags & ElementFlags::Visible) != 0;
}
} // namespace

void NotifyValueChanged(Context& context, ElementHandle element, double value)
{
    if (!context.IsValid(element) || !context.HasHandlers(element))
        return;
    const std::function<void(double)> handler = context.GetHandlers(element).onValue;
    if (handler)
        handler(value);
}

ElementHandle Button(Context& context, ElementHandle parent, const ButtonDesc& desc)
{
    EnsureStyleSheet(context);
    const ElementHandle button = AddClassedElement(context, parent, "qfn-button");
    const bool isDefault = desc.defaultFor.index != NoIndex;
    if (isDefault)
    {
        context.AddClass(button, StyleHash("qfn-button-default"));
        context.SetLinkedElement(desc.defaultFor, button);
    }
    const ElementHandle label = context.CreateElement();
    if (desc.font != 0 && ObjectRegistry::Resolve(desc.font) != nullptr)
    {
        const Color color = isDefault
                                ? context.GetThemeColor(StyleHash("--qfn-button-default-text"), ButtonsDefaultTextFallback)
                                : context.GetThemeColor(StyleHash("--qfn-text"), ButtonsTextFallback);
        context.SetStyledText(label, desc.font, desc.fontSize, color, desc.text);
    }
    else
        context.SetText(label, desc.text);
    context.SetInteractive(label, false);
    context.AppendChild(button, label);
    context.SetRichText(label, desc.richText);
    if (desc.onClick)
        context.GetHandlers(button).onClick = desc.onClick;
    return button;
}

CheckboxParts Checkbox(Context& context, ElementHandle parent, bool checked, std::function<void(bool)> onChange)
{
    EnsureStyleSheet(context);
    CheckboxParts parts;
    parts.box = AddClassedElement(context, parent, "qfn-checkbox");
    parts.mark = context.CreateElement();
    context.AddClass(parts.mark, StyleHash("qfn-check-mark"));
    context.SetInteractive(parts.mark, false);
    context.SetVisible(parts.mark, checked);
    context.AppendChild(parts.box, parts.mark);
    Context* owner = &context;
    context.GetHandlers(parts.box).onClick = [owner, parts, onChange = std::move(onChange)] {
        if (owner->GetElement(parts.mark) == nullptr)
            return;
        const bool now = !ButtonsMarkVisible(*owner, parts.mark);
        owner->SetVisible(parts.mark, now);
        if (onChange)
            onChange(now);
        NotifyValueChanged(*owner, parts.box, now ? 1.0 : 0.0);
    };
    return parts;
}

void SetChecked(Context& context, const CheckboxParts& parts, bool checked) { context.SetVisible(parts.mark, checked); }

bool IsChecked(const Context& context, const CheckboxParts& parts) { return ButtonsMarkVisible(context, parts.mark); }

ToggleParts Toggle(Context& context, ElementHandle parent, bool on, std::function<void(bool)> onChange)
{
    EnsureStyleSheet(context);
    ToggleParts parts;
    parts.track = AddClassedElement(context, parent, "qfn-toggle");
    parts.knob = context.CreateElement();
    context.AddClass(parts.knob, StyleHash("qfn-toggle-knob"));
    context.SetInheritsState(parts.knob, true);
    context.AppendChild(parts.track, parts.knob);
    SetToggleOn(context, parts.track, on);
    Context* owner = &context;
    const ElementHandle track = parts.track;
    std::function<void()> flip = [owner, track, onChange = std::move(onChange)] {
        const bool now = !IsToggleOn(*owner, track);
        SetToggleOn(*owner, track, now);
        if (onChange)
            onChange(now);
    };
    context.GetHandlers(parts.track).onClick = flip;
    context.GetHandlers(parts.knob).onClick = flip;
    return parts;
}

void SetToggleOn(Context& context, ElementHandle track, bool on)
{
    if (on)
        context.AddClass(track, StyleHash("qfn-toggle-on"));
    else
        context.RemoveClass(track, StyleHash("qfn-toggle-on"));
}

bool IsToggleOn(const Context& context, ElementHandle track) { return context.HasClass(track, StyleHash("qfn-toggle-on")); }

ElementHandle Separator(Context& context, ElementHandle parent)
{
    EnsureStyleSheet(context);
    const ElementHandle line = context.CreateElement();
    const bool row = context.IsValid(parent) && context.GetComputedStyle(parent).flexDirection == 0;
    context.AddClass(line, StyleHash(row ? "qfn-separator-vertical" : "qfn-separator"));
    context.SetInteractive(line, false);
    context.AppendChild(parent, line);
    return line;
}

ElementHandle Spacer(Context& context, ElementHandle parent, float grow)
{
    const ElementHandle spacer = context.CreateElement();
    Style style;
    style.flexGrow = grow;
    context.SetStyle(spacer, style);
    context.SetInteractive(spacer, false);
    context.AppendChild(parent, spacer);
    return spacer;
}
} // namespace Quillfern::UI::Widgets
