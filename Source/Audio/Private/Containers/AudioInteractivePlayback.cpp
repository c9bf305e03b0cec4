// Interactive playback: one named clip at a time; a switch waits for the next beat, bar or clip end, may
// play a filler, enters the target at the same position, its start or where it was left, and fades or
// cuts, all through scheduled starts and ends of child voices. Clips may advance by themselves.
#include "AudioContainers.h"

#include <Quillfern/Audio/AudioPlayback.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cmath>
#include <limits>

#define QF_INTERACTIVE_LOG(level, function, ...)                                                                   \
    QF_LOG_AT(level, "Audio", "Source/Audio/Private/Containers/AudioInteractivePlayback", __LINE__, function, __VA_ARGS__)

namespace Quillfern::AudioImpl
{
namespace
{
using FromTime = AudioInteractiveTransitionFromTime;
using ToTime = AudioInteractiveTransitionToTime;
using FadeMode = AudioInteractiveFadeMode;

struct PendingTransition
{
    int32_t target = -1;
    int32_t filler = -1;
    FadeMode fade = FadeMode::Disabled;
    uint64_t switchTime = 0;  // T
    uint64_t startTime = 0;   // S
    uint64_t startOffset = 0; // O, frames of the target
    uint64_t fadeLength = 0;  // F
    uint64_t fillerLength = 0;
    bool currentEndsByItself = false;
    bool waitForEnd = false;
    bool automatic = false;
    bool holdPrevious = false;
    BeatClock targetClock;
};

struct ClipFade
{
    VoiceHandle voice = 0;
    uint64_t start = 0;
    uint64_t length = 0;
    float from = 1.0f;
    float to = 1.0f;
};

// trunc(rate x frames / frequency / |pitch| + 0.5): output samples of that many clip frames; 0 when not computable.
uint64_t InteractiveOutputSamples(uint64_t frames, uint32_t frequency, double pitch)
{
    const uint32_t rate = AudioPlayback::OutputSampleRate();
    if (frequency == 0 || !(std::fabs(pitch) > 0.0))
        return 0;
    return SaturateU64(static_cast<double>(rate) * static_cast<double>(frames) / frequency / std::fabs(pitch) + 0.5);
}

class AudioInteractivePlayback final : public AudioContainerPlayback
{
public:
    AudioInteractivePlayback(uint64_t handle, const AudioPlayDesc& desc) : AudioContainerPlayback(handle, desc) {}

    bool Start()
    {
        const AudioInteractiveContainer* container = Interactive();
        if (container == nullptr || container->clips.empty())
            return false;
        LeftPositions.assign(container->clips.size(), 0);
        HasLeftPosition.assign(container->clips.size(), 0);
        const int32_t initial = container->initialClip.empty() ? 0 : FindClip(*container, container->initialClip);
        if (initial < 0)
            return false;
        const uint64_t start = std::max(EarliestStart(), StartTime);
        const AudioInteractiveContainerClip& clip = container->clips[static_cast<size_t>(initial)];
        if (PlayChild(clip.resource.Value, start, StartOffset, clip.loop, 1.0f, 1.0f, initial) == 0)
            return false;
        SetCurrentClip(*container, initial, start, StartOffset);
        return true;
    }

    void Update() override
    {
        PruneChildren();
        if (Stopped || Paused)
            return;
        const AudioInteractiveContainer* container = Interactive();
        if (container == nullptr)
        {
            Pending = false;
            return;
        }
        const uint64_t now = Now();
        if (InFlight && now >= InFlightStart)
        {
            InFlight = false;
            SetCurrentClip(*container, InFlightClip, InFlightStart, InFlightOffset);
            const int32_t queued = QueuedClip;
            QueuedClip = -1;
            if (queued >= 0 && queued != CurrentClip)
                PlanTransition(*container, queued, false);
        }
        if (Pending && !InFlight && CommitDue())
            CommitTransition(*container);
        for (ClipFade& fade : Fades)
        {
            float value = fade.from;
            if (now > fade.start)
            {
                const double f = static_cast<double>(now - fade.start) / static_cast<double>(fade.length == 0 ? 1 : fade.length);
                if (f >= 1.0)
                {
                    value = fade.to;
                    fade.length = std::numeric_limits<uint64_t>::max(); // marks it over
                }
                else
                    value = fade.from + (fade.to - fade.from) * static_cast<float>(f);
            }
            for (ContainerChild& child : ChildList)
            {
                if (child.voice != fade.voice)
                    continue;
                child.volumeFactor = value;
                AudioPlayback::SetVolume(child.voice, Volume * value);
            }
        }
        std::erase_if(Fades, [](const ClipFade& fade) { return fade.length == std::numeric_limits<uint64_t>::max(); });
    }

    bool IsPending() const override { return !Stopped && (Pending || InFlight || QueuedClip >= 0); }

    void ShiftSchedule(int64_t delta) override
    {
        CurrentClock.origin = ShiftTime(CurrentClock.origin, delta);
        ClipStartTime = ShiftTime(ClipStartTime, delta);
        if (Pending)
        {
            Next.switchTime = ShiftTime(Next.switchTime, delta);
            Next.startTime = ShiftTime(Next.startTime, delta);
            Next.targetClock.origin = ShiftTime(Next.targetClock.origin, delta);
        }
        if (InFlight)
        {
            InFlightStart = ShiftTime(InFlightStart, delta);
            InFlightClock.origin = ShiftTime(InFlightClock.origin, delta);
        }
        for (ClipFade& fade : Fades)
            fade.start = ShiftTime(fade.start, delta);
    }

    void ApplyLoop() override {}

    uint64_t GetTimeSamples() const override { return AudioPlayback::GetTimeSamples(CurrentVoice); }

    void SetTimeSamples(uint64_t frame) override
    {
        const AudioInteractiveContainer* container = Interactive();
        if (container == nullptr || InFlight || !ValidClip(*container, CurrentClip) || !AudioPlayback::IsPlaying(CurrentVoice))
        {
            AudioPlayback::SetTimeSamples(CurrentVoice, frame);
            return;
        }
        const uint64_t start = EarliestStart();
        const VoiceHandle old = CurrentVoice;
        float factor = 1.0f;
        for (const ContainerChild& child : ChildList)
            if (child.voice == old)
                factor = child.volumeFactor;
        AudioPlayback::SetScheduledEndTime(old, start);
        const AudioInteractiveContainerClip& clip = container->clips[static_cast<size_t>(CurrentClip)];
        const VoiceHandle fresh = PlayChild(clip.resource.Value, start, frame, clip.loop, factor, 1.0f, CurrentClip);
        for (ClipFade& fade : Fades)
            if (fade.voice == old)
                fade.voice = fresh;
        const int32_t replan = Pending && !Next.automatic ? Next.target : -1;
        Pending = false;
        SetCurrentClip(*container, CurrentClip, start, frame);
        if (replan >= 0)
            PlanTransition(*container, replan, false);
    }

    void SwitchToClip(std::string_view name) override
    {
        const AudioInteractiveContainer* container = Interactive();
        if (container == nullptr || Stopped || CurrentClip < 0)
            return;
        const int32_t clip = FindClip(*container, name);
        if (clip < 0)
        {
            if (!Warned)
                QF_INTERACTIVE_LOG(LogLevel::Warn, "SwitchToClip", "SwitchToClip: the interactive container has no clip named '{}'", name);
            Warned = true;
            return;
        }
        if (InFlight)
        {
            QueuedClip = clip;
            return;
        }
        if (clip != CurrentClip)
        {
            PlanTransition(*container, clip, false);
            return;
        }
        Pending = false;
        if (NextClip >= 0)
            PlanTransition(*container, NextClip, true);
    }

    bool GetBeatClock(BeatClock& clock) const override
    {
        clock = InFlight && Now() >= InFlightStart ? InFlightClock : CurrentClock;
        return true;
    }

    // Test access.
    int32_t Current() const { return CurrentClip; }

private:
    const AudioInteractiveContainer* Interactive() const
    {
        AudioContainer* container = Container();
        return container != nullptr && TypeRegistry::IsA(container->GetType(), AudioInteractiveContainer::StaticType())
                   ? static_cast<const AudioInteractiveContainer*>(container)
                   : nullptr;
    }

    static int32_t FindClip(const AudioInteractiveContainer& container, std::string_view name)
    {
        for (size_t i = 0; i < container.clips.size() && i < static_cast<size_t>(std::numeric_limits<int32_t>::max()); ++i)
            if (container.clips[i].name == name)
                return static_cast<int32_t>(i);
        return -1;
    }

    static bool ValidClip(const AudioInteractiveContainer& container, int32_t clip)
    {
        return clip >= 0 && static_cast<size_t>(clip) < container.clips.size();
    }

    BeatClock ClockFor(const AudioInteractiveContainer& container, int32_t clip, uint64_t origin) const
    {
        const AudioInteractiveContainerClip& entry = container.clips[static_cast<size_t>(clip)];
        BeatClock clock;
        clock.origin = origin;
        const double bpm = std::fabs(static_cast<double>(Pitch)) *
                           (entry.beatsPerMinute > 0.0f ? static_cast<double>(entry.beatsPerMinute) : static_cast<double>(container.beatsPerMinute));
        clock.beatsPerMinute = bpm > 0.0 && std::isfinite(bpm) ? bpm : 0.0;
        clock.beatsPerBar = entry.beatsPerBar >= 1 ? static_cast<uint32_t>(entry.beatsPerBar)
                            : container.beatsPerBar >= 2 ? static_cast<uint32_t>(container.beatsPerBar)
                                                         : 1u;
        clock.sampleRate = AudioPlayback::OutputSampleRate();
        return clock;
    }

    // The time frame 0 of a clip would have played when `frames` of it play at `start`.
    uint64_t OriginFor(uint64_t resource, uint64_t start, uint64_t frames) const
    {
        uint64_t length = 0;
        uint32_t frequency = 0;
        ClipInfo(resource, length, frequency);
        if (frequency == 0 || !(std::fabs(Pitch) > 0.0f))
            return start;
        const uint64_t back = InteractiveOutputSamples(frames, frequency, Pitch);
        return back > start ? 0 : start - back;
    }

    void SetCurrentClip(const AudioInteractiveContainer& container, int32_t clip, uint64_t start, uint64_t offset)
    {
        if (!ValidClip(container, clip))
            return;
        CurrentClip = clip;
        ClipStartTime = start;
        ClipStartOffset = offset;
        const AudioInteractiveContainerClip& entry = container.clips[static_cast<size_t>(clip)];
        CurrentClock = ClockFor(container, clip, OriginFor(entry.resource.Value, start, offset));
        CurrentVoice = 0;
        for (const ContainerChild& child : ChildList)
            if (child.index == clip && child.startTime == start)
                CurrentVoice = child.voice;
        NextClip = -1;
        if (entry.loop)
            return;
        int32_t target = -1;
        if (entry.autoAdvance == AudioInteractiveAutoAdvanceMode::Enabled)
            target = FindClip(container, entry.nextClip);
        else if (entry.autoAdvance == AudioInteractiveAutoAdvanceMode::ReturnToHold)
        {
            target = HeldClip;
            HeldClip = -1;
        }
        if (target == clip || target < 0)
            return;
        NextClip = target;
        PlanTransition(container, target, true);
    }

    // The current clip's position in frames at time t.
    uint64_t PositionAt(const AudioInteractiveContainer& container, uint64_t time) const
    {
        const AudioInteractiveContainerClip& entry = container.clips[static_cast<size_t>(CurrentClip)];
        uint64_t length = 0;
        uint32_t frequency = 0;
        ClipInfo(entry.resource.Value, length, frequency);
        const uint32_t rate = AudioPlayback::OutputSampleRate();
        if (frequency == 0 || time < ClipStartTime || rate == 0)
            return ClipStartOffset;
        uint64_t position = AddSaturated(
            SaturateU64(static_cast<double>(time - ClipStartTime) * frequency / rate * std::fabs(Pitch) + 0.5), ClipStartOffset);
        if (entry.loop && length != 0)
            position %= length;
        return position;
    }

    const AudioInteractiveContainerTransition* FindRule(const AudioInteractiveContainer& container, std::string_view from,
                                                        std::string_view to) const
    {
        for (int pass = 0; pass < 4; ++pass)
        {
            for (const AudioInteractiveContainerTransition& rule : container.transitions)
            {
                const bool fromMatches = pass < 2 ? rule.fromClip == from : rule.fromClip.empty();
                const bool toMatches = pass % 2 == 0 ? rule.toClip == to : rule.toClip.empty();
                if (fromMatches && toMatches)
                    return &rule;
            }
        }
        return nullptr;
    }

    void PlanTransition(const AudioInteractiveContainer& container, int32_t target, bool automatic)
    {
        if (!ValidClip(container, target) || !ValidClip(container, CurrentClip))
            return;
        // Clips may be added to the container while it plays: they have not been left anywhere yet.
        if (LeftPositions.size() < container.clips.size())
        {
            LeftPositions.resize(container.clips.size(), 0);
            HasLeftPosition.resize(container.clips.size(), 0);
        }
        const AudioInteractiveContainerClip& current = container.clips[static_cast<size_t>(CurrentClip)];
        const AudioInteractiveContainerClip& next = container.clips[static_cast<size_t>(target)];
        AudioInteractiveContainerTransition rule;
        if (const AudioInteractiveContainerTransition* found = FindRule(container, current.name, next.name))
            rule = *found;
        else
        {
            rule.fromTime = FromTime::NextBeat;
            rule.toTime = ToTime::Start;
            rule.fade = FadeMode::Automatic;
            rule.fadeBeats = 1.0f;
            rule.fillerClip.clear();
            rule.holdPrevious = false;
        }
        if (rule.fade == FadeMode::Automatic)
            rule.fade = rule.toTime == ToTime::Start ? FadeMode::Out : FadeMode::Cross;
        if (automatic)
        {
            rule.fromTime = FromTime::End;
            if (rule.toTime == ToTime::SamePosition)
                rule.toTime = ToTime::Start;
        }

        PendingTransition plan;
        plan.target = target;
        plan.fade = rule.fade;
        plan.automatic = automatic;
        plan.holdPrevious = rule.holdPrevious;
        const uint32_t rate = AudioPlayback::OutputSampleRate();
        const uint64_t earliest = EarliestStart();
        uint64_t currentLength = 0;
        uint32_t currentFrequency = 0;
        ClipInfo(current.resource.Value, currentLength, currentFrequency);
        switch (rule.fromTime)
        {
        case FromTime::Immediate: plan.switchTime = earliest; break;
        case FromTime::NextBeat: plan.switchTime = CurrentClock.NextBoundary(1, earliest); break;
        case FromTime::NextBar: plan.switchTime = CurrentClock.NextBoundary(2, earliest); break;
        case FromTime::End:
        {
            const uint64_t length = InteractiveOutputSamples(currentLength, currentFrequency, Pitch);
            if (length == 0)
            {
                plan.switchTime = earliest;
                plan.waitForEnd = !current.loop;
            }
            else
            {
                const uint64_t rest = InteractiveOutputSamples(currentLength > ClipStartOffset ? currentLength - ClipStartOffset : 0,
                                                               currentFrequency, Pitch);
                uint64_t end = AddSaturated(ClipStartTime, rest);
                if (current.loop && end < earliest)
                {
                    const uint64_t gap = earliest - end;
                    const uint64_t loops = gap / length + (gap % length != 0 ? 1 : 0);
                    end = loops > std::numeric_limits<uint64_t>::max() / length ? std::numeric_limits<uint64_t>::max()
                                                                                : AddSaturated(end, loops * length);
                }
                plan.switchTime = std::max(earliest, end);
            }
            plan.currentEndsByItself = !current.loop;
            break;
        }
        default: plan.switchTime = 0; break;
        }

        const double fadeProduct = CurrentClock.HasTempo()
                                       ? static_cast<double>(CurrentClock.sampleRate) * rule.fadeBeats * 60.0 / CurrentClock.beatsPerMinute
                                       : static_cast<double>(rate) * rule.fadeBeats;
        plan.fadeLength = fadeProduct > 0.0 ? SaturateU64(fadeProduct + 0.5) : 0;

        uint64_t targetLength = 0;
        uint32_t targetFrequency = 0;
        ClipInfo(next.resource.Value, targetLength, targetFrequency);
        if (rule.toTime == ToTime::PreviousPosition)
            plan.startOffset = HasLeftPosition[static_cast<size_t>(target)] != 0 ? LeftPositions[static_cast<size_t>(target)] : 0;
        else if (rule.toTime == ToTime::Start || rule.fromTime == FromTime::End)
            plan.startOffset = 0;
        else
        {
            const uint64_t position = PositionAt(container, plan.switchTime);
            uint64_t offset = currentFrequency == 0
                                  ? 0
                                  : SaturateU64(static_cast<double>(targetFrequency) * static_cast<double>(position) / currentFrequency + 0.5);
            if (targetLength == 0 || offset >= targetLength)
                offset = 0;
            plan.startOffset = offset;
        }

        const int32_t filler = rule.fillerClip.empty() ? -1 : FindClip(container, rule.fillerClip);
        if (filler >= 0 && filler != target && filler != CurrentClip)
        {
            uint64_t fillerFrames = 0;
            uint32_t fillerFrequency = 0;
            ClipInfo(container.clips[static_cast<size_t>(filler)].resource.Value, fillerFrames, fillerFrequency);
            plan.fillerLength = InteractiveOutputSamples(fillerFrames, fillerFrequency, Pitch);
            plan.filler = plan.fillerLength != 0 ? filler : -1;
        }

        Next = plan;
        if (!plan.waitForEnd)
            Retime(container, plan.switchTime);
        Pending = true;
        if (!InFlight)
        {
            if (Next.waitForEnd ? !AudioPlayback::IsPlaying(CurrentVoice) : CommitDue())
                CommitTransition(container);
        }
    }

    void Retime(const AudioInteractiveContainer& container, uint64_t switchTime)
    {
        Next.switchTime = switchTime;
        Next.startTime = AddSaturated(switchTime, Next.fillerLength);
        const uint64_t resource = container.clips[static_cast<size_t>(Next.target)].resource.Value;
        Next.targetClock = ClockFor(container, Next.target, OriginFor(resource, Next.startTime, Next.startOffset));
    }

    bool CommitDue() const
    {
        if (Next.waitForEnd)
            return !AudioPlayback::IsPlaying(CurrentVoice);
        const double ahead = 0.1 * AudioPlayback::OutputSampleRate() + 0.5;
        return AddSaturated(Now(), SaturateU64(ahead)) >= Next.switchTime;
    }

    void CommitTransition(const AudioInteractiveContainer& container)
    {
        Pending = false;
        if (!ValidClip(container, Next.target) || !ValidClip(container, CurrentClip))
            return;
        if (Next.waitForEnd)
        {
            Next.waitForEnd = false;
            Retime(container, EarliestStart());
        }
        const size_t current = static_cast<size_t>(CurrentClip);
        if (current < LeftPositions.size())
        {
            LeftPositions[current] = PositionAt(container, Next.switchTime);
            HasLeftPosition[current] = 1;
        }
        const bool fadeOut = (Next.fade == FadeMode::Out || Next.fade == FadeMode::Cross) && Next.fadeLength > 0;
        if (fadeOut)
        {
            AudioPlayback::SetScheduledEndTime(CurrentVoice, AddSaturated(Next.switchTime, Next.fadeLength));
            Fades.push_back(ClipFade{CurrentVoice, Next.switchTime, Next.fadeLength, 1.0f, 0.0f});
        }
        else if (!Next.currentEndsByItself)
            AudioPlayback::SetScheduledEndTime(CurrentVoice, Next.switchTime);
        if (Next.holdPrevious)
            HeldClip = CurrentClip;
        if (Next.filler >= 0)
            PlayChild(container.clips[static_cast<size_t>(Next.filler)].resource.Value, Next.switchTime, 0, false, 1.0f, 1.0f,
                      Next.filler);
        const bool fadeIn = (Next.fade == FadeMode::In || Next.fade == FadeMode::Cross) && Next.fadeLength > 0;
        const AudioInteractiveContainerClip& target = container.clips[static_cast<size_t>(Next.target)];
        const VoiceHandle voice =
            PlayChild(target.resource.Value, Next.startTime, Next.startOffset, target.loop, fadeIn ? 0.0f : 1.0f, 1.0f, Next.target);
        if (fadeIn && voice != 0)
            Fades.push_back(ClipFade{voice, Next.startTime, Next.fadeLength, 0.0f, 1.0f});
        InFlight = true;
        InFlightClip = Next.target;
        InFlightStart = Next.startTime;
        InFlightOffset = Next.startOffset;
        InFlightClock = Next.targetClock;
    }

    int32_t CurrentClip = -1;
    VoiceHandle CurrentVoice = 0;
    uint64_t ClipStartTime = 0;
    uint64_t ClipStartOffset = 0;
    BeatClock CurrentClock;
    int32_t HeldClip = -1;
    int32_t NextClip = -1;
    std::vector<uint64_t> LeftPositions;
    std::vector<uint8_t> HasLeftPosition;
    bool Pending = false;
    PendingTransition Next;
    bool InFlight = false;
    int32_t InFlightClip = -1;
    uint64_t InFlightStart = 0;
    uint64_t InFlightOffset = 0;
    BeatClock InFlightClock;
    std::vector<ClipFade> Fades;
    int32_t QueuedClip = -1;
    bool Warned = false;
};
} // namespace

std::unique_ptr<AudioContainerPlayback> MakeInteractivePlayback(uint64_t handle, const AudioPlayDesc& desc)
{
    return StartedOrNull(std::make_unique<AudioInteractivePlayback>(handle, desc));
}
} // namespace Quillfern::AudioImpl
