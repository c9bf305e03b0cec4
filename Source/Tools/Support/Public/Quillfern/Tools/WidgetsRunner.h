#pragma once
// The script runner qfwidgets and qfgameui share: a headless UI context driven one command a line (view,
// build, doc, frame, pointer, key, type, wheel, text/box/classes/paint, png, ...). A tool adds its own
// commands and may supply the context itself.
//
//   Tools::WidgetsRunnerHost host;
//   host.tool = "qfgameui";
//   host.command = [](Tools::WidgetsRunnerSession& s, const auto& words, const std::string& line, bool& handled) {...};
//   return Tools::RunWidgetsTool(argc, argv, host);
#include <Quillfern/Core/UIContext.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern::Tools
{
// What a tool's own commands may reach of the running session.
struct WidgetsRunnerSession
{
    UI::Context* context = nullptr;
    // A part by name: "#id" searches the tree, other names are the runner's parts; invalid when unknown.
    std::function<UI::ElementHandle(const std::string&)> find;
    std::function<void(const std::string&)> out; // one line on stdout
    std::function<std::string(double)> number;   // shortest round-trip text
    std::function<std::string(uint64_t)> idName; // a loaded document's id text by its hash; empty when unknown
};

struct WidgetsRunnerHost
{
    const char* tool = "qfwidgets";
    // A context kept elsewhere (made at the first command that needs one, with the view's settings);
    // null from it or without it: the runner makes a context of its own.
    std::function<UI::Context*(const UI::ContextSettings&)> openContext;
    // Called once the script has run, before the log and content close.
    std::function<void()> close;
    // Whether "frame" also paints the context (painting is what drives some elements).
    bool paintOnFrame = false;
    // Run by "frame" before its own pass (a tool that runs the engine's frame stages).
    std::function<void()> frame;
    // An element by id in contexts the tool keeps besides the runner's (a loaded scene's panels): that
    // context, the handle in `element`; null lets "#id" search the runner's context. Pointer input at such
    // a part goes to its context, and so do later pointer input at "X Y", keys, text and wheel notches.
    std::function<UI::Context*(std::string_view id, UI::ElementHandle& element)> findElsewhere;
    // A command the runner does not know; handled false lets the line fail.
    std::function<bool(WidgetsRunnerSession& session, const std::vector<std::string>& words, const std::string& line,
                       bool& handled)>
        command;
};

// The whole tool: "[--root CONTENT_ROOT] [--package PACKAGE] SCRIPT|-"; 0 when every line ran, 1 otherwise,
// 2 for bad arguments.
int RunWidgetsTool(int argc, char** argv, WidgetsRunnerHost& host);
} // namespace Quillfern::Tools
