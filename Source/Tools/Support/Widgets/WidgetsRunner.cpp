// The runner of qfwidgets [--root CONTENT_ROOT] [--package PACKAGE] SCRIPT|- (qfgameui shares it)
//
// Drives built-in widgets in a headless UI context, one command a line:
//   view W H SCALE                 the viewport (default 800 600 1)
//   build KIND key=value...        a widget under the context root (button, checkbox, toggle, slider,
//                                  numberfield, vectorfield, textfield, dropdown, scrollview, separator,
//                                  spacer); its parts are KIND.field (slider.knob, numberfield.input,
//                                  slider.valuefield.input), an open list is dropdown.list (rows
//                                  dropdown.list.N)
//   doc VPATH                      instantiates a UI document of the content root; parts "doc" and #id
//                                  (a tool may answer #id from contexts of its own first: its input then
//                                  goes there, "X Y" input, keys and text following the last part pointed at)
//   frame                          one input pass and layout (after the tool's own frame work, if any)
//   down|move|up|click|rclick X Y  (or PART: its centre) pointer input
//   key NAME [ctrl|shift|alt]      a key press and release
//   type TEXT                      characters
//   wheel N                        notches at the pointer
//   text|box|classes|paint PART    what a part shows: its text, its border box "x y w h", its classes, the
//                                  rectangles painted inside it ("fill x y w h #rrggbbaa")
//   sheet                          the widget sheet's text
//   build split vertical=B sizing=ratio|first|second value=V minFirst=M minSecond=M
//                                  a split filling the root (parts split.root, .first, .second, .splitter)
//   build menubar SPEC             a menu bar; SPEC like File(New,Recent(a,b)),Quit: titles and their items
//                                  (parts menubar, menubar.TITLE)
//   menu X Y SPEC                  a context menu at X Y; open popups are menu.L, their rows menu.L.R
//                                  (leaf items print action(LABEL); "_" in a label is a space)
//   dock NAME...                   a dock manager on the root with these panels as tabs; builders print
//                                  build(NAME), a detach prints detach(NAME, X, Y); after every pass the
//                                  dock runs Update and Build (parts dock.tab.NAME, dock.node.ID)
//   dock-panel NAME TARGET SIDE    TARGET a node id or root; SIDE none|tab|left|right|top|bottom
//   dock-close NAME
//   dock-save                      a line per record: index kind ratio tabs active first second (tabs
//                                  joined by ",", "-" when none)
//   dock-restore REC;REC...        records as saved without the index; prints true or false
//   dock-sheet                     the dock sheet's text
//   png FILE                       the context drawn offscreen on the Vulkan device, written as a PNG; the UI
//                                  shader comes from --package (default: Data/Content.qfpak beside the tool)
//   build colorpicker color=r,g,b,a      a picker opened under an anchor the tool adds (parts colorpicker.root,
//                                  .sv, .hueStrip, .alphaStrip, .hex, .anchor)
//   build swatchfield color=r,g,b,a      parts swatchfield.root, .swatch, .r, .g, .b, .a (the channel inputs)
//   build maskdropdown items=a,b,c mask=N   its list is dropdown.list; masks print in decimal
//   build treerow depth= guideMask= hasChildren= expanded= selected= label= userData=
//                                  parts treerow.row, .indent, .arrow, .label (the last row built) and
//                                  treerow.N.row ... for the Nth row built (from 0)
//   select ID...                   the tree selection sync over the whole context
// Every callback prints name(args) to stdout, numbers in the shortest form that reads back as the same value
// of their own type (a float argument as a float); the log goes to stderr.
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Platform.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/StringUtils.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIPainter.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/UIWidgetEditors.h>
#include <Quillfern/Core/UIWidgets.h>
#include <Quillfern/Core/WidgetRegistry.h>
#include <Quillfern/Tools/ToolSupport.h>
#include <Quillfern/Tools/WidgetsRunner.h>

#include "WidgetsContainers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using namespace Quillfern;

namespace
{
Tools::WidgetsRunnerHost* RunnerHost = nullptr; // the tool running, for its name and its own commands
bool WidgetsContentOpen = false; // --root given: documents can be loaded
std::string WidgetsPackage;       // --package, or empty for the one beside the tool
bool WidgetsPackageMounted = false;
bool WidgetsDatabaseStarted = false;

// The package with the UI shader mounted once, for png.
bool WidgetsPackageReady()
{
    if (WidgetsPackageMounted)
        return true;
    if (!WidgetsContentOpen && !WidgetsDatabaseStarted)
    {
        AssetDatabase::Initialize();
        WidgetsDatabaseStarted = true;
    }
    const std::string package =
        !WidgetsPackage.empty()
            ? WidgetsPackage
            : (std::filesystem::path(Platform::GetExecutablePath()).parent_path() / "Data" / "Content.qfpak").string();
    std::string error;
    if (!AssetDatabase::MountPackage(package, error))
    {
        std::fprintf(stderr, "%s: png: cannot mount '%s': %s\n", RunnerHost->tool, package.c_str(), error.c_str());
        return false;
    }
    WidgetsPackageMounted = true;
    return true;
}

std::string Shortest(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

std::string ShortestFloat(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

std::string ColorCall(Color c)
{
    return "onChange(" + ShortestFloat(c.r) + ", " + ShortestFloat(c.g) + ", " + ShortestFloat(c.b) + ", " +
           ShortestFloat(c.a) + ")";
}

std::string Hundredths(float value) { return Shortest(std::round(double(value) * 100.0) / 100.0); }

void Out(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// The characters of UTF-8 text (malformed bytes as U+FFFD), through the UTF-16 the platform layer decodes to.
std::vector<char32_t> WidgetsCharacters(std::string_view text)
{
    const std::u16string wide = String::Utf8ToWide(text);
    std::vector<char32_t> out;
    for (size_t i = 0; i < wide.size(); ++i)
    {
        char32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(wide[++i]) - 0xDC00);
        out.push_back(c);
    }
    return out;
}

struct Session
{
    UI::Context ownContext;
    UI::Context& context; // ownContext, or the one the tool keeps live elsewhere
    bool external = false;
    Tools::WidgetsRunnerSession runner;
    std::unordered_map<uint64_t, std::string> idNames; // the document ids, by hash
    UI::ContextSettings settings;
    std::map<std::string, UI::ElementHandle> parts;
    std::unordered_map<uint64_t, std::string> classNames;
    std::vector<std::unique_ptr<std::vector<std::string>>> choiceTexts;
    std::vector<std::unique_ptr<std::vector<std::string_view>>> choiceViews;
    uint32_t treeRows = 0;
    Asset* document = nullptr;
    bool started = false;
    WidgetsTool::Containers containers;
    WidgetsTool::ContainerHost host;
    bool held = false; // the primary button, for the dock
    UI::Context* inputContext = nullptr; // where "X Y" pointer input, keys and text go: the last part's

    explicit Session(UI::Context* outside) : context(outside != nullptr ? *outside : ownContext), external(outside != nullptr)
    {
        settings.viewportWidth = 800;
        settings.viewportHeight = 600;
        settings.scale = 1;
        for (std::string_view name : UI::Widgets::GetWidgetClassNames())
            classNames.emplace(UI::StyleHash(name), std::string(name));
        for (std::string_view name : {"dock-leaf", "dock-tab-bar", "dock-tab", "dock-active-tab", "dock-focused-tab",
                                      "dock-tab-label", "dock-tab-icon", "dock-splitter", "dock-tab-ghost"})
            classNames.emplace(UI::StyleHash(name), std::string(name));
    }
    ~Session()
    {
        if (started && !external)
            UI::Context::Destroy(context);
    }

    void Start()
    {
        if (started)
            return;
        if (external)
        {
            context.SetViewportSize(settings.viewportWidth, settings.viewportHeight);
            context.SetScale(settings.scale);
        }
        else
            UI::Context::Create(context, settings, nullptr, nullptr);
        UI::SetManualClock(true);
        started = true;
        inputContext = &context;
        runner.context = &context;
        runner.find = [this](const std::string& name) { return Find(name); };
        runner.out = Out;
        runner.number = Shortest;
        runner.idName = [this](uint64_t hash) {
            const auto found = idNames.find(hash);
            return found != idNames.end() ? found->second : std::string();
        };
        host.context = &context;
        host.name = [this](const std::string& name, UI::ElementHandle handle) { Name(name, handle); };
        host.out = Out;
        host.number = Shortest;
    }

    void Pass()
    {
        context.Update();
        containers.AfterPass(host, held);
    }

    // An input event into the input context, then a pass over it.
    void Push(const UI::InputEvent& event)
    {
        // A tool's context may have gone since (a panel of an unloaded scene): the runner's own then.
        if (inputContext != &context && (inputContext == nullptr || !UISystem::IsLiveContext(inputContext)))
            inputContext = &context;
        if (inputContext == &context)
        {
            context.PushInputEvent(event);
            Pass();
            return;
        }
        inputContext->PushInputEvent(event);
        inputContext->Update();
    }

    void Send(UI::InputEventKind kind, Vec2 at, uint8_t button = 0)
    {
        UI::InputEvent event;
        event.kind = uint8_t(kind);
        event.position[0] = int32_t(std::lround(at.x));
        event.position[1] = int32_t(std::lround(at.y));
        event.button = button;
        if (button == 0 && kind == UI::InputEventKind::ButtonDown)
            held = true;
        if (button == 0 && kind == UI::InputEventKind::ButtonUp)
            held = false;
        Push(event);
    }

    // A part and the context holding it: "#id" asks the tool's other contexts first, then the runner's.
    UI::Context& Locate(const std::string& name, UI::ElementHandle& part)
    {
        if (!name.empty() && name[0] == '#' && RunnerHost->findElsewhere)
            if (UI::Context* elsewhere = RunnerHost->findElsewhere(std::string_view(name).substr(1), part))
                return *elsewhere;
        part = Find(name);
        return context;
    }

    bool Has(const std::string& name, UI::ElementHandle& part)
    {
        Locate(name, part);
        return part.index != UI::NoIndex;
    }

    UI::ElementHandle Find(const std::string& name)
    {
        if (!name.empty() && name[0] == '#')
            return FindId(context.GetRoot().index, UI::StyleHash(std::string_view(name).substr(1)));
        if (name.rfind("menu.", 0) == 0)
            return containers.Find(context, name);
        if (name.rfind("dropdown.list", 0) == 0)
        {
            if (context.GetPopupCount() == 0)
                return {};
            UI::ElementHandle list = context.GetPopup(context.GetPopupCount() - 1);
            if (name.size() > 14 && name[13] == '.')
                return Child(list, uint32_t(std::strtoul(name.c_str() + 14, nullptr, 10)));
            return name.size() == 13 ? list : UI::ElementHandle{};
        }
        const auto found = parts.find(name);
        return found != parts.end() && context.IsValid(found->second) ? found->second : UI::ElementHandle{};
    }

    UI::ElementHandle Child(UI::ElementHandle element, uint32_t number)
    {
        const UI::ElementNode* node = context.GetElement(element);
        uint32_t at = node != nullptr ? node->firstChild : UI::NoIndex;
        for (uint32_t i = 0; i < number && at != UI::NoIndex; ++i)
            at = context.GetElement(context.HandleFromIndex(at))->nextSibling;
        return at == UI::NoIndex ? UI::ElementHandle{} : context.HandleFromIndex(at);
    }

    UI::ElementHandle FindId(uint32_t index, uint64_t id)
    {
        const UI::ElementHandle handle = context.HandleFromIndex(index);
        const UI::ElementNode* node = context.GetElement(handle);
        if (node == nullptr)
            return {};
        if (node->idHash == id)
            return handle;
        for (uint32_t child = node->firstChild; child != UI::NoIndex;
             child = context.GetElement(context.HandleFromIndex(child))->nextSibling)
            if (const UI::ElementHandle found = FindId(child, id); found.index != UI::NoIndex)
                return found;
        return {};
    }

    // A point: "X Y" or a part's centre (its context becoming the input context).
    bool Point(const std::vector<std::string>& words, Vec2& at)
    {
        if (words.size() >= 3)
        {
            at = Vec2{std::strtof(words[1].c_str(), nullptr), std::strtof(words[2].c_str(), nullptr)};
            return true;
        }
        if (words.size() != 2)
            return false;
        UI::ElementHandle part;
        UI::Context& holder = Locate(words[1], part);
        if (part.index == UI::NoIndex)
            return false;
        inputContext = &holder;
        const UI::LayoutRect& box = holder.GetLayout(part).border;
        at = Vec2{box.x + box.width / 2, box.y + box.height / 2};
        return true;
    }

    void Name(const std::string& name, UI::ElementHandle handle)
    {
        if (handle.index != UI::NoIndex)
            parts[name] = handle;
    }

    void NameNumberField(const std::string& prefix, const UI::Widgets::NumberFieldParts& field)
    {
        Name(prefix + ".root", field.root);
        Name(prefix + ".label", field.label);
        Name(prefix + ".input", field.input);
    }

    void LogValue(UI::ElementHandle root)
    {
        if (context.IsValid(root))
            context.GetHandlers(root).onValue = [](double v) { Out("valueChanged(" + Shortest(v) + ")"); };
    }

    bool Build(const std::vector<std::string>& words);
    void Paint(UI::Context& holder, UI::ElementHandle part);
    std::string Classes(UI::Context& holder, UI::ElementHandle part);
};

using Args = std::map<std::string, std::string>;

double Number(const Args& args, const char* key, double fallback)
{
    const auto found = args.find(key);
    if (found == args.end())
        return fallback;
    char* end = nullptr;
    const double value = std::strtod(found->second.c_str(), &end);
    return end != found->second.c_str() ? value : fallback;
}

std::string Text(const Args& args, const char* key, const char* fallback = "")
{
    const auto found = args.find(key);
    return found != args.end() ? found->second : std::string(fallback);
}

// The arguments that become whole numbers must be numbers within the range of what they fill, so that the
// conversions below stay defined (and a row count stays small enough to build).
bool WholeArgumentsFit(const Args& args)
{
    struct Range
    {
        const char* key;
        double low;
        double high;
    };
    static constexpr Range ranges[] = {
        {"count", 0, 4294967295.0}, {"index", 0, 4294967295.0}, {"decimals", -2147483648.0, 2147483647.0},
        {"rows", 0, 100000}, {"depth", 0, 4294967295.0}, {"guideMask", 0, 4294967295.0}};
    for (const Range& range : ranges)
    {
        const auto found = args.find(range.key);
        if (found == args.end())
            continue;
        char* end = nullptr;
        const double value = std::strtod(found->second.c_str(), &end);
        if (end == found->second.c_str() || !(value >= range.low && value <= range.high))
            return false;
    }
    return true;
}

// A whole 64-bit argument in decimal; false for anything else.
bool WidgetsUnsigned(const Args& args, const char* key, uint64_t& out)
{
    const auto found = args.find(key);
    if (found == args.end())
        return true;
    const std::string& text = found->second;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// "r,g,b,a" (a missing alpha is 1); false unless three or four numbers.
bool WidgetsColor(const Args& args, Color& out)
{
    const std::string text = Text(args, "color", "1,1,1,1");
    float c[4] = {1, 1, 1, 1};
    size_t count = 0;
    for (size_t start = 0; start <= text.size() && count < 5;)
    {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string part = text.substr(start, comma - start);
        char* end = nullptr;
        const float value = std::strtof(part.c_str(), &end);
        if (part.empty() || end != part.c_str() + part.size() || count == 4)
            return false;
        c[count++] = value;
        start = comma + 1;
    }
    if (count < 3)
        return false;
    out = Color{c[0], c[1], c[2], c[3]};
    return true;
}

std::vector<std::string> WidgetsList(const std::string& list)
{
    std::vector<std::string> texts;
    for (size_t start = 0; !list.empty();)
    {
        const size_t comma = list.find(',', start);
        texts.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return texts;
}

bool Flag(const Args& args, const char* key) { return Text(args, key) == "true" || Text(args, key) == "1"; }

// Replaces "_" by spaces so that a word can carry a text with spaces.
std::string Spaced(std::string text)
{
    for (char& c : text)
        if (c == '_')
            c = ' ';
    return text;
}

bool Session::Build(const std::vector<std::string>& words)
{
    if (words.size() < 2)
        return false;
    bool handled = false;
    const bool built = containers.Build(host, words, handled);
    if (handled)
    {
        if (built)
            Pass();
        return built;
    }
    Args args;
    for (size_t i = 2; i < words.size(); ++i)
    {
        const size_t eq = words[i].find('=');
        if (eq == std::string::npos)
            return false;
        args[words[i].substr(0, eq)] = Spaced(words[i].substr(eq + 1));
    }
    if (!WholeArgumentsFit(args))
        return false;
    const std::string& kind = words[1];
    const UI::ElementHandle parent = context.GetRoot();
    auto numberOut = [](const char* name) {
        return [name](double v) { Out(std::string(name) + "(" + Shortest(v) + ")"); };
    };
    auto plainOut = [](const char* name) { return [name] { Out(std::string(name) + "()"); }; };
    if (kind == "button")
    {
        UI::Widgets::ButtonDesc desc;
        const std::string text = Text(args, "text", "Button");
        desc.text = text;
        desc.onClick = plainOut("onClick");
        const UI::ElementHandle button = UI::Widgets::Button(context, parent, desc);
        Name("button", button);
        Name("button.label", Child(button, 0));
        LogValue(button);
    }
    else if (kind == "checkbox")
    {
        const UI::Widgets::CheckboxParts box = UI::Widgets::Checkbox(
            context, parent, Flag(args, "checked"), [](bool on) { Out(std::string("onChange(") + (on ? "true" : "false") + ")"); });
        Name("checkbox", box.box);
        Name("checkbox.box", box.box);
        Name("checkbox.mark", box.mark);
        LogValue(box.box);
    }
    else if (kind == "toggle")
    {
        const UI::Widgets::ToggleParts toggle = UI::Widgets::Toggle(
            context, parent, Flag(args, "on"), [](bool on) { Out(std::string("onChange(") + (on ? "true" : "false") + ")"); });
        Name("toggle", toggle.track);
        Name("toggle.track", toggle.track);
        Name("toggle.knob", toggle.knob);
        LogValue(toggle.track);
    }
    else if (kind == "slider")
    {
        UI::Widgets::SliderDesc desc;
        desc.min = float(Number(args, "min", 0));
        desc.max = float(Number(args, "max", 1));
        desc.value = float(Number(args, "value", 0));
        desc.showValue = Flag(args, "showValue");
        desc.decimals = int32_t(Number(args, "decimals", 2));
        desc.onChange = [](float v) { Out("onChange(" + ShortestFloat(v) + ")"); };
        desc.onBegin = plainOut("onBegin");
        desc.onEnd = plainOut("onEnd");
        const UI::Widgets::SliderParts slider = UI::Widgets::Slider(context, parent, desc);
        Name("slider", slider.root);
        Name("slider.root", slider.root);
        Name("slider.rail", Child(slider.root, 0));
        Name("slider.track", slider.track);
        Name("slider.fill", slider.fill);
        Name("slider.knob", slider.knob);
        NameNumberField("slider.valuefield", slider.valueField);
        LogValue(slider.root);
    }
    else if (kind == "numberfield")
    {
        UI::Widgets::NumberFieldDesc desc;
        const std::string label = Text(args, "label");
        desc.value = Number(args, "value", 0);
        desc.min = Number(args, "min", 0);
        desc.max = Number(args, "max", 100);
        desc.dragSpeed = Number(args, "dragSpeed", 0.1);
        desc.decimals = int32_t(Number(args, "decimals", 2));
        desc.label = label;
        desc.onChange = numberOut("onChange");
        desc.onBegin = plainOut("onBegin");
        desc.onEnd = plainOut("onEnd");
        const UI::Widgets::NumberFieldParts field = UI::Widgets::NumberField(context, parent, desc);
        Name("numberfield", field.root);
        NameNumberField("numberfield", field);
        LogValue(field.root);
    }
    else if (kind == "vectorfield")
    {
        UI::Widgets::VectorFieldDesc desc;
        desc.count = uint32_t(Number(args, "count", 3));
        static const char* const axes[4] = {"X", "Y", "Z", "W"};
        for (uint32_t i = 0; i < 4; ++i)
        {
            desc.values[i] = Number(args, ("value" + std::to_string(i)).c_str(), 0);
            if (Flag(args, "labels"))
                desc.labels[i] = axes[i];
        }
        desc.min = Number(args, "min", -1e9);
        desc.max = Number(args, "max", 1e9);
        desc.decimals = int32_t(Number(args, "decimals", 2));
        desc.onChange = [](uint32_t i, double v) { Out("onChange(" + std::to_string(i) + ", " + Shortest(v) + ")"); };
        desc.onBegin = plainOut("onBegin");
        desc.onEnd = plainOut("onEnd");
        const UI::Widgets::VectorFieldParts vector = UI::Widgets::VectorField(context, parent, desc);
        Name("vectorfield", vector.root);
        Name("vectorfield.root", vector.root);
        for (uint32_t i = 0; i < 4; ++i)
            NameNumberField("vectorfield.fields" + std::to_string(i), vector.fields[i]);
    }
    else if (kind == "textfield")
    {
        UI::Widgets::TextFieldDesc desc;
        const std::string text = Text(args, "text");
        desc.text = text;
        desc.multiline = Flag(args, "multiline");
        desc.onCommit = [](std::string_view t) { Out("onCommit(" + std::string(t) + ")"); };
        if (Flag(args, "digits"))
            desc.filter = [](char32_t c) { return c >= U'0' && c <= U'9'; };
        Name("textfield", UI::Widgets::TextField(context, parent, desc));
    }
    else if (kind == "dropdown")
    {
        auto texts = std::make_unique<std::vector<std::string>>();
        auto views = std::make_unique<std::vector<std::string_view>>();
        const std::string list = Text(args, "choices");
        for (size_t start = 0; !list.empty();)
        {
            const size_t comma = list.find(',', start);
            texts->push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        for (const std::string& text : *texts)
            views->push_back(text);
        UI::Widgets::DropdownDesc desc;
        desc.choices = *views;
        desc.index = uint32_t(Number(args, "index", 0));
        desc.onChange = [](uint32_t i) { Out("onChange(" + std::to_string(i) + ")"); };
        const UI::Widgets::DropdownParts dropdown = UI::Widgets::Dropdown(context, parent, desc);
        Name("dropdown", dropdown.root);
        Name("dropdown.root", dropdown.root);
        Name("dropdown.label", dropdown.label);
        Name("dropdown.mark", Child(dropdown.root, 2));
        LogValue(dropdown.root);
        choiceTexts.push_back(std::move(texts));
        choiceViews.push_back(std::move(views));
    }
    else if (kind == "scrollview")
    {
        const UI::Widgets::ScrollViewParts view = UI::Widgets::ScrollView(context, parent);
        Name("scrollview", view.root);
        Name("scrollview.root", view.root);
        Name("scrollview.viewport", view.viewport);
        Name("scrollview.track", view.track);
        // Content to scroll: `rows` plain rows of `rowHeight` pixels.
        const int rows = int(Number(args, "rows", 0));
        for (int i = 0; i < rows; ++i)
        {
            const UI::ElementHandle row = context.CreateElement();
            UI::Style style;
            style.height = UI::Length{uint8_t(UI::LengthUnit::Px), float(Number(args, "rowHeight", 20))};
            style.flexShrink = 0;
            context.SetStyle(row, style);
            context.AppendChild(view.viewport, row);
        }
        if (args.count("height") != 0)
        {
            UI::Style style = context.GetStyle(view.root);
            style.height = UI::Length{uint8_t(UI::LengthUnit::Px), float(Number(args, "height", 200))};
            style.width = UI::Length{uint8_t(UI::LengthUnit::Px), float(Number(args, "width", 200))};
            context.SetStyle(view.root, style);
        }
    }
    else if (kind == "colorpicker")
    {
        Color color;
        if (!WidgetsColor(args, color))
            return false;
        const UI::ElementHandle anchor = context.CreateElement();
        UI::Style style;
        style.width = UI::Length{uint8_t(UI::LengthUnit::Px), 40};
        style.height = UI::Length{uint8_t(UI::LengthUnit::Px), 20};
        style.alignSelf = uint8_t(UI::Align::FlexStart);
        context.SetStyle(anchor, style);
        context.AppendChild(parent, anchor);
        Pass();
        const UI::ElementHandle picker = UI::Widgets::OpenColorPicker(
            context, anchor, color, 0, 13, [](Color c) { Out(ColorCall(c)); }, plainOut("onBegin"), plainOut("onEnd"));
        Name("colorpicker.anchor", anchor);
        Name("colorpicker", picker);
        Name("colorpicker.root", picker);
        Name("colorpicker.sv", Child(picker, 0));
        Name("colorpicker.hueStrip", Child(picker, 1));
        Name("colorpicker.alphaStrip", Child(picker, 2));
        Name("colorpicker.hex", Child(Child(picker, 3), 0));
    }
    else if (kind == "swatchfield")
    {
        Color color;
        if (!WidgetsColor(args, color))
            return false;
        const UI::Widgets::ColorSwatchFieldParts field = UI::Widgets::ColorSwatchField(
            context, parent, color, 0, 13, [](Color c) { Out(ColorCall(c)); }, plainOut("onBegin"), plainOut("onEnd"));
        Name("swatchfield", field.root);
        Name("swatchfield.root", field.root);
        Name("swatchfield.swatch", field.swatch);
        static const char* const channels[4] = {"r", "g", "b", "a"};
        for (uint32_t i = 0; i < 4; ++i)
            Name(std::string("swatchfield.") + channels[i], field.channels.fields[i].input);
    }
    else if (kind == "maskdropdown")
    {
        uint64_t mask = 0;
        if (!WidgetsUnsigned(args, "mask", mask))
            return false;
        auto texts = std::make_unique<std::vector<std::string>>(WidgetsList(Text(args, "items")));
        auto views = std::make_unique<std::vector<std::string_view>>(texts->begin(), texts->end());
        UI::Widgets::MaskDropdownDesc desc;
        desc.items = *views;
        desc.mask = mask;
        desc.onChange = [](uint64_t m) { Out("onChange(" + std::to_string(m) + ")"); };
        const UI::Widgets::DropdownParts dropdown = UI::Widgets::MaskDropdown(context, parent, desc);
        Name("maskdropdown", dropdown.root);
        Name("maskdropdown.root", dropdown.root);
        Name("maskdropdown.label", dropdown.label);
        choiceTexts.push_back(std::move(texts));
        choiceViews.push_back(std::move(views));
    }
    else if (kind == "treerow")
    {
        uint64_t userData = 0;
        if (!WidgetsUnsigned(args, "userData", userData))
            return false;
        const std::string label = Text(args, "label");
        UI::Widgets::TreeRowDesc desc;
        desc.depth = uint32_t(Number(args, "depth", 0));
        desc.guideMask = uint32_t(Number(args, "guideMask", 0));
        desc.hasChildren = Flag(args, "hasChildren");
        desc.expanded = Flag(args, "expanded");
        desc.selected = Flag(args, "selected");
        desc.label = label;
        desc.userData = userData;
        const std::string id = std::to_string(userData);
        desc.onSelect = [id](uint8_t mods) { Out("onSelect(" + id + ", " + std::to_string(mods) + ")"); };
        desc.onToggle = [id] { Out("onToggle(" + id + ")"); };
        desc.onDoubleClick = [id] { Out("onDoubleClick(" + id + ")"); };
        desc.onRightClick = [id] { Out("onRightClick(" + id + ")"); };
        const UI::Widgets::TreeRowParts row = UI::Widgets::TreeRow(context, parent, desc);
        const UI::ElementHandle indent = desc.depth > 0 ? Child(row.row, 0) : UI::ElementHandle{};
        for (const std::string& prefix : {std::string("treerow"), "treerow." + std::to_string(treeRows)})
        {
            parts.erase(prefix + ".indent");
            Name(prefix + ".row", row.row);
            Name(prefix + ".indent", indent);
            Name(prefix + ".arrow", row.arrow);
            Name(prefix + ".label", row.label);
        }
        ++treeRows;
    }
    else if (kind == "separator")
        Name("separator", UI::Widgets::Separator(context, parent));
    else if (kind == "spacer")
        Name("spacer", UI::Widgets::Spacer(context, parent, float(Number(args, "grow", 1))));
    else
        return false;
    Pass();
    return true;
}

std::string Hex(const Color& color)
{
    auto byte = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "#%02x%02x%02x%02x", byte(color.r), byte(color.g), byte(color.b), byte(color.a));
    return buffer;
}

void Session::Paint(UI::Context& holder, UI::ElementHandle part)
{
    UI::RenderList list;
    holder.Paint(list);
    const UI::LayoutRect box = holder.GetLayout(part).border;
    for (const UI::RenderInstance& instance : list.instances)
    {
        if ((instance.flags & (UI::InstanceFlags::Coverage | UI::InstanceFlags::Ring)) != 0 || instance.softness > 0)
            continue;
        const float x = instance.position[0];
        const float y = instance.position[1];
        const float w = instance.size[0];
        const float h = instance.size[1];
        if (x < box.x - 0.01f || y < box.y - 0.01f || x + w > box.x + box.width + 0.01f ||
            y + h > box.y + box.height + 0.01f)
            continue;
        Out("fill " + Hundredths(x) + " " + Hundredths(y) + " " + Hundredths(w) + " " + Hundredths(h) + " " +
            Hex(Color{instance.color[0], instance.color[1], instance.color[2], instance.color[3]}));
    }
}

std::string Session::Classes(UI::Context& holder, UI::ElementHandle part)
{
    const UI::ElementNode* node = holder.GetElement(part);
    std::string line;
    for (uint32_t i = 0; node != nullptr && i < node->classCount; ++i)
    {
        const auto found = classNames.find(node->classHashes[i]);
        if (!line.empty())
            line += ' ';
        line += found != classNames.end() ? found->second : Shortest(double(node->classHashes[i]));
    }
    return line;
}

int Run(std::istream& in, Session& session)
{
    std::string line;
    int lineNumber = 0;
    int failures = 0;
    while (std::getline(in, line))
    {
        ++lineNumber;
        const std::vector<std::string> words = Split(line);
        if (words.empty() || words[0][0] == '#')
            continue;
        const std::string& command = words[0];
        bool ok = true;
        if (command == "view" && words.size() == 4 && !session.started)
        {
            session.settings.viewportWidth = int32_t(std::atoi(words[1].c_str()));
            session.settings.viewportHeight = int32_t(std::atoi(words[2].c_str()));
            session.settings.scale = std::strtof(words[3].c_str(), nullptr);
        }
        else if (command == "sheet")
            std::fwrite(UI::Widgets::GetStyleSheetText().data(), 1, UI::Widgets::GetStyleSheetText().size(), stdout);
        else
        {
            session.Start();
            Vec2 at;
            UI::ElementHandle part;
            if (command == "build")
                ok = session.Build(words);
            else if (command == "doc" && words.size() == 2 && WidgetsContentOpen)
            {
                AssetDatabase::ScanProjectDirectory();
                Asset* loaded = AssetDatabase::LoadByPath(words[1]);
                auto* document = dynamic_cast<UIDocumentAsset*>(loaded);
                ok = document != nullptr;
                if (ok)
                {
                    std::vector<InstantiatedElement> names;
                    session.Name("doc", document->InstantiateWithNames(session.context, session.context.GetRoot(),
                                                                       UI::TextDefaults{}, names));
                    for (const InstantiatedElement& named : names)
                        if (named.node != nullptr && !named.node->id.empty())
                            session.idNames[UI::StyleHash(named.node->id)] = std::string(named.node->id);
                    session.Pass();
                    session.document = loaded;
                }
                else if (loaded != nullptr)
                    AssetDatabase::ReleaseRef(loaded);
            }
            else if (command == "frame")
            {
                if (RunnerHost->frame)
                    RunnerHost->frame();
                session.Pass();
                if (RunnerHost->paintOnFrame)
                {
                    UI::RenderList list;
                    session.context.Paint(list);
                }
            }
            else if (command == "select")
            {
                std::vector<uint64_t> ids;
                for (size_t i = 1; i < words.size() && ok; ++i)
                {
                    uint64_t id = 0;
                    const auto result = std::from_chars(words[i].data(), words[i].data() + words[i].size(), id);
                    ok = result.ec == std::errc() && result.ptr == words[i].data() + words[i].size();
                    ids.push_back(id);
                }
                if (ok)
                {
                    UI::Widgets::SyncTreeSelection(session.context, session.context.GetRoot(), ids);
                    session.Pass();
                }
            }
            else if ((command == "down" || command == "move" || command == "up" || command == "click" ||
                      command == "rclick") &&
                     session.Point(words, at))
            {
                if (command == "down" || command == "click" || command == "rclick")
                    session.Send(UI::InputEventKind::ButtonDown, at, command == "rclick" ? 1 : 0);
                if (command == "move")
                    session.Send(UI::InputEventKind::PointerMove, at);
                if (command == "up" || command == "click" || command == "rclick")
                    session.Send(UI::InputEventKind::ButtonUp, at, command == "rclick" ? 1 : 0);
                if (command == "click" || command == "rclick")
                    UI::AdvanceClock(1.0);
            }
            else if (command == "key" && words.size() >= 2 && KeyFromName(words[1]) != Key::Unknown)
            {
                uint8_t mods = 0;
                for (size_t i = 2; i < words.size(); ++i)
                    mods |= words[i] == "ctrl" ? KeyMod::Ctrl : words[i] == "shift" ? KeyMod::Shift : words[i] == "alt" ? KeyMod::Alt : 0;
                for (UI::InputEventKind kind : {UI::InputEventKind::KeyDown, UI::InputEventKind::KeyUp})
                {
                    UI::InputEvent event;
                    event.kind = uint8_t(kind);
                    event.key = KeyFromName(words[1]);
                    event.modifiers = mods;
                    session.Push(event);
                }
            }
            else if (command == "type" && words.size() >= 2)
            {
                const std::string text = line.substr(line.find("type") + 5);
                for (char32_t c : WidgetsCharacters(text))
                {
                    UI::InputEvent event;
                    event.kind = uint8_t(UI::InputEventKind::Char);
                    event.codepoint = c;
                    session.Push(event);
                }
            }
            else if (command == "wheel" && words.size() == 2)
            {
                UI::InputEvent event;
                event.kind = uint8_t(UI::InputEventKind::Wheel);
                if (session.inputContext != &session.context && !UISystem::IsLiveContext(session.inputContext))
                    session.inputContext = &session.context;
                const Vec2 pointer = session.inputContext->GetPointerPosition();
                event.position[0] = int32_t(pointer.x);
                event.position[1] = int32_t(pointer.y);
                event.wheel[1] = std::strtof(words[1].c_str(), nullptr);
                session.Push(event);
            }
            else if ((command == "text" || command == "box" || command == "classes" || command == "paint") &&
                     words.size() == 2 && session.Has(words[1], part))
            {
                UI::Context& holder = session.Locate(words[1], part);
                if (command == "text")
                    Out(holder.GetText(part));
                else if (command == "classes")
                    Out(session.Classes(holder, part));
                else if (command == "paint")
                    session.Paint(holder, part);
                else
                {
                    const UI::LayoutRect& box = holder.GetLayout(part).border;
                    Out(Hundredths(box.x) + " " + Hundredths(box.y) + " " + Hundredths(box.width) + " " +
                        Hundredths(box.height));
                }
            }
            else if (command == "png" && words.size() == 2)
            {
                std::string error;
                ok = WidgetsPackageReady() && WidgetsTool::WritePng(session.context, words[1], error);
                if (!ok && !error.empty())
                    std::fprintf(stderr, "%s: png: %s\n", RunnerHost->tool, error.c_str());
            }
            else
            {
                bool handled = false;
                ok = session.containers.Command(session.host, words, line, handled) && handled;
                if (!handled && RunnerHost->command)
                    ok = RunnerHost->command(session.runner, words, line, handled) && handled;
            }
        }
        if (!ok)
        {
            std::fprintf(stderr, "%s: line %d: can't run '%s'\n", RunnerHost->tool, lineNumber, line.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
} // namespace

int Tools::RunWidgetsTool(int argc, char** argv, Tools::WidgetsRunnerHost& host)
{
    RunnerHost = &host;
    std::string root;
    std::string script;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg = argv[i];
        if (arg == "--root" && i + 1 < argc)
            root = argv[++i];
        else if (arg == "--package" && i + 1 < argc)
            WidgetsPackage = argv[++i];
        else if (script.empty())
            script = arg;
        else
            script.clear();
    }
    if (script.empty())
    {
        std::fprintf(stderr, "usage: %s [--root CONTENT_ROOT] [--package PACKAGE] SCRIPT|-\n", host.tool);
        return 2;
    }
    Log::Initialize(LogConfig{false, false, "", false});
    Log::AddSink(std::make_shared<Tools::StderrLogSink>());
    const bool content = !root.empty();
    if (content)
    {
        PathSchemes::Register("project", Path::Normalize(std::filesystem::absolute(root).string()));
        AssetDatabase::Initialize();
        WidgetsContentOpen = true;
    }
    int code = 0;
    {
        Session session(host.openContext ? host.openContext(UI::ContextSettings{}) : nullptr);
        if (script == "-")
            code = Run(std::cin, session);
        else
        {
            std::ifstream file(script);
            if (!file)
            {
                std::fprintf(stderr, "%s: can't read '%s'\n", host.tool, script.c_str());
                code = 1;
            }
            else
                code = Run(file, session);
        }
        session.containers.Close();
        if (session.started && !session.external)
        {
            UI::Context::Destroy(session.context);
            session.started = false;
        }
        if (session.document != nullptr)
            AssetDatabase::ReleaseRef(session.document);
    }
    std::fflush(stdout);
    if (host.close)
        host.close();
    if (WidgetsDatabaseStarted)
        AssetDatabase::Terminate();
    if (content)
    {
        AssetDatabase::Terminate();
        PathSchemes::Unregister("project");
    }
    Settings::Terminate();
    Log::Terminate();
    return code;
}
