#pragma once
// qfwidgets' container commands: splits, menus and the menu bar, and a dock manager on the context root.
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIDock.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Quillfern::WidgetsTool
{
struct ContainerHost
{
    UI::Context* context = nullptr;
    std::function<void(const std::string&, UI::ElementHandle)> name; // registers a part
    std::function<void(const std::string&)> out;                   // one line on stdout
    std::function<std::string(double)> number;                     // shortest round-trip text
};

class Containers
{
public:
    ~Containers();
    // "build split key=value..." and "build menubar SPEC": handled false when words[1] is another kind.
    bool Build(ContainerHost& host, const std::vector<std::string>& words, bool& handled);
    // "menu X Y SPEC" and the dock commands; handled false for other commands.
    bool Command(ContainerHost& host, const std::vector<std::string>& words, const std::string& line, bool& handled);
    // After every input pass: the dock's Update and Build with the pointer and button state.
    void AfterPass(ContainerHost& host, bool primaryHeld);
    // "menu.L" (the popup L levels up from the bottom) and "menu.L.R" (its row R, separators not counted).
    UI::ElementHandle Find(UI::Context& context, const std::string& name) const;
    // Ends the dock before its context.
    void Close();

private:
    void NameDockParts(ContainerHost& host);

    UI::DockManager m_dock;
    std::map<uint64_t, std::string> m_panelNames;
    bool m_inPass = false;
};
// The context drawn offscreen and written as a PNG of the viewport's size; the UI shader comes from the mounted
// package (or the content root). False with the reason in error.
bool WritePng(UI::Context& context, const std::string& file, std::string& error);
} // namespace Quillfern::WidgetsTool
