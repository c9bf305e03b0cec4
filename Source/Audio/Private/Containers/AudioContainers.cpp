// The container playback base, the handle table, the random-state registry and the random source.
#include "AudioContainers.h"

#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioPlayback.h>
#include <Quillfern/Audio/AudioSettings.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#define QF_CONTAINER_LOG(level, function, ...)                                                                     \
    QF_LOG_AT(level, "Audio", "Source/Audio/Private/Containers/AudioContainers", __LINE__, function, __VA_ARGS__)

namespace Quillfern::AudioImpl
{
uint64_t SaturateU64(double value)
{
    if (!(value > 0.0))
        return 0;
    if (value >= 18446744073709551615.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

int64_t SaturateI64(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

uint64_t AddSaturated(uint64_t a, uint64_t b)
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint64_t ShiftTime(uint64_t time, int64_t delta)
{
    if (delta >= 0)
        return AddSaturated(time, static_cast<uint64_t>(delta));
    const uint64_t back = static_cast<uint64_t>(-(delta + 1)) + 1;
    return back >= time ? 0 : time - back;
}

namespace
{
float ContainersClamp(float value, float low, float high) { return std::isnan(value) ? low : std::clamp(value, low, high); }

// floor(a / b) for b > 0, without negating a (the most negative value has no negation).
int64_t ContainersFloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && a < 0 ? 1 : 0); }

// The multiple f x floor(a / f), held to the 64-bit range.
int64_t ContainersFloorMultiple(int64_t a, int64_t f)
{
    const __int128 product = static_cast<__int128>(ContainersFloorDiv(a, f)) * f;
    return product < std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::min() : static_cast<int64_t>(product);
}
} // namespace

// ---- BeatClock --------------------------------------------------------------------------------------

double BeatClock::SamplesPerBeat() const
{
    if (!(beatsPerMinute > 0.0) || sampleRate == 0 || !std::isfinite(beatsPerMinute))
        return 0.0;
    return static_cast<double>(sampleRate) * 60.0 / beatsPerMinute;
}

uint64_t BeatClock::BeatTime(int64_t beat) const
{
    const double offset = std::nearbyint(static_cast<double>(beat) * SamplesPerBeat());
    return ShiftTime(origin, SaturateI64(offset));
}

int64_t BeatClock::BeatAt(uint64_t time) const
{
    const double s = SamplesPerBeat();
    if (s <= 0.0)
        return 0;
    int64_t k = SaturateI64(std::floor((static_cast<double>(time) - static_cast<double>(origin)) / s));
    // A beat shorter than a sample moves k by whole beats only; the corrections are bounded.
    for (int guard = 0; guard < 4 && k > std::numeric_limits<int64_t>::min() && BeatTime(k) > time; ++guard)
        --k;
    for (int guard = 0; guard < 4 && k < std::numeric_limits<int64_t>::max() && BeatTime(k + 1) <= time; ++guard)
        ++k;
    return k;
}

int64_t BeatClock::BarAt(uint64_t time) const
{
    if (!HasTempo())
        return 0;
    const int64_t beat = BeatAt(time);
    const int64_t bar = std::max<int64_t>(beatsPerBar, 1);
    return ContainersFloorDiv(beat, bar);
}

uint64_t BeatClock::NextBoundary(uint8_t mode, uint64_t time) const
{
    if (mode == 0 || !HasTempo())
        return time;
    const int64_t f = mode == 2 ? std::max<int64_t>(beatsPerBar, 1) : 1;
    int64_t g = ContainersFloorMultiple(BeatAt(time), f);
    for (int guard = 0; guard < 8 && BeatTime(g) < time && g <= std::numeric_limits<int64_t>::max() - f; ++guard)
        g += f;
    return BeatTime(g);
}

BeatClock BeatClock::Make(double beatsPerMinute, uint32_t beatsPerBar)
{
    BeatClock clock;
    clock.origin = AudioPlayback::EarliestStart();
    clock.beatsPerMinute = std::isnan(beatsPerMinute) ? 0.0 : std::max(beatsPerMinute, 0.0);
    clock.beatsPerBar = beatsPerBar == 0 ? 1 : beatsPerBar;
    clock.sampleRate = AudioPlayback::OutputSampleRate();
    return clock;
}

// ---- Helpers on resources ---------------------------------------------------------------------------

AudioContainer* ResolveContainer(uint64_t handle)
{
    Object* object = ObjectRegistry::Resolve(handle);
    if (object == nullptr || !TypeRegistry::IsA(object->GetType(), AudioContainer::StaticType()))
        return nullptr;
    return static_cast<AudioContainer*>(object);
}

void ClipInfo(uint64_t resource, uint64_t& frames, uint32_t& frequency)
{
    const AudioClip* clip = AudioClip::FromHandle(resource);
    frames = clip != nullptr ? clip->_samples : 0;
    frequency = clip != nullptr ? clip->_frequency : 0;
}

uint64_t ClipDurationSamples(uint64_t resource, double pitch)
{
    uint64_t frames = 0;
    uint32_t frequency = 0;
    ClipInfo(resource, frames, frequency);
    const uint32_t rate = AudioPlayback::OutputSampleRate();
    if (rate == 0 || !(std::fabs(pitch) > 0.0) || frequency == 0)
        return 0;
    return SaturateU64(static_cast<double>(rate) * static_cast<double>(frames) / frequency / std::fabs(pitch) + 0.5);
}

namespace
{
template <typename Visit> void ContainersEachChild(const AudioContainer* container, Visit&& visit)
{
    const TypeInfo* type = container->GetType();
    if (TypeRegistry::IsA(type, AudioRandomContainer::StaticType()))
        for (const auto& element : static_cast<const AudioRandomContainer*>(container)->elements)
            visit(element.resource.Value);
    else if (TypeRegistry::IsA(type, AudioLayeredContainer::StaticType()))
        for (const auto& layer : static_cast<const AudioLayeredContainer*>(container)->layers)
            visit(layer.resource.Value);
    else if (TypeRegistry::IsA(type, AudioInteractiveContainer::StaticType()))
        for (const auto& clip : static_cast<const AudioInteractiveContainer*>(container)->clips)
            visit(clip.resource.Value);
}

std::string ContainersName(const AudioContainer* container)
{
    const std::string& path = container->virtualPath;
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}
} // namespace

namespace
{
// What one self-containment check learned: the longest chain of containers below each container known not
// to reach the root, and the containers on the path being walked. Shared children are walked once.
struct ContainersWalk
{
    std::unordered_map<const AudioContainer*, uint32_t> heights;
    std::unordered_set<const AudioContainer*> onPath;
};

bool ContainersReachesRoot(const AudioContainer* root, const AudioContainer* container, uint32_t depth, ContainersWalk& walk)
{
    if (depth > 63)
        return true;
    if (const auto known = walk.heights.find(container); known != walk.heights.end())
        return depth + known->second > 63;
    if (!walk.onPath.insert(container).second)
        return true; // a loop that never passes the root still nests without end
    bool found = false;
    uint32_t height = 0;
    ContainersEachChild(container, [&](uint64_t resource) {
        if (found)
            return;
        const AudioContainer* child = ResolveContainer(resource);
        if (child == nullptr)
            return;
        if (child == root || ContainersReachesRoot(root, child, depth + 1, walk))
            found = true;
        else
            height = std::max(height, walk.heights[child] + 1);
    });
    walk.onPath.erase(container);
    if (!found)
        walk.heights[container] = height;
    return found;
}
} // namespace

bool ContainsSelf(const AudioContainer* root, const AudioContainer* container, uint32_t depth)
{
    ContainersWalk walk;
    return ContainersReachesRoot(root, container, depth, walk);
}

// ---- Base playback ----------------------------------------------------------------------------------

AudioContainerPlayback::AudioContainerPlayback(uint64_t container, const AudioPlayDesc& desc)
    : Volume(ContainersClamp(desc.volume, 0.0f, 16.0f)), Pitch(ContainersClamp(desc.pitch, -3.0f, 3.0f)),
      Loop(desc.loop), StartOffset(desc.startPosition), StartTime(desc.startTime), ContainerHandle(container),
      StereoPan(desc.stereoPan), Output(desc.output), ReverbZoneMix(desc.reverbZoneMix), Settings3D(desc.settings3D),
      Position(desc.position), Velocity(desc.velocity), Priority(desc.priority), Concurrency(desc.concurrency),
      Owner(desc.owner), BypassEffects(desc.bypassEffects), BypassListenerEffects(desc.bypassListenerEffects)
{
    // Fixed at the start: a playback keeps the clock its schedule was made on even if it is rerouted.
    const IAudioEngine* engine = AudioEngine::Installed();
    Direct = engine != nullptr && engine->IsDirectBus(desc.output);
    SetCurves(desc.curves);
    SetFilters(desc.filters, desc.filterCount);
    AudioContainer* asset = Container();
    if (asset != nullptr && asset->assetId != Guid{})
        HeldAsset = AssetDatabase::LoadProduct(asset->assetId);
}

AudioContainerPlayback::~AudioContainerPlayback()
{
    if (HeldAsset != nullptr)
        AssetDatabase::ReleaseRef(HeldAsset);
}

AudioContainer* AudioContainerPlayback::Container() const { return ResolveContainer(ContainerHandle); }

// A playback into a direct bus schedules in output positions, which run on while gameplay is paused (the
// mix reads its children's times that way); any other on the gameplay clock.
uint64_t AudioContainerPlayback::Now() const { return ClockNow(Direct); }

uint64_t AudioContainerPlayback::EarliestStart() const { return AddSaturated(Now(), StartMargin()); }

VoiceHandle AudioContainerPlayback::PlayChild(uint64_t resource, uint64_t startTime, uint64_t startOffset, bool loop,
                                              float volumeFactor, float pitchFactor, int32_t index)
{
    if (Stopped || (EndTime != 0 && startTime >= EndTime))
        return 0;
    AudioFilterDesc filters[MaxVoiceFilters];
    const uint64_t filterCount = std::min<uint64_t>(Filters.size(), MaxVoiceFilters);
    for (uint64_t i = 0; i < filterCount; ++i)
    {
        const OwnFilter& own = Filters[i];
        filters[i] = AudioFilterDesc{own.effectName.data(), own.effectName.size(), own.values.data(), own.values.size(),
                                     own.hasCurve ? &own.curve : nullptr, own.curveParameter};
    }
    AudioPlayDesc desc;
    desc.startTime = startTime;
    desc.startPosition = startOffset;
    desc.volume = ContainersClamp(Volume * volumeFactor, 0.0f, 16.0f);
    desc.pitch = ContainersClamp(Pitch * pitchFactor, -3.0f, 3.0f);
    desc.stereoPan = StereoPan;
    desc.loop = loop;
    desc.output = Output;
    desc.reverbZoneMix = ReverbZoneMix;
    desc.filters = filterCount != 0 ? filters : nullptr;
    desc.filterCount = filterCount;
    desc.bypassEffects = BypassEffects;
    desc.bypassListenerEffects = BypassListenerEffects;
    desc.priority = Priority;
    desc.concurrency = Concurrency;
    desc.owner = Owner;
    desc.settings3D = Settings3D;
    desc.curves = HasCurves ? &Curves : nullptr;
    desc.position = Position;
    desc.velocity = Velocity;
    const VoiceHandle voice = AudioPlayback::Play(resource, desc);
    if (voice == 0)
        return 0;
    if (EndTime != 0)
        AudioPlayback::SetScheduledEndTime(voice, EndTime);
    if (Paused)
        AudioPlayback::Pause(voice);
    ChildList.push_back(ContainerChild{voice, volumeFactor, pitchFactor, startTime, startOffset, index});
    return voice;
}

void AudioContainerPlayback::PruneChildren()
{
    if (Paused)
        return;
    std::erase_if(ChildList, [](const ContainerChild& child) { return !AudioPlayback::IsPlaying(child.voice); });
}

bool AudioContainerPlayback::IsFinished() const
{
    if (Paused && !Stopped)
        return false;
    if (!Stopped && IsPending())
        return false;
    for (const ContainerChild& child : ChildList)
        if (AudioPlayback::IsPlaying(child.voice))
            return false;
    return true;
}

void AudioContainerPlayback::Stop()
{
    Stopped = true;
    for (const ContainerChild& child : ChildList)
        AudioPlayback::Stop(child.voice);
    ChildList.clear();
}

void AudioContainerPlayback::SetScheduledStartTime(uint64_t time)
{
    const uint64_t now = Now();
    for (const ContainerChild& child : ChildList)
        if (child.startTime <= now)
            return;
    const uint64_t from = std::max(now, StartTime);
    const int64_t delta = time >= from ? SaturateI64(static_cast<double>(time - from)) : -SaturateI64(static_cast<double>(from - time));
    for (ContainerChild& child : ChildList)
    {
        child.startTime = ShiftTime(child.startTime, delta);
        AudioPlayback::SetScheduledStartTime(child.voice, child.startTime);
    }
    StartTime = time;
    ShiftSchedule(delta);
}

void AudioContainerPlayback::SetScheduledEndTime(uint64_t time)
{
    EndTime = time;
    for (const ContainerChild& child : ChildList)
        AudioPlayback::SetScheduledEndTime(child.voice, time);
}

void AudioContainerPlayback::Pause()
{
    if (Paused || Stopped)
        return;
    Paused = true;
    PauseTime = Now();
    for (const ContainerChild& child : ChildList)
        AudioPlayback::Pause(child.voice);
}

void AudioContainerPlayback::UnPause()
{
    if (!Paused)
        return;
    Paused = false;
    const uint64_t now = Now();
    if (now > PauseTime)
    {
        const uint64_t delta = now - PauseTime;
        for (ContainerChild& child : ChildList)
        {
            if (child.startTime > PauseTime)
            {
                child.startTime = AddSaturated(child.startTime, delta);
                AudioPlayback::SetScheduledStartTime(child.voice, child.startTime);
            }
        }
        for (const ContainerChild& child : ChildList)
            AudioPlayback::UnPause(child.voice);
        ShiftSchedule(SaturateI64(static_cast<double>(delta)));
        return;
    }
    for (const ContainerChild& child : ChildList)
        AudioPlayback::UnPause(child.voice);
}

void AudioContainerPlayback::SetVolume(float value)
{
    Volume = ContainersClamp(value, 0.0f, 16.0f);
    for (const ContainerChild& child : ChildList)
        AudioPlayback::SetVolume(child.voice, ContainersClamp(Volume * child.volumeFactor, 0.0f, 16.0f));
}

void AudioContainerPlayback::SetPitch(float value)
{
    Pitch = ContainersClamp(value, -3.0f, 3.0f);
    for (const ContainerChild& child : ChildList)
        AudioPlayback::SetPitch(child.voice, ContainersClamp(Pitch * child.pitchFactor, -3.0f, 3.0f));
}

void AudioContainerPlayback::SetStereoPan(float value)
{
    StereoPan = value;
    for (const ContainerChild& child : ChildList)
        AudioPlayback::SetStereoPan(child.voice, value);
}

void AudioContainerPlayback::SetLoop(bool value)
{
    Loop = value;
    ApplyLoop();
}

void AudioContainerPlayback::ApplyLoop()
{
    for (const ContainerChild& child : ChildList)
        AudioPlayback::SetLoop(child.voice, Loop);
}

void AudioContainerPlayback::SetOutput(BusHandle bus)
{
    Output = bus;
    for (const ContainerChild& child : ChildList)
        AudioPlayback::SetOutput(child.voice, bus);
}

void AudioContainerPlayback::SetReverbZoneMix(float value)
{
    ReverbZoneMix = value;
    for (const ContainerChild& child : ChildList)
        AudioPlayback::SetReverbZoneMix(child.voice, value);
}

void AudioContainerPlayback::Set3DSettings(const Audio3DSettings& settings)
{
    Settings3D = settings;
    for (const ContainerChild& child : ChildList)
        AudioPlayback::Set3DSettings(child.voice, settings);
}

void AudioContainerPlayback::SetCurves(const AudioSourceCurves* curves)
{
    HasCurves = curves != nullptr;
    if (curves != nullptr && curves != &Curves)
        Curves = *curves;
    for (const ContainerChild& child : ChildList)
        AudioPlayback::SetCurves(child.voice, curves);
}

void AudioContainerPlayback::SetMotion(const Vec3& position, const Vec3& velocity)
{
    Position = position;
    Velocity = velocity;
    for (const ContainerChild& child : ChildList)
        AudioPlayback::SetMotion(child.voice, position, velocity);
}

void AudioContainerPlayback::SetFilters(const AudioFilterDesc* filters, uint64_t count)
{
    std::vector<OwnFilter> copies;
    const uint64_t kept = filters != nullptr ? std::min<uint64_t>(count, MaxVoiceFilters) : 0;
    copies.reserve(kept);
    for (uint64_t i = 0; i < kept; ++i)
    {
        const AudioFilterDesc& filter = filters[i];
        OwnFilter own;
        own.effectName = std::string(filter.EffectName());
        if (filter.parameters != nullptr)
            own.values.assign(filter.parameters, filter.parameters + filter.parameterCount);
        own.hasCurve = filter.curve != nullptr;
        if (filter.curve != nullptr)
            own.curve = *filter.curve;
        own.curveParameter = filter.curveParameter;
        copies.push_back(std::move(own));
    }
    Filters = std::move(copies);
    for (const ContainerChild& child : ChildList)
        AudioPlayback::SetFilters(child.voice, filters, count);
}

void AudioContainerPlayback::SetGeneratorParameter(uint32_t index, float value)
{
    for (const ContainerChild& child : ChildList)
        AudioPlayback::SetGeneratorParameter(child.voice, index, value);
}

void AudioContainerPlayback::SetFilterParameter(uint32_t filter, uint32_t parameter, float value)
{
    if (filter < Filters.size())
    {
        std::vector<float>& values = Filters[filter].values;
        if (values.size() < static_cast<size_t>(parameter) + 1)
            values.resize(static_cast<size_t>(parameter) + 1, 0.0f);
        values[parameter] = value;
    }
    for (const ContainerChild& child : ChildList)
        AudioPlayback::SetFilterParameter(child.voice, filter, parameter, value);
}

void AudioContainerPlayback::SetBypassEffects(bool value)
{
    BypassEffects = value;
    for (const ContainerChild& child : ChildList)
        AudioPlayback::SetBypassEffects(child.voice, value);
}

void AudioContainerPlayback::SetBypassListenerEffects(bool value)
{
    BypassListenerEffects = value;
    for (const ContainerChild& child : ChildList)
        AudioPlayback::SetBypassListenerEffects(child.voice, value);
}

uint64_t AudioContainerPlayback::GetTimeSamples() const
{
    return ChildList.empty() ? StartOffset : AudioPlayback::GetTimeSamples(ChildList.back().voice);
}

void AudioContainerPlayback::SetTimeSamples(uint64_t samples)
{
    if (ChildList.empty())
        StartOffset = samples;
    else
        AudioPlayback::SetTimeSamples(ChildList.back().voice, samples);
}

bool AudioContainerPlayback::IsPlaying() const
{
    if (Stopped || Paused)
        return false;
    if (IsPending())
        return true;
    for (const ContainerChild& child : ChildList)
        if (AudioPlayback::IsPlaying(child.voice))
            return true;
    return false;
}

void AudioContainerPlayback::SetPriority(int32_t value)
{
    Priority = value;
    for (const ContainerChild& child : ChildList)
        AudioPlayback::SetPriority(child.voice, value);
}

bool AudioContainerPlayback::IsVirtual() const
{
    bool anyVirtual = false;
    for (const ContainerChild& child : ChildList)
    {
        if (AudioPlayback::IsVirtual(child.voice))
            anyVirtual = true;
        else if (AudioPlayback::IsPlaying(child.voice))
            return false;
    }
    return anyVirtual;
}

uint32_t AudioContainerPlayback::GetVoices(std::span<VoiceHandle> voices) const
{
    const size_t count = std::min(voices.size(), ChildList.size());
    for (size_t i = 0; i < count; ++i)
        voices[i] = ChildList[i].voice;
    return static_cast<uint32_t>(ChildList.size());
}

// ---- Factory ----------------------------------------------------------------------------------------

std::unique_ptr<AudioContainerPlayback> CreateContainerPlayback(uint64_t handle, AudioContainer* container,
                                                                const AudioPlayDesc& desc)
{
    if (container == nullptr)
        return nullptr;
    if (ContainsSelf(container, container, 0))
    {
        if (RandomStateRegistry::NoteSelfContaining(handle))
            QF_CONTAINER_LOG(LogLevel::Warn, "CreateContainerPlayback", "the audio container '{}' contains itself (not played)",
                             ContainersName(container));
        return nullptr;
    }
    const TypeInfo* type = container->GetType();
    if (TypeRegistry::IsA(type, AudioRandomContainer::StaticType()))
        return MakeRandomPlayback(handle, desc);
    if (TypeRegistry::IsA(type, AudioLayeredContainer::StaticType()))
        return MakeLayeredPlayback(handle, desc);
    if (TypeRegistry::IsA(type, AudioInteractiveContainer::StaticType()))
        return MakeInteractivePlayback(handle, desc);
    return nullptr;
}

namespace
{
// Container playbacks started by one outer play or one playback's update, nested ones included. Children
// shared along many paths could otherwise start a number of playbacks that grows with 2^depth.
constexpr uint32_t ContainersNestedStartLimit = 1024;
uint32_t g_containersStartDepth = 0;
uint32_t g_containersStartsLeft = 0;
uint64_t g_containersStartOuter = 0; // the container the outermost scope starts or updates
std::unordered_set<uint64_t> g_containersOverLimit;
} // namespace

ContainerStartScope::ContainerStartScope(uint64_t container)
{
    if (g_containersStartDepth++ != 0)
        return;
    g_containersStartsLeft = ContainersNestedStartLimit;
    g_containersStartOuter = container;
}

ContainerStartScope::~ContainerStartScope() { --g_containersStartDepth; }

VoiceHandle PlayContainer(uint64_t resource, const AudioPlayDesc& desc)
{
    ContainerStartScope scope(resource);
    AudioContainer* container = ResolveContainer(resource);
    if (g_containersStartsLeft == 0)
    {
        const AudioContainer* outer = ResolveContainer(g_containersStartOuter);
        if (outer != nullptr && g_containersOverLimit.insert(g_containersStartOuter).second)
            QF_CONTAINER_LOG(LogLevel::Warn, "PlayContainer",
                             "the audio container '{}' starts more than {} nested playbacks at once (the rest not played)",
                             ContainersName(outer), ContainersNestedStartLimit);
        return 0;
    }
    --g_containersStartsLeft;
    return ContainerPlaybackTable::Add(CreateContainerPlayback(resource, container, desc));
}

VoiceHandle PlayQuantized(uint64_t resource, const BeatClock& clock, uint8_t mode, AudioPlayDesc desc)
{
    const IAudioEngine* engine = AudioEngine::Installed();
    const bool direct = engine != nullptr && engine->IsDirectBus(desc.output);
    desc.startTime = clock.NextBoundary(mode, AddSaturated(ClockNow(direct), StartMargin()));
    return AudioPlayback::Play(resource, desc);
}

// ---- Table ------------------------------------------------------------------------------------------

namespace
{
struct ContainerTableEntry
{
    std::unique_ptr<AudioContainerPlayback> playback;
    uint32_t generation = 1;
};

struct ContainerTable
{
    std::vector<ContainerTableEntry> entries;
    std::vector<uint32_t> freeList;
};

std::unique_ptr<ContainerTable> g_containerTable;

ContainerTable& ContainersTable()
{
    if (!g_containerTable)
        g_containerTable = std::make_unique<ContainerTable>();
    return *g_containerTable;
}

void ContainersFree(ContainerTable& table, uint32_t index)
{
    ContainerTableEntry& entry = table.entries[index];
    entry.playback.reset();
    entry.generation = entry.generation == std::numeric_limits<uint32_t>::max() ? 1 : entry.generation + 1;
    table.freeList.push_back(index);
}
} // namespace

namespace ContainerPlaybackTable
{
VoiceHandle Add(std::unique_ptr<AudioContainerPlayback> playback)
{
    if (!playback)
        return 0;
    if (!AudioSystem::Instance().IsRunning())
    {
        playback->Stop();
        return 0;
    }
    ContainerTable& table = ContainersTable();
    uint32_t index = 0;
    if (!table.freeList.empty())
    {
        index = table.freeList.back();
        table.freeList.pop_back();
    }
    else
    {
        if (table.entries.size() >= ContainerHandleBit)
        {
            playback->Stop();
            return 0;
        }
        index = static_cast<uint32_t>(table.entries.size());
        table.entries.emplace_back();
    }
    ContainerTableEntry& entry = table.entries[index];
    entry.playback = std::move(playback);
    return MakeVoiceHandle(index + ContainerHandleBit, entry.generation);
}

IAudioComposite* Find(VoiceHandle handle)
{
    if (!IsContainerHandle(handle) || !g_containerTable)
        return nullptr;
    const uint32_t index = VoiceSlot(handle) - ContainerHandleBit;
    if (index >= g_containerTable->entries.size())
        return nullptr;
    ContainerTableEntry& entry = g_containerTable->entries[index];
    return entry.playback && entry.generation == VoiceGeneration(handle) ? entry.playback.get() : nullptr;
}

void UpdateAll()
{
    if (!g_containerTable)
        return;
    ContainerTable& table = *g_containerTable;
    // Index-based: an update may start nested containers, which append entries.
    for (uint32_t i = 0; i < table.entries.size(); ++i)
    {
        if (!table.entries[i].playback)
            continue;
        {
            ContainerStartScope scope(table.entries[i].playback->Resource());
            table.entries[i].playback->Update();
        }
        if (table.entries[i].playback && table.entries[i].playback->IsFinished())
            ContainersFree(table, i);
    }
}

void Shutdown()
{
    if (!g_containerTable)
        return;
    // Stopping may reach nested playbacks through the table, so the table stays until every one stopped.
    for (ContainerTableEntry& entry : g_containerTable->entries)
        if (entry.playback)
            entry.playback->Stop();
    g_containerTable.reset();
    g_containersOverLimit.clear();
}

void SetGeneration(uint32_t index, uint32_t generation)
{
    ContainerTable& table = ContainersTable();
    while (table.entries.size() <= index)
    {
        table.freeList.insert(table.freeList.begin(), static_cast<uint32_t>(table.entries.size()));
        table.entries.emplace_back();
    }
    if (!table.entries[index].playback)
        table.entries[index].generation = generation == 0 ? 1 : generation;
}
} // namespace ContainerPlaybackTable

// ---- Random state and source ------------------------------------------------------------------------

namespace
{
struct RandomStateEntry
{
    uint64_t container = 0;
    uint64_t owner = 0;
    RandomState state;
};

struct RandomRegistry
{
    uint64_t seed = 0;
    std::unordered_map<uint64_t, RandomStateEntry> states;
    std::unordered_set<uint64_t> reported;
};

std::unique_ptr<RandomRegistry> g_randomRegistry;

RandomRegistry& ContainersRegistry()
{
    if (!g_randomRegistry)
    {
        g_randomRegistry = std::make_unique<RandomRegistry>();
        g_randomRegistry->states.max_load_factor(1.0f);
        g_randomRegistry->seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) | 1u;
    }
    return *g_randomRegistry;
}
} // namespace

namespace RandomStateRegistry
{
RandomState& StateFor(uint64_t container, uint64_t owner)
{
    RandomRegistry& registry = ContainersRegistry();
    const uint64_t key = (container * 0x9E3779B97F4A7C15ull) ^ (owner + 0x632BE59BD9B4E019ull);
    auto found = registry.states.find(key);
    if (found != registry.states.end() && found->second.container == container && found->second.owner == owner)
        return found->second.state;
    std::erase_if(registry.states, [](const auto& item) {
        const RandomStateEntry& entry = item.second;
        return ObjectRegistry::Resolve(entry.container) == nullptr ||
               (entry.owner != 0 && ObjectRegistry::Resolve(entry.owner) == nullptr);
    });
    RandomStateEntry& entry = registry.states[key];
    entry = RandomStateEntry{container, owner, RandomState{}};
    return entry.state;
}

void Shutdown() { g_randomRegistry.reset(); }

bool NoteSelfContaining(uint64_t container) { return ContainersRegistry().reported.insert(container).second; }
} // namespace RandomStateRegistry

namespace ContainerRandom
{
void Seed(uint64_t seed) { ContainersRegistry().seed = seed; }

double Next01()
{
    uint64_t& state = ContainersRegistry().seed;
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
}

double Range(double a, double b) { return a < b ? a + Next01() * (b - a) : a; }

int32_t Below(int32_t n)
{
    if (n < 2)
        return 0;
    return static_cast<int32_t>(static_cast<int64_t>(n * Next01()) % n);
}
} // namespace ContainerRandom

uint64_t ClockNow(bool direct)
{
    const IAudioEngine* engine = AudioEngine::Installed();
    if (engine == nullptr)
        return 0;
    return direct ? engine->WallDspTime() : engine->DspTime();
}

uint64_t StartMargin()
{
    const uint32_t rate = AudioPlayback::OutputSampleRate();
    uint64_t period = 0;
    if (rate != 0)
    {
        const int32_t milliseconds = std::clamp(AudioSettings::Current()->periodMilliseconds, 1, 100);
        period = static_cast<uint64_t>(rate) * static_cast<uint64_t>(milliseconds) / 1000;
    }
    return period + 256;
}
} // namespace Quillfern::AudioImpl

namespace Quillfern::AudioPlayback
{
uint64_t EarliestStart() { return AudioImpl::AddSaturated(DspTime(), AudioImpl::StartMargin()); }
} // namespace Quillfern::AudioPlayback
