#pragma once
// What the style tests share: the warnings a capture holds, a flush of the warn-once ring and declarations
// written into an element's base style.
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Testing/LogCapture.h>

#include <string>
#include <vector>

namespace Quillfern::UI::StyleTesting
{
// Each warning text is given once per process while it stays in the ring; tests that expect a warning
// first push 32 other texts through so that the one they look for is fresh.
inline void FlushWarnRing()
{
    static int round = 0;
    ++round;
    for (int i = 0; i < 32; ++i)
        WarnStyle("test filler " + std::to_string(round) + "/" + std::to_string(i));
}

// The UI warnings a capture holds, the ring's fillers left out.
inline std::vector<std::string> Warnings(Testing::ScopedLogCapture& capture)
{
    std::vector<std::string> lines;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        if (record.Level == LogLevel::Warn && record.Category == "UI" && record.Message.rfind("test filler", 0) != 0)
            lines.push_back(record.Message);
    return lines;
}

// Sets the declarations ("width: 10px; ...") on the element's base style.
inline void ApplyDeclarations(Context& context, ElementHandle element, std::string_view declarations)
{
    Style style = context.GetStyle(element);
    std::vector<StyleDeclarationSpan> spans;
    StyleSheet::ParseDeclarationList(declarations, spans);
    for (const StyleDeclarationSpan& span : spans)
        StyleSheet::SetProperty(style, StyleHash(span.name), span.value, &context.GetStyleEnvironment());
    context.SetStyle(element, style);
}
} // namespace Quillfern::UI::StyleTesting
