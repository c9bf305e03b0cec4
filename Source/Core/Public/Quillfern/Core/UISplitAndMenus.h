#pragma once
// Two container widgets: the split (two panes and a draggable bar) and menus (popup menus with submenus,
// context menus and a menu bar).
//
//   UI::Widgets::SplitDesc desc;
//   desc.sizing = UI::Widgets::SplitSizing::Ratio; desc.value = 0.3f; desc.minFirst = desc.minSecond = 80;
//   desc.onChange = [](float ratio) { ... };          // after every drag step
//   UI::Widgets::SplitParts split = UI::Widgets::Split(context, parent, desc);
//
//   UI::Widgets::MenuItem quit{.label = "Quit", .action = [] { ... }};
//   UI::Widgets::OpenContextMenu(context, pointer, std::span(&quit, 1), font, 13);
#include <Quillfern/Core/UIContext.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace Quillfern::UI::Widgets
{
enum class SplitSizing : uint8_t
{
    Ratio = 0,       // the first pane's share of the space without the bar
    FixedFirst = 1,  // the first pane's size in UI units
    FixedSecond = 2, // the second pane's size in UI units
};

struct SplitDesc
{
    bool vertical = false; // false: panes side by side; true: stacked
    SplitSizing sizing = SplitSizing::Ratio;
    float value = 0.5f;
    float minFirst = 0;  // UI units, enforced while dragging
    float minSecond = 0;
    std::function<void(float)> onChange; // the new value after every drag step
};

struct SplitParts
{
    ElementHandle root{};
    ElementHandle first{};
    ElementHandle second{};
    ElementHandle splitter{};
};

SplitParts Split(Context& context, ElementHandle parent, const SplitDesc& desc);
// Rewrites both panes' main sizes and flex-grow for the sizing and value.
void ApplySplitSizes(Context& context, const SplitParts& parts, bool vertical, SplitSizing sizing, float value);
ElementHandle CreateSplitPane(Context& context, ElementHandle root, bool vertical);

struct MenuItem
{
    std::string label;
    std::string shortcut; // shown only; no key binding is made
    bool enabled = true;
    bool separatorBefore = false;
    std::function<void()> action;
    bool isChecked = false;
    std::vector<MenuItem> subItems; // non-empty: the row opens a submenu instead of running an action
};

struct MenuBarItemDesc
{
    std::string title;
    std::function<void(std::vector<MenuItem>&)> buildItems; // runs at every opening; empty: an empty menu
};

inline constexpr std::string_view kSubmenuArrow = "\xE2\x80\xBA"; // U+203A

// The popup of a menu, not yet opened. Choosing a leaf row closes closeTarget (an invalid handle: this
// popup) with every popup above it, then runs the action.
ElementHandle BuildMenuContent(Context& context, std::span<const MenuItem> items, uint64_t font, float size,
                               ElementHandle closeTarget);
ElementHandle MenuBar(Context& context, ElementHandle parent, std::span<const MenuBarItemDesc> items,
                      uint64_t font, float size);
ElementHandle OpenContextMenu(Context& context, Vec2 position, std::span<const MenuItem> items, uint64_t font,
                              float size);
} // namespace Quillfern::UI::Widgets
