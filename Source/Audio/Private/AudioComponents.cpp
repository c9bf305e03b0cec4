// AudioListener, AudioReverbZone with the reverb preset table and zone blending, and the audio filters.
#include <Quillfern/Audio/AudioComponents.h>

#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cmath>

namespace Quillfern
{
QF_REFLECT(AudioListener)
{
    type.Creatable();
    QF_FIELD(_output);
}

QF_REFLECT(AudioReverbZone)
{
    type.Creatable();
    QF_FIELD(_minDistance);
    QF_FIELD(_maxDistance);
    QF_FIELD(_reverbPreset);
    QF_FIELD(_room, Attr::Range(-10000.0f, 0.0f));
    QF_FIELD(_roomHF, Attr::Range(-10000.0f, 0.0f));
    QF_FIELD(_roomLF, Attr::Range(-10000.0f, 0.0f));
    QF_FIELD(_decayTime, Attr::Range(0.1f, 20.0f));
    QF_FIELD(_decayHFRatio, Attr::Range(0.1f, 2.0f));
    QF_FIELD(_reflections, Attr::Range(-10000.0f, 1000.0f));
    QF_FIELD(_reflectionsDelay, Attr::Range(0.0f, 0.3f));
    QF_FIELD(_reverb, Attr::Range(-10000.0f, 2000.0f));
    QF_FIELD(_reverbDelay, Attr::Range(0.0f, 0.1f));
    QF_FIELD(_hfReference, Attr::Range(1000.0f, 20000.0f));
    QF_FIELD(_lfReference, Attr::Range(20.0f, 1000.0f));
    QF_FIELD(_diffusion, Attr::Range(0.0f, 100.0f));
    QF_FIELD(_density, Attr::Range(0.0f, 100.0f));
}

QF_REFLECT(AudioFilter) { type.Abstract(); }

QF_REFLECT(AudioLowPassFilter)
{
    type.Creatable();
    QF_FIELD(_cutoffFrequency, Attr::Range(10.0f, 22000.0f));
    QF_FIELD(_cutoffCurve, Attr::Hidden());
    QF_FIELD(_lowpassResonanceQ, Attr::Range(1.0f, 10.0f));
}

QF_REFLECT(AudioHighPassFilter)
{
    type.Creatable();
    QF_FIELD(_cutoffFrequency, Attr::Range(10.0f, 22000.0f));
    QF_FIELD(_highpassResonanceQ, Attr::Range(1.0f, 10.0f));
}

QF_REFLECT(AudioEchoFilter)
{
    type.Creatable();
    QF_FIELD(_delay, Attr::Range(10.0f, 5000.0f));
    QF_FIELD(_decayRatio, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_wetMix, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_dryMix, Attr::Range(0.0f, 1.0f));
}

QF_REFLECT(AudioDistortionFilter)
{
    type.Creatable();
    QF_FIELD(_distortionLevel, Attr::Range(0.0f, 1.0f));
}

QF_REFLECT(AudioReverbFilter)
{
    type.Creatable();
    QF_FIELD(_reverbPreset);
    QF_FIELD(_dryLevel, Attr::Range(-10000.0f, 0.0f));
    QF_FIELD(_room, Attr::Range(-10000.0f, 0.0f));
    QF_FIELD(_roomHF, Attr::Range(-10000.0f, 0.0f));
    QF_FIELD(_roomLF, Attr::Range(-10000.0f, 0.0f));
    QF_FIELD(_decayTime, Attr::Range(0.1f, 20.0f));
    QF_FIELD(_decayHFRatio, Attr::Range(0.1f, 2.0f));
    QF_FIELD(_reflectionsLevel, Attr::Range(-10000.0f, 1000.0f));
    QF_FIELD(_reflectionsDelay, Attr::Range(0.0f, 0.3f));
    QF_FIELD(_reverbLevel, Attr::Range(-10000.0f, 2000.0f));
    QF_FIELD(_reverbDelay, Attr::Range(0.0f, 0.1f));
    QF_FIELD(_hfReference, Attr::Range(1000.0f, 20000.0f));
    QF_FIELD(_lfReference, Attr::Range(20.0f, 1000.0f));
    QF_FIELD(_diffusion, Attr::Range(0.0f, 100.0f));
    QF_FIELD(_density, Attr::Range(0.0f, 100.0f));
}

QF_REFLECT(AudioChorusFilter)
{
    type.Creatable();
    QF_FIELD(_dryMix, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_wetMix1, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_wetMix2, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_wetMix3, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_delay, Attr::Range(0.1f, 100.0f));
    QF_FIELD(_rate, Attr::Range(0.0f, 20.0f));
    QF_FIELD(_depth, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_feedback, Attr::Range(0.0f, 1.0f));
}

namespace
{
// Columns: room, roomHF, roomLF, decayTime, decayHFRatio, reflections, reflectionsDelay, reverb,
// reverbDelay, hfReference, lfReference, diffusion, density.
constexpr ReverbPresetValues ComponentPresetRows[ReverbPresets::Count] = {
    {-10000, -100, 0, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 5000, 250, 100, 100},  // Off
    {-1000, -100, 0, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 5000, 250, 100, 100},   // Generic
    {-1000, -6000, 0, 0.17f, 0.1f, -1204, 0.001f, 207, 0.002f, 5000, 250, 100, 100},   // PaddedCell
    {-1000, -454, 0, 0.4f, 0.83f, -1646, 0.002f, 53, 0.003f, 5000, 250, 100, 100},     // Room
    {-1000, -1200, 0, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 5000, 250, 100, 60},   // Bathroom
    {-1000, -6000, 0, 0.5f, 0.1f, -1376, 0.003f, -1104, 0.004f, 5000, 250, 100, 100},  // Livingroom
    {-1000, -300, 0, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 5000, 250, 100, 100},     // Stoneroom
    {-1000, -476, 0, 4.32f, 0.59f, -789, 0.02f, -289, 0.03f, 5000, 250, 100, 100},     // Auditorium
    {-1000, -500, 0, 3.92f, 0.7f, -1230, 0.02f, -2, 0.029f, 5000, 250, 100, 100},      // Concerthall
    {-1000, 0, 0, 2.91f, 1.3f, -602, 0.015f, -302, 0.022f, 5000, 250, 100, 100},       // Cave
    {-1000, -698, 0, 7.24f, 0.33f, -1166, 0.02f, 16, 0.03f, 5000, 250, 100, 100},      // Arena
    {-1000, -1000, 0, 10.05f, 0.23f, -602, 0.02f, 198, 0.03f, 5000, 250, 100, 100},    // Hangar
    {-1000, -4000, 0, 0.3f, 0.1f, -1831, 0.002f, -1630, 0.03f, 5000, 250, 100, 100},   // CarpetedHallway
    {-1000, -300, 0, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 5000, 250, 100, 100},   // Hallway
    {-1000, -237, 0, 2.7f, 0.79f, -1214, 0.013f, 395, 0.02f, 5000, 250, 100, 100},     // StoneCorridor
    {-1000, -270, 0, 1.49f, 0.86f, -1204, 0.007f, -4, 0.011f, 5000, 250, 100, 100},    // Alley
    {-1000, -3300, 0, 1.49f, 0.54f, -2560, 0.162f, -613, 0.088f, 5000, 250, 79, 100},  // Forest
    {-1000, -800, 0, 1.49f, 0.67f, -2273, 0.007f, 2217, 0.011f, 5000, 250, 50, 100},   // City
    {-1000, -2500, 0, 1.49f, 0.21f, -2780, 0.3f, -2014, 0.1f, 5000, 250, 27, 100},     // Mountains
    {-1000, -1000, 0, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 5000, 250, 100, 100}, // Quarry
    {-1000, -2000, 0, 1.49f, 0.5f, -2466, 0.179f, -2514, 0.1f, 5000, 250, 21, 100},    // Plain
    {-1000, 0, 0, 1.65f, 1.5f, -1363, 0.008f, -1153, 0.012f, 5000, 250, 100, 100},     // ParkingLot
    {-1000, -1000, 0, 2.81f, 0.14f, 429, 0.014f, 648, 0.011f, 5000, 250, 80, 60},      // SewerPipe
    {-1000, -4000, 0, 1.49f, 0.1f, -449, 0.007f, 1700, 0.011f, 5000, 250, 100, 100},   // Underwater
    {-1000, 0, 0, 8.39f, 1.39f, -115, 0.002f, 985, 0.03f, 5000, 250, 50, 42.87f},      // Drugged
    {-1000, -400, 0, 17.23f, 0.56f, -1713, 0.02f, -613, 0.03f, 5000, 250, 60, 36.45f}, // Dizzy
    {-1000, -151, 0, 7.56f, 0.91f, -626, 0.02f, 774, 0.03f, 5000, 250, 50, 6.25f},     // Psychotic
};

float ComponentAmplitudeOf(float millibels) { return millibels <= -10000.0f ? 0.0f : std::pow(10.0f, millibels / 2000.0f); }

float ComponentMillibelsOf(float amplitude)
{
    return amplitude > 0.0f ? std::max(2000.0f * std::log10(amplitude), -10000.0f) : -10000.0f;
}
} // namespace

namespace ReverbPresets
{
const ReverbPresetValues& Get(uint32_t preset) { return ComponentPresetRows[preset < Count ? preset : 0]; }

std::array<float, SfxReverbParameterCount> ToSfxReverbParameters(const ReverbPresetValues& row)
{
    return {0.0f,           row.room,          row.roomHF,    row.decayTime,    row.decayHFRatio,
            row.reflections, row.reflectionsDelay, row.reverb, row.reverbDelay,  row.diffusion,
            row.density,    row.hfReference,   row.roomLF,    row.lfReference};
}
} // namespace ReverbPresets

AudioListener::~AudioListener() { AudioScene::RemoveListener(GetHandle()); }

void AudioListener::OnEnable()
{
    if (AudioScene::InLiveScene(this))
        AudioScene::AddListener(GetHandle());
}

void AudioListener::OnDisable() { AudioScene::RemoveListener(GetHandle()); }

AudioReverbZone::~AudioReverbZone() { AudioScene::RemoveReverbZone(GetHandle()); }

void AudioReverbZone::OnEnable()
{
    if (AudioScene::InLiveScene(this))
        AudioScene::AddReverbZone(GetHandle());
}

void AudioReverbZone::OnDisable() { AudioScene::RemoveReverbZone(GetHandle()); }

ReverbPresetValues AudioReverbZone::Values() const
{
    if (_reverbPreset != AudioReverbPreset::User)
        return ReverbPresets::Get(static_cast<uint32_t>(_reverbPreset));
    return {_room,     _roomHF,      _roomLF,      _decayTime,   _decayHFRatio, _reflections, _reflectionsDelay,
            _reverb,   _reverbDelay, _hfReference, _lfReference, _diffusion,    _density};
}

float AudioReverbZone::WeightAt(float distance) const
{
    const float minimum = std::max(_minDistance, 0.0f);
    if (distance <= minimum)
        return 1.0f;
    if (!(_maxDistance > minimum) || distance >= _maxDistance)
        return 0.0f;
    return (_maxDistance - distance) / (_maxDistance - minimum);
}

ReverbPresetValues BlendReverbZones(const ReverbZoneSample* zones, uint32_t count)
{
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
        sum += zones[i].weight > 0.0f ? zones[i].weight : 0.0f;
    if (!(sum > 0.0f))
        return ReverbPresets::Get(0);
    ReverbPresetValues out{};
    float room = 0.0f, roomHF = 0.0f, roomLF = 0.0f, reflections = 0.0f, reverb = 0.0f;
    const float roomDivisor = sum > 1.0f ? sum : 1.0f;
    for (uint32_t i = 0; i < count; ++i)
    {
        const float weight = zones[i].weight;
        if (!(weight > 0.0f))
            continue;
        const ReverbPresetValues& v = zones[i].values;
        const float share = weight / sum;
        room += ComponentAmplitudeOf(v.room) * weight / roomDivisor;
        roomHF += ComponentAmplitudeOf(v.roomHF) * share;
        roomLF += ComponentAmplitudeOf(v.roomLF) * share;
        reflections += ComponentAmplitudeOf(v.reflections) * share;
        reverb += ComponentAmplitudeOf(v.reverb) * share;
        out.decayTime += v.decayTime * share;
        out.decayHFRatio += v.decayHFRatio * share;
        out.reflectionsDelay += v.reflectionsDelay * share;
        out.reverbDelay += v.reverbDelay * share;
        out.hfReference += v.hfReference * share;
        out.lfReference += v.lfReference * share;
        out.diffusion += v.diffusion * share;
        out.density += v.density * share;
    }
    out.room = ComponentMillibelsOf(room);
    out.roomHF = ComponentMillibelsOf(roomHF);
    out.roomLF = ComponentMillibelsOf(roomLF);
    out.reflections = ComponentMillibelsOf(reflections);
    out.reverb = ComponentMillibelsOf(reverb);
    return out;
}

AudioFilter::~AudioFilter()
{
    if (counted)
        AudioScene::CountFilter(false);
}

void AudioFilter::OnEnable()
{
    if (!counted)
    {
        AudioScene::CountFilter(true);
        counted = true;
    }
}

void AudioFilter::OnDisable()
{
    if (counted)
    {
        AudioScene::CountFilter(false);
        counted = false;
    }
}

void AudioFilter::CollectChain(const SceneObject* object, uint32_t maximum, AudioFilterChain& chain)
{
    chain.count = 0;
    if (object == nullptr)
        return;
    maximum = std::min(maximum, MaxFilterChain);
    uint32_t position = 0;
    const TypeInfo* filterType = AudioFilter::StaticType();
    for (uint32_t i = 0; i < object->GetComponentCount() && chain.count < maximum; ++i)
    {
        const ComponentEntry& entry = object->components[i];
        Component* component = entry.Instance;
        if (component == nullptr || Component::Resolve(component->GetHandle()) != component || component->destroyed != 0 ||
            !component->IsActiveAndEnabled() || !TypeRegistry::IsA(entry.Type, filterType))
            continue;
        const auto* filter = static_cast<const AudioFilter*>(component);
        const uint32_t slot = chain.count;
        uint32_t count = 0;
        float scratch[MaxFilterParameters + 8] = {};
        chain.effects[slot] = filter->Describe(scratch, count);
        count = std::min(count, MaxFilterParameters);
        std::copy(scratch, scratch + count, chain.parameters + position);
        int32_t curveParameter = chain.curveParameter[slot];
        chain.curves[slot] = filter->GetParameterCurve(curveParameter);
        chain.curveParameter[slot] = curveParameter;
        chain.components[slot] = component->GetHandle();
        chain.firstParameter[slot] = position;
        chain.parameterCount[slot] = count;
        position += count;
        ++chain.count;
    }
}

std::string_view AudioLowPassFilter::Describe(float* out, uint32_t& count) const
{
    out[0] = _cutoffFrequency;
    out[1] = _lowpassResonanceQ;
    count = 2;
    return "LowPass";
}

const AnimationCurve* AudioLowPassFilter::GetParameterCurve(int32_t& parameter) const
{
    parameter = 0;
    return _cutoffCurve.keys.size() >= 2 ? &_cutoffCurve : nullptr;
}

AnimationCurve AudioLowPassFilter::GetCustomCutoffCurve() const
{
    if (_cutoffCurve.keys.size() >= 2)
        return _cutoffCurve;
    AnimationCurve curve;
    const float normalized = (_cutoffFrequency - 10.0f) / 21990.0f;
    curve.keys.push_back(Keyframe{0.0f, std::isnan(normalized) ? 0.0f : std::clamp(normalized, 0.0f, 1.0f), 0.0f, 0.0f});
    return curve;
}

void AudioLowPassFilter::SetCustomCutoffCurve(const AnimationCurve& curve)
{
    if (curve.keys.size() == 1)
    {
        _cutoffFrequency = curve.keys[0].value * 21990.0f + 10.0f;
        _cutoffCurve.keys.clear();
        return;
    }
    _cutoffCurve.keys.assign(curve.keys.begin(), curve.keys.end());
    if (!curve.keys.empty())
    {
        _cutoffCurve.preWrapMode = curve.preWrapMode;
        _cutoffCurve.postWrapMode = curve.postWrapMode;
    }
}

std::string_view AudioHighPassFilter::Describe(float* out, uint32_t& count) const
{
    out[0] = _cutoffFrequency;
    out[1] = _highpassResonanceQ;
    count = 2;
    return "HighPass";
}

std::string_view AudioEchoFilter::Describe(float* out, uint32_t& count) const
{
    // The echo effect takes its decay and mixes in percent, the dry mix before the wet one.
    out[0] = _delay;
    out[1] = _decayRatio * 100.0f;
    out[2] = _dryMix * 100.0f;
    out[3] = _wetMix * 100.0f;
    count = 4;
    return "Echo";
}

std::string_view AudioDistortionFilter::Describe(float* out, uint32_t& count) const
{
    out[0] = _distortionLevel;
    count = 1;
    return "Distortion";
}

std::string_view AudioReverbFilter::Describe(float* out, uint32_t& count) const
{
    count = ReverbPresets::SfxReverbParameterCount;
    if (_reverbPreset != AudioReverbPreset::User)
    {
        const auto values = ReverbPresets::ToSfxReverbParameters(ReverbPresets::Get(static_cast<uint32_t>(_reverbPreset)));
        std::copy(values.begin(), values.end(), out);
        return "SFX Reverb";
    }
    const float own[ReverbPresets::SfxReverbParameterCount] = {
        _dryLevel,    _room,      _roomHF,    _decayTime,   _decayHFRatio, _reflectionsLevel, _reflectionsDelay,
        _reverbLevel, _reverbDelay, _diffusion, _density, _hfReference,  _roomLF,           _lfReference};
    std::copy(own, own + ReverbPresets::SfxReverbParameterCount, out);
    return "SFX Reverb";
}

std::string_view AudioChorusFilter::Describe(float* out, uint32_t& count) const
{
    const float values[8] = {_dryMix, _wetMix1, _wetMix2, _wetMix3, _delay, _rate, _depth, _feedback};
    std::copy(values, values + 8, out);
    count = 8;
    return "Chorus";
}
} // namespace Quillfern
