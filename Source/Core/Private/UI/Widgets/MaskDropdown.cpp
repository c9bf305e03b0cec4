// The mask dropdown: the dropdown's field and list showing a 64-bit set of flags, item i being bit i. The
// mask is the root's user data; each row click changes it at once and the list stays open.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIWidgetEditors.h>

#include "WidgetElements.h"

#include <memory>
#include <memory_resource>
#include <vector>

namespace Quillfern::UI::Widgets
{
namespace
{
using MaskNames = std::pmr::vector<std::pmr::string>;

struct MaskRow
{
    ElementHandle row{};
    ElementHandle mark{};
    uint64_t bits = 0;
    bool exact = false;
};

std::shared_ptr<const MaskNames> CopyItems(std::span<const std::string_view> items)
{
    if (items.size() > kMaskDropdownItemLimit)
        QF_LOG_WARN("UI", "MaskDropdown: {} items exceeds the {} a mask can address (rest dropped)", items.size(),
                    kMaskDropdownItemLimit);
    auto names = std::make_shared<MaskNames>(Memory::GetResource(MemoryTag::UI));
    const size_t n = std::min<size_t>(items.size(), kMaskDropdownItemLimit);
    names->reserve(n);
    for (size_t i = 0; i < n; ++i)
        names->emplace_back(items[i]);
    return names;
}

uint64_t MaskOf(const Context& context, ElementHandle root)
{
    const ElementNode* node = context.GetElement(root);
    return node != nullptr ? node->userData : 0;
}

void MaskShowMark(Context& context, const MaskRow& record, uint64_t mask)
{
    if (!context.IsValid(record.mark))
        return;
    const bool shown = record.exact ? mask == record.bits : (mask & record.bits) != 0;
    Style style = context.GetStyle(record.mark);
    style.display = shown ? 0 : 1;
    context.SetStyle(record.mark, style);
}

struct MaskListState
{
    Context* context = nullptr;
    DropdownParts parts;
    std::shared_ptr<const MaskNames> names;
    std::function<void(uint64_t)> onChange;
    std::pmr::vector<MaskRow> rows{Memory::GetResource(MemoryTag::UI)};

    void ApplyMask(uint64_t mask)
    {
        context->SetUserData(parts.root, mask);
        if (context->IsValid(parts.label))
        {
            std::vector<std::string_view> views(names->begin(), names->end());
            context->SetText(parts.label, FormatMaskLabel(views, mask));
        }
        if (onChange)
            onChange(mask);
        for (const MaskRow& record : rows)
            MaskShowMark(*context, record, mask);
    }
};

void OpenMaskList(Context& context, const DropdownParts& parts, const std::shared_ptr<const MaskNames>& names,
                  uint64_t font, float size, const std::function<void(uint64_t)>& onChange)
{
    auto state = std::make_shared<MaskListState>();
    state->context = &context;
    state->parts = parts;
    state->names = names;
    state->onChange = onChange;
    const ElementHandle list = OpenDropdownPopup(context, parts.root);
    const uint64_t full = FullMask(names->size());
    const uint64_t mask = context.IsValid(parts.root) ? MaskOf(context, parts.root) : 0;

    auto addRow = [&](std::string_view text, uint64_t bits, bool exact) {
        const DropdownRow row = AddDropdownRow(context, list, font, size, text, false);
        state->rows.push_back(MaskRow{row.row, row.mark, bits, exact});
        return row.row;
    };
    const ElementHandle nothing = addRow("Nothing", 0, true);
    context.GetHandlers(nothing).onClick = [state] { state->ApplyMask(0); };
    const ElementHandle everything = addRow("Everything", full, true);
    context.GetHandlers(everything).onClick = [state, full] { state->ApplyMask(full); };
    AddClassedElement(context, list, "qfn-menu-separator");
    for (size_t i = 0; i < names->size(); ++i)
    {
        const uint64_t bit = uint64_t(1) << i;
        const ElementHandle row = addRow((*names)[i], bit, false);
        context.GetHandlers(row).onClick = [state, bit] {
            const uint64_t now = state->context->IsValid(state->parts.root) ? MaskOf(*state->context, state->parts.root) : 0;
            state->ApplyMask(now ^ bit);
        };
    }
    for (const MaskRow& record : state->rows)
        MaskShowMark(context, record, mask);
    const LayoutRect border = context.GetLayout(parts.root).border;
    context.OpenPopup(list, Vec2{border.x, border.y + border.height}, 0);
}
} // namespace

uint64_t FullMask(size_t itemCount)
{
    return itemCount >= 64 ? ~uint64_t(0) : (uint64_t(1) << itemCount) - 1;
}

std::string FormatMaskLabel(std::span<const std::string_view> names, uint64_t mask)
{
    const size_t n = std::min<size_t>(names.size(), kMaskDropdownItemLimit);
    const uint64_t full = FullMask(n);
    if (n == 0 || (mask & full) == 0)
        return "Nothing";
    if ((mask & full) == full)
        return "Everything";
    std::string text;
    for (size_t i = 0; i < n; ++i)
    {
        if ((mask & (uint64_t(1) << i)) == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += names[i];
    }
    return text;
}

DropdownParts MaskDropdown(Context& context, ElementHandle parent, const MaskDropdownDesc& desc)
{
    const std::shared_ptr<const MaskNames> names = CopyItems(desc.items);
    const DropdownParts parts =
        BuildDropdownField(context, parent, desc.font, desc.size,
                           FormatMaskLabel(desc.items.first(std::min<size_t>(desc.items.size(), kMaskDropdownItemLimit)),
                                           desc.mask));
    context.SetUserData(parts.root, desc.mask);
    Context* owner = &context;
    context.GetHandlers(parts.root).onClick = [owner, parts, names, font = desc.font, size = desc.size,
                                               onChange = desc.onChange] {
        OpenMaskList(*owner, parts, names, font, size, onChange);
    };
    return parts;
}

void SetMaskDropdownValue(Context& context, const DropdownParts& parts, std::span<const std::string_view> items,
                          uint64_t mask)
{
    if (!context.IsValid(parts.root))
        return;
    context.SetUserData(parts.root, mask);
    if (context.IsValid(parts.label))
        context.SetText(parts.label, FormatMaskLabel(items, mask));
}
} // namespace Quillfern::UI::Widgets
