// The dock view: the tree as splits, leaves, tab strips and panel contents under a host element, rebuilt
// only where nodes are dirty. A panel's content element is parked at the context's root while its leaf is
// rebuilt and taken back, so its interface survives rearrangement.
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UISplitAndMenus.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIVectorIcons.h>

#include "DockManagerImpl.h"

#include <algorithm>

namespace Quillfern::UI
{
namespace
{
constexpr Color DockViewTabTextFallback{0.9f, 0.9f, 0.9f, 1.0f};

constexpr std::string_view DockSheetText =
    "\n"
    ".dock-leaf {\n"
    "\tdisplay: flex;\n"
    "\tflex-direction: column;\n"
    "\twidth: 100%;\n"
    "\theight: 100%;\n"
    "\tflex-grow: 1;\n"
    "\tbackground-color: var(--qfn-surface);\n"
    "\tborder-radius: var(--qfn-radius-lg);\n"
    "\toverflow: hidden;\n"
    "\tbox-shadow: inset 0 0 0 1 var(--qfn-edge-light);\n"
    "}\n"
    ".dock-tab-bar {\n"
    "\twidth: 100%;\n"
    "\tbackground-color: var(--qfn-well);\n"
    "\tdisplay: flex;\n"
    "\toverflow: scroll;\n"
    "\tflex-shrink: 0;\n"
    "\tborder-radius: var(--qfn-radius-lg) var(--qfn-radius-lg) 0 0;\n"
    "\tbox-shadow: inset 0 0 0 1 var(--qfn-edge-light), inset 0 -1 0 var(--qfn-edge-dark);\n"
    "}\n"
    ".dock-tab {\n"
    "\tpadding: 6 8 6 8;\n"
    "\tflex-direction: row;\n"
    "\talign-items: center;\n"
    "\tflex-shrink: 0;\n"
    "\tborder-radius: var(--qfn-radius-tab) var(--qfn-radius-tab) 0 0;\n"
    "\tcursor: hand;\n"
    "}\n"
    ".dock-tab:hover {\n"
    "\tbackground-color: var(--qfn-tab-hover);\n"
    "}\n"
    ".dock-tab:active {\n"
    "\tbackground-color: var(--qfn-tab-pressed);\n"
    "}\n"
    ".dock-tab-label {\n"
    "\ttext-align-vertical: center;\n"
    "\ttext-align: center;\n"
    "}\n"
    ".dock-tab-icon {\n"
    "\tmargin: 0 var(--qfn-tab-icon-gap) 0 0;\n"
    "\tflex-shrink: 0;\n"
    "}\n"
    ".dock-active-tab {\n"
    "\tbackground-color: var(--qfn-surface);\n"
    "\tbox-shadow:\n"
    "\t\tinset 1px 0 0 0 var(--qfn-edge-light),\n"
    "\t\tinset 0 1px 0 0 var(--qfn-edge-light),\n"
    "\t\tinset -1px 0 0 0 var(--qfn-edge-light);\n"
    "}\n"
    ".dock-focused-tab {\n"
    "\tbox-shadow:\n"
    "\t\tinset 1px 0 0 0 var(--qfn-edge-light),\n"
    "\t\tinset 0 1px 0 0 var(--qfn-accent),\n"
    "\t\tinset -1px 0 0 0 var(--qfn-edge-light);\n"
    "}\n"
    ".dock-splitter {\n"
    "\tbackground-color: var(--qfn-splitter);\n"
    "}\n";

Length DockViewPercent(float fraction) { return Length{uint8_t(LengthUnit::Percent), fraction}; }

ElementHandle DockViewParentOf(const Context& context, ElementHandle element)
{
    const ElementNode* node = context.GetElement(element);
    return node != nullptr && node->parent != NoIndex ? context.HandleFromIndex(node->parent) : ElementHandle{};
}
} // namespace

float DockManagerImpl::TabFontSize() const
{
    return context->GetThemeNumber(StyleHash("--qfn-tab-font-size"), 14);
}

void DockManagerImpl::BuildNode(int32_t id, ElementHandle host)
{
    DockNode* node = Find(id);
    if (node == nullptr)
        return;
    node->host = host;
    node->dirty = false;
    if (node->IsLeaf())
        BuildLeaf(*node);
    else
        BuildSplit(*node);
}

void DockManagerImpl::BuildSplit(DockNode& node)
{
    Widgets::SplitDesc desc;
    desc.vertical = node.kind != uint8_t(DockNodeKind::Horizontal);
    desc.sizing = Widgets::SplitSizing::Ratio;
    desc.value = node.ratio;
    desc.minFirst = 80;
    desc.minSecond = 80;
    desc.onChange = [token = self, id = node.id](float ratio) {
        if (DockManagerImpl* impl = *token)
            if (DockNode* n = impl->Find(id))
                n->ratio = ratio; // the split has resized its panes already
    };
    const Widgets::SplitParts parts = Widgets::Split(*context, node.host, desc);
    node.element = parts.root;
    node.splitter = parts.splitter;
    context->AddClass(parts.splitter, StyleHash("dock-splitter"));
    const int32_t first = node.first;
    const int32_t second = node.second;
    BuildNode(first, parts.first);
    if (!destroyPending)
        BuildNode(second, parts.second);
}

void DockManagerImpl::BuildLeaf(DockNode& node)
{
    Context& ctx = *context;
    node.element = ctx.CreateElement();
    ctx.AddClass(node.element, StyleHash("dock-leaf"));
    ctx.AppendChild(node.host, node.element);
    const ElementHandle bar = ctx.CreateElement();
    ctx.AddClass(bar, StyleHash("dock-tab-bar"));
    if (tabBarClass != 0)
        ctx.AddClass(bar, tabBarClass);
    ctx.AppendChild(node.element, bar);

    const float fontSize = TabFontSize();
    const Color textColor = ctx.GetThemeColor(StyleHash("--qfn-tab-text"), DockViewTabTextFallback);
    node.tabElements.clear();
    for (uint32_t i = 0; i < node.tabs.size(); ++i)
    {
        const uint64_t panel = node.tabs[i];
        const DockPanelEntry* entry = FindPanel(panel);
        const ElementHandle tab = ctx.CreateElement();
        ctx.AddClass(tab, StyleHash("dock-tab"));
        if (i == node.active)
            ctx.AddClass(tab, StyleHash("dock-active-tab"));
        if (focusedPanel != 0 && focusedPanel == panel)
            ctx.AddClass(tab, StyleHash("dock-focused-tab"));
        node.tabElements.push_back(tab);
        if (entry != nullptr && entry->icon != 0 && ObjectRegistry::Resolve(entry->icon) != nullptr)
        {
            const ElementHandle icon = ctx.CreateElement();
            ctx.AddClass(icon, StyleHash("dock-tab-icon"));
            IconPalette palette;
            palette.colors[0] = textColor;
            palette.overrideMask = 1;
            ctx.SetIcon(icon, entry->icon, entry->iconSize > 0 ? entry->iconSize : fontSize, palette);
            ctx.SetInteractive(icon, false);
            ctx.AppendChild(tab, icon);
        }
        const ElementHandle label = ctx.CreateElement();
        ctx.AddClass(label, StyleHash("dock-tab-label"));
        ctx.SetStyledText(label, font, fontSize, textColor, entry != nullptr ? std::string_view(entry->title) : "?");
        ctx.SetInteractive(label, false);
        ctx.AppendChild(tab, label);

        ElementHandlers& handlers = ctx.GetHandlers(tab);
        handlers.onPress = [token = self, leaf = node.id, i, panel] {
            DockManagerImpl* impl = *token;
            if (impl == nullptr)
                return;
            if (DockNode* n = impl->Find(leaf); n != nullptr && n->active != i)
            {
                n->active = i;
                n->dirty = true;
            }
            if (impl->focusedPanel != panel)
            {
                impl->focusedPanel = panel;
                impl->RefreshFocusedTabs();
            }
            impl->ArmDrag(panel);
        };
        handlers.onSecondaryClick = [token = self, panel] {
            if (DockManagerImpl* impl = *token)
                impl->OpenTabMenu(panel);
        };
        ctx.AppendChild(bar, tab);
    }

    DockPanelEntry* entry = node.active < node.tabs.size() ? FindPanel(node.tabs[node.active]) : nullptr;
    if (entry != nullptr && ctx.IsValid(entry->content))
    {
        node.content = entry->content;
        ctx.AppendChild(node.element, node.content);
        return;
    }
    node.content = ctx.CreateElement();
    Style style;
    style.flexDirection = 1;
    style.width = DockViewPercent(1);
    style.flexGrow = 1;
    style.flexShrink = 1;
    ctx.SetStyle(node.content, style);
    ctx.AppendChild(node.element, node.content);
    if (entry == nullptr)
        return;
    entry->content = node.content;
    if (entry->builder)
    {
        const DockManager::PanelBuilder builder = entry->builder; // the builder may unregister its own panel
        const DockBusyScope busy(*this);
        builder(ctx, node.content);
    }
}

void DockManagerImpl::ParkEntry(DockPanelEntry& entry)
{
    if (!context->IsValid(entry.content))
        return;
    for (const DockNode& node : nodes)
        if (node.IsLive() && node.IsLeaf() && node.active < node.tabs.size() && node.tabs[node.active] == entry.id)
        {
            context->AppendChild(context->GetRoot(), entry.content);
            return;
        }
}

void DockManagerImpl::ParkContents(int32_t id, bool force)
{
    DockNode* node = Find(id);
    if (node == nullptr)
        return;
    bool childForce = false;
    if (force || node->dirty || !context->IsValid(node->element))
    {
        if (context->IsValid(node->content))
            for (DockPanelEntry& entry : panels)
                if (entry.content == node->content)
                {
                    ParkEntry(entry);
                    break;
                }
        if (node->active < node->tabs.size())
            if (DockPanelEntry* entry = FindPanel(node->tabs[node->active]))
                ParkEntry(*entry);
        childForce = true;
    }
    if (!node->IsLeaf())
    {
        const int32_t second = node->second;
        ParkContents(node->first, childForce);
        ParkContents(second, childForce);
    }
}

void DockManagerImpl::RebuildDirty(int32_t id)
{
    DockNode* node = Find(id);
    if (node == nullptr)
        return;
    if (!node->dirty && context->IsValid(node->element))
    {
        if (!node->IsLeaf())
        {
            const int32_t second = node->second;
            RebuildDirty(node->first);
            if (!destroyPending)
                RebuildDirty(second);
        }
        return;
    }
    if (!context->IsValid(node->host))
        return;
    if (context->IsValid(node->element))
        context->DestroyElement(node->element);
    BuildNode(id, node->host);
}

void DockManagerImpl::RefreshFocusedTabs()
{
    const uint64_t focusedClass = StyleHash("dock-focused-tab");
    for (const DockNode& node : nodes)
    {
        if (!node.IsLive())
            continue;
        const size_t count = std::min(node.tabs.size(), node.tabElements.size());
        for (size_t i = 0; i < count; ++i)
        {
            if (!context->IsValid(node.tabElements[i]))
                continue;
            if (focusedPanel != 0 && focusedPanel == node.tabs[i])
                context->AddClass(node.tabElements[i], focusedClass);
            else
                context->RemoveClass(node.tabElements[i], focusedClass);
        }
    }
}

void DockManagerImpl::OpenTabMenu(uint64_t panel)
{
    Widgets::MenuItem close;
    close.label = "Close";
    close.action = [token = self, panel] {
        DockManagerImpl* impl = *token;
        if (impl == nullptr)
            return;
        if (impl->onCloseRequest)
        {
            const auto request = impl->onCloseRequest;
            const DockBusyScope busy(*impl);
            request(panel);
        }
        else
            impl->RemovePanelTab(panel);
    };
    Widgets::OpenContextMenu(*context, context->GetPointerPosition(), std::span(&close, 1), font, TabFontSize());
}

// ---------------------------------------------------------------------------------------------------------

void DockManager::Build(ElementHandle host)
{
    DockManagerImpl& impl = *m_impl;
    Context& ctx = *impl.context;
    if (!ctx.IsValid(host))
        return;
    const DockBusyScope busy(impl); // panel builders may destroy the manager
    const LayoutRect padding = ctx.GetLayout(host).padding;
    impl.originX = padding.x;
    impl.originY = padding.y;
    if (!ctx.IsValid(impl.dockRoot))
    {
        impl.dockRoot = ctx.CreateElement();
        ctx.AppendChild(host, impl.dockRoot);
        Style style;
        style.flexDirection = 0;
        style.width = DockViewPercent(1);
        style.height = DockViewPercent(1);
        style.flexGrow = 1;
        style.flexShrink = 1;
        ctx.SetStyle(impl.dockRoot, style);
        impl.BuildNode(impl.root, impl.dockRoot);
    }
    else
    {
        if (DockViewParentOf(ctx, impl.dockRoot) != host)
            ctx.AppendChild(host, impl.dockRoot);
        impl.ParkContents(impl.root, false);
        impl.RebuildDirty(impl.root);
    }
    if (busy.Gone())
        return;
    const ElementHandle contextRoot = ctx.GetRoot();
    for (DockPanelEntry& entry : impl.panels)
    {
        if (!ctx.IsValid(entry.content))
            entry.content = {};
        else if (DockViewParentOf(ctx, entry.content) == contextRoot)
        {
            ctx.DestroyElement(entry.content); // parked, and no leaf took it back
            entry.content = {};
        }
    }
    impl.UpdateOverlay(host);
}

void DockManager::SetTabBarClass(uint64_t classHash) { m_impl->tabBarClass = classHash; }

void DockManager::SetFocusedPanel(uint64_t id)
{
    if (m_impl->focusedPanel == id)
        return;
    m_impl->focusedPanel = id;
    m_impl->RefreshFocusedTabs();
}

uint64_t DockManager::GetFocusedPanel() const { return m_impl->focusedPanel; }

void DockManager::SetPanelTitle(uint64_t id, std::string_view title)
{
    DockManagerImpl& impl = *m_impl;
    DockPanelEntry* entry = impl.FindPanel(id);
    if (entry == nullptr || entry->title == title)
        return;
    entry->title = title;
    Context& ctx = *impl.context;
    const uint64_t labelClass = StyleHash("dock-tab-label");
    const float fontSize = impl.TabFontSize();
    const Color textColor = ctx.GetThemeColor(StyleHash("--qfn-tab-text"), DockViewTabTextFallback);
    for (const DockNode& node : impl.nodes)
    {
        if (!node.IsLive())
            continue;
        const size_t count = std::min(node.tabs.size(), node.tabElements.size());
        for (size_t i = 0; i < count; ++i)
        {
            if (node.tabs[i] != id || !ctx.IsValid(node.tabElements[i]))
                continue;
            const ElementNode* tab = ctx.GetElement(node.tabElements[i]);
            for (uint32_t at = tab->firstChild; at != NoIndex;)
            {
                const ElementHandle child = ctx.HandleFromIndex(at);
                if (ctx.HasClass(child, labelClass))
                    ctx.SetStyledText(child, impl.font, fontSize, textColor, title);
                at = ctx.GetElement(child)->nextSibling;
            }
        }
    }
}

void DockManager::InstallStyleSheet(Context& context) { context.AddStyleSheet(StyleHash("qfn-dock"), DockSheetText); }

std::string_view DockManager::GetStyleSheetText() { return DockSheetText; }
} // namespace Quillfern::UI
