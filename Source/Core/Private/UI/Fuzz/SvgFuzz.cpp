// Arbitrary text through the SVG subset reader (and so the XML reader), then a 16-pixel rasterisation of
// what it accepts: nothing may crash or loop, a refusal leaves the target untouched, an accepted drawing
// validates, and every pixel is premultiplied (no channel above alpha, beyond rounding).
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/UIVectorIcons.h>
#include <Quillfern/Core/VectorAsset.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace Quillfern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        Log::Initialize(LogConfig{false, false, "", false});
        return true;
    }();
    (void)started;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    VectorAsset asset;
    std::string error;
    if (!ParseSvg(asset, text, error))
    {
        if (error.empty() || !asset.shapes.empty() || !asset.verbs.empty())
            std::abort();
        return 0;
    }
    if (!error.empty() || asset.shapes.empty() || asset.palette.size() > 4 || !asset.Validate())
        std::abort();
    static UI::VectorIconSystem* icons = new UI::VectorIconSystem(nullptr);
    UI::IconCacheEntry entry;
    if (!icons->RasterizeIcon(asset, 16, {}, entry))
        std::abort();
    if (entry.width < 1 || entry.height < 1 || entry.width > 16 || entry.height > 16 ||
        entry.pixels.size() != size_t(entry.width) * size_t(entry.height) * 4)
        std::abort();
    for (size_t i = 0; i < entry.pixels.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            if (entry.pixels[i + c] > entry.pixels[i + 3] + 1)
                std::abort();
    return 0;
}
