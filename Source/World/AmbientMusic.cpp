#include "World/AmbientMusic.h"

#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioSource.h>
#include <Quillfern/Core/Time.h>

using namespace Quillfern;

QF_REFLECT(AmbientMusic)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_source);
    QF_FIELD(_clips);
}

namespace
{
AmbientMusic* EnabledMusic = nullptr;
} // namespace

AmbientMusic::AmbientMusic() : _random(std::random_device{}()) {}

AmbientMusic* AmbientMusic::Instance()
{
    return EnabledMusic;
}

void AmbientMusic::Stop()
{
    AudioSource* source = _source.Resolve();
    if (source == nullptr || !source->IsPlaying())
        return;
    source->Stop();
    source->_resource = {};
}

void AmbientMusic::OnEnable()
{
    EnabledMusic = this;
    _nextPlayTime = Time::GetRealtime() + 60.0;
}

void AmbientMusic::OnDisable()
{
    if (EnabledMusic == this)
        EnabledMusic = nullptr;
}

void AmbientMusic::OnUpdate()
{
    Tick(Time::GetRealtime());
}

void AmbientMusic::Tick(double now)
{
    // Fewer than two clips leave the schedule due, so the test repeats each frame until content arrives.
    if (_nextPlayTime > now || _clips.size() < 2)
        return;
    std::uniform_int_distribution<int32_t> pickClip(0, int32_t(_clips.size()) - 1);
    int32_t index = 0;
    while (index == 0)
        index = pickClip(_random);
    const int32_t pause = std::uniform_int_distribution<int32_t>(60, 119)(_random);

    float length = 0.0f;
    AudioSource* source = _source.Resolve();
    if (AudioClip* clip = _clips[size_t(index)].Resolve(); source != nullptr && clip != nullptr)
    {
        source->_resource = Handle<AudioResource>(clip->GetHandle());
        source->Play();
        length = clip->_frequency != 0 ? float(double(clip->_samples) / double(clip->_frequency)) : 0.0f;
    }
    _nextPlayTime = now + double(pause) + double(length);
}
