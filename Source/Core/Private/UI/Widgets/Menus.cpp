// Menus: a popup of rows (check gutter, label, shortcut or submenu arrow) whose submenus open beside their
// row on hover, and a bar of titles that open their menus below them. Every popup destroys itself when
// closed; a submenu or bar menu also clears the state that pointed at it.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UISplitAndMenus.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIWidgets.h>

#include "WidgetElements.h"

#include <memory>
#include <memory_resource>
#include <vector>

namespace Quillfern::UI::Widgets
{
namespace
{
constexpr Color MenuTextFallback{0.88f, 0.88f, 0.90f, 1.0f};
constexpr Color MenuDimFallback{0.55f, 0.55f, 0.60f, 1.0f};
constexpr Color MenuBarTextFallback{0.62f, 0.62f, 0.66f, 1.0f};

struct MenuState
{
    ElementHandle openRow{};
    ElementHandle openSubmenu{};
};

struct MenuBarState
{
    int32_t openIndex = -1;
    ElementHandle popup{};
};

void MenuCloseSubmenu(Context& context, MenuState& state)
{
    if (context.IsValid(state.openSubmenu) && context.IsPopupOpen(state.openSubmenu))
        context.ClosePopup(state.openSubmenu);
    state.openRow = {};
    state.openSubmenu = {};
}

ElementHandle MenuText(Context& context, ElementHandle parent, uint64_t font, float size, Color color,
                       std::string_view text)
{
    const ElementHandle element = context.CreateElement();
    context.SetStyledText(element, font, size, color, text);
    context.SetInteractive(element, false);
    context.AppendChild(parent, element);
    return element;
}

// Runs `replacement` and then the handler it takes the place of.
void MenuChainPopupClosed(Context& context, ElementHandle popup, std::function<void()> replacement)
{
    ElementHandlers& handlers = context.GetHandlers(popup);
    handlers.onPopupClosed = [first = std::move(replacement), then = std::move(handlers.onPopupClosed)] {
        first();
        if (then)
            then();
    };
}

void MenuOpenSubmenu(Context& context, const std::shared_ptr<MenuState>& state, ElementHandle row,
                     const std::vector<MenuItem>& items, uint64_t font, float size, ElementHandle closeTarget)
{
    if (state->openRow == row && context.IsValid(state->openSubmenu) && context.IsPopupOpen(state->openSubmenu))
        return;
    MenuCloseSubmenu(context, *state);
    const ElementHandle submenu = BuildMenuContent(context, items, font, size, closeTarget);
    if (!context.IsValid(submenu))
        return;
    std::weak_ptr<MenuState> weak = state;
    MenuChainPopupClosed(context, submenu, [weak, submenu] {
        if (const std::shared_ptr<MenuState> parent = weak.lock(); parent && parent->openSubmenu == submenu)
        {
            parent->openRow = {};
            parent->openSubmenu = {};
        }
    });
    const LayoutRect box = context.GetLayout(row).border;
    context.OpenPopup(submenu, Vec2{box.x + box.width, box.y}, 0, box);
    state->openRow = row;
    state->openSubmenu = submenu;
}
} // namespace

ElementHandle BuildMenuContent(Context& context, std::span<const MenuItem> items, uint64_t font, float size,
                               ElementHandle closeTarget)
{
    const ElementHandle popup = context.CreateElement();
    if (!context.IsValid(popup))
        return popup;
    context.AddClass(popup, StyleHash("qfn-menu-popup"));
    const ElementHandle target = context.IsValid(closeTarget) ? closeTarget : popup;
    auto state = std::make_shared<MenuState>();
    context.GetHandlers(popup).onPointerEnter = [&context, state] { MenuCloseSubmenu(context, *state); };

    const Color text = context.GetThemeColor(StyleHash("--qfn-text"), MenuTextFallback);
    const Color dim = context.GetThemeColor(StyleHash("--qfn-text-dim"), MenuDimFallback);
    for (const MenuItem& item : items)
    {
        if (item.separatorBefore)
        {
            const ElementHandle separator = AddClassedElement(context, popup, "qfn-menu-separator");
            context.SetInteractive(separator, false);
        }
        const ElementHandle row = AddClassedElement(context, popup, "qfn-menu-item");
        const ElementHandle gutter = AddClassedElement(context, row, "qfn-menu-check");
        context.SetInteractive(gutter, false);
        if (item.isChecked)
            context.SetInteractive(AddClassedElement(context, gutter, "qfn-check-mark"), false);
        MenuText(context, row, font, size, item.enabled ? text : dim, item.label);
        const ElementHandle spacer = context.CreateElement();
        Style grow;
        grow.flexGrow = 1;
        grow.flexShrink = 1;
        context.SetStyle(spacer, grow);
        context.SetInteractive(spacer, false);
        context.AppendChild(row, spacer);

        if (item.subItems.empty())
        {
            if (!item.shortcut.empty())
                MenuText(context, row, font, size, dim, item.shortcut);
            if (!item.enabled)
            {
                context.SetInteractive(row, false);
                continue;
            }
            ElementHandlers& handlers = context.GetHandlers(row);
            handlers.onPointerEnter = [&context, state] { MenuCloseSubmenu(context, *state); };
            handlers.onClick = [&context, target, action = item.action] {
                context.ClosePopup(target);
                if (action)
                    action();
            };
            continue;
        }
        MenuText(context, row, font, size, dim, kSubmenuArrow);
        if (!item.enabled)
        {
            context.SetInteractive(row, false);
            continue;
        }
        auto open = [&context, state, row, sub = std::make_shared<const std::vector<MenuItem>>(item.subItems), font,
                     size, target] { MenuOpenSubmenu(context, state, row, *sub, font, size, target); };
        ElementHandlers& handlers = context.GetHandlers(row);
        handlers.onPointerEnter = open;
        handlers.onClick = std::move(open);
    }
    context.GetHandlers(popup).onPopupClosed = [&context, popup] { context.DestroyLater(popup); };
    return popup;
}

ElementHandle OpenContextMenu(Context& context, Vec2 position, std::span<const MenuItem> items, uint64_t font,
                              float size)
{
    EnsureStyleSheet(context);
    const ElementHandle popup = BuildMenuContent(context, items, font, size, {});
    if (context.IsValid(popup))
        context.OpenPopup(popup, position, 0, LayoutRect{});
    return popup;
}

ElementHandle MenuBar(Context& context, ElementHandle parent, std::span<const MenuBarItemDesc> items,
                      uint64_t font, float size)
{
    EnsureStyleSheet(context);
    const ElementHandle bar = AddClassedElement(context, parent, "qfn-menu-bar");
    if (!context.IsValid(bar))
        return bar;
    auto state = std::make_shared<MenuBarState>();
    using Descs = std::pmr::vector<MenuBarItemDesc>;
    auto descs = std::make_shared<Descs>(items.begin(), items.end(), Memory::GetResource(MemoryTag::UI));
    const Color color = context.GetThemeColor(StyleHash("--qfn-menu-text"), MenuBarTextFallback);
    for (size_t i = 0; i < items.size(); ++i)
    {
        const ElementHandle title = AddClassedElement(context, bar, "qfn-menu-bar-item");
        context.SetStyledText(title, font, size, color, items[i].title);
        const int32_t index = int32_t(i);
        auto open = [&context, state, descs, title, index, font, size] {
            if (context.IsValid(state->popup) && context.IsPopupOpen(state->popup))
                context.ClosePopup(state->popup);
            std::vector<MenuItem> list;
            if ((*descs)[size_t(index)].buildItems) // a description without a builder opens an empty menu
                (*descs)[size_t(index)].buildItems(list);
            const ElementHandle popup = BuildMenuContent(context, list, font, size, {});
            if (!context.IsValid(popup))
                return;
            std::weak_ptr<MenuBarState> weak = state;
            MenuChainPopupClosed(context, popup, [weak, popup] {
                if (const std::shared_ptr<MenuBarState> s = weak.lock(); s && s->popup == popup)
                {
                    s->openIndex = -1;
                    s->popup = {};
                }
            });
            const LayoutRect box = context.GetLayout(title).border;
            context.OpenPopup(popup, Vec2{box.x, box.y + box.height}, 0, LayoutRect{});
            state->openIndex = index;
            state->popup = popup;
        };
        ElementHandlers& handlers = context.GetHandlers(title);
        handlers.onClick = [state, index, open] {
            if (state->openIndex != index)
                open();
        };
        handlers.onPointerEnter = [state, index, open] {
            if (state->openIndex >= 0 && state->openIndex != index)
                open();
        };
    }
    return bar;
}
} // namespace Quillfern::UI::Widgets
