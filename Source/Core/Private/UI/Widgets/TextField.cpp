// The text field: one editable element with the field look that reports its text once per change, on
// Enter in a single-line field or on focus loss after the text changed.
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIWidgets.h>

#include <memory>

namespace Quillfern::UI::Widgets
{
ElementHandle TextField(Context& context, ElementHandle parent, const TextFieldDesc& desc)
{
    EnsureStyleSheet(context);
    const ElementHandle field = context.CreateElement();
    context.AddClass(field, StyleHash("qfn-textfield"));
    context.SetStyledText(field, desc.font, desc.fontSize,
                          context.GetThemeColor(StyleHash("--qfn-text"), Color{0.88f, 0.88f, 0.90f, 1.0f}), desc.text);
    context.SetEditable(field, true);
    context.SetMultiLine(field, desc.multiline);
    context.AppendChild(parent, field);
    auto committed = std::make_shared<std::string>(desc.text);
    ElementHandlers& handlers = context.GetHandlers(field);
    handlers.onCharFilter = desc.filter;
    handlers.onSubmit = [committed, onCommit = desc.onCommit](std::string_view text) {
        *committed = text;
        if (onCommit)
            onCommit(text);
    };
    Context* owner = &context;
    handlers.onBlur = [owner, field, committed, onCommit = desc.onCommit] {
        if (!owner->IsValid(field))
            return;
        const std::string text = owner->GetText(field);
        if (text == *committed)
            return;
        *committed = text;
        if (onCommit)
            onCommit(text);
    };
    return field;
}
} // namespace Quillfern::UI::Widgets
