// Random playback (one element per trigger, picked by sequence, shuffle or chance, with randomized level
// and pitch, triggered once or on a schedule) and layered playback (every layer on one sample).
#include "AudioContainers.h"

#include <Quillfern/Audio/AudioPlayback.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillfern::AudioImpl
{
namespace
{
bool RandomPlayable(const AudioRandomContainerElement& element) { return element.resource.Value != 0 && element.enabled; }

float RandomClamp01(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

// Picks one of k candidates; a single candidate takes no draw.
uint32_t RandomChoose(const std::vector<uint32_t>& candidates)
{
    if (candidates.size() == 1)
        return candidates[0];
    const uint32_t position = static_cast<uint32_t>(static_cast<uint64_t>(candidates.size() * ContainerRandom::Next01()));
    return candidates[position % candidates.size()];
}

// The seconds-to-samples step of a schedule: trunc(0.5 + rate x seconds), 0 when not above 0.
uint64_t RandomSeconds(uint32_t rate, double seconds)
{
    const double product = static_cast<double>(rate) * seconds;
    return product > 0.0 ? SaturateU64(0.5 + product) : 0;
}
} // namespace

int32_t PickElement(const AudioRandomContainer& container, RandomState& state)
{
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(container.elements.size(), std::numeric_limits<uint32_t>::max()));
    std::vector<uint32_t> playable;
    for (uint32_t i = 0; i < n && playable.size() < 256; ++i)
        if (RandomPlayable(container.elements[i]))
            playable.push_back(i);
    if (playable.empty())
        return -1;
    if (state.elementCount != n)
        state = RandomState{0, {}, {}, n};
    const size_t avoid = container.avoidRepeatingLast < 1
                             ? 0
                             : std::min<size_t>(static_cast<size_t>(container.avoidRepeatingLast), playable.size() - 1);
    const size_t windowStart = state.history.size() > avoid ? state.history.size() - avoid : 0;
    auto avoided = [&](uint32_t index) {
        return std::find(state.history.begin() + static_cast<std::ptrdiff_t>(windowStart), state.history.end(), index) !=
               state.history.end();
    };
    auto isPlayable = [&](uint32_t index) { return index < n && RandomPlayable(container.elements[index]); };

    uint32_t choice = playable[0];
    switch (container.playbackMode)
    {
    case AudioRandomContainerPlaybackMode::Sequential:
    {
        bool found = false;
        for (uint32_t t = 0; t < n && !found; ++t)
        {
            const uint32_t index = static_cast<uint32_t>((static_cast<uint64_t>(state.cursor) + t) % n);
            if (isPlayable(index))
            {
                choice = index;
                found = true;
            }
        }
        state.cursor = (choice + 1) % n;
        break;
    }
    case AudioRandomContainerPlaybackMode::Shuffle:
    {
        std::erase_if(state.bag, [&](uint32_t index) { return !isPlayable(index); });
        std::vector<uint32_t> candidates;
        if (state.bag.empty())
        {
            state.bag = playable;
            for (uint32_t index : state.bag)
                if (!avoided(index))
                    candidates.push_back(index);
            if (candidates.empty())
                candidates = state.bag;
        }
        else
            candidates = state.bag;
        choice = RandomChoose(candidates);
        state.bag.erase(std::find(state.bag.begin(), state.bag.end(), choice));
        break;
    }
    case AudioRandomContainerPlaybackMode::Random:
    default:
    {
        std::vector<uint32_t> candidates;
        for (uint32_t index : playable)
            if (!avoided(index))
                candidates.push_back(index);
        choice = RandomChoose(candidates.empty() ? playable : candidates);
        break;
    }
    }
    state.history.push_back(choice);
    if (state.history.size() > 64)
        state.history.erase(state.history.begin());
    return static_cast<int32_t>(choice);
}

double TriggerInterval(const AudioRandomContainer& container)
{
    const Vec2& range = container.automaticTriggerTimeRandomizationRange;
    const double value = container.automaticTriggerTime + ContainerRandom::Range(std::min(range.x, range.y), std::max(range.x, range.y));
    return value > 0.0 ? value : 0.0;
}

int64_t RandomLoopCount(const AudioRandomContainer& container)
{
    const Vec2I& range = container.loopCountRandomizationRange;
    const double drawn = ContainerRandom::Range(std::min(range.x, range.y), std::max(range.x, range.y));
    // Asset values may be anything: sum in 64 bits and hold the result to a 32-bit count.
    const int64_t total = static_cast<int64_t>(container.loopCount) + SaturateI64(std::round(drawn));
    return std::clamp<int64_t>(total, 1, std::numeric_limits<int32_t>::max());
}

namespace
{
class AudioRandomPlayback final : public AudioContainerPlayback
{
public:
    AudioRandomPlayback(uint64_t handle, const AudioPlayDesc& desc) : AudioContainerPlayback(handle, desc) {}

    bool Start()
    {
        const auto* container = RandomContainer();
        if (container == nullptr)
            return false;
        Automatic = container->triggerMode == AudioRandomContainerTriggerMode::Automatic;
        if (!Automatic)
            return PlayElement(*container, StartTime, StartOffset);
        uint64_t playable = 0;
        for (const auto& element : container->elements)
            playable += RandomPlayable(element) ? 1 : 0;
        if (playable == 0)
            return false;
        const int64_t loops = RandomLoopCount(*container);
        switch (container->loopMode)
        {
        case AudioRandomContainerLoopMode::Infinite: Remaining = -1; break;
        case AudioRandomContainerLoopMode::Clips: Remaining = loops; break;
        case AudioRandomContainerLoopMode::Cycles: Remaining = static_cast<int64_t>(std::min<uint64_t>(playable, 256)) * loops; break;
        default: Remaining = 0; break;
        }
        NextTrigger = std::max(EarliestStart(), StartTime);
        Armed = true;
        ScheduleTriggers(*container);
        return !ChildList.empty() || Started;
    }

    void Update() override
    {
        PruneChildren();
        if (Stopped || Paused || !Automatic || Remaining == 0)
            return;
        const auto* container = RandomContainer();
        if (container == nullptr)
        {
            Remaining = 0;
            return;
        }
        if (!Armed)
        {
            if (AudioPlayback::IsPlaying(LastVoice))
                return;
            const uint64_t now = Now();
            NextTrigger = AddSaturated(now, RandomSeconds(AudioPlayback::OutputSampleRate(), TriggerInterval(*container)));
            Armed = true;
        }
        ScheduleTriggers(*container);
    }

    bool IsPending() const override { return !Stopped && Automatic && Remaining != 0; }

    void ShiftSchedule(int64_t delta) override
    {
        if (Automatic && Armed)
            NextTrigger = ShiftTime(NextTrigger, delta);
    }

    void ApplyLoop() override
    {
        if (!Automatic)
            AudioContainerPlayback::ApplyLoop();
    }

private:
    const AudioRandomContainer* RandomContainer() const
    {
        AudioContainer* container = Container();
        return container != nullptr && TypeRegistry::IsA(container->GetType(), AudioRandomContainer::StaticType())
                   ? static_cast<const AudioRandomContainer*>(container)
                   : nullptr;
    }

    bool PlayElement(const AudioRandomContainer& container, uint64_t startTime, uint64_t startOffset)
    {
        const int32_t index = PickElement(container, RandomStateRegistry::StateFor(ContainerHandle, Owner));
        if (index < 0)
            return false;
        const AudioRandomContainerElement& element = container.elements[static_cast<size_t>(index)];
        auto decibels = [](float value) { return std::isnan(value) ? -80.0f : std::clamp(value, -80.0f, 0.0f); };
        const float low = decibels(container.volumeRandomizationRange.x);
        const float high = decibels(container.volumeRandomizationRange.y);
        const double drawn = ContainerRandom::Range(std::min(low, high), std::max(low, high));
        const float volumeFactor =
            static_cast<float>(std::pow(10.0, drawn / 20.0)) * RandomClamp01(container.volume) * RandomClamp01(element.volume);
        const Vec2& pitchRange = container.pitchRandomizationRange;
        const double cents = container.pitch + ContainerRandom::Range(std::min(pitchRange.x, pitchRange.y), std::max(pitchRange.x, pitchRange.y));
        const float pitchFactor =
            cents >= -1902.0 ? static_cast<float>(std::exp2(std::min(cents, 1902.0) / 1200.0)) : static_cast<float>(std::exp2(-1.585));
        const VoiceHandle voice =
            PlayChild(element.resource.Value, startTime, startOffset, Automatic ? false : Loop, volumeFactor, pitchFactor, index);
        if (voice == 0)
            return false;
        Started = true;
        LastVoice = voice;
        LastDuration = ClipDurationSamples(element.resource.Value, static_cast<double>(pitchFactor) * Pitch);
        return true;
    }

    void ScheduleTriggers(const AudioRandomContainer& container)
    {
        const uint32_t rate = AudioPlayback::OutputSampleRate();
        const uint64_t windowEnd = AddSaturated(Now(), RandomSeconds(rate, 0.1));
        for (int round = 0; round < 256 && Remaining != 0 && Armed; ++round)
        {
            const uint64_t at = NextTrigger;
            if (at > windowEnd)
                break;
            if (EndTime != 0 && at >= EndTime)
            {
                Remaining = 0;
                break;
            }
            const uint64_t offset = ChildList.empty() && !Started ? StartOffset : 0;
            PlayElement(container, at, offset);
            if (Remaining > 0)
                --Remaining;
            if (container.automaticTriggerMode == AudioRandomContainerAutomaticTriggerMode::Offset)
            {
                if (LastDuration == 0)
                    Armed = false;
                else
                    NextTrigger = AddSaturated(AddSaturated(at, LastDuration), RandomSeconds(rate, TriggerInterval(container)));
            }
            else
            {
                const Vec2& range = container.automaticTriggerTimeRandomizationRange;
                const double pulse = static_cast<double>(rate) *
                                     (container.automaticTriggerTime + ContainerRandom::Range(std::min(range.x, range.y), std::max(range.x, range.y)));
                NextTrigger = AddSaturated(at, pulse > 0.0 ? std::max<uint64_t>(1, SaturateU64(pulse + 0.5)) : 1);
            }
        }
    }

    bool Automatic = false;
    int64_t Remaining = 0;
    uint64_t NextTrigger = 0;
    bool Armed = false;
    bool Started = false;
    VoiceHandle LastVoice = 0;
    uint64_t LastDuration = 0;
};

class AudioLayeredPlayback final : public AudioContainerPlayback
{
public:
    AudioLayeredPlayback(uint64_t handle, const AudioPlayDesc& desc) : AudioContainerPlayback(handle, desc) {}

    bool Start()
    {
        const auto* container = LayeredContainer();
        if (container == nullptr)
            return false;
        const uint64_t start = std::max(EarliestStart(), StartTime);
        for (size_t i = 0; i < container->layers.size(); ++i)
        {
            const AudioLayeredContainerLayer& layer = container->layers[i];
            if (layer.resource.Value != 0)
                PlayChild(layer.resource.Value, start, StartOffset, Loop, RandomClamp01(layer.volume), 1.0f, static_cast<int32_t>(i));
        }
        return !ChildList.empty();
    }

    void Update() override { PruneChildren(); }
    bool IsPending() const override { return false; }

    uint64_t GetTimeSamples() const override
    {
        return ChildList.empty() ? StartOffset : AudioPlayback::GetTimeSamples(ChildList.front().voice);
    }

    void SetTimeSamples(uint64_t frame) override
    {
        const auto* container = LayeredContainer();
        if (container == nullptr || ChildList.empty())
        {
            StartOffset = frame;
            return;
        }
        const uint64_t start = EarliestStart();
        std::vector<ContainerChild> previous = std::move(ChildList);
        ChildList.clear();
        for (const ContainerChild& child : previous)
        {
            AudioPlayback::SetScheduledEndTime(child.voice, start);
            if (child.index >= 0 && static_cast<size_t>(child.index) < container->layers.size())
                PlayChild(container->layers[static_cast<size_t>(child.index)].resource.Value, start, frame, Loop, child.volumeFactor,
                          1.0f, child.index);
        }
    }

    void SetLayerVolume(uint32_t layer, float volume) override
    {
        for (ContainerChild& child : ChildList)
        {
            if (child.index != static_cast<int32_t>(layer))
                continue;
            child.volumeFactor = RandomClamp01(volume);
            AudioPlayback::SetVolume(child.voice, Volume * child.volumeFactor);
        }
    }

private:
    const AudioLayeredContainer* LayeredContainer() const
    {
        AudioContainer* container = Container();
        return container != nullptr && TypeRegistry::IsA(container->GetType(), AudioLayeredContainer::StaticType())
                   ? static_cast<const AudioLayeredContainer*>(container)
                   : nullptr;
    }
};
} // namespace

std::unique_ptr<AudioContainerPlayback> MakeRandomPlayback(uint64_t handle, const AudioPlayDesc& desc)
{
    return StartedOrNull(std::make_unique<AudioRandomPlayback>(handle, desc));
}

std::unique_ptr<AudioContainerPlayback> MakeLayeredPlayback(uint64_t handle, const AudioPlayDesc& desc)
{
    return StartedOrNull(std::make_unique<AudioLayeredPlayback>(handle, desc));
}
} // namespace Quillfern::AudioImpl
