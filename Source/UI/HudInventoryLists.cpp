// The inventory screen's item lists: building rows from a source, the row widgets and their hover,
// description and preview.
#include "UI/HudInventory.h"

#include "UI/Lang.h"

#include <Quillfern/Audio/AudioSource.h>
#include <Quillfern/Core/SpriteAsset.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIStyle.h>

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

using namespace Quillfern;

namespace
{
struct RowEntry
{
    Item item;
    std::string name;
    int32_t count = 0;
};

bool HiddenInShop(int32_t kind)
{
    return kind == HudInventory::SmallCoin || kind == HudInventory::LargeCoin || kind == 96 || kind == 97 || kind == 99;
}

void SortByName(std::vector<RowEntry>& group)
{
    std::stable_sort(group.begin(), group.end(), [](const RowEntry& a, const RowEntry& b) { return a.name < b.name; });
}

UI::Length Px(float value) { return {uint8_t(UI::LengthUnit::Px), value}; }
} // namespace

ItemRows HudInventory::BuildRows(std::span<const Item> source, bool shop, const std::function<bool(const Id&)>& isMarked)
{
    ItemRows rows;
    if (source.empty())
        return rows;
    const int32_t place = source.front().listKind;
    const bool sorted = place < 2 || place > 4;
    std::vector<RowEntry> groups[3]; // marked, worn, the rest
    for (Item copy : source)
    {
        copy.marked = isMarked && isMarked(copy.id);
        if (shop && HiddenInShop(copy.kind))
            continue;
        const size_t group = !sorted ? 2 : shop && copy.marked ? 0 : copy.worn ? 1 : 2;
        groups[group].push_back({copy, WireItem::KeyText(copy.kind), copy.count});
    }
    if (sorted)
    {
        for (std::vector<RowEntry>& group : groups)
            SortByName(group);
        // A list may hold tens of thousands of kinds: each kind's row is found through a map, not a scan.
        std::vector<RowEntry> grouped;
        std::unordered_map<int32_t, size_t> rowOfKind;
        for (RowEntry& entry : groups[2])
        {
            const auto [row, added] = rowOfKind.try_emplace(entry.item.kind, grouped.size());
            if (!added)
                ++grouped[row->second].count;
            else
            {
                entry.count = 1;
                grouped.push_back(std::move(entry));
            }
        }
        groups[2] = std::move(grouped);
    }
    for (const std::vector<RowEntry>& group : groups)
        for (const RowEntry& entry : group)
        {
            rows.items.push_back(entry.item);
            rows.texts.push_back(entry.count > 1 ? fmt::format("{} ({})", entry.name, entry.count) : entry.name + " ");
        }
    return rows;
}

void HudInventory::SetupList(List& list, std::string_view path, uint8_t source, bool shop)
{
    list.root = FindElement(path);
    list.content = list.root.FindChild(std::string(path) + "/Viewport/Content");
    list.source = source;
    list.shop = shop;
}

void HudInventory::ShowList(List& list)
{
    list.visible = true;
    list.root.SetVisible(true);
    list.root.ScrollToTop();
    list.dirty = true;
}

std::vector<Item>* HudInventory::SourceItems(uint8_t source)
{
    if (source == 0)
        return &ownItems;
    WorldItems* world = WorldItems::Instance();
    if (world == nullptr)
        return nullptr;
    WorldItemEntry* entry = nullptr;
    if (source == 1 && containerTargeted)
        entry = world->FindEntry(WorldItemKind::Container, containerId);
    else if (source == 2 && storeTargeted)
        entry = world->FindEntry(WorldItemKind::Store, storeId);
    return entry != nullptr ? &entry->items : nullptr;
}

bool HudInventory::IsMarked(const Id& id) const
{
    return std::any_of(markedItems.begin(), markedItems.end(), [&](const MarkedItem& m) { return m.item.id == id; });
}

void HudInventory::Refresh(List& list)
{
    list.dirty = false;
    const std::vector<Item>* source = SourceItems(list.source);
    ItemRows rows = source != nullptr ? BuildRows(*source, list.shop, [this](const Id& id) { return IsMarked(id); })
                                      : ItemRows{};
    list.items = std::move(rows.items);
    list.texts = std::move(rows.texts);
    ApplyRowsTo(list);
}

void HudInventory::ApplyRowsTo(List& list)
{
    if ((!rowFactory && _row.Resolve() == nullptr) || !list.content.IsValid())
        return;
    while (list.rows.size() < list.items.size())
        AddRow(list);
    for (size_t i = 0; i < list.rows.size(); ++i)
    {
        ListRow& row = list.rows[i];
        if (i < list.items.size())
        {
            row.root.SetVisible(true);
            row.index = i;
            UI::Style style = row.root.GetStyle();
            style.position = 1;
            style.left = Px(0);
            style.right = Px(0);
            style.top = Px(float(i) * _rowHeight);
            style.bottom = {uint8_t(UI::LengthUnit::Unset), 0};
            style.width = {};
            style.height = Px(_rowHeight);
            style.margin = {};
            row.root.SetStyle(style);
            row.text.SetText(list.texts[i]);
            StyleRow(list, row);
            if (row.hovered)
                ShowItemInfo(list, list.items[i]);
        }
        else
        {
            row.root.SetVisible(false);
            row.hovered = false;
        }
    }
    list.root.SetScrollContentHeight(float(list.items.size()) * _rowHeight, false, true);
}

void HudInventory::AddRow(List& list)
{
    const UI::TextDefaults defaults{0, 14.0f, Color{1, 1, 1, 1}};
    ListRow row;
    row.root = rowFactory ? rowFactory(list.content)
                          : UINode{list.content.context,
                                   _row.Resolve()->Instantiate(*list.content.context, list.content.element, defaults)};
    row.panel = row.root.FindChild("Panel");
    row.selection = row.root.FindChild("Selection");
    row.toggle = row.root.FindChild("Toggle");
    row.toggleShop = row.root.FindChild("ToggleShop");
    row.text = row.root.FindChild("Text");
    const size_t position = list.rows.size();
    const size_t listIndex = size_t(&list - lists.data());
    list.rows.push_back(row);
    if (!row.root.IsValid())
        return;
    // The row takes the pointer itself: its panel and markers (images, which take the pointer by default) would
    // otherwise catch it over the whole row, and they have no handlers of their own.
    row.root.context->SetInteractive(row.root.element, true);
    for (const UINode& part : {row.panel, row.selection, row.toggle, row.toggleShop, row.text})
        if (part.IsValid())
            part.context->SetInteractive(part.element, false);
    UI::ElementHandlers& handlers = row.root.context->GetHandlers(row.root.element);
    handlers.onPointerEnter = [this, listIndex, position] {
        List& l = lists[listIndex];
        for (ListRow& other : l.rows)
            if (other.hovered)
            {
                other.hovered = false;
                StyleRow(l, other);
            }
        ListRow& r = l.rows[position];
        r.hovered = true;
        StyleRow(l, r);
        if (AudioSource* sound = _clickSound.Resolve())
            sound->Play();
        if (r.index < l.items.size())
            ShowItemInfo(l, l.items[r.index]);
    };
    handlers.onPointerLeave = [this, listIndex, position] {
        List& l = lists[listIndex];
        l.rows[position].hovered = false;
        StyleRow(l, l.rows[position]);
        FindElement(_shopInfo).SetText("");
        FindElement(_inventoryInfo).SetText("");
        previewRoot.SetVisible(false);
    };
    const auto click = [this, listIndex, position](bool primary) {
        List& l = lists[listIndex];
        const uint64_t index = l.rows[position].index;
        if (index < l.items.size() && l.onClick)
        {
            const Item item = l.items[index]; // the action may rebuild the list
            l.onClick(primary, item);
        }
    };
    handlers.onClick = [click] { click(true); };
    handlers.onSecondaryClick = [click] { click(false); };
    handlers.onWheel = [this, listIndex](Vec2 notches) {
        lists[listIndex].root.ScrollBy(notches.y);
        return true;
    };
}

void HudInventory::StyleRow(const List& list, ListRow& row)
{
    const Item* item = row.index < list.items.size() ? &list.items[row.index] : nullptr;
    row.panel.SetWidgetColor(Color{0, 0, 0, 1});
    row.selection.SetVisible(row.hovered);
    row.selection.SetWidgetColor(_selectedBackground);
    row.toggle.SetVisible(item != nullptr && item->worn);
    row.toggle.SetWidgetColor(row.hovered ? _selectedToggle : _deselectedToggle);
    row.toggleShop.SetVisible(item != nullptr && IsMarked(item->id));
    row.text.SetWidgetColor(row.hovered ? _selectedText : Color{1, 1, 1, 1});
}

std::string HudInventory::Describe(const Item& item)
{
    const std::string_view tag = "<color=#987283>";
    return fmt::format("{} {}\n{}{}:</color> {} {}{}</color>\n{}{}:</color> {} {}{}</color>",
                       Lang::Get("ui_prev_item_show_name"), WireItem::KeyText(item.kind), tag,
                       Lang::Get("ui_prev_item_price_name"), fmt::format("{:.2f}", item.price), tag,
                       Lang::Get("ui_prev_item_price_ei"), tag, Lang::Get("ui_prev_item_weight_name"),
                       fmt::format("{:.2f}", item.weight), tag, Lang::Get("ui_prev_item_weight_ei"));
}

void HudInventory::ShowItemInfo(const List& list, const Item& item)
{
    if (list.shop)
        ShowItemPreview(item, &list == &lists[3]);
    const std::string text = Describe(item);
    FindElement(_shopInfo).SetText(text);
    FindElement(_inventoryInfo).SetText(text);
}

void HudInventory::ShowItemPreview(const Item& item, bool playerSide)
{
    const auto found = std::find(_previewIds.begin(), _previewIds.end(), item.kind);
    const size_t index = size_t(found - _previewIds.begin());
    const SpriteAsset* sprite =
        found != _previewIds.end() && index < _previewSprites.size() ? _previewSprites[index].Resolve() : nullptr;
    if (sprite == nullptr || !previewRoot.IsValid())
    {
        previewRoot.SetVisible(false);
        return;
    }
    previewPicture.SetImage(sprite->GetHandle());
    previewText.SetText(WireItem::KeyText(item.kind));
    UI::Style style = previewRoot.GetStyle();
    style.margin = {};
    style.top = Px(0);
    const UI::Length unset{uint8_t(UI::LengthUnit::Unset), 0};
    const UI::Length full{uint8_t(UI::LengthUnit::Percent), 1.0f};
    if (playerSide)
    {
        style.left = unset;
        style.right = full;
        style.margin.right = 16;
    }
    else
    {
        style.left = full;
        style.right = unset;
        style.margin.left = 16;
    }
    previewRoot.SetStyle(style);
    previewRoot.SetVisible(true);
}

void HudInventory::HidePreview() { previewRoot.SetVisible(false); }
