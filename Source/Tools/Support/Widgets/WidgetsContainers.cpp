// qfwidgets' container commands (see WidgetsContainers.h and the usage at the top of WidgetsTool.cpp).
#include "WidgetsContainers.h"

#include <Quillfern/Core/UIDock.h>
#include <Quillfern/Core/UISplitAndMenus.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIWidgets.h>

#include "UI/Docking/DockManagerImpl.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace Quillfern::WidgetsTool
{
namespace
{
// Parses "Label(Child,Child(Grand)),Label" into items; false on unbalanced brackets or empty labels.
bool ContainersParseMenu(const std::string& spec, size_t& at, std::vector<UI::Widgets::MenuItem>& items,
                         const std::function<void(const std::string&)>& out, uint32_t depth)
{
    if (depth > 16)
        return false;
    while (at < spec.size())
    {
        UI::Widgets::MenuItem item;
        while (at < spec.size() && spec[at] != ',' && spec[at] != '(' && spec[at] != ')')
        {
            const char c = spec[at++];
            item.label += c == '_' ? ' ' : c; // "_" carries a space
        }
        if (item.label.empty())
            return false;
        if (at < spec.size() && spec[at] == '(')
        {
            ++at;
            if (!ContainersParseMenu(spec, at, item.subItems, out, depth + 1) || at >= spec.size() || spec[at] != ')')
                return false;
            ++at;
        }
        else
            item.action = [out, label = item.label] { out("action(" + label + ")"); };
        items.push_back(std::move(item));
        if (at < spec.size() && spec[at] == ',')
        {
            ++at;
            continue;
        }
        break;
    }
    return true;
}

bool ContainersMenu(const std::string& spec, std::vector<UI::Widgets::MenuItem>& items,
                    const std::function<void(const std::string&)>& out)
{
    size_t at = 0;
    return ContainersParseMenu(spec, at, items, out, 0) && at == spec.size();
}

bool ContainersSide(const std::string& word, UI::DockSide& side)
{
    static const char* const names[] = {"none", "tab", "left", "right", "top", "bottom"};
    for (uint8_t i = 0; i < 6; ++i)
        if (word == names[i])
        {
            side = UI::DockSide(i);
            return true;
        }
    return false;
}

bool ContainersFloat(const std::string& text, float& value)
{
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    return end != text.c_str() && *end == 0;
}

// The shortest text that reads back as the same float.
std::string ContainersFloatText(float value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

bool ContainersInt(const std::string& text, long long low, long long high, long long& value)
{
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return end != text.c_str() && *end == 0 && value >= low && value <= high;
}
} // namespace

Containers::~Containers() { Close(); }

void Containers::Close() { m_dock.Destroy(); }

bool Containers::Build(ContainerHost& host, const std::vector<std::string>& words, bool& handled)
{
    handled = words.size() >= 2 && (words[1] == "split" || words[1] == "menubar");
    if (!handled)
        return false;
    UI::Context& context = *host.context;
    if (words[1] == "menubar")
    {
        std::vector<UI::Widgets::MenuItem> titles;
        if (words.size() != 3 || !ContainersMenu(words[2], titles, host.out))
            return false;
        std::vector<UI::Widgets::MenuBarItemDesc> descs;
        for (const UI::Widgets::MenuItem& title : titles)
        {
            UI::Widgets::MenuBarItemDesc desc;
            desc.title = title.label;
            if (!title.subItems.empty())
                desc.buildItems = [items = title.subItems](std::vector<UI::Widgets::MenuItem>& list) { list = items; };
            descs.push_back(std::move(desc));
        }
        const UI::ElementHandle bar = UI::Widgets::MenuBar(context, context.GetRoot(), descs, 0, 13);
        host.name("menubar", bar);
        const UI::ElementNode* node = context.GetElement(bar);
        uint32_t i = 0;
        for (uint32_t at = node != nullptr ? node->firstChild : UI::NoIndex; at != UI::NoIndex; ++i)
        {
            const UI::ElementHandle title = context.HandleFromIndex(at);
            host.name("menubar." + titles[i].label, title);
            at = context.GetElement(title)->nextSibling;
        }
        return true;
    }
    UI::Widgets::SplitDesc desc;
    for (size_t i = 2; i < words.size(); ++i)
    {
        const size_t eq = words[i].find('=');
        if (eq == std::string::npos)
            return false;
        const std::string key = words[i].substr(0, eq), value = words[i].substr(eq + 1);
        float number = 0;
        if (key == "vertical")
            desc.vertical = value == "true" || value == "1";
        else if (key == "sizing")
        {
            if (value != "ratio" && value != "first" && value != "second")
                return false;
            desc.sizing = value == "ratio" ? UI::Widgets::SplitSizing::Ratio
                          : value == "first" ? UI::Widgets::SplitSizing::FixedFirst
                                             : UI::Widgets::SplitSizing::FixedSecond;
        }
        else if ((key == "value" || key == "minFirst" || key == "minSecond") && ContainersFloat(value, number))
            (key == "value" ? desc.value : key == "minFirst" ? desc.minFirst : desc.minSecond) = number;
        else
            return false;
    }
    desc.onChange = [out = host.out](float v) { out("onChange(" + ContainersFloatText(v) + ")"); };
    const UI::Widgets::SplitParts parts = UI::Widgets::Split(context, context.GetRoot(), desc);
    host.name("split.root", parts.root);
    host.name("split.first", parts.first);
    host.name("split.second", parts.second);
    host.name("split.splitter", parts.splitter);
    return true;
}

bool Containers::Command(ContainerHost& host, const std::vector<std::string>& words, const std::string& line,
                         bool& handled)
{
    UI::Context& context = *host.context;
    const std::string& command = words[0];
    handled = true;
    if (command == "menu")
    {
        std::vector<UI::Widgets::MenuItem> items;
        float x = 0, y = 0;
        if (words.size() != 4 || !ContainersFloat(words[1], x) || !ContainersFloat(words[2], y) ||
            !ContainersMenu(words[3], items, host.out))
            return false;
        UI::Widgets::OpenContextMenu(context, Vec2{x, y}, items, 0, 13);
        context.Update();
        return true;
    }
    if (command == "dock")
    {
        if (words.size() < 2 || m_dock.IsCreated())
            return false;
        m_dock = UI::DockManager::Create(context, 0);
        for (size_t i = 1; i < words.size(); ++i)
        {
            const uint64_t id = UI::StyleHash(words[i]);
            m_panelNames[id] = words[i];
            m_dock.RegisterPanel(id, words[i], [out = host.out, name = words[i]](UI::Context&, UI::ElementHandle) {
                out("build(" + name + ")");
            });
            m_dock.DockPanel(id, -1, UI::DockSide::Tab);
        }
        m_dock.SetOnDetach([this, out = host.out](uint64_t panel, Vec2I screen) {
            out("detach(" + m_panelNames[panel] + ", " + std::to_string(screen.x) + ", " + std::to_string(screen.y) + ")");
        });
        AfterPass(host, false);
        return true;
    }
    if (command == "dock-sheet")
    {
        const std::string_view text = UI::DockManager::GetStyleSheetText();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return true;
    }
    if (command.rfind("dock-", 0) != 0)
    {
        handled = false;
        return false;
    }
    if (!m_dock.IsCreated())
        return false;
    if (command == "dock-panel")
    {
        UI::DockSide side{};
        long long target = -1;
        if (words.size() != 4 || !ContainersSide(words[3], side) ||
            !(words[2] == "root" || ContainersInt(words[2], 1, INT32_MAX, target)))
            return false;
        m_dock.DockPanel(UI::StyleHash(words[1]), words[2] == "root" ? -1 : int32_t(target), side);
    }
    else if (command == "dock-close" && words.size() == 2)
        m_dock.ClosePanel(UI::StyleHash(words[1]));
    else if (command == "dock-save" && words.size() == 1)
    {
        std::vector<UI::DockLayoutNode> records;
        m_dock.SaveLayout(records);
        for (size_t i = 0; i < records.size(); ++i)
        {
            const UI::DockLayoutNode& r = records[i];
            std::string tabs;
            for (uint64_t tab : r.tabs)
            {
                const auto found = m_panelNames.find(tab);
                tabs += (tabs.empty() ? "" : ",") + (found != m_panelNames.end() ? found->second : host.number(double(tab)));
            }
            host.out(std::to_string(i) + " " + std::to_string(r.kind) + " " + ContainersFloatText(r.ratio) + " " +
                     (tabs.empty() ? "-" : tabs) + " " + std::to_string(r.active) + " " + std::to_string(r.first) +
                     " " + std::to_string(r.second));
        }
        return true;
    }
    else if (command == "dock-restore")
    {
        // Records as saved without the index: "kind ratio tabs active first second", tabs "-" when none.
        const size_t start = line.find("dock-restore") + 12;
        std::vector<UI::DockLayoutNode> records;
        std::stringstream all(line.substr(start));
        std::string text;
        bool ok = true;
        while (ok && std::getline(all, text, ';'))
        {
            std::istringstream fields(text);
            std::string kind, ratio, tabs, active, first, second, extra;
            if (!(fields >> kind >> ratio >> tabs >> active >> first >> second) || (fields >> extra))
            {
                ok = false;
                break;
            }
            UI::DockLayoutNode record;
            long long k = 0, a = 0, f = 0, s = 0;
            ok = ContainersInt(kind, 0, 255, k) && ContainersFloat(ratio, record.ratio) &&
                 ContainersInt(active, 0, UINT32_MAX, a) && ContainersInt(first, INT32_MIN, INT32_MAX, f) &&
                 ContainersInt(second, INT32_MIN, INT32_MAX, s);
            record.kind = uint8_t(k);
            record.active = uint32_t(a);
            record.first = int32_t(f);
            record.second = int32_t(s);
            if (tabs != "-")
            {
                std::stringstream names(tabs);
                for (std::string name; std::getline(names, name, ',');)
                    record.tabs.push_back(UI::StyleHash(name));
            }
            records.push_back(std::move(record));
        }
        if (!ok)
            return false;
        host.out(m_dock.RestoreLayout(records) ? "true" : "false");
    }
    else
        return false;
    AfterPass(host, false);
    return true;
}

void Containers::AfterPass(ContainerHost& host, bool primaryHeld)
{
    if (!m_dock.IsCreated() || m_inPass)
        return;
    m_inPass = true;
    UI::Context& context = *host.context;
    const Vec2 pointer = context.GetPointerPosition();
    m_dock.Update(pointer.x, pointer.y, Vec2I{int32_t(std::lround(pointer.x)), int32_t(std::lround(pointer.y))}, primaryHeld);
    m_dock.Build(context.GetRoot());
    context.Update();
    NameDockParts(host);
    m_inPass = false;
}

void Containers::NameDockParts(ContainerHost& host)
{
    const UI::DockManagerImpl& impl = *m_dock.GetImpl();
    for (const UI::DockNode& node : impl.nodes)
    {
        if (!node.IsLive())
            continue;
        host.name("dock.node." + std::to_string(node.id), node.element);
        for (size_t i = 0; i < node.tabs.size() && i < node.tabElements.size(); ++i)
        {
            const auto found = m_panelNames.find(node.tabs[i]);
            if (found != m_panelNames.end())
                host.name("dock.tab." + found->second, node.tabElements[i]);
        }
    }
}

UI::ElementHandle Containers::Find(UI::Context& context, const std::string& name) const
{
    if (name.rfind("menu.", 0) != 0)
        return {};
    char* end = nullptr;
    const unsigned long level = std::strtoul(name.c_str() + 5, &end, 10);
    if (end == name.c_str() + 5 || level >= context.GetPopupCount())
        return {};
    const UI::ElementHandle popup = context.GetPopup(uint32_t(level));
    if (*end == 0)
        return popup;
    if (*end != '.')
        return {};
    const unsigned long row = std::strtoul(end + 1, nullptr, 10);
    unsigned long seen = 0;
    const UI::ElementNode* node = context.GetElement(popup);
    for (uint32_t at = node != nullptr ? node->firstChild : UI::NoIndex; at != UI::NoIndex;)
    {
        const UI::ElementHandle child = context.HandleFromIndex(at);
        if (context.HasClass(child, UI::StyleHash("qfn-menu-item")) && seen++ == row)
            return child;
        at = context.GetElement(child)->nextSibling;
    }
    return {};
}
} // namespace Quillfern::WidgetsTool
