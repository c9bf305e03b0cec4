#pragma once
// The live fields of the "Audio" settings category (Project scope; single fields may also live in the
// lower scopes). The audio engine reads them through AudioSettings::Current.

#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <string>

namespace Quillfern
{
// Which output the engine opens.
enum class AudioOutputDevice : uint8_t
{
    Default = 0, // the system's default playback device, else the null device
    None = 1,    // the null device only: the mix runs and is discarded
};
QF_REFLECT_ENUM(AudioOutputDevice, Default, None)

struct AudioSettings
{
    QF_REFLECTED_STRUCT(AudioSettings)

    AudioOutputDevice device = AudioOutputDevice::Default;
    int32_t periodMilliseconds = 10; // held to 1..100 when the device opens
    std::string obtainedPeriod;      // written by the engine when the device opens; never saved
    float globalVolume = 1.0f;
    float volumeRolloffScale = 1.0f;
    float dopplerFactor = 1.0f;
    int32_t maxVirtualVoices = 512; // held to 1..4096
    int32_t maxRealVoices = 32;     // held to 1..256
    std::string spatializer;        // empty: the built-in one
    bool virtualizeEffects = true;
    int32_t streamAheadBlocks = 32;
    int32_t primeFrames = 8192;

    // The live category, or a built-in instance holding the defaults when none is installed; never null.
    static AudioSettings* Current();
    // Installs the live category; null goes back to the defaults.
    static void SetCurrent(AudioSettings* settings);
};
} // namespace Quillfern
