#pragma once
// What a listener adds between the voices that play to it and its output: a filter bus carrying the
// effects of the AudioFilter components on the listener's object, and a reverb bus whose one "SFX Reverb"
// blends the reverb zones that reach the listener. Both output into the listener's `_output` group, or
// straight to the listener. Everything here runs on the game thread through the installed engine's bus
// operations; instances go back through the deferred release unless the render thread isn't running.

#include <Quillfern/Audio/AudioComponents.h>
#include <Quillfern/Audio/AudioEngine.h>
#include <Quillfern/Core/Math.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Quillfern
{
// One enabled reverb zone as the listener mixes see it in a frame.
struct ReverbZoneInfo
{
    Vec3 position{0.0f, 0.0f, 0.0f};
    float minDistance = 0.0f;
    float maxDistance = 0.0f;
    ReverbPresetValues values{};
};

// 1 within the minimum distance, fading to 0 at the maximum; 0 beyond it, when the maximum is not above
// the minimum, and for a distance that is not finite.
float ReverbZoneWeight(float distance, float minDistance, float maxDistance);

namespace ReverbZones
{
// The zones' blend at a point into out; false (and the Off row) when no zone reaches it.
bool Blend(const ReverbZoneInfo* zones, uint32_t count, const Vec3& point, ReverbPresetValues& out);
} // namespace ReverbZones

struct ListenerFilterEntry
{
    uint64_t component = 0;
    std::string effect;
    IAudioEffectDefinition* definition = nullptr; // null: not registered
    IAudioEffectInstance* instance = nullptr;     // null: none could be made
    std::array<float, MaxFilterParameters> values{};
    uint32_t valueCount = 0;
    // What the instance holds: the clamped values it was made with or last sent.
    std::array<float, MaxFilterParameters> sent{};
};

class AudioListenerMix
{
public:
    static constexpr uint32_t MaxFilters = 15;
    static constexpr uint32_t ReverbParameterCount = ReverbPresets::SfxReverbParameterCount;

    // Brings the filter bus, the routing and the reverb bus up to date for the listener's object, its output
    // group's bus and the zones; filterCount is the number of enabled filters in the process.
    void Rebuild(IAudioEngine& engine, const SceneObject* object, BusHandle output, int32_t filterCount,
                 const ReverbZoneInfo* zones, uint32_t zoneCount);
    // Destroys both buses and retires every instance (the listener went).
    void Release(IAudioEngine& engine);
    // Drops every instance without posting anything (the render thread stopped or the scene shut down).
    void Discard(IAudioEngine& engine);
    // Entries and the reverb waiting for an effect of that name take it up.
    void TakeUp(IAudioEngine& engine, std::string_view name);
    // Takes the definition's instances off the buses into taken; true when commands were posted.
    bool DetachDefinition(IAudioEngine& engine, const IAudioEffectDefinition* definition,
                          std::vector<IAudioEffectInstance*>& taken);
    // The definition's parameter table changed: every filter and the reverb made from it get all their values
    // clamped into the new table (defaults for the ones not given); only the ones that moved are sent, one
    // command each.
    void UpdateParameters(IAudioEngine& engine, const IAudioEffectDefinition* definition);
    // After the device was opened again, while it doesn't render: instances for the new output format.
    void Remake(IAudioEngine& engine);

    // Instances made with the entry's (or the reverb's) values resolved; what they hold is noted as sent.
    IAudioEffectInstance* MakeInstance(IAudioEngine& engine, ListenerFilterEntry& entry);
    IAudioEffectInstance* MakeReverbInstance(IAudioEngine& engine, const float* values);

    BusHandle FilterBus() const { return FilterBusHandle; }
    BusHandle Output() const { return OutputHandle; }
    BusHandle ReverbBus() const { return ReverbBusHandle; }
    bool ReverbActive() const { return ReverbActiveFlag; }
    // The bus voices send their reverb to: the reverb bus while a zone reaches the listener and its effect
    // exists, else 0.
    BusHandle ReverbSendBus() const
    {
        return ReverbActiveFlag && ReverbInstance != nullptr ? ReverbBusHandle : 0;
    }
    const std::vector<ListenerFilterEntry>& Filters() const { return Entries; }
    IAudioEffectInstance* ReverbEffect() const { return ReverbInstance; }
    const std::array<float, ReverbParameterCount>& ReverbParameters() const { return ReverbValues; }

private:
    void RebuildFilters(IAudioEngine& engine, const SceneObject* object, int32_t filterCount);
    void BuildZones(IAudioEngine& engine, const SceneObject* object, const ReverbZoneInfo* zones, uint32_t zoneCount);
    void SendChangedValues(IAudioEngine& engine, ListenerFilterEntry& entry, uint32_t unit, const float* values,
                           uint32_t count);
    BusHandle MakeBus(IAudioEngine& engine) const;
    void NoteFormat(IAudioEngine& engine);

    BusHandle FilterBusHandle = 0;
    BusHandle OutputHandle = 0;
    BusHandle FilterBusOutput = 0;
    std::vector<ListenerFilterEntry> Entries;
    BusHandle ReverbBusHandle = 0;
    BusHandle ReverbBusOutput = 0;
    IAudioEffectDefinition* ReverbDefinition = nullptr;
    IAudioEffectInstance* ReverbInstance = nullptr;
    std::array<float, ReverbParameterCount> ReverbValues{};
    std::array<float, ReverbParameterCount> ReverbSent{};
    bool ReverbActiveFlag = false;
    uint32_t InstanceRate = 0;
    uint32_t InstanceChannels = 0;
};
} // namespace Quillfern
