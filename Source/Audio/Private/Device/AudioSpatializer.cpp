#include "AudioSpatializer.h"

#include <Quillfern/Audio/AudioEngine.h>
#include <Quillfern/Core/Log.h>

#include <new>

namespace Quillfern::AudioEngineCore
{
namespace
{
class BuiltinSpatializerImpl final : public IAudioSpatializer
{
public:
    bool HandlesAttenuation() const override { return false; }
    void* CreateState(const SpatialFormat& format) override
    {
        auto* state = new (std::nothrow) BuiltinSpatialState();
        if (state != nullptr)
            InitBuiltinSpatialState(*state, format.input, format.output, format.sampleRate);
        return state;
    }
    void DestroyState(void* state) override { delete static_cast<BuiltinSpatialState*>(state); }
    void Process(void* state, const SpatialParameters& parameters, const SpatialBlock& input,
                 const SpatialBlock& output) override
    {
        if (state != nullptr)
            ProcessBuiltinSpatializer(*static_cast<BuiltinSpatialState*>(state), parameters, input, output);
    }
};
} // namespace

IAudioSpatializer& BuiltinSpatializer()
{
    static BuiltinSpatializerImpl builtin;
    return builtin;
}

IAudioSpatializer* ResolveSpatializer(bool spatialize, std::string_view settingName, SpatializerWarnings& warnings)
{
    if (!spatialize)
        return &BuiltinSpatializer();
    if (settingName.empty())
    {
        if (!warnings.noSelection)
        {
            warnings.noSelection = true;
            QF_LOG_WARN("Audio", "a sound asked to be spatialized, but no spatializer is selected in the Audio settings (using the built in one)");
        }
        return &BuiltinSpatializer();
    }
    if (IAudioSpatializer* found = AudioSpatializerRegistry::Find(settingName))
        return found;
    if (!warnings.unregistered)
    {
        warnings.unregistered = true;
        QF_LOG_WARN("Audio", "the spatializer '{}' selected in the Audio settings isn't registered (using the built in one)",
                    settingName);
    }
    return &BuiltinSpatializer();
}

void* MakeSpatialState(IAudioSpatializer*& spatializer, const SpatialFormat& format, SpatializerWarnings& warnings)
{
    if (spatializer == nullptr)
        spatializer = &BuiltinSpatializer();
    if (void* state = spatializer->CreateState(format))
        return state;
    if (spatializer != &BuiltinSpatializer() && !warnings.rejected)
    {
        warnings.rejected = true;
        QF_LOG_WARN("Audio", "the selected spatializer rejected a sound with {} channel(s) onto {} (using the built-in one)",
                    format.input.Count, format.output.Count);
    }
    spatializer = &BuiltinSpatializer();
    return spatializer->CreateState(format);
}
} // namespace Quillfern::AudioEngineCore
