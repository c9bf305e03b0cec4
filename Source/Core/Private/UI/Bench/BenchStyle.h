#pragma once
// Inline style declarations for the UI benchmarks' generated screens.
#include <Quillfern/Core/UIContext.h>

#include <string_view>
#include <vector>

namespace Quillfern::UI
{
inline void SetBenchStyle(Context& context, ElementHandle element, std::string_view declarations)
{
    Style style = context.GetStyle(element);
    std::vector<StyleDeclarationSpan> spans;
    StyleSheet::ParseDeclarationList(declarations, spans);
    for (const StyleDeclarationSpan& span : spans)
        StyleSheet::SetProperty(style, StyleHash(span.name), span.value, nullptr);
    context.SetStyle(element, style);
}
} // namespace Quillfern::UI
