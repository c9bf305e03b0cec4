#include <Quillfern/Audio/AudioSource.h>

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioComponents.h>

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <string>
#include <cmath>
#include <limits>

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

namespace
{
// Every clamp sends a NaN to its lower bound.
float SourceClamp(float value, float low, float high) { return std::isnan(value) ? low : std::clamp(value, low, high); }

// Exact, with a NaN on either side counting as a difference.
bool SourceDiffers(float a, float b) { return !(a == b); }

bool SourceSame3D(const Audio3DSettings& a, const Audio3DSettings& b)
{
    return !SourceDiffers(a.spatialBlend, b.spatialBlend) && !SourceDiffers(a.minDistance, b.minDistance) &&
           !SourceDiffers(a.maxDistance, b.maxDistance) && a.rolloffMode == b.rolloffMode && !SourceDiffers(a.spread, b.spread) &&
           !SourceDiffers(a.dopplerLevel, b.dopplerLevel) && !SourceDiffers(a.occlusion, b.occlusion) &&
           a.spatialize == b.spatialize && a.spatializePostEffects == b.spatializePostEffects;
}

bool SourceSameCurve(const AnimationCurve& a, const AnimationCurve& b)
{
    if (a.keys.empty() && b.keys.empty())
        return true;
    if (a.preWrapMode != b.preWrapMode || a.postWrapMode != b.postWrapMode || a.keys.size() != b.keys.size())
        return false;
    for (size_t i = 0; i < a.keys.size(); ++i)
    {
        const Keyframe& x = a.keys[i];
        const Keyframe& y = b.keys[i];
        if (SourceDiffers(x.time, y.time) || SourceDiffers(x.value, y.value) || SourceDiffers(x.inTangent, y.inTangent) ||
            SourceDiffers(x.outTangent, y.outTangent) || x.inTangentMode != y.inTangentMode || x.outTangentMode != y.outTangentMode ||
            x.broken != y.broken)
            return false;
    }
    return true;
}

void SourceCopyCurve(AnimationCurve& to, const AnimationCurve& from)
{
    to.keys.assign(from.keys.begin(), from.keys.end());
    to.preWrapMode = from.preWrapMode;
    to.postWrapMode = from.postWrapMode;
}

AnimationCurve SourceOneKey(float value)
{
    AnimationCurve curve;
    curve.keys.push_back(Keyframe{0.0f, value, 0.0f, 0.0f});
    return curve;
}

// Seconds times a rate as a sample count: negative and NaN give 0, and it saturates instead of overflowing.
uint64_t SourceSamplesOf(double rate, float seconds)
{
    const double samples = rate * (std::isnan(seconds) ? 0.0 : std::max(static_cast<double>(seconds), 0.0));
    if (!(samples < 18446744073709549568.0))
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(samples);
}
} // namespace

AudioSource::~AudioSource()
{
    StopVoices();
    AudioScene::RemoveSource(GetHandle());
    pushedCurves.Clear();
}

void AudioSource::OnEnable()
{
    if (!AudioScene::InLiveScene(this))
        return;
    playOnEnable = true;
    AudioScene::AddSource(GetHandle());
}

void AudioSource::OnDisable()
{
    playOnEnable = false;
    StopVoices();
    AudioScene::RemoveSource(GetHandle());
}

float AudioSource::EffectiveVolume() const { return _mute ? 0.0f : SourceClamp(_volume, 0.0f, 1.0f); }
float AudioSource::EffectivePitch() const { return SourceClamp(_pitch, -3.0f, 3.0f); }
float AudioSource::EffectiveStereoPan() const { return SourceClamp(_stereoPan, -1.0f, 1.0f); }
int32_t AudioSource::EffectivePriority() const { return std::clamp(_priority, 0, 256); }
float AudioSource::EffectiveReverbZoneMix() const { return _bypassReverbZones ? 0.0f : SourceClamp(_reverbZoneMix, 0.0f, 1.1f); }
BusHandle AudioSource::EffectiveOutput() const { return _output.Value != 0 ? AudioMixerGroup::ResolveBus(_output.Value) : 0; }

Audio3DSettings AudioSource::Effective3DSettings() const
{
    Audio3DSettings settings;
    settings.spatialBlend = SourceClamp(_spatialBlend, 0.0f, 1.0f);
    settings.minDistance = _minDistance > 0.0f ? _minDistance : 0.0f;
    settings.maxDistance = _maxDistance > 0.0f ? _maxDistance : 0.0f;
    settings.rolloffMode = _rolloffMode;
    settings.spread = SourceClamp(_spread, 0.0f, 360.0f);
    settings.dopplerLevel = SourceClamp(_dopplerLevel, 0.0f, 5.0f);
    settings.occlusion = SourceClamp(_occlusion, 0.0f, 1.0f);
    settings.spatialize = _spatialize;
    settings.spatializePostEffects = _spatializePostEffects;
    return settings;
}

const AudioSourceCurves* AudioSource::CurvesPointer() const { return pushedCurves.Empty() ? nullptr : &pushedCurves; }

AudioPlayDesc AudioSource::BuildDesc(uint64_t startTime, uint64_t startPosition) const
{
    AudioPlayDesc desc;
    desc.startTime = startTime;
    desc.startPosition = startPosition;
    desc.volume = EffectiveVolume();
    desc.pitch = EffectivePitch();
    desc.stereoPan = EffectiveStereoPan();
    desc.loop = _loop;
    desc.output = EffectiveOutput();
    desc.reverbZoneMix = EffectiveReverbZoneMix();
    desc.filters = filterDescs.empty() ? nullptr : filterDescs.data();
    desc.filterCount = filterDescs.size();
    desc.bypassEffects = pushed.bypassEffects;
    desc.bypassListenerEffects = pushed.bypassListenerEffects;
    desc.priority = EffectivePriority();
    desc.concurrency = _concurrency.Value;
    desc.owner = GetObject();
    desc.settings3D = Effective3DSettings();
    desc.curves = CurvesPointer();
    desc.position = owner != nullptr ? owner->GetWorldPosition() : Vec3{0.0f, 0.0f, 0.0f};
    desc.velocity = velocity;
    return desc;
}

bool AudioSource::CheckPlayable() const
{
    if (IsActiveAndEnabled())
        return true;
    QF_AUDIO_SOURCE_LOG(LogLevel::Warn, "Play", "Can not play a disabled audio source ('{}')",
                        owner != nullptr ? owner->name : std::string("<no object>"));
    return false;
}

void AudioSource::StopVoices()
{
    ForEachVoice([](VoiceHandle voice) { AudioPlayback::Stop(voice); });
    mainVoice = 0;
    oneShots.clear();
    paused = false;
    pendingStart = 0;
}

void AudioSource::StartMain(uint64_t startTime, uint64_t startPosition)
{
    if (mainVoice != 0)
        AudioPlayback::Stop(mainVoice);
    SyncFilters();
    SyncBypass();
    SyncCurves();
    const AudioPlayDesc desc = BuildDesc(startTime, startPosition);
    mainVoice = _resource.Value != 0 ? AudioPlayback::Play(_resource.Value, desc) : 0;
    if (oneShots.empty())
    {
        pushed.volume = desc.volume;
        pushed.pitch = desc.pitch;
        pushed.stereoPan = desc.stereoPan;
        pushed.priority = desc.priority;
        pushed.output = desc.output;
        pushed.settings3D = desc.settings3D;
        pushed.reverbZoneMix = desc.reverbZoneMix;
    }
    pushed.loop = _loop;
}

void AudioSource::Play()
{
    if (!CheckPlayable())
        return;
    if (paused)
    {
        ForEachVoice([](VoiceHandle voice) { AudioPlayback::UnPause(voice); });
        paused = false;
        if (AudioPlayback::IsPlaying(mainVoice))
            return;
    }
    const uint64_t position = pendingStart;
    pendingStart = 0;
    StartMain(0, position);
}

void AudioSource::PlayDelayed(float seconds)
{
    const uint32_t rate = AudioPlayback::OutputSampleRate();
    const uint64_t now = AudioPlayback::DspTime();
    if (!CheckPlayable())
        return;
    const uint64_t delay = SourceSamplesOf(rate, seconds);
    const uint64_t start = now > std::numeric_limits<uint64_t>::max() - delay ? std::numeric_limits<uint64_t>::max() : now + delay;
    if (paused)
    {
        ForEachVoice([](VoiceHandle voice) { AudioPlayback::UnPause(voice); });
        paused = false;
    }
    const uint64_t position = pendingStart;
    pendingStart = 0;
    StartMain(start, position);
}

void AudioSource::PlayScheduled(uint64_t startTime)
{
    if (!CheckPlayable())
        return;
    if (paused)
    {
        ForEachVoice([](VoiceHandle voice) { AudioPlayback::UnPause(voice); });
        paused = false;
    }
    const uint64_t position = pendingStart;
    pendingStart = 0;
    StartMain(startTime, position);
}

void AudioSource::PlayOneShot(uint64_t resource, float volumeScale)
{
    if (!CheckPlayable())
        return;
    if (resource == 0)
    {
        QF_AUDIO_SOURCE_LOG(LogLevel::Warn, "PlayOneShot", "PlayOneShot was called with no audio resource");
        return;
    }
    SyncFilters();
    SyncBypass();
    SyncCurves();
    const float scale = volumeScale > 0.0f ? volumeScale : 0.0f;
    AudioPlayDesc desc = BuildDesc(0, 0);
    desc.loop = false;
    desc.volume = EffectiveVolume() * scale;
    const VoiceHandle voice = AudioPlayback::Play(resource, desc);
    if (IsVoice(voice))
        oneShots.push_back({voice, scale});
}

void AudioSource::Stop() { StopVoices(); }

void AudioSource::Pause()
{
    if (!IsPlaying())
        return;
    ForEachVoice([](VoiceHandle voice) { AudioPlayback::Pause(voice); });
    paused = true;
}

void AudioSource::UnPause()
{
    if (!paused)
        return;
    ForEachVoice([](VoiceHandle voice) { AudioPlayback::UnPause(voice); });
    paused = false;
}

bool AudioSource::IsPlaying() const
{
    if (AudioPlayback::IsPlaying(mainVoice))
        return true;
    for (const OneShot& shot : oneShots)
        if (AudioPlayback::IsPlaying(shot.voice))
            return true;
    return false;
}

bool AudioSource::IsVirtual() const
{
    bool anyVirtual = false;
    bool anyAudible = false;
    ForEachVoice([&](VoiceHandle voice) {
        const bool isVirtual = AudioPlayback::IsVirtual(voice);
        anyVirtual = anyVirtual || isVirtual;
        anyAudible = anyAudible || (!isVirtual && AudioPlayback::IsPlaying(voice));
    });
    return anyVirtual && !anyAudible;
}

void AudioSource::SetScheduledStartTime(uint64_t time) { AudioPlayback::SetScheduledStartTime(mainVoice, time); }
void AudioSource::SetScheduledEndTime(uint64_t time) { AudioPlayback::SetScheduledEndTime(mainVoice, time); }

uint64_t AudioSource::GetTimeSamples() const
{
    return paused || AudioPlayback::IsPlaying(mainVoice) ? AudioPlayback::GetTimeSamples(mainVoice) : pendingStart;
}

void AudioSource::SetTimeSamples(uint64_t samples)
{
    if (!paused && !AudioPlayback::IsPlaying(mainVoice))
        pendingStart = samples;
    else
        AudioPlayback::SetTimeSamples(mainVoice, samples);
}

float AudioSource::GetTime() const
{
    const AudioClip* clip = AudioClip::FromHandle(_resource.Value);
    if (clip == nullptr || clip->_frequency == 0)
        return 0.0f;
    return static_cast<float>(static_cast<double>(GetTimeSamples()) / clip->_frequency);
}

void AudioSource::SetTime(float seconds)
{
    const AudioClip* clip = AudioClip::FromHandle(_resource.Value);
    if (clip == nullptr)
        return;
    SetTimeSamples(SourceSamplesOf(clip->_frequency, seconds));
}

AnimationCurve AudioSource::GetCustomCurve(AudioSourceCurveType type) const
{
    auto stored = [](const AnimationCurve& curve, float scalar) { return curve.keys.size() >= 2 ? curve : SourceOneKey(scalar); };
    switch (type)
    {
    case AudioSourceCurveType::CustomRolloff: return _customRolloffCurve;
    case AudioSourceCurveType::SpatialBlend: return stored(_spatialBlendCurve, _spatialBlend);
    case AudioSourceCurveType::ReverbZoneMix: return stored(_reverbZoneMixCurve, _reverbZoneMix);
    case AudioSourceCurveType::Spread: return stored(_spreadCurve, _spread / 360.0f);
    default: return AnimationCurve();
    }
}

void AudioSource::SetCustomCurve(AudioSourceCurveType type, const AnimationCurve& curve)
{
    auto set = [&](AnimationCurve& target, float& scalar, float factor) {
        if (curve.keys.size() == 1)
        {
            scalar = curve.keys[0].value * factor;
            target.keys.clear();
        }
        else if (curve.keys.size() >= 2)
            SourceCopyCurve(target, curve);
        else
            target.keys.clear();
    };
    switch (type)
    {
    case AudioSourceCurveType::CustomRolloff: SourceCopyCurve(_customRolloffCurve, curve); break;
    case AudioSourceCurveType::SpatialBlend: set(_spatialBlendCurve, _spatialBlend, 1.0f); break;
    case AudioSourceCurveType::ReverbZoneMix: set(_reverbZoneMixCurve, _reverbZoneMix, 1.0f); break;
    case AudioSourceCurveType::Spread: set(_spreadCurve, _spread, 360.0f); break;
    default: break;
    }
}

void AudioSource::RebuildFilterDescs()
{
    filterDescs.clear();
    for (const CachedFilter& filter : filterCache)
    {
        AudioFilterDesc desc;
        desc.effectName = filter.effect.data();
        desc.effectNameLength = filter.effect.size();
        desc.parameters = filterParameters.data() + filter.firstParameter;
        desc.parameterCount = filter.parameterCount;
        desc.curve = filter.curve.keys.empty() ? nullptr : &filter.curve;
        desc.curveParameter = filter.curveParameter;
        filterDescs.push_back(desc);
    }
}

void AudioSource::SyncFilters()
{
    if (AudioScene::FilterCount() == 0 && filterCache.empty())
        return;
    AudioFilterChain chain;
    AudioFilter::CollectChain(owner, MaxFilterChain, chain);
    bool same = chain.count == filterCache.size();
    for (uint32_t i = 0; same && i < chain.count; ++i)
    {
        const CachedFilter& cached = filterCache[i];
        same = chain.effects[i] == cached.effect && chain.parameterCount[i] == cached.parameterCount &&
               (chain.curves[i] != nullptr ? SourceSameCurve(*chain.curves[i], cached.curve) && !cached.curve.keys.empty() &&
                                                 chain.curveParameter[i] == cached.curveParameter
                                           : cached.curve.keys.empty());
    }
    if (same)
    {
        for (uint32_t i = 0; i < chain.count; ++i)
            for (uint32_t p = 0; p < chain.parameterCount[i]; ++p)
            {
                const float value = chain.parameters[chain.firstParameter[i] + p];
                float& cachedValue = filterParameters[filterCache[i].firstParameter + p];
                if (!SourceDiffers(value, cachedValue))
                    continue;
                ForEachVoice([&](VoiceHandle voice) { AudioPlayback::SetFilterParameter(voice, i, p, value); });
                cachedValue = value;
            }
        return;
    }
    filterCache.clear();
    for (uint32_t i = 0; i < chain.count; ++i)
    {
        CachedFilter& cached = filterCache.emplace_back();
        cached.effect = std::string(chain.effects[i]);
        cached.firstParameter = chain.firstParameter[i];
        cached.parameterCount = chain.parameterCount[i];
        if (chain.curves[i] != nullptr)
            SourceCopyCurve(cached.curve, *chain.curves[i]);
        cached.curveParameter = chain.curveParameter[i];
    }
    const uint32_t used = chain.count > 0 ? chain.firstParameter[chain.count - 1] + chain.parameterCount[chain.count - 1] : 0;
    filterParameters.assign(chain.parameters, chain.parameters + used);
    RebuildFilterDescs();
    ForEachVoice([&](VoiceHandle voice) { AudioPlayback::SetFilters(voice, filterDescs.data(), filterDescs.size()); });
}

void AudioSource::SyncBypass()
{
    if (_bypassEffects != pushed.bypassEffects)
    {
        const bool value = _bypassEffects;
        ForEachVoice([&](VoiceHandle voice) { AudioPlayback::SetBypassEffects(voice, value); });
        pushed.bypassEffects = value;
    }
    if (_bypassListenerEffects != pushed.bypassListenerEffects)
    {
        const bool value = _bypassListenerEffects;
        ForEachVoice([&](VoiceHandle voice) { AudioPlayback::SetBypassListenerEffects(voice, value); });
        pushed.bypassListenerEffects = value;
    }
}

void AudioSource::SyncCurves()
{
    static const AnimationCurve none;
    const AnimationCurve& rolloff = _rolloffMode == AudioRolloffMode::Custom ? _customRolloffCurve : none;
    const AnimationCurve& blend = _spatialBlendCurve.keys.size() >= 2 ? _spatialBlendCurve : none;
    const AnimationCurve& spread = _spreadCurve.keys.size() >= 2 ? _spreadCurve : none;
    const AnimationCurve& zoneMix = !_bypassReverbZones && _reverbZoneMixCurve.keys.size() >= 2 ? _reverbZoneMixCurve : none;
    // Most sources have no curves and sent none: no key-by-key comparison then.
    if (pushedCurves.Empty() && rolloff.keys.empty() && blend.keys.empty() && spread.keys.empty() && zoneMix.keys.empty())
        return;
    if (SourceSameCurve(rolloff, pushedCurves.customRolloff) && SourceSameCurve(blend, pushedCurves.spatialBlend) &&
        SourceSameCurve(spread, pushedCurves.spread) && SourceSameCurve(zoneMix, pushedCurves.reverbZoneMix))
        return;
    SourceCopyCurve(pushedCurves.customRolloff, rolloff);
    SourceCopyCurve(pushedCurves.spatialBlend, blend);
    SourceCopyCurve(pushedCurves.spread, spread);
    SourceCopyCurve(pushedCurves.reverbZoneMix, zoneMix);
    const AudioSourceCurves* curves = CurvesPointer();
    ForEachVoice([&](VoiceHandle voice) { AudioPlayback::SetCurves(voice, curves); });
}

void AudioSource::Update(const Vec3& worldPosition, const Vec3& worldVelocity)
{
    velocity = worldVelocity;
    SyncFilters();
    SyncBypass();
    if (playOnEnable)
    {
        playOnEnable = false;
        if (_playOnAwake && _resource.Value != 0)
            Play();
    }
    if (!paused)
        oneShots.erase(std::remove_if(oneShots.begin(), oneShots.end(),
                                      [](const OneShot& shot) { return !AudioPlayback::IsPlaying(shot.voice); }),
                       oneShots.end());
    const float volume = EffectiveVolume();
    if (SourceDiffers(volume, pushed.volume))
    {
        if (mainVoice != 0)
            AudioPlayback::SetVolume(mainVoice, volume);
        for (const OneShot& shot : oneShots)
            AudioPlayback::SetVolume(shot.voice, shot.scale * volume);
        pushed.volume = volume;
    }
    const float pitch = EffectivePitch();
    if (SourceDiffers(pitch, pushed.pitch))
    {
        ForEachVoice([&](VoiceHandle voice) { AudioPlayback::SetPitch(voice, pitch); });
        pushed.pitch = pitch;
    }
    const float pan = EffectiveStereoPan();
    if (SourceDiffers(pan, pushed.stereoPan))
    {
        ForEachVoice([&](VoiceHandle voice) { AudioPlayback::SetStereoPan(voice, pan); });
        pushed.stereoPan = pan;
    }
    const int32_t priority = EffectivePriority();
    if (priority != pushed.priority)
    {
        ForEachVoice([&](VoiceHandle voice) { AudioPlayback::SetPriority(voice, priority); });
        pushed.priority = priority;
    }
    if (_loop != pushed.loop)
    {
        if (mainVoice != 0)
            AudioPlayback::SetLoop(mainVoice, _loop);
        pushed.loop = _loop;
    }
    const BusHandle output = EffectiveOutput();
    if (output != pushed.output)
    {
        ForEachVoice([&](VoiceHandle voice) { AudioPlayback::SetOutput(voice, output); });
        pushed.output = output;
    }
    const float zoneMix = EffectiveReverbZoneMix();
    if (SourceDiffers(zoneMix, pushed.reverbZoneMix))
    {
        ForEachVoice([&](VoiceHandle voice) { AudioPlayback::SetReverbZoneMix(voice, zoneMix); });
        pushed.reverbZoneMix = zoneMix;
    }
    const Audio3DSettings settings = Effective3DSettings();
    if (!SourceSame3D(settings, pushed.settings3D))
    {
        ForEachVoice([&](VoiceHandle voice) { AudioPlayback::Set3DSettings(voice, settings); });
        pushed.settings3D = settings;
    }
    SyncCurves();
    ForEachVoice([&](VoiceHandle voice) { AudioPlayback::SetMotion(voice, worldPosition, worldVelocity); });
}

bool AudioSource::CueOnSource(const AudioCue& cue, void*)
{
    Object* resource = ObjectRegistry::Resolve(cue.asset);
    SceneObject* target = cue.target != 0 ? SceneObject::Resolve(cue.target) : nullptr;
    if (resource == nullptr || target == nullptr)
        return false;
    AudioSource* source = nullptr;
    for (const ComponentEntry& entry : target->components)
        if (entry.Instance != nullptr && entry.Instance->destroyed == 0 && TypeRegistry::IsA(entry.Type, AudioSource::StaticType()))
        {
            source = static_cast<AudioSource*>(entry.Instance);
            break;
        }
    if (source != nullptr && Component::Resolve(source->GetHandle()) == source)
    {
        // True only when a voice started: a refused one-shot is no played cue.
        const size_t before = source->oneShots.size();
        source->PlayOneShot(cue.asset, cue.value);
        return source->oneShots.size() > before;
    }
    if (AudioScene::RememberCue(cue.target))
    {
        const auto* asset = dynamic_cast<const Asset*>(resource);
        QF_AUDIO_SOURCE_LOG(LogLevel::Warn, "CueOnSource", "'{}' was cued to play '{}' and has no AudioSource. Add one", target->name,
                            asset != nullptr ? asset->virtualPath : std::string());
    }
    return false;
}

bool AudioSource::RegisterSourceCues(const void*)
{
    if (AudioPlayback::RegisterCueHandler(AudioResource::StaticType(), &AudioSource::CueOnSource, nullptr))
        return true;
    QF_AUDIO_SOURCE_LOG(LogLevel::Error, "RegisterSourceCues", "couldn't register the audio cue handler");
    return false;
}
} // namespace Quillfern
