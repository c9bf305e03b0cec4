// Fuzzes the ".qfpp" reader: any text into a profile, and what it accepts written back and read again;
// the blend of the result packs without trouble.
#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/PostProcessing/PostProcessPass.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace Quillfern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    PostProcessProfile profile;
    if (!ReadJsonText(&profile, PostProcessProfile::StaticType(), text))
        return 0;
    std::string written;
    WriteJsonText(written, &profile, PostProcessProfile::StaticType());
    // What the reader accepts is written as text that reads back to the same values.
    PostProcessProfile again;
    if (!ReadJsonText(&again, PostProcessProfile::StaticType(), written))
        std::abort();
    std::string rewritten;
    WriteJsonText(rewritten, &again, PostProcessProfile::StaticType());
    if (rewritten != written)
        std::abort();
    VolumeContribution contribution{0.0f, 1.0f, &profile};
    const PostProcessValues values = BlendProfiles(std::span(&contribution, 1));
    (void)BuildColorGradingBlock(values);
    (void)BuildPostProcessConstants(values, 64, 64, 0, 2, false, 0);
    return 0;
}
