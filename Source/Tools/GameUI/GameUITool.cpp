// qfgameui [--root CONTENT_ROOT] [--package FILE] [--modes WxH@HZ,...] SCRIPT|-
//
// The game's element kinds ("image", "text", "rect") in a headless UI context, driven by the script runner
// qfwidgets uses (view, doc, frame, pointer, key, type, wheel, text/box/paint, png, ...). The context is a
// UI system surface, as in the game, so game references to it are usable. Here "frame" also paints, which
// is what runs the game widgets. Its own commands:
//   wait S                 advances the UI clock by S seconds
//   node ID OP [ARG...]    runs UINode::OP on the element of that document id (unknown: the invalid
//                          reference), e.g. "node title SetText a\tb", "node list GetChildCount",
//                          "node bar SetWidth 100 1"; a text argument is the rest of the line with \t, \n
//                          and \\ escapes; results print as shortest round-trip numbers, true/false, colours
//                          "r g b a" and references "#id" (an element without an id: "-", else "invalid")
//   style ID PROPERTY      a base-style property in its written form (width, height, left, top, right,
//                          bottom, margin-left, margin-top, margin-right, margin-bottom, font-size, display,
//                          position, text-overflow, pointer-events)
//   detach-all             every game widget detached from its element
//   on ID CALLBACK         installs a callback that prints CALLBACK(ID, value): OnToggleChanged,
//                          OnSliderChanged, OnSliderReleased, OnInputChanged, OnInputSubmitted, OnClick
//                          (OnClick prints OnClick(ID))
//   action NAME            registers a click action printing action(NAME)
//   unaction NAME          unregisters it, printing whether there was one
//   call NAME [ARG...]     runs an entry a screen registered (GameUICalls.h): the HUD's, the chat's, the
//                          character pose's and the settings screen's (see README); with a scene loaded,
//                          on the scene's enabled screen of that kind when it has one
//   scene VPATH            loads a scene of the content root (GameUIScene.h), the one before unloaded; its
//                          behaviours run on "frame" (1/60 s of engine frame stages, then the panels
//                          painted), and "#id" in node, style, on and pointer commands searches its UI
//                          panels first, in object order (the first panel holding the id)
// --modes WxH@HZ,... gives the settings screen the display modes the screen service reports.
// The controls' operations run through node as well: SetToggle B NOTIFY, GetToggle, SetSliderValue V NOTIFY,
// GetSliderValue, GetSliderRange, SetSliderRange MIN MAX, SetScrollContentHeight H TOEND ALIGNTOP,
// SetScrollViewportHint H, GetScrollDistanceToBottom, SetScrollDistanceToBottom D, IsScrolledToBottom,
// ScrollBy A, ScrollToTop, FocusInput, IsInputFocused, ToggleDropdown, IsDropdownOpen.
#include "Tools/GameUI/GameUICalls.h"
#include "Tools/GameUI/GameUIScene.h"
#include "UI/Lang.h"
#include "UI/UINode.h"
#include "UI/WidgetState.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/WindowSystem.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/StringTableAsset.h>
#include <Quillfern/Tools/WidgetsRunner.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
int GameOwner = 0; // the registration token of the game's kinds in this tool

// The text argument with its escapes \t, \n and \\; false for any other escape or a trailing backslash.
bool Unescape(std::string_view text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\')
        {
            out.push_back(text[i]);
            continue;
        }
        const char next = ++i < text.size() ? text[i] : '\0';
        if (next != 't' && next != 'n' && next != '\\')
            return false;
        out.push_back(next == 't' ? '\t' : next == 'n' ? '\n' : '\\');
    }
    return true;
}

bool Rest(const std::string& line, size_t words, std::string& out) { return GameUICalls::RestOfLine(line, words, out); }
} // namespace

// The rest of the line after the first `words` words, unescaped; false for a bad escape.
bool GameUICalls::RestOfLine(const std::string& line, size_t words, std::string& out)
{
    size_t at = 0;
    for (size_t i = 0; i < words; ++i)
    {
        at = line.find_first_not_of(" \t", at);
        at = at == std::string::npos ? line.size() : line.find_first_of(" \t", at);
        if (at == std::string::npos)
            at = line.size();
    }
    if (at < line.size())
        ++at; // the one separator after the last word
    return Unescape(std::string_view(line).substr(std::min(at, line.size())), out);
}

namespace
{

bool Number(const std::string& text, float& out)
{
    char* end = nullptr;
    out = std::strtof(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size();
}

// A child position: a whole number in the int range (a float would not convert safely).
bool Index(const std::string& text, int32_t& out)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

bool Boolean(const std::string& text, bool& out)
{
    out = text == "true" || text == "1";
    return out || text == "false" || text == "0";
}

std::string Length(const UI::Length& length, Tools::WidgetsRunnerSession& s)
{
    switch (UI::LengthUnit(length.unit))
    {
    case UI::LengthUnit::Auto: return "auto";
    case UI::LengthUnit::Px: return s.number(length.value) + "px";
    case UI::LengthUnit::Percent: return s.number(double(length.value) * 100) + "%";
    default: return "unset";
    }
}

bool Style(Tools::WidgetsRunnerSession& s, const UINode& node, const std::string& property)
{
    if (!node.IsValid())
        return false;
    const UI::Style& style = node.GetStyle();
    const std::pair<const char*, const UI::Length*> lengths[] = {
        {"width", &style.width}, {"height", &style.height}, {"left", &style.left},         {"top", &style.top},
        {"right", &style.right}, {"bottom", &style.bottom}, {"font-size", &style.fontSize}};
    for (const auto& [name, length] : lengths)
        if (property == name)
        {
            s.out(Length(*length, s));
            return true;
        }
    const std::pair<const char*, float> margins[] = {{"margin-left", style.margin.left},
                                                     {"margin-top", style.margin.top},
                                                     {"margin-right", style.margin.right},
                                                     {"margin-bottom", style.margin.bottom}};
    for (const auto& [name, value] : margins)
        if (property == name)
        {
            s.out(s.number(value) + "px");
            return true;
        }
    if (property == "display")
        s.out(style.display == 1 ? "none" : "flex");
    else if (property == "position")
        s.out(style.position == 1 ? "absolute" : "relative");
    else if (property == "text-overflow")
        s.out(style.textOverflow == 0 ? "wrap" : style.textOverflow == 1 ? "clip" : "ellipsis");
    else if (property == "pointer-events")
        s.out(style.pointerEvents == 0 ? "none" : "auto");
    else
        return false;
    return true;
}

std::string Reference(Tools::WidgetsRunnerSession& s, const UINode& node)
{
    if (!node.IsValid())
        return "invalid";
    const uint64_t hash = node.context->GetElement(node.element)->idHash;
    std::string id = s.idName(hash);
    if (id.empty())
        id = GameUIScene::IdName(hash);
    return id.empty() ? "-" : "#" + id;
}

UINode NodeOf(Tools::WidgetsRunnerSession& s, const std::string& id)
{
    UI::ElementHandle inScene;
    if (UI::Context* panel = GameUIScene::Find(id, inScene))
        return UINode{panel, inScene};
    const UI::ElementHandle handle = s.find("#" + id);
    return s.context->IsValid(handle) ? UINode{s.context, handle} : UINode{};
}

// One UINode operation; false for an unknown operation or unreadable arguments.
bool Node(Tools::WidgetsRunnerSession& s, const std::vector<std::string>& words, const std::string& line)
{
    const UINode node = NodeOf(s, words[1]);
    const std::string& op = words[2];
    const size_t argc = words.size() - 3;
    auto arg = [&words](size_t i) -> const std::string& { return words[3 + i]; };
    auto flag = [&](std::string_view text) { s.out(text == "true" ? "true" : "false"); };
    auto boolean = [&](bool value) { flag(value ? "true" : "false"); };
    float a = 0, b = 0;
    int32_t n = 0;
    bool on = false, notify = false;
    std::string text;
    // The operations without arguments take none.
    static constexpr std::string_view Bare[] = {
        "IsValid",   "IsVisible", "IsEnabled",        "GetChildCount",  "GetWidth",    "GetHeight",  "GetText",
        "GetParent", "OnClick",   "MeasureTextWidth", "GetWidgetColor", "ForEachNode", "ApplyLayout",
        "GetPickerColor"};
    if (argc != 0 && std::find(std::begin(Bare), std::end(Bare), op) != std::end(Bare))
        return false;
    if (op == "IsValid")
        boolean(node.IsValid());
    else if (op == "IsVisible")
        boolean(node.IsVisible());
    else if (op == "IsEnabled")
        boolean(node.IsEnabled());
    else if (op == "IsInside" && argc == 1)
        boolean(node.IsInside(NodeOf(s, arg(0))));
    else if (op == "GetChildCount")
        s.out(s.number(node.GetChildCount()));
    else if (op == "GetWidth")
        s.out(s.number(node.GetWidth()));
    else if (op == "GetHeight")
        s.out(s.number(node.GetHeight()));
    else if (op == "MeasureTextWidth")
        s.out(s.number(node.MeasureTextWidth()));
    else if (op == "MeasureTextHeight" && argc == 1 && Number(arg(0), a))
        s.out(s.number(node.MeasureTextHeight(a)));
    else if (op == "GetText")
        s.out(node.GetText());
    else if (op == "GetWidgetColor" || op == "GetPickerColor")
    {
        const Color c = op == "GetWidgetColor" ? node.GetWidgetColor() : node.GetPickerColor();
        s.out(s.number(c.r) + " " + s.number(c.g) + " " + s.number(c.b) + " " + s.number(c.a));
    }
    else if (op == "SetPickerColor" && argc == 4)
    {
        Color c;
        if (!Number(arg(0), c.r) || !Number(arg(1), c.g) || !Number(arg(2), c.b) || !Number(arg(3), c.a))
            return false;
        node.SetPickerColor(c);
    }
    else if (op == "GetParent")
        s.out(Reference(s, node.GetParent()));
    else if (op == "FindChild" && argc >= 1 && Rest(line, 3, text))
        s.out(Reference(s, node.FindChild(text)));
    else if (op == "GetChild" && argc == 1 && Index(arg(0), n))
        s.out(Reference(s, node.GetChild(n)));
    else if (op == "ForEachNode")
        node.ForEachNode([&s](UINode visited) { s.out(Reference(s, visited)); });
    else if (op == "SetText" && Rest(line, 3, text))
        node.SetText(text);
    else if (op == "SetVisible" && argc == 1 && Boolean(arg(0), on))
        node.SetVisible(on);
    else if (op == "SetEnabled" && argc == 1 && Boolean(arg(0), on))
        node.SetEnabled(on);
    else if (op == "SetRichText" && argc == 1 && Boolean(arg(0), on))
        node.SetRichText(on);
    else if (op == "SetStyleFlag" && argc == 1 && Boolean(arg(0), on))
        node.SetStyleFlag(on);
    else if (op == "SetWidth" && argc == 2 && Number(arg(0), a) && Number(arg(1), b))
        node.SetWidth(a, b);
    else if (op == "SetLeft" && argc == 1 && Number(arg(0), a))
        node.SetLeft(a);
    else if (op == "SetFillAmount" && argc == 1 && Number(arg(0), a))
        node.SetFillAmount(a);
    else if (op == "SetLayoutSpacing" && argc == 1 && Number(arg(0), a))
        node.SetLayoutSpacing(a);
    else if (op == "ApplyLayout")
        node.ApplyLayout();
    else if (op == "CopyImage" && argc == 1)
        node.CopyImage(NodeOf(s, arg(0)));
    else if (op == "SetWidgetColor" && argc == 4)
    {
        float c[4];
        for (size_t i = 0; i < 4; ++i)
            if (!Number(arg(i), c[i]))
                return false;
        node.SetWidgetColor(Color{c[0], c[1], c[2], c[3]});
    }
    else if (op == "SetToggle" && argc == 2 && Boolean(arg(0), on) && Boolean(arg(1), notify))
        node.SetToggle(on, notify);
    else if (op == "GetToggle")
        boolean(node.GetToggle());
    else if (op == "SetSliderValue" && argc == 2 && Number(arg(0), a) && Boolean(arg(1), notify))
        node.SetSliderValue(a, notify);
    else if (op == "GetSliderValue")
        s.out(s.number(node.GetSliderValue()));
    else if (op == "GetSliderRange")
        s.out(s.number(node.GetSliderRange().x) + " " + s.number(node.GetSliderRange().y));
    else if (op == "SetSliderRange" && argc == 2 && Number(arg(0), a) && Number(arg(1), b))
        node.SetSliderRange(a, b);
    else if (op == "SetScrollContentHeight" && argc == 3 && Number(arg(0), a) && Boolean(arg(1), on) &&
             Boolean(arg(2), notify))
        node.SetScrollContentHeight(a, on, notify);
    else if (op == "SetScrollViewportHint" && argc == 1 && Number(arg(0), a))
        node.SetScrollViewportHint(a);
    else if (op == "GetScrollDistanceToBottom")
        s.out(s.number(node.GetScrollDistanceToBottom()));
    else if (op == "SetScrollDistanceToBottom" && argc == 1 && Number(arg(0), a))
        node.SetScrollDistanceToBottom(a);
    else if (op == "IsScrolledToBottom")
        boolean(node.IsScrolledToBottom());
    else if (op == "ScrollBy" && argc == 1 && Number(arg(0), a))
        node.ScrollBy(a);
    else if (op == "ScrollToTop")
        node.ScrollToTop();
    else if (op == "FocusInput")
        node.FocusInput();
    else if (op == "IsInputFocused")
        boolean(node.IsInputFocused());
    else if (op == "ToggleDropdown")
        node.ToggleDropdown();
    else if (op == "IsDropdownOpen")
        boolean(node.IsDropdownOpen());
    else if (op == "OnClick")
    {
        const std::string name = Reference(s, node);
        node.OnClick([&s, name] { s.out("click(" + name + ")"); });
    }
    else if (op == "StackChildren" && argc == 8)
    {
        float v[8];
        bool stretch = false, fit = false;
        for (size_t i : {0, 1, 2, 3, 4, 6})
            if (!Number(arg(i), v[i]))
                return false;
        if (!Boolean(arg(5), stretch) || !Boolean(arg(7), fit))
            return false;
        node.StackChildren(StackLayout{v[0], v[1], v[2], v[3], v[4], stretch, v[6], fit});
    }
    else
        return false;
    return true;
}

// on ID CALLBACK: a callback that prints its name, the id and the value.
bool On(Tools::WidgetsRunnerSession& s, const std::string& id, const std::string& callback)
{
    const UINode node = NodeOf(s, id);
    auto print = [&s, callback, id](const std::string& value) { s.out(callback + "(" + id + ", " + value + ")"); };
    if (callback == "OnToggleChanged")
        node.OnToggleChanged([print](bool on) { print(on ? "true" : "false"); });
    else if (callback == "OnSliderChanged")
        node.OnSliderChanged([print, &s](float v) { print(s.number(v)); });
    else if (callback == "OnSliderReleased")
        node.OnSliderReleased([print, &s](float v) { print(s.number(v)); });
    else if (callback == "OnInputChanged")
        node.OnInputChanged([print](std::string_view text) { print(std::string(text)); });
    else if (callback == "OnInputSubmitted")
        node.OnInputSubmitted([print](std::string_view text) { print(std::string(text)); });
    else if (callback == "OnClick")
        node.OnClick([&s, id] { s.out("OnClick(" + id + ")"); });
    else if (callback == "OnPickerChanged")
        node.OnPickerChanged([print, &s](Color c) {
            print(s.number(c.r) + " " + s.number(c.g) + " " + s.number(c.b) + " " + s.number(c.a));
        });
    else
        return false;
    return true;
}

double UIClock() { return UI::GetRealSeconds(); }
} // namespace

bool GameUICalls::ReadFloat(const std::string& text, float& out) { return Number(text, out); }
bool GameUICalls::ReadInt(const std::string& text, int32_t& out) { return Index(text, out); }

int main(int argc, char** argv)
{
    // --modes WxH@HZ,...: taken here, the rest goes to the runner.
    std::vector<char*> args(argv, argv + argc);
    for (size_t i = 1; i < args.size(); ++i)
    {
        if (std::string_view(args[i]) != "--modes")
            continue;
        if (i + 1 >= args.size() || !GameUICalls::SetScreenModes(args[i + 1]))
        {
            std::fprintf(stderr, "qfgameui: --modes takes WxH@HZ,... (e.g. 1920x1080@60,1280x720@60)\n");
            return 2;
        }
        args.erase(args.begin() + std::ptrdiff_t(i), args.begin() + std::ptrdiff_t(i) + 2);
        --i;
    }
    argc = int(args.size());
    args.push_back(nullptr);
    argv = args.data();
    int32_t surface = 0;
    Asset* gameTexts = nullptr;
    Tools::WidgetsRunnerHost host;
    host.tool = "qfgameui";
    host.paintOnFrame = true;
    host.openContext = [&surface, &gameTexts](const UI::ContextSettings&) -> UI::Context* {
        // No settings file is read or written. A scene's sounds mix on the null device whatever the content
        // asks for, so no sound system is opened (nor complains on a machine without one).
        SettingsPaths paths;
        paths.projectText = "[Audio]\ndevice = None\n";
        if (!WindowSystem::Initialize(WindowSystemConfig{true}) || !Settings::Initialize(paths) || !UISystem::Initialize())
            return nullptr;
        WidgetInternal::RegisterElementKinds(&GameOwner);
        WidgetInternal::SetClock(&UIClock);
        surface = UISystem::CreateSurface({800, 600}, 1.0f);
        // The game's texts, as the offline loader sets them, so documents and screens translate their keys
        // as in the player: English unless TARNHOLM_LANG asks for another column.
        if (AssetDatabase::IsInitialized())
        {
            AssetDatabase::ScanProjectDirectory();
            gameTexts = AssetDatabase::LoadByPath("project://Assets/Localization/Game.csv");
            Lang::SetStringTable(dynamic_cast<const StringTableAsset*>(gameTexts));
            Lang::SetLanguage(Lang::FromEnvironment(Language::English));
        }
        return UISystem::GetSurfaceContext(surface);
    };
    host.frame = [] { GameUIScene::Frame(1.0 / 60.0); };
    host.findElsewhere = [](std::string_view id, UI::ElementHandle& element) { return GameUIScene::Find(id, element); };
    host.close = [&gameTexts] {
        // The scene's screens disable while the UI system runs; the tool's own close after them.
        GameUIScene::Unload();
        GameUICalls::CloseAll();
        GameUIScene::Shutdown();
        Lang::SetStringTable(nullptr);
        if (gameTexts != nullptr)
            AssetDatabase::ReleaseRef(gameTexts);
        gameTexts = nullptr;
        UISystem::Terminate();
        WidgetRegistry::UnregisterOwner(&GameOwner);
        WindowSystem::Terminate();
    };
    host.command = [](Tools::WidgetsRunnerSession& s, const std::vector<std::string>& words, const std::string& line,
                      bool& handled) {
        handled = true;
        if (words[0] == "wait" && words.size() == 2)
        {
            float seconds = 0;
            if (!Number(words[1], seconds) || !(seconds >= 0) || !std::isfinite(seconds))
                return false;
            UI::AdvanceClock(seconds);
            return true;
        }
        if (words[0] == "node" && words.size() >= 3)
            return Node(s, words, line);
        if (words[0] == "style" && words.size() == 3)
            return Style(s, NodeOf(s, words[1]), words[2]);
        if (words[0] == "on" && words.size() == 3)
            return On(s, words[1], words[2]);
        if (words[0] == "action" && words.size() == 2)
        {
            const std::string name = words[1];
            RegisterClickAction(name, [&s, name] { s.out("action(" + name + ")"); });
            return true;
        }
        if (words[0] == "unaction" && words.size() == 2)
        {
            s.out(UnregisterClickAction(words[1]) ? "true" : "false");
            return true;
        }
        if (words[0] == "call" && words.size() >= 2)
            return GameUICalls::Run(s, words, line);
        if (words[0] == "scene" && words.size() == 2)
        {
            if (!AssetDatabase::IsInitialized())
            {
                std::fprintf(stderr, "qfgameui: scene: no asset at this path: '%s'\n", words[1].c_str());
                return false;
            }
            return GameUIScene::Load(words[1], &GameOwner, s.context);
        }
        if (words[0] == "detach-all" && words.size() == 1)
        {
            WidgetInternal::DetachAll();
            return true;
        }
        handled = false;
        return false;
    };
    return Tools::RunWidgetsTool(argc, argv, host);
}
