// The live "Audio" settings the engine reads, apart from the engine so that the device layer and its tests link
// without the rest of it.
#include <Quillfern/Audio/AudioSettings.h>

namespace Quillfern
{
namespace
{
AudioSettings*& AudioSettingsLive()
{
    static AudioSettings* live = nullptr;
    return live;
}
} // namespace

AudioSettings* AudioSettings::Current()
{
    static AudioSettings defaults;
    return AudioSettingsLive() != nullptr ? AudioSettingsLive() : &defaults;
}

void AudioSettings::SetCurrent(AudioSettings* settings) { AudioSettingsLive() = settings; }
} // namespace Quillfern
