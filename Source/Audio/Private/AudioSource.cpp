#include <Quillfern/Audio/AudioSource.h>

#include <Quillfern/Audio/AudioAssets.h>

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>

#include <algorithm>
#include <string>
#include <unordered_set>

namespace Quillfern
{
AudioSource::AudioSource()
{
    // Full volume at the minimum distance, silence at the maximum.
    _customRolloffCurve.keys.push_back(Keyframe{0.0f, 1.0f, 0.0f, 0.0f});
    _customRolloffCurve.keys.push_back(Keyframe{1.0f, 0.0f, 0.0f, 0.0f});
}

QF_REFLECT(AudioSource)
{
    type.Creatable();
    QF_FIELD(_resource);
    QF_FIELD(_output);
    QF_FIELD(_mute);
    QF_FIELD(_spatialize);
    QF_FIELD(_spatializePostEffects);
    QF_FIELD(_bypassEffects);
    QF_FIELD(_bypassListenerEffects);
    QF_FIELD(_bypassReverbZones);
    QF_FIELD(_playOnAwake);
    QF_FIELD(_loop);
    QF_FIELD(_priority, Attr::Range(0.0f, 256.0f));
    QF_FIELD(_concurrency);
    QF_FIELD(_volume, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_pitch, Attr::Range(-3.0f, 3.0f));
    QF_FIELD(_stereoPan, Attr::Range(-1.0f, 1.0f));
    QF_FIELD(_spatialBlend, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_reverbZoneMix, Attr::Range(0.0f, 1.1f));
    QF_FIELD(_dopplerLevel, Attr::Range(0.0f, 5.0f), Attr::Header("3D Sound Settings"));
    QF_FIELD(_spread, Attr::Range(0.0f, 360.0f));
    QF_FIELD(_rolloffMode);
    QF_FIELD(_minDistance);
    QF_FIELD(_maxDistance);
    QF_FIELD(_customRolloffCurve);
    QF_FIELD(_spatialBlendCurve, Attr::Hidden());
    QF_FIELD(_spreadCurve, Attr::Hidden());
    QF_FIELD(_reverbZoneMixCurve, Attr::Hidden());
    QF_FIELD(_occlusion, Attr::Range(0.0f, 1.0f));
}

#define QF_AUDIO_SOURCE_LOG(level, function, ...)                                                                  \
    QF_LOG_AT(level, "Audio", "Source/Audio/Private/AudioSource", __LINE__, function, __VA_ARGS__)

void AudioSource::OnEnable() { AudioScene::AddSource(GetHandle()); }
void AudioSource::OnDisable() { AudioScene::RemoveSource(GetHandle()); }

void AudioSource::Update(const Vec3& worldPosition, const Vec3& worldVelocity)
{
    position = worldPosition;
    velocity = worldVelocity;
}

bool AudioSource::CueOnSource(const AudioCue& cue, void*)
{
    static std::unordered_set<uint64_t> warned;
    SceneObject* target = SceneObject::Resolve(cue.target);
    AudioSource* source = target != nullptr ? static_cast<AudioSource*>(Component::Resolve(target->GetComponent<AudioSource>())) : nullptr;
    if (source == nullptr)
    {
        if (target != nullptr && warned.insert(cue.target).second)
        {
            const auto* asset = dynamic_cast<const Asset*>(ObjectRegistry::Resolve(cue.asset));
            QF_AUDIO_SOURCE_LOG(LogLevel::Warn, "CueOnSource", "'{}' was cued to play '{}' and has no AudioSource. Add one",
                                target->name, asset != nullptr ? asset->virtualPath : std::string());
        }
        return false;
    }
    AudioPlayDesc desc;
    desc.volume = source->_mute ? 0.0f : std::clamp(source->_volume, 0.0f, 1.0f) * cue.value;
    desc.pitch = std::clamp(source->_pitch, -3.0f, 3.0f);
    desc.stereoPan = std::clamp(source->_stereoPan, -1.0f, 1.0f);
    desc.priority = std::clamp(source->_priority, 0, 256);
    desc.concurrency = source->_concurrency.Value;
    desc.owner = cue.target;
    desc.position = target->GetWorldPosition();
    return AudioPlayback::Play(cue.asset, desc) != 0;
}

bool AudioSource::RegisterSourceCues(const void*)
{
    if (AudioPlayback::RegisterCueHandler(AudioResource::StaticType(), &AudioSource::CueOnSource, nullptr))
        return true;
    QF_AUDIO_SOURCE_LOG(LogLevel::Error, "RegisterSourceCues", "couldn't register the audio cue handler");
    return false;
}
} // namespace Quillfern
