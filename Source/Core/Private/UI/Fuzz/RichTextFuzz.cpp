// Arbitrary markup through Parse, ResolveRuns and CollectFontNames: spans must tile the plain text, runs
// must be finite with sizes in 1..65535, and font names must be views of the markup.
#include <Quillfern/Core/UIRichText.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace Quillfern;
using namespace Quillfern::UI;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view markup(reinterpret_cast<const char*>(data), size);
    static StyleEnvironment* environment = [] {
        auto* made = new StyleEnvironment;
        made->SetFont("Mono", 7);
        return made;
    }();
    RichTextContent content;
    RichText::Parse(markup, environment, content);
    uint32_t expected = 0;
    for (const RichTextSpan& span : content.spans)
    {
        if (span.start != expected || span.end < span.start || span.paintIndex >= content.paints.size())
            std::abort();
        expected = span.end;
    }
    if (expected != content.text.size())
        std::abort();
    TextStyle base;
    base.size = size > 0 ? float(data[0]) : 16.0f;
    RichText::ResolveRuns(content, base, size > 1 ? float(data[1]) / 16.0f : 1.0f);
    for (const RichTextRun& run : content.runs)
        if (!(run.size >= 1 && run.size <= 65535) || !std::isfinite(run.letterSpacing) ||
            !std::isfinite(run.lineHeight) || !std::isfinite(run.lineHeightFactor) ||
            !std::isfinite(run.baselineShift) || !std::isfinite(run.fixedAdvance))
            std::abort();
    RichText::HasStyling(content);
    std::vector<std::string_view> names;
    RichText::CollectFontNames(markup, names);
    for (std::string_view name : names)
        if (!name.empty() && (name.data() < markup.data() || name.data() + name.size() > markup.data() + size))
            std::abort();
    return 0;
}
