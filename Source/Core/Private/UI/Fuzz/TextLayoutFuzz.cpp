// Arbitrary bytes laid out as plain text and with arbitrary runs, at several sizes, widths and overflow
// modes, into a small atlas that fills and is reclaimed: a layout must never crash, its numbers stay finite
// and its caret stops stay in order inside the text.
#include "../FreeTypeFontSystem.h"

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/FontAsset.h>
#include <Quillfern/Core/Log.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
struct FuzzFonts
{
    FuzzFonts()
    {
        for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                 "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf"})
        {
            auto font = std::make_unique<FontAsset>();
            std::string bytes;
            FileSystem::TryReadText(path, bytes);
            font->fontBytes.assign(bytes.begin(), bytes.end());
            fonts.push_back(std::move(font));
        }
        FreeTypeFontSystemDesc desc;
        desc.backend = &atlas;
        desc.atlasWidth = 128;
        desc.atlasHeight = 128;
        desc.createFallback = [] { return std::unique_ptr<ISystemFontFallback>(); };
        system = std::make_unique<FreeTypeFontSystem>(desc);
    }
    std::vector<std::unique_ptr<FontAsset>> fonts;
    CpuAtlasBackend atlas;
    std::unique_ptr<FreeTypeFontSystem> system;
    TextLayout layout;
};

void FuzzCheck(const TextLayout& layout, uint64_t length)
{
    if (!std::isfinite(layout.width) || !std::isfinite(layout.height))
        std::abort();
    uint32_t last = 0;
    for (const CaretStop& stop : layout.caretStops)
    {
        if (stop.offset < last || stop.offset > length || !std::isfinite(stop.x))
            std::abort();
        last = stop.offset;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzFonts* fuzz = [] {
        Log::Initialize(LogConfig{false, false, "", false});
        return new FuzzFonts;
    }();
    if (size < 4)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t runBytes = data[1] % 8;
    const float sizes[] = {1, 7, 16, 33, 200};
    const float widths[] = {0, 5, 60, 300};
    TextLayoutRequest request;
    request.font = fuzz->fonts[mode & 1]->GetHandle();
    request.size = sizes[(mode >> 1) % 5];
    request.maxWidth = widths[(mode >> 4) & 3];
    request.overflow = uint8_t((mode >> 6) % 3);
    request.align = uint8_t(data[2] & 3);
    request.weight = uint16_t(data[2] * 5);
    request.italic = uint8_t(data[2] >> 7);
    request.letterSpacing = float(int(data[3] & 7) - 2);
    request.outlineWidth = (data[3] & 8) != 0 ? 1.0f : 0.0f;
    request.keepTrailingSpace = uint8_t(data[3] >> 7);
    size_t used = 4;
    std::vector<RichTextRun> runs;
    for (uint8_t k = 0; k < runBytes && used + 6 <= size; ++k, used += 6)
    {
        const uint8_t* b = data + used;
        RichTextRun run;
        run.end = uint32_t(b[0]) * 2;
        run.font = b[1] & 1 ? fuzz->fonts[b[1] >> 7]->GetHandle() : 0;
        run.size = b[2] == 255 ? 1e9f : float(b[2]) * 0.5f;
        run.weight = uint16_t(b[3] * 4);
        run.italic = b[1] >> 6 & 1;
        run.verticalPosition = b[4] & 3;
        run.textTransform = b[4] >> 2 & 3;
        run.decorations = b[4] >> 4 & 7;
        run.noBreak = b[4] >> 7;
        run.fixedAdvance = (b[5] & 1) != 0 ? float(b[5] >> 1) : 0;
        run.lineHeightFactor = (b[5] & 2) != 0 ? 1.5f : 0;
        run.baselineShift = float(int(b[5] & 15) - 8);
        run.styleIndex = uint16_t(b[5] >> 4);
        runs.push_back(run);
    }
    request.text = reinterpret_cast<const char*>(data + used);
    request.textLength = size - used;
    request.runs = runs.empty() ? nullptr : runs.data();
    request.runCount = runs.size();
    if (fuzz->system->Layout(request, fuzz->layout))
        FuzzCheck(fuzz->layout, request.textLength);
    fuzz->system->LayoutScratch(request);
    fuzz->system->ReclaimIfFull();
    return 0;
}
