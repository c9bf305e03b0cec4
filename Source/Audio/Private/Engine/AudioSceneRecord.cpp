#include "AudioSceneRecord.h"

#include <algorithm>

namespace Quillfern
{
bool AudioSceneRecord::AddSource(uint64_t handle)
{
    if (handle == 0)
        return false;
    AudioSceneSource* free = nullptr;
    for (AudioSceneSource& record : SourceRecords)
    {
        if (record.Handle == handle)
            return false;
        if (record.Handle == 0 && free == nullptr)
            free = &record;
    }
    if (free == nullptr)
        free = &SourceRecords.emplace_back();
    *free = AudioSceneSource{handle, {}};
    return true;
}

void AudioSceneRecord::RemoveSource(uint64_t handle)
{
    if (handle == 0)
        return;
    for (AudioSceneSource& record : SourceRecords)
        if (record.Handle == handle)
        {
            record.Handle = 0;
            return;
        }
}

bool AudioSceneRecord::AddListener(uint64_t handle)
{
    if (handle == 0 || FindListener(handle) != nullptr)
        return false;
    ListenerRecords.emplace_back().Handle = handle;
    return true;
}

bool AudioSceneRecord::RemoveListener(IAudioEngine& engine, uint64_t handle)
{
    const auto found = std::find_if(ListenerRecords.begin(), ListenerRecords.end(),
                                    [handle](const AudioSceneListener& record) { return record.Handle == handle; });
    if (handle == 0 || found == ListenerRecords.end())
        return false;
    found->Mix.Release(engine);
    ListenerRecords.erase(found);
    return true;
}

void AudioSceneRecord::AddReverbZone(uint64_t handle)
{
    if (handle != 0 && std::find(ZoneHandles.begin(), ZoneHandles.end(), handle) == ZoneHandles.end())
        ZoneHandles.push_back(handle);
}

void AudioSceneRecord::RemoveReverbZone(uint64_t handle)
{
    ZoneHandles.erase(std::remove(ZoneHandles.begin(), ZoneHandles.end(), handle), ZoneHandles.end());
}

AudioSceneListener* AudioSceneRecord::FindListener(uint64_t handle)
{
    for (AudioSceneListener& record : ListenerRecords)
        if (record.Handle == handle)
            return &record;
    return nullptr;
}

const AudioSceneListener* AudioSceneRecord::FindListener(uint64_t handle) const
{
    return const_cast<AudioSceneRecord*>(this)->FindListener(handle);
}

bool AudioSceneRecord::AnyListenerFilterBus() const
{
    return std::any_of(ListenerRecords.begin(), ListenerRecords.end(),
                       [](const AudioSceneListener& record) { return record.Mix.FilterBus() != 0; });
}

bool AudioSceneRecord::AnyListenerReverbBus() const
{
    return std::any_of(ListenerRecords.begin(), ListenerRecords.end(),
                       [](const AudioSceneListener& record) { return record.Mix.ReverbSendBus() != 0; });
}

void AudioSceneRecord::UpdateListenerParameters(IAudioEngine& engine, const IAudioEffectDefinition* definition)
{
    for (AudioSceneListener& record : ListenerRecords)
        record.Mix.UpdateParameters(engine, definition);
}

void AudioSceneRecord::DiscardMixes(IAudioEngine& engine)
{
    for (AudioSceneListener& record : ListenerRecords)
        record.Mix.Discard(engine);
}

void AudioSceneRecord::Clear()
{
    SourceRecords.clear();
    ListenerRecords.clear();
    ZoneHandles.clear();
    Zones.clear();
}
} // namespace Quillfern
