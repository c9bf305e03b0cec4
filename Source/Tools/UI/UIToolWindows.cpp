// qfui windows: plays a script against the window system (headless) and the UI system, for docking and
// panel windows. One command a line; blank lines and lines starting with '#' are skipped.
//
//   window NAME W H [X Y]  a window titled NAME (windows the UI system opens are named by their title)
//   dock NAME              installs docking on the window
//   panel ID TITLE...      registers a dockable panel
//   dockpanel NAME ID      docks the panel as a tab of the window's root
//   detach on|off          whether torn-out tabs become panel windows
//   tear NAME ID X Y       the panel's tab dropped outside its window at a screen point
//   drag NAME X Y          a window drag of NAME ending at a screen point
//   frame                  one pump and one UI update
//   list                   one line per open window: window 'TITLE' WxH [panel-window] panels ID..
#include "UIToolContext.h"

#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/UIDock.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowEvents.h>
#include <Quillfern/Core/WindowSystem.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
struct WindowsScript
{
    std::vector<uint64_t> windows;             // every window seen, in the order first seen
    std::map<uint64_t, std::string> panelIds;  // panel hash -> the ID the script gave it

    // Windows the script made and windows with docking the UI system opened, still open and shown (a
    // closed window is hidden at once and destroyed at the next pump).
    std::vector<uint64_t> Open()
    {
        std::vector<uint64_t> docked;
        UISystem::CollectDockWindows(docked);
        for (uint64_t window : docked)
            if (std::find(windows.begin(), windows.end(), window) == windows.end())
                windows.push_back(window);
        std::vector<uint64_t> open;
        for (uint64_t window : windows)
            if (const Window* native = WindowSystem::FindWindow(window); native != nullptr && native->IsVisible())
                open.push_back(window);
        return open;
    }
    uint64_t Find(const std::string& name)
    {
        for (uint64_t window : Open())
            if (WindowSystem::FindWindow(window)->GetTitle() == name)
                return window;
        return 0;
    }
    std::string PanelName(uint64_t id) const
    {
        const auto found = panelIds.find(id);
        return found != panelIds.end() ? found->second : fmt::format("{:016x}", id);
    }
};

bool ReadInt(const std::string& text, int32_t& out)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc{} && result.ptr == text.data() + text.size();
}

bool ReadInts(const std::vector<std::string>& words, size_t first, size_t count, int32_t* out)
{
    for (size_t i = 0; i < count; ++i)
        if (first + i >= words.size() || !ReadInt(words[first + i], out[i]))
            return false;
    return true;
}

void PublishDrag(uint64_t window, Vec2I point)
{
    const Window* native = WindowSystem::FindWindow(window);
    const Vec2I position = native->GetPosition();
    const Vec2I size = native->GetClientSize();
    EventBus& bus = EventBus::Get();
    bus.Publish(WindowDragBeganEvent{window, point.x, point.y});
    bus.Publish(WindowDragMovedEvent{window, point.x, point.y, position.x, position.y, size.x, size.y});
    bus.Publish(WindowDragEndedEvent{window, point.x, point.y});
}

// One line; false (with the reason) when it can't run.
bool RunLine(WindowsScript& script, const std::string& line, std::string& error)
{
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    const std::string& verb = words[0];
    auto dockOf = [&](const std::string& name) -> UI::DockManager* {
        const uint64_t window = script.Find(name);
        UI::DockManager* dock = window != 0 ? UISystem::GetDockManager(window) : nullptr;
        if (dock == nullptr)
            error = window == 0 ? "no open window '" + name + "'" : "no docking on '" + name + "'";
        return dock;
    };
    if (verb == "window" && (words.size() == 4 || words.size() == 6))
    {
        int32_t numbers[4] = {};
        if (!ReadInts(words, 2, words.size() - 2, numbers) || numbers[0] <= 0 || numbers[1] <= 0)
            return false;
        WindowDesc desc;
        desc.title = words[1];
        desc.size = {numbers[0], numbers[1]};
        desc.hasPosition = words.size() == 6;
        desc.position = {numbers[2], numbers[3]};
        const uint64_t window = WindowSystem::Create(desc);
        if (window == 0)
        {
            error = "the window can't be made";
            return false;
        }
        script.windows.push_back(window);
        return true;
    }
    if (verb == "dock" && words.size() == 2)
    {
        const uint64_t window = script.Find(words[1]);
        if (window == 0 || UISystem::InstallDetach(window) == nullptr)
        {
            error = "no open window '" + words[1] + "'";
            return false;
        }
        return true;
    }
    if (verb == "panel" && words.size() >= 3)
    {
        const uint64_t id = UI::StyleHash(words[1]);
        const std::string title = line.substr(line.find(words[2], line.find(words[1]) + words[1].size()));
        script.panelIds[id] = words[1];
        UISystem::RegisterPanel(id, title, [](UI::Context&, UI::ElementHandle) {});
        return true;
    }
    if (verb == "dockpanel" && words.size() == 3)
    {
        UI::DockManager* dock = dockOf(words[1]);
        if (dock != nullptr)
            dock->DockPanel(UI::StyleHash(words[2]), dock->GetRootNode(), UI::DockSide::Tab);
        return dock != nullptr;
    }
    if (verb == "detach" && words.size() == 2 && (words[1] == "on" || words[1] == "off"))
    {
        UISystem::SetDetachEnabled(words[1] == "on");
        return true;
    }
    if (verb == "tear" && words.size() == 5)
    {
        int32_t point[2] = {};
        if (!ReadInts(words, 3, 2, point))
            return false;
        UI::DockManager* dock = dockOf(words[1]);
        if (dock == nullptr)
            return false;
        const uint64_t id = UI::StyleHash(words[2]);
        if (!dock->IsPanelDocked(id))
        {
            error = "'" + words[2] + "' has no tab in '" + words[1] + "'";
            return false;
        }
        dock->DetachPanel(id, {point[0], point[1]});
        return true;
    }
    if (verb == "drag" && words.size() == 4)
    {
        int32_t point[2] = {};
        if (!ReadInts(words, 2, 2, point))
            return false;
        const uint64_t window = script.Find(words[1]);
        if (window == 0)
        {
            error = "no open window '" + words[1] + "'";
            return false;
        }
        PublishDrag(window, {point[0], point[1]});
        return true;
    }
    if (verb == "frame" && words.size() == 1)
    {
        WindowSystem::PumpEvents();
        UISystem::Update(nullptr, nullptr);
        return true;
    }
    if (verb == "list" && words.size() == 1)
    {
        for (uint64_t window : script.Open())
        {
            const Window* native = WindowSystem::FindWindow(window);
            const Vec2I size = native->GetClientSize();
            std::string text = fmt::format("window '{}' {}x{}", native->GetTitle(), size.x, size.y);
            if (UISystem::IsPanelWindow(window))
                text += " panel-window";
            text += " panels";
            std::vector<uint64_t> open;
            if (const UI::DockManager* dock = UISystem::GetDockManager(window))
                dock->CollectOpenPanels(open);
            for (uint64_t panel : open)
                text += " " + script.PanelName(panel);
            std::printf("%s\n", text.c_str());
        }
        return true;
    }
    return false;
}
} // namespace

int UIToolWindows(int argc, char** argv)
{
    if (argc != 3)
        return -1;
    std::string text;
    if (!Tools::ReadWholeFile(argv[2], text))
    {
        std::fprintf(stderr, "qfui: cannot read '%s'\n", argv[2]);
        return 1;
    }
    if (!WindowSystem::Initialize(WindowSystemConfig{true}) || !Settings::Initialize({}) || !UISystem::Initialize())
    {
        std::fprintf(stderr, "qfui: the window and UI systems don't start\n");
        return 1;
    }
    WindowsScript script;
    int result = 0;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#')
            continue;
        std::string error;
        if (!RunLine(script, line, error))
        {
            std::fprintf(stderr, "qfui: line %d: can't run '%s'%s%s\n", number, line.c_str(), error.empty() ? "" : ": ",
                         error.c_str());
            result = 1;
            break;
        }
        std::fflush(stdout);
    }
    UISystem::Terminate();
    Settings::Terminate();
    WindowSystem::Terminate();
    return result;
}
