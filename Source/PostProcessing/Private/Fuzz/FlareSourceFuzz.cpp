// Fuzzes the ".qfflare" reader: any text into a lens-flare asset, and what it accepts written back and read
// again; every element of the result lays out and makes draw records without trouble.
#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/PostProcessing/LensFlare.h>
#include <Quillfern/PostProcessing/LensFlareLayout.h>
#include <Quillfern/PostProcessing/LensFlarePass.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillfern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    LensFlareAsset asset;
    if (!ReadJsonText(&asset, LensFlareAsset::StaticType(), text))
        return 0;
    std::string written;
    WriteJsonText(written, &asset, LensFlareAsset::StaticType());
    LensFlareAsset again;
    if (!ReadJsonText(&again, LensFlareAsset::StaticType(), written))
        std::abort();
    std::string rewritten;
    WriteJsonText(rewritten, &again, LensFlareAsset::StaticType());
    if (rewritten != written)
        std::abort();
    ProjectedFlare flare;
    flare.screen = {0.5f, -0.25f};
    flare.lightPresent = 1;
    std::vector<FlareInstance> copies;
    for (const LensFlareElement& element : asset.elements)
    {
        copies.clear();
        BuildElementInstances(element, flare, 16.0f / 9.0f, 2.0f, copies);
        if (copies.size() > 128)
            std::abort();
        for (const FlareInstance& copy : copies)
            (void)MakeFlareDrawRecord(element, copy, 0, 1);
    }
    return 0;
}
