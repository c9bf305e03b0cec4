#pragma once
// Spatializers as the registry holds them: an interface that makes one state per voice for a format and
// turns the voice's channels into the output's each block, the built-in one that pans by speaker angles, and
// the choice of spatializer for a voice from the "spatializer" setting.

#include "AudioSpatial.h"

#include <cstdint>
#include <string_view>

namespace Quillfern
{
namespace AudioEngineCore
{
struct SpatialFormat
{
    uint32_t sampleRate = 0;
    uint32_t blockFrames = 256;
    ChannelLayout input;  // the clip's; empty for a voice without clip
    ChannelLayout output; // the device's
};
} // namespace AudioEngineCore

class IAudioSpatializer;

namespace AudioEngineCore
{
// A voice's state from a spatializer other than the built-in one, as the game side hands it to the render
// side with the voice's spatial parameters; neither field changes once handed over, and the pair goes back
// to its spatializer only after the render side has passed it.
struct SpatialHandOver
{
    IAudioSpatializer* spatializer = nullptr;
    void* state = nullptr;
};
} // namespace AudioEngineCore

class IAudioSpatializer
{
public:
    virtual ~IAudioSpatializer() = default;
    // Whether the spatializer applies distance attenuation itself (then the applied gain is 1).
    virtual bool HandlesAttenuation() const = 0;
    // A state for one voice, or null to refuse the format.
    virtual void* CreateState(const AudioEngineCore::SpatialFormat& format) = 0;
    virtual void DestroyState(void* state) = 0;
    // Render thread: writes the output block from the input block.
    virtual void Process(void* state, const AudioEngineCore::SpatialParameters& parameters,
                         const AudioEngineCore::SpatialBlock& input, const AudioEngineCore::SpatialBlock& output) = 0;
};

namespace AudioEngineCore
{
// The built-in spatializer, one static object.
IAudioSpatializer& BuiltinSpatializer();

// The once-only warnings of the spatializer choice; cleared when the audio system starts and when the
// setting changes.
struct SpatializerWarnings
{
    bool noSelection = false;
    bool unregistered = false;
    bool rejected = false;
};

// The built-in spatializer when spatialize is off; else the one registered under the setting's name, the
// built-in one (with its warning, once) when the name is empty or not registered.
IAudioSpatializer* ResolveSpatializer(bool spatialize, std::string_view settingName, SpatializerWarnings& warnings);

// A state from the spatializer; a refusal by another than the built-in one warns (once) and asks the built-in
// one. spatializer receives the one that made the state (the built-in one when both refused, with no state).
void* MakeSpatialState(IAudioSpatializer*& spatializer, const SpatialFormat& format, SpatializerWarnings& warnings);
} // namespace AudioEngineCore
} // namespace Quillfern
