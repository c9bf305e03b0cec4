#pragma once
// The audio scene as the device engine keeps it: one record per registered source (its motion) and per
// registered listener (its motion, its listener mix and the velocity last computed), the registered reverb
// zones and the zone list built from them each frame. A removed source leaves a free record (handle 0) that
// the next registration reuses; listeners stay in registration order. Game thread only.

#include "AudioListenerMix.h"
#include "AudioMotion.h"

#include <cstdint>
#include <vector>

namespace Quillfern
{
struct AudioSceneSource
{
    uint64_t Handle = 0; // 0: a free record
    AudioEngineCore::AudioMotionRecord Motion;
};

struct AudioSceneListener
{
    uint64_t Handle = 0;
    AudioEngineCore::AudioMotionRecord Motion;
    AudioListenerMix Mix;
    Vec3 Velocity{0.0f, 0.0f, 0.0f};
};

class AudioSceneRecord
{
public:
    // Registration: handle 0 and a handle already held change nothing (false).
    bool AddSource(uint64_t handle);
    void RemoveSource(uint64_t handle);
    bool AddListener(uint64_t handle);
    // Releases the listener's mix (its buses destroyed, its instances retired) and erases its record; false
    // when it wasn't registered.
    bool RemoveListener(IAudioEngine& engine, uint64_t handle);
    void AddReverbZone(uint64_t handle);
    void RemoveReverbZone(uint64_t handle);

    AudioSceneListener* FindListener(uint64_t handle);
    const AudioSceneListener* FindListener(uint64_t handle) const;
    // Whether any listener's mix owns its filter bus, or a reverb bus voices can send to.
    bool AnyListenerFilterBus() const;
    bool AnyListenerReverbBus() const;
    // Every listener mix holding the definition gets its values clamped into the new parameter table.
    void UpdateListenerParameters(IAudioEngine& engine, const IAudioEffectDefinition* definition);
    // Drops the instances of every mix without posting (the render side stopped); the records stay.
    void DiscardMixes(IAudioEngine& engine);
    // Empties the scene (after DiscardMixes).
    void Clear();

    const std::vector<AudioSceneSource>& Sources() const { return SourceRecords; }
    std::vector<AudioSceneSource>& Sources() { return SourceRecords; }
    const std::vector<AudioSceneListener>& Listeners() const { return ListenerRecords; }
    std::vector<AudioSceneListener>& Listeners() { return ListenerRecords; }
    const std::vector<uint64_t>& ReverbZones() const { return ZoneHandles; }
    std::vector<ReverbZoneInfo>& ZoneList() { return Zones; }
    const std::vector<ReverbZoneInfo>& ZoneList() const { return Zones; }

private:
    std::vector<AudioSceneSource> SourceRecords;
    std::vector<AudioSceneListener> ListenerRecords;
    std::vector<uint64_t> ZoneHandles;
    std::vector<ReverbZoneInfo> Zones;
};
} // namespace Quillfern
