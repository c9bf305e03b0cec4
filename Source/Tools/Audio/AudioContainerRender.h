#pragma once
// qfaudio render of container sources and the container operations it runs at given output times.
#include <Quillfern/Audio/AudioEngine.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quillfern
{
class Object;
}

namespace Quillfern::AudioTool
{
struct ContainerRenderEvent
{
    double seconds = 0.0;
    std::string clip;          // --switch NAME@SECONDS
    bool isLayerVolume = false; // --layer-volume L=V@SECONDS
    uint32_t layer = 0;
    float volume = 1.0f;
    bool done = false;
};

// A ".randomcontainer", ".layeredcontainer" or ".interactivecontainer" path.
bool IsContainerSource(const std::string& path);
// Imports the container and what it names (found by the ids of the .meta sidecars under root); every
// object made is appended to made, for the caller to destroy. The container's handle, or 0.
uint64_t ImportContainerSource(const std::string& root, const std::string& path, const std::string& name, std::vector<Object*>& made);
// --switch or --layer-volume with its value; false when the value is malformed.
bool ParseContainerEvent(const std::string& option, const std::string& value, ContainerRenderEvent& event);
// Runs the events whose time has come on every voice.
void ApplyContainerEvents(std::vector<ContainerRenderEvent>& events, const std::vector<VoiceHandle>& voices, double seconds);
} // namespace Quillfern::AudioTool
