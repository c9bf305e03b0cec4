// Arbitrary sheet text through the parser, then every declaration applied (variables expanded through the
// theme plus one variable taken from the input) and every property written back: nothing may crash, no
// written form may exceed its buffer, and every written form reads back to itself.
#include <Quillfern/Core/UIStyle.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace Quillfern;
using namespace Quillfern::UI;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static StyleEnvironment* environment = [] {
        auto* made = new StyleEnvironment;
        made->SetVariables(GetDefaultTheme());
        made->SetVariable(StyleHash("--self"), "var(--self)");
        return made;
    }();
    environment->SetVariable(StyleHash("--input"), text.substr(0, 64));

    StyleRuleList rules = MakeStyleRuleList();
    StyleSheet::Parse(rules, text);
    for (size_t i = 1; i < rules.size(); ++i)
        if (rules[i - 1].specificity > rules[i].specificity)
            std::abort();
    Style style;
    for (const StyleRule& rule : rules)
        StyleSheet::ApplyDeclarations(style, rule, environment);
    // Every written form reads back: applied to a fresh style it writes the same text again.
    char buffer[1024];
    char again[1024];
    for (const StyleProperty& property : StyleSheet::PropertyTable())
    {
        const std::string_view written = StyleSheet::FormatProperty(style, property.hash, buffer, sizeof(buffer));
        if (written.size() > sizeof(buffer))
            std::abort();
        // Fonts need their registry; no background is written "none", which reads as a transparent fill.
        if (written.size() == sizeof(buffer) || property.hash == StyleHash("font-family") ||
            (property.hash == StyleHash("background") && written == "none"))
            continue;
        Style fresh;
        StyleSheet::SetProperty(fresh, property.hash, written, nullptr);
        if (StyleSheet::FormatProperty(fresh, property.hash, again, sizeof(again)) != written)
            std::abort();
    }
    std::vector<StyleDeclarationSpan> spans;
    std::vector<StyleBlockOutline> blocks;
    if (StyleSheet::ParseDeclarationList(text, spans) > size || StyleSheet::ParseOutline(text, blocks) > size)
        std::abort();
    return 0;
}
