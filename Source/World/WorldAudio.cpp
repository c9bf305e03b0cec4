#include "World/WorldAudio.h"

#include <Quillfern/Audio/AudioSource.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Time.h>

#include <algorithm>

using namespace Quillfern;

QF_REFLECT(WorldAudio)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_dayForest);
    QF_FIELD(_dayLandscape);
    QF_FIELD(_nightForest);
    QF_FIELD(_nightLandscape);
    QF_FIELD(_dayForestVolume);
    QF_FIELD(_dayLandscapeVolume);
    QF_FIELD(_nightForestVolume);
    QF_FIELD(_nightLandscapeVolume);
}

namespace
{
// Handles of every enabled WorldAudio, in enable order. Main thread only, like the behaviours themselves.
std::pmr::vector<Handle<WorldAudio>>& WorldAudioInstances()
{
    static std::pmr::vector<Handle<WorldAudio>> instances{Memory::GetResource(MemoryTag::Scene)};
    return instances;
}

// The AudioSource components of the object and of everything below it, depth first, the object's own
// components before its children.
void CollectSources(const SceneObject& object, std::pmr::vector<Handle<AudioSource>>& out)
{
    for (uint32_t i = 0; i < object.GetComponentCount(); ++i)
    {
        auto* source = dynamic_cast<AudioSource*>(Component::Resolve(object.GetComponentAt(i)));
        if (source != nullptr && source->destroyed == 0)
            out.emplace_back(source);
    }
    for (uint32_t i = 0; i < object.GetChildCount(); ++i)
        if (const SceneObject* child = SceneObject::Resolve(object.GetChild(i)))
            CollectSources(*child, out);
}
} // namespace

void WorldAudio::SetDayAll(bool day)
{
    // SetDay activates bed objects, which may enable or disable a WorldAudio below them and so change the
    // list: walk a copy.
    const std::pmr::vector<Handle<WorldAudio>> instances(WorldAudioInstances(), Memory::GetResource(MemoryTag::Scene));
    for (const Handle<WorldAudio>& handle : instances)
        if (WorldAudio* audio = handle.Resolve())
            audio->SetDay(day);
}

void WorldAudio::SetDay(bool day)
{
    RebuildBeds();
    _isDay = day;
    _fading = true;
    _fadeTimer = 0.0f;
    for (const Bed& bed : _beds)
        if (SceneObject* object = bed.object.Resolve(); object != nullptr && !object->IsActiveSelf())
            object->SetActive(true);
}

void WorldAudio::OnEnable()
{
    WorldAudioInstances().emplace_back(this);
}

void WorldAudio::OnDisable()
{
    auto& instances = WorldAudioInstances();
    const Handle<WorldAudio> self(this);
    instances.erase(std::remove(instances.begin(), instances.end(), self), instances.end());
}

void WorldAudio::OnUpdate()
{
    if (!_fading)
        return;
    const TimeState* time = Time::GetState();
    _fadeTimer -= time != nullptr ? time->deltaTime : 0.0f;
    if (_fadeTimer > 0.0f)
        return;
    _fadeTimer = 0.1f;
    FadeStep();
}

void WorldAudio::RebuildBeds()
{
    _beds.clear();
    const struct
    {
        Handle<SceneObject> object;
        float volume;
        bool day;
    } order[] = {{_dayForest, _dayForestVolume, true},
                 {_dayLandscape, _dayLandscapeVolume, true},
                 {_nightForest, _nightForestVolume, false},
                 {_nightLandscape, _nightLandscapeVolume, false}};
    for (const auto& entry : order)
    {
        Bed& bed = _beds.emplace_back();
        bed.object = entry.object;
        bed.volume = entry.volume;
        bed.day = entry.day;
        if (const SceneObject* object = entry.object.Resolve())
            CollectSources(*object, bed.sources);
    }
}

void WorldAudio::FadeStep()
{
    for (const Bed& bed : _beds)
    {
        const float target = bed.day == _isDay ? bed.volume : 0.0f;
        for (const Handle<AudioSource>& handle : bed.sources)
            if (AudioSource* source = handle.Resolve())
                source->_volume = source->_volume + (target - source->_volume) * 0.1f;
    }
    // The outgoing forest is the loudest bed of the other time of day: the fade ends once it is quiet.
    const size_t outgoing = _isDay ? 2 : 0;
    if (outgoing < _beds.size() && !_beds[outgoing].sources.empty())
        if (const AudioSource* first = _beds[outgoing].sources.front().Resolve(); first != nullptr && first->_volume >= 0.1f)
            return;
    FinishFade();
}

void WorldAudio::FinishFade()
{
    _fading = false;
    for (const Bed& bed : _beds)
    {
        const bool current = bed.day == _isDay;
        for (const Handle<AudioSource>& handle : bed.sources)
            if (AudioSource* source = handle.Resolve())
                source->_volume = current ? bed.volume : 0.0f;
        if (SceneObject* object = bed.object.Resolve(); !current && object != nullptr && object->IsActiveSelf())
            object->SetActive(false);
    }
}
