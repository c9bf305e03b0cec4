#include "AudioVoicePool.h"

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioClipData.h>

#include <algorithm>

namespace Quillfern
{
namespace
{
constexpr float kVoicePoolOneDecibel = 1.1220185f;

bool VoicePoolCounts(PoolVoiceState state) { return state == PoolVoiceState::Playing || state == PoolVoiceState::Paused; }
} // namespace

bool VoiceMoreImportant(const VoiceRank& a, const VoiceRank& b)
{
    if (a.Priority != b.Priority)
        return a.Priority < b.Priority;
    const float boostedA = a.Heard ? a.Audibility * kVoicePoolOneDecibel : a.Audibility;
    const float boostedB = b.Heard ? b.Audibility * kVoicePoolOneDecibel : b.Audibility;
    if (boostedA != boostedB)
        return boostedA > boostedB;
    if (a.Heard != b.Heard)
        return a.Heard;
    if (a.StartOrder != b.StartOrder)
        return a.StartOrder < b.StartOrder;
    return a.Slot < b.Slot;
}

int32_t ChooseConcurrencyVictim(AudioConcurrencyRule rule, const std::vector<ConcurrencyCandidate>& group,
                                const ConcurrencyCandidate& incoming)
{
    if (group.empty())
        return -1;
    // The voice with the extreme key; among equals the oldest.
    auto pick = [&](auto better) {
        int32_t best = 0;
        for (int32_t i = 1; i < static_cast<int32_t>(group.size()); ++i)
        {
            const ConcurrencyCandidate& c = group[i];
            const ConcurrencyCandidate& b = group[best];
            if (better(c, b) || (!better(b, c) && c.StartOrder < b.StartOrder))
                best = i;
        }
        return best;
    };
    const auto farther = [](const ConcurrencyCandidate& x, const ConcurrencyCandidate& y) { return x.Distance > y.Distance; };
    const auto lower = [](const ConcurrencyCandidate& x, const ConcurrencyCandidate& y) { return x.Priority > y.Priority; };
    const auto quieter = [](const ConcurrencyCandidate& x, const ConcurrencyCandidate& y) { return x.Audibility < y.Audibility; };
    switch (rule)
    {
    case AudioConcurrencyRule::StopOldest:
        return pick([](const ConcurrencyCandidate&, const ConcurrencyCandidate&) { return false; });
    case AudioConcurrencyRule::StopFarthestThenPreventNew:
    {
        const int32_t v = pick(farther);
        return incoming.Distance >= group[v].Distance ? -1 : v;
    }
    case AudioConcurrencyRule::StopFarthestThenOldest:
    {
        const int32_t v = pick(farther);
        return incoming.Distance > group[v].Distance ? -1 : v;
    }
    case AudioConcurrencyRule::StopLowestPriority:
    {
        const int32_t v = pick(lower);
        return incoming.Priority > group[v].Priority ? -1 : v;
    }
    case AudioConcurrencyRule::StopQuietest:
    {
        const int32_t v = pick(quieter);
        return group[v].Audibility > incoming.Audibility ? -1 : v;
    }
    case AudioConcurrencyRule::StopLowestPriorityThenPreventNew:
    {
        const int32_t v = pick(lower);
        return incoming.Priority >= group[v].Priority ? -1 : v;
    }
    default: return -1; // PreventNew, and rules this build doesn't know
    }
}

void AudioVoicePool::Reset(uint32_t count)
{
    for (uint32_t i = 0; i < Slots.size(); ++i)
        if (Slots[i].State != PoolVoiceState::Free)
            ClearSlot(Slots[i]);
    Slots.assign(count, PoolVoice{});
    Groups.clear();
    Cursor = 0;
    LiveCount = 0;
    HeardTotal = 0;
}

void AudioVoicePool::Resize(uint32_t count)
{
    for (uint32_t i = count; i < Slots.size(); ++i)
        if (Slots[i].State != PoolVoiceState::Free)
        {
            LeaveGroup(Slots[i]);
            ClearSlot(Slots[i]);
        }
    Slots.resize(count);
    LiveCount = 0;
    HeardTotal = 0;
    for (PoolVoice& voice : Slots)
    {
        voice.Heard = voice.Fading = false;
        LiveCount += VoicePoolCounts(voice.State) ? 1 : 0;
    }
    if (Cursor >= count)
        Cursor = 0;
}

uint32_t AudioVoicePool::Acquire(AudioClipData* clip)
{
    const auto count = static_cast<uint32_t>(Slots.size());
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t slot = (Cursor + i) % count;
        PoolVoice& voice = Slots[slot];
        if (voice.State != PoolVoiceState::Free)
            continue;
        const uint32_t generation = voice.Generation == ~0u ? 1 : voice.Generation + 1;
        voice = PoolVoice{};
        voice.Generation = generation;
        voice.State = PoolVoiceState::Playing;
        voice.Clip = clip;
        if (clip != nullptr)
            AudioClipData::Retain(clip);
        voice.StartOrder = ++StartCounter;
        ++LiveCount;
        Cursor = (slot + 1) % count;
        return slot;
    }
    return NoSlot;
}

PoolVoice* AudioVoicePool::Get(VoiceHandle handle)
{
    const auto slot = static_cast<uint32_t>(handle);
    const auto generation = static_cast<uint32_t>(handle >> 32);
    if (slot >= Slots.size() || generation == 0 || Slots[slot].Generation != generation ||
        Slots[slot].State == PoolVoiceState::Free)
        return nullptr;
    return &Slots[slot];
}

PoolVoice* AudioVoicePool::GetLive(VoiceHandle handle)
{
    PoolVoice* voice = Get(handle);
    return voice != nullptr && VoicePoolCounts(voice->State) ? voice : nullptr;
}

void AudioVoicePool::LeaveGroup(PoolVoice& voice)
{
    if (voice.Group.first == 0)
        return;
    if (ConcurrencyGroup* group = FindGroup(voice.Group); group != nullptr && group->Count > 0)
        --group->Count;
    voice.Group = {0, 0};
}

void AudioVoicePool::ClearSlot(PoolVoice& voice)
{
    if (voice.Clip != nullptr)
        AudioClipData::Release(voice.Clip);
    voice.Clip = nullptr;
    if (voice.Source != nullptr)
        voice.Source->Release();
    voice.Source = nullptr;
    voice.Generator = 0;
    voice.GeneratorImage = nullptr;
    voice.Orphaned = false;
    voice.Resource = 0;
    voice.Loop = false;
}

void AudioVoicePool::Release(uint32_t slot)
{
    if (slot >= Slots.size() || Slots[slot].State == PoolVoiceState::Free)
        return;
    PoolVoice& voice = Slots[slot];
    if (VoicePoolCounts(voice.State))
        --LiveCount;
    if (voice.Heard && (VoicePoolCounts(voice.State) || voice.Fading))
        --HeardTotal;
    LeaveGroup(voice);
    ClearSlot(voice);
    voice.Heard = voice.Fading = false;
    voice.State = PoolVoiceState::Free;
}

bool AudioVoicePool::Retire(uint32_t slot, uint32_t generation)
{
    if (slot >= Slots.size() || Slots[slot].Generation != generation || Slots[slot].State == PoolVoiceState::Free)
        return false;
    Release(slot);
    return true;
}

void AudioVoicePool::SetState(uint32_t slot, PoolVoiceState state)
{
    PoolVoice& voice = Slots[slot];
    if (VoicePoolCounts(voice.State) && VoicePoolCounts(state))
        voice.State = state;
}

void AudioVoicePool::MarkStopping(uint32_t slot, bool fading)
{
    PoolVoice& voice = Slots[slot];
    if (!VoicePoolCounts(voice.State))
        return;
    --LiveCount;
    LeaveGroup(voice);
    voice.State = PoolVoiceState::Stopping;
    voice.Fading = voice.Heard && fading;
    if (voice.Heard && !voice.Fading)
        --HeardTotal;
}

void AudioVoicePool::SetHeard(uint32_t slot, bool heard)
{
    PoolVoice& voice = Slots[slot];
    if (voice.Heard == heard || !VoicePoolCounts(voice.State))
        return;
    voice.Heard = heard;
    if (heard)
        ++HeardTotal;
    else
        --HeardTotal;
}

void AudioVoicePool::JoinGroup(uint32_t slot, const std::pair<uint64_t, uint64_t>& key, uint64_t holdStart, uint64_t holdLength)
{
    ConcurrencyGroup& group = Groups[key];
    ++group.Count;
    group.HoldStart = holdStart;
    group.HoldLength = holdLength;
    group.Holding = true;
    Slots[slot].Group = key;
}

ConcurrencyGroup* AudioVoicePool::FindGroup(const std::pair<uint64_t, uint64_t>& key)
{
    const auto found = Groups.find(key);
    return found != Groups.end() ? &found->second : nullptr;
}

void AudioVoicePool::SweepGroups(uint64_t now)
{
    for (auto it = Groups.begin(); it != Groups.end();)
    {
        const ConcurrencyGroup& group = it->second;
        if (group.Count == 0 && (!group.Holding || now >= group.HoldStart + group.HoldLength))
            it = Groups.erase(it);
        else
            ++it;
    }
}
} // namespace Quillfern
