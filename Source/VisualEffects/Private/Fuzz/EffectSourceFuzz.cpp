// Fuzzes the .qfvfx reader up to Adopt: the source text compiled without a shader compiler (a source that
// names shaders is refused), every content reference resolving to a guid made from its text.
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/VisualEffects/EffectSource.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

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
    const EffectSource::ResolveFunction resolve = [](std::string_view reference) {
        return Guid{HashName(reference) | 1, 0x5eed};
    };
    CompiledEffect compiled;
    std::vector<ShaderAsset*> shaders;
    std::string error;
    if (!EffectSource::Compile("fuzz.qfvfx", text, resolve, compiled, shaders, error))
    {
        if (error.empty() || !shaders.empty())
            std::abort();
        return 0;
    }
    VisualEffectAsset asset;
    asset.Adopt(compiled, shaders);
    if (!shaders.empty())
        std::abort();
    return 0;
}
