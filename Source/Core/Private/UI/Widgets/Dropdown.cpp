// The dropdown: a closed field (label, spacer, mark) whose click opens a popup list of the choices under
// it. The chosen index is the root's user data, the highlighted row the list's; the item texts live in a
// model attached to the root, and an open list works on its own copy of them.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIVectorIcons.h>
#include <Quillfern/Core/UIWidgets.h>

#include "WidgetElements.h"

#include <algorithm>
#include <memory>
#include <memory_resource>
#include <vector>

namespace Quillfern::UI::Widgets
{
namespace
{
constexpr Color DropdownTextFallback{0.88f, 0.88f, 0.90f, 1.0f};
constexpr Color DropdownDimFallback{0.55f, 0.55f, 0.60f, 1.0f};

using DropdownTexts = std::pmr::vector<std::pmr::string>;

struct DropdownModel
{
    DropdownTexts choices{Memory::GetResource(MemoryTag::UI)};
    uint64_t font = 0;
    float size = 13;
    std::function<void(uint32_t)> onChange;
};

// The attachment key of the model.
const char DropdownModelKey = 0;

uint64_t DropdownMarkIcon = 0;
float DropdownMarkIconScale = kDropdownMarkScale;

// Sets text in the dropdown's font at scale times its size. Without a font that resolves the text is plain
// and takes the font the style sheet gives its ancestors, as a button's label does; the colour and size
// stay the dropdown's (a size of 0 scales the inherited one).
bool DropdownHasFont(uint64_t font) { return font != 0 && ObjectRegistry::Resolve(font) != nullptr; }

void DropdownSetText(Context& context, ElementHandle element, uint64_t font, float size, float scale, Color color,
                     std::string_view text)
{
    if (DropdownHasFont(font))
    {
        context.SetStyledText(element, font, size * scale, color, text);
        return;
    }
    context.SetText(element, text);
    Style style = context.GetStyle(element);
    style.color = color;
    style.fontSize = size > 0 ? Length{uint8_t(LengthUnit::Px), size * scale} : Length{uint8_t(LengthUnit::Percent), scale};
    context.SetStyle(element, style);
}

DropdownTexts DropdownCopy(std::span<const std::string_view> choices)
{
    DropdownTexts texts(Memory::GetResource(MemoryTag::UI));
    texts.reserve(choices.size());
    for (std::string_view choice : choices)
        texts.emplace_back(choice);
    return texts;
}

ElementHandle DropdownChild(const Context& context, ElementHandle list, uint32_t number)
{
    const ElementNode* node = context.GetElement(list);
    if (node == nullptr)
        return {};
    uint32_t at = node->firstChild;
    for (uint32_t i = 0; i < number && at != NoIndex; ++i)
        at = context.GetElement(context.HandleFromIndex(at))->nextSibling;
    return at == NoIndex ? ElementHandle{} : context.HandleFromIndex(at);
}

// What an open list's handlers share, taken when it opened.
struct DropdownListState
{
    Context* context = nullptr;
    DropdownParts parts;
    ElementHandle list{};
    ElementHandle restoreFocus{};
    std::shared_ptr<const DropdownTexts> texts;
    std::function<void(uint32_t)> onChange;

    void Close() const
    {
        context->ClosePopup(list);
        if (context->IsValid(restoreFocus))
            context->SetFocus(restoreFocus);
    }

    void Choose(uint32_t index) const
    {
        Close();
        context->SetUserData(parts.root, index);
        if (context->IsValid(parts.label))
            context->SetText(parts.label, index < texts->size() ? std::string_view((*texts)[index]) : std::string_view());
        if (onChange)
            onChange(index);
        NotifyValueChanged(*context, parts.root, double(index));
    }

    uint32_t Highlighted() const
    {
        const ElementNode* node = context->GetElement(list);
        return node != nullptr ? uint32_t(node->userData) : 0;
    }

    bool OnKey(Key key, uint8_t mods) const
    {
        if (key == Key::Escape)
        {
            Close();
            return true;
        }
        if (mods != 0 || texts->empty())
            return false;
        const uint32_t last = uint32_t(texts->size() - 1);
        const uint32_t h = Highlighted();
        switch (key)
        {
        case Key::Up: HighlightDropdownRow(*context, list, h, h > 0 ? std::min(h - 1, last) : 0); return true;
        case Key::Down: HighlightDropdownRow(*context, list, h, std::min(h + 1, last)); return true;
        case Key::Home: HighlightDropdownRow(*context, list, h, 0); return true;
        case Key::End: HighlightDropdownRow(*context, list, h, last); return true;
        case Key::Enter:
        case Key::KpEnter:
        case Key::Space: Choose(std::min(h, last)); return true;
        default: return false;
        }
    }
};
} // namespace

DropdownParts BuildDropdownField(Context& context, ElementHandle parent, uint64_t font, float size,
                                 std::string_view text)
{
    EnsureStyleSheet(context);
    DropdownParts parts;
    parts.root = AddClassedElement(context, parent, "qfn-dropdown");
    parts.label = context.CreateElement();
    DropdownSetText(context, parts.label, font, size, 1, context.GetThemeColor(StyleHash("--qfn-text"), DropdownTextFallback),
                    text);
    context.SetInteractive(parts.label, false);
    context.AppendChild(parts.root, parts.label);
    {
        Style style = context.GetStyle(parts.label);
        style.overflow = 1;
        style.textOverflow = 1;
        style.flexShrink = 1;
        context.SetStyle(parts.label, style);
    }
    Spacer(context, parts.root, 1);
    const ElementHandle mark = context.CreateElement();
    context.AppendChild(parts.root, mark);
    context.SetInteractive(mark, false);
    const Color dim = context.GetThemeColor(StyleHash("--qfn-text-dim"), DropdownDimFallback);
    if (DropdownMarkIcon != 0 && ObjectRegistry::Resolve(DropdownMarkIcon) != nullptr)
    {
        IconPalette palette;
        palette.colors[0] = dim;
        palette.overrideMask = 1;
        context.SetIcon(mark, DropdownMarkIcon, size * DropdownMarkIconScale, palette);
    }
    else
        DropdownSetText(context, mark, font, size, kDropdownMarkScale, dim, kDropdownMarkGlyph);
    context.AddClass(mark, StyleHash("qfn-dropdown-mark"));
    return parts;
}

DropdownParts Dropdown(Context& context, ElementHandle parent, const DropdownDesc& desc)
{
    const std::string_view text = desc.index < desc.choices.size() ? desc.choices[desc.index] : std::string_view();
    const DropdownParts parts = BuildDropdownField(context, parent, desc.font, desc.size, text);
    context.SetUserData(parts.root, desc.index);
    auto model = std::make_shared<DropdownModel>();
    model->choices = DropdownCopy(desc.choices);
    model->font = desc.font;
    model->size = desc.size;
    model->onChange = desc.onChange;
    context.SetAttachment(parts.root, &DropdownModelKey, model);
    Context* owner = &context;
    context.GetHandlers(parts.root).onClick = [owner, parts] { OpenDropdownList(*owner, parts); };
    return parts;
}

void SetDropdownChoices(Context& context, ElementHandle root, std::span<const std::string_view> choices,
                        uint32_t index)
{
    const std::shared_ptr<DropdownModel> model =
        std::static_pointer_cast<DropdownModel>(context.GetAttachment(root, &DropdownModelKey));
    if (!model)
        return;
    model->choices = DropdownCopy(choices);
    context.SetUserData(root, index);
    const ElementNode* node = context.GetElement(root);
    if (node == nullptr || node->firstChild == NoIndex)
        return;
    const ElementHandle label = context.HandleFromIndex(node->firstChild);
    if (context.IsValid(label))
        context.SetText(label, index < choices.size() ? choices[index] : std::string_view());
}

uint32_t GetDropdownIndex(const Context& context, ElementHandle root)
{
    const ElementNode* node = context.GetElement(root);
    return node != nullptr ? uint32_t(node->userData) : 0;
}

void SetDropdownIndex(Context& context, const DropdownParts& parts, std::span<const std::string_view> choices,
                      uint32_t index)
{
    if (!context.IsValid(parts.root))
        return;
    context.SetUserData(parts.root, index);
    if (context.IsValid(parts.label))
        context.SetText(parts.label, index < choices.size() ? choices[index] : std::string_view());
}

void SetDropdownMarkIcon(uint64_t icon, float scale)
{
    if (icon != 0 && ObjectRegistry::Resolve(icon) != nullptr)
    {
        DropdownMarkIcon = icon;
        DropdownMarkIconScale = scale > 0 ? scale : kDropdownMarkScale;
    }
    else
    {
        DropdownMarkIcon = 0;
        DropdownMarkIconScale = kDropdownMarkScale;
    }
}

ElementHandle OpenDropdownPopup(Context& context, ElementHandle anchor)
{
    const ElementHandle popup = context.CreateElement();
    context.AddClass(popup, StyleHash("qfn-menu-popup"));
    const float width = context.IsValid(anchor) ? context.GetLayout(anchor).border.width : 0.0f;
    Style style = context.GetStyle(popup);
    style.minWidth = Length{uint8_t(LengthUnit::Px), width / std::max(context.GetScale(), 0.001f)};
    context.SetStyle(popup, style);
    Context* owner = &context;
    context.GetHandlers(popup).onPopupClosed = [owner, popup] { owner->DestroyLater(popup); };
    return popup;
}

DropdownRow AddDropdownRow(Context& context, ElementHandle list, uint64_t font, float size, std::string_view text,
                           bool marked)
{
    DropdownRow result;
    result.row = AddClassedElement(context, list, "qfn-menu-item");
    const ElementHandle gutter = AddClassedElement(context, result.row, "qfn-menu-check");
    context.SetInteractive(gutter, false);
    result.mark = AddClassedElement(context, gutter, "qfn-check-mark");
    context.SetInteractive(result.mark, false);
    if (context.IsValid(result.mark))
    {
        Style style = context.GetStyle(result.mark);
        style.display = marked ? 0 : 1;
        context.SetStyle(result.mark, style);
    }
    const ElementHandle label = context.CreateElement();
    DropdownSetText(context, label, font, size, 1, context.GetThemeColor(StyleHash("--qfn-text"), DropdownTextFallback), text);
    context.SetInteractive(label, false);
    context.AppendChild(result.row, label);
    return result;
}

void HighlightDropdownRow(Context& context, ElementHandle list, uint32_t from, uint32_t to)
{
    const ElementHandle old = DropdownChild(context, list, from);
    if (old.index != NoIndex)
        context.RemoveClass(old, StyleHash("qfn-selected"));
    const ElementHandle row = DropdownChild(context, list, to);
    if (row.index != NoIndex)
    {
        context.AddClass(row, StyleHash("qfn-selected"));
        context.ScrollIntoView(row);
    }
    context.SetUserData(list, to);
}

void OpenDropdownList(Context& context, const DropdownParts& parts)
{
    const std::shared_ptr<DropdownModel> model =
        std::static_pointer_cast<DropdownModel>(context.GetAttachment(parts.root, &DropdownModelKey));
    if (!model)
        return;
    auto state = std::make_shared<DropdownListState>();
    state->context = &context;
    state->parts = parts;
    state->texts = std::make_shared<const DropdownTexts>(model->choices);
    state->onChange = model->onChange;
    const uint32_t chosen = GetDropdownIndex(context, parts.root);
    state->restoreFocus = context.GetFocus();
    state->list = OpenDropdownPopup(context, parts.root);
    context.AddClass(state->list, StyleHash("qfn-dropdown-list"));
    if (!DropdownHasFont(model->font))
    {
        // The list is a popup, outside the tree the field takes its font from: it carries the field's.
        const Style& shown = context.GetComputedStyle(parts.label);
        Style style = context.GetStyle(state->list);
        style.fontFamily = shown.fontFamily;
        style.fontSize = shown.fontSize;
        context.SetStyle(state->list, style);
    }
    const DropdownTexts& texts = *state->texts;
    for (uint32_t i = 0; i < texts.size(); ++i)
    {
        const DropdownRow row = AddDropdownRow(context, state->list, model->font, model->size, texts[i], i == chosen);
        context.GetHandlers(row.row).onClick = [state, i] { state->Choose(i); };
    }
    context.SetFocusable(state->list, true);
    context.GetHandlers(state->list).onKey = [state](Key key, uint8_t mods) { return state->OnKey(key, mods); };
    const LayoutRect border = context.GetLayout(parts.root).border;
    context.OpenPopup(state->list, Vec2{border.x, border.y + border.height}, 0);
    const uint32_t start = texts.empty() ? 0 : std::min<uint32_t>(chosen, uint32_t(texts.size() - 1));
    HighlightDropdownRow(context, state->list, chosen, start);
    context.SetFocus(state->list);
}
} // namespace Quillfern::UI::Widgets
