// Fuzzes the PNG texture import: flat, without mips and as a cube strip, by the first byte.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TextureAsset.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        Quillfern::Log::Initialize(Quillfern::LogConfig{false, false, "", false});
        return true;
    }();
    (void)quiet;
    if (size < 1)
        return 0;
    Quillfern::TextureImportSettings settings;
    settings.shape = data[0] % 3;
    settings.generateMips = (data[0] & 4) == 0;
    settings.sRGB = (data[0] & 8) == 0;
    Quillfern::TextureAsset texture;
    std::string error;
    texture.ImportPng({data + 1, size - 1}, settings, error);
    return 0;
}
