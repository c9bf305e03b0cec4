// qfui style format PROPERTY VALUE [--var NAME=VALUE]...
//     applies VALUE to a default style (the built-in theme plus the given variables) and prints the
//     property's written form
// qfui style rules FILE
//     one line per rule in application order: specificity, its conditions (tag=, class= per class, id=,
//     each as 16 hex digits, pseudo=N; or "never" for a rule that matches nothing), then decls=N
// qfui richtext MARKUP [--size PX] [--scale S]
//     the plain text (line feeds as \n, other control characters as \xNN), then one line per span: start,
//     end and its non-default fields as key=value; lengths are the resolved pixels of the span's run
// qfui computed TREE.json ID PROPERTY..., qfui layout TREE.json [...] and qfui import FILE [--root CONTENT]:
//     see UIToolContext.cpp
// qfui render TREE.json --out OUT.png [...]: see UIToolContext.cpp
// qfui text --font FILE [TEXT] [options]: see UIToolText.cpp
// qfui svg FILE [--verbs] and qfui icon FILE SIZE... [options]: see UIToolIcon.cpp
// qfui panel-scale FILE W H DPI
//     the scale a .qfpanel gives a panel on a W x H screen at that DPI scale
// Results go to standard output, the log to standard error. Exit 0 on success, 1 on bad arguments or input.
#include "UIToolContext.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/UIPanelSettings.h>
#include <Quillfern/Core/UIRichText.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
int Usage()
{
    std::fprintf(stderr, "usage: qfui style format PROPERTY VALUE [--var NAME=VALUE]...\n"
                         "       qfui style rules FILE\n"
                         "       qfui richtext MARKUP [--size PX] [--scale S]\n"
                         "       qfui computed TREE.json ID PROPERTY...\n"
                         "       qfui import FILE [--root CONTENT]\n"
                         "       qfui layout TREE.json [--scroll ID=X,Y]... [--text ID=TEXT]...\n"
                         "       qfui input TREE.json SCRIPT\n"
                         "       qfui paint TREE.json [--time S] [--focus ID]\n"
                         "       qfui render TREE.json --out OUT.png [--size WxH] [--probe X,Y]... [--restore-device]\n"
                         "                 [--stats] [--package FILE]\n"
                         "       qfui text --font FILE [TEXT] [--face FILE]... [--fallback FILE]... [--size PX]\n"
                         "                 [--weight W] [--italic] [--width PX] [--overflow 0|1|2] [--align 1|2|3]\n"
                         "                 [--spacing PX] [--atlas N] [--hex BYTES] [--glyphs] [--uploads]\n"
                         "                 [--atlas-png OUT] [--no-system-fallback]\n"
                         "       qfui svg FILE [--verbs]\n"
                         "       qfui icon FILE SIZE... [--palette I=#RRGGBBAA]... [--png OUT] [--probe X,Y]...\n"
                         "       qfui panel-scale FILE.qfpanel W H DPI\n"
                         "       qfui windows SCRIPT\n");
    return 1;
}

bool ReadFloat(std::string_view text, float& out)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(out);
}

int StyleFormat(int argc, char** argv)
{
    if (argc < 5)
        return Usage();
    const std::string_view property = argv[3];
    const std::string_view value = argv[4];
    StyleEnvironment environment;
    environment.SetVariables(GetDefaultTheme());
    for (int i = 5; i < argc; ++i)
    {
        const std::string_view option = argv[i];
        if (option != "--var" || i + 1 >= argc)
            return Usage();
        const std::string_view pair = argv[++i];
        const size_t equals = pair.find('=');
        if (equals == std::string_view::npos || equals == 0)
        {
            std::fprintf(stderr, "qfui: --var takes NAME=VALUE, got '%s'\n", argv[i]);
            return 1;
        }
        environment.SetVariable(StyleHash(pair.substr(0, equals)), pair.substr(equals + 1));
    }
    Style style;
    if (!StyleSheet::SetProperty(style, StyleHash(property), value, &environment))
    {
        std::fprintf(stderr, "qfui: '%s' is not a style property\n", argv[3]);
        return 1;
    }
    char buffer[1024];
    const std::string_view written = StyleSheet::FormatProperty(style, StyleHash(property), buffer, sizeof(buffer));
    Log::Flush();
    std::fwrite(written.data(), 1, written.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

int StyleRules(int argc, char** argv)
{
    if (argc != 4)
        return Usage();
    std::string text;
    if (!Tools::ReadWholeFile(argv[3], text))
    {
        std::fprintf(stderr, "qfui: cannot read '%s'\n", argv[3]);
        return 1;
    }
    StyleRuleList rules = MakeStyleRuleList();
    StyleSheet::Parse(rules, text);
    for (const StyleRule& rule : rules)
    {
        std::string line = fmt::format("{}", rule.specificity);
        if (rule.never)
            line += " never";
        else
        {
            if (rule.tag)
                line += fmt::format(" tag={:016x}", rule.tag);
            for (uint8_t i = 0; i < rule.classCount; ++i)
                line += fmt::format(" class={:016x}", rule.classHashes[i]);
            if (rule.id)
                line += fmt::format(" id={:016x}", rule.id);
            if (rule.pseudo)
                line += fmt::format(" pseudo={}", rule.pseudo);
        }
        line += fmt::format(" decls={}\n", rule.declarations.size());
        std::fputs(line.c_str(), stdout);
    }
    return 0;
}

std::string HexColor(const Color& c)
{
    auto channel = [](float v) { return v > 0 ? (v >= 1 ? 255u : unsigned(std::lround(v * 255.0f))) : 0u; };
    return fmt::format("#{:02x}{:02x}{:02x}{:02x}", channel(c.r), channel(c.g), channel(c.b), channel(c.a));
}

int RichTextCommand(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    TextStyle base;
    float scale = 1;
    for (int i = 3; i < argc; i += 2)
    {
        const std::string_view option = argv[i];
        if (i + 1 >= argc || (option != "--size" && option != "--scale"))
            return Usage();
        float value = 0;
        if (!ReadFloat(argv[i + 1], value))
        {
            std::fprintf(stderr, "qfui: %s takes a number, got '%s'\n", argv[i], argv[i + 1]);
            return 1;
        }
        (option == "--size" ? base.size : scale) = value;
    }
    RichTextContent content;
    RichText::Parse(argv[2], nullptr, content);
    RichText::ResolveRuns(content, base, scale);
    Log::Flush();
    // Markup may come from another player: line feeds as \n and other control characters as \xNN, so the
    // text cannot move the terminal's cursor or end a line of the output early.
    std::string out;
    for (char c : content.text)
        out += c == '\n' ? std::string("\\n") : EscapeForLog(std::string_view(&c, 1));
    out += '\n';
    for (size_t i = 0; i < content.spans.size(); ++i)
    {
        const RichTextSpan& span = content.spans[i];
        const RichTextRun& run = content.runs[i];
        out += fmt::format("{} {}", span.start, span.end);
        if (span.font != ~0ull)
            out += fmt::format(" font={:016x}", span.font);
        if (span.size.unit)
            out += fmt::format(" size={}", run.size);
        if (span.letterSpacing.unit)
            out += fmt::format(" letter-spacing={}", run.letterSpacing);
        if (span.lineHeight.unit)
            out += run.lineHeightFactor != 0 ? fmt::format(" line-height-factor={}", run.lineHeightFactor)
                                             : fmt::format(" line-height={}", run.lineHeight);
        if (span.verticalOffset.unit)
            out += fmt::format(" voffset={}", run.baselineShift);
        if (span.fixedAdvance.unit)
            out += fmt::format(" advance={}", run.fixedAdvance);
        if (span.weight)
            out += fmt::format(" weight={}", span.weight);
        if (span.italic)
            out += " italic=1";
        if (span.verticalPosition)
            out += fmt::format(" position={}", span.verticalPosition == 1 ? "sub" : "sup");
        if (span.textTransform)
            out += fmt::format(" transform={}", span.textTransform);
        if (span.decorations)
            out += fmt::format(" decorations={}", span.decorations);
        if (span.noBreak)
            out += " nobr=1";
        if (span.paintIndex)
        {
            const RichTextPaint& paint = content.paints[span.paintIndex];
            out += fmt::format(" paint={}", span.paintIndex);
            if (paint.colorSet)
                out += " color=" + HexColor(paint.color);
            if (paint.alphaSet)
                out += fmt::format(" alpha={}", paint.alpha);
            if (span.decorations & 4)
                out += " highlight=" + HexColor(paint.highlight);
        }
        out += '\n';
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}
bool ReadInt(std::string_view text, int32_t& out)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

int PanelScale(int argc, char** argv)
{
    Vec2I screen{};
    float dpi = 0;
    if (argc != 6 || !ReadInt(argv[3], screen.x) || !ReadInt(argv[4], screen.y) || !ReadFloat(argv[5], dpi))
        return Usage();
    Asset* asset = UIPanelSettingsImporter::Instance().ImportPath(argv[2]);
    auto* settings = dynamic_cast<UIPanelSettings*>(asset);
    if (settings == nullptr)
    {
        std::fprintf(stderr, "qfui: '%s' is not readable panel settings\n", argv[2]);
        return 1;
    }
    std::printf("%s\n", fmt::format("{}", UIPanelSettings::ComputeScale(*settings, screen, dpi)).c_str());
    TypeRegistry::DestroyInstance(asset);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h"))
    {
        Usage();
        std::fputs(UIToolFixtureHelp(), stderr);
        return 0;
    }
    if (argc < 3)
        return Usage();
    const std::string_view area = argv[1];
    const std::string_view command = argv[2];
    Log::Initialize(LogConfig{false, false, "", false});
    auto sink = std::make_shared<Tools::StderrLogSink>();
    Log::AddSink(sink);
    int result = 1;
    if (area == "panel-scale")
        result = PanelScale(argc, argv);
    else if (area == "style" && command == "format")
        result = StyleFormat(argc, argv);
    else if (area == "style" && command == "rules")
        result = StyleRules(argc, argv);
    else if (area == "richtext")
        result = RichTextCommand(argc, argv);
    else if (area == "computed" || area == "import" || area == "text" || area == "layout" || area == "svg" ||
             area == "icon" || area == "input" || area == "paint" || area == "render" || area == "windows")
    {
        result = area == "computed" ? UIToolComputed(argc, argv)
                 : area == "svg"    ? UIToolSvg(argc, argv)
                 : area == "icon"   ? UIToolIcon(argc, argv)
                 : area == "import" ? UIToolImport(argc, argv)
                 : area == "layout" ? UIToolLayout(argc, argv)
                 : area == "input"  ? UIToolInput(argc, argv)
                 : area == "paint"  ? UIToolPaint(argc, argv)
                 : area == "render" ? UIToolRender(argc, argv)
                 : area == "windows" ? UIToolWindows(argc, argv)
                                    : UIToolText(argc, argv);
        if (result < 0)
            result = Usage();
    }
    else
        result = Usage();
    Log::Terminate();
    return result;
}
