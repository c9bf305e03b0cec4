#pragma once
// The game side's voices: a fixed pool of slots with generations (a handle names its slot only while the
// generations agree), the live and heard counts, the importance order that decides which voices are heard,
// and the concurrency groups of AudioConcurrency assets with their victim rules. Main thread only.

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioEngine.h>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace Quillfern
{
struct AudioClipData;

enum class PoolVoiceState : uint8_t
{
    Free = 0,
    Playing = 1,
    Paused = 2,
    Stopping = 3,
};

struct PoolVoice
{
    PoolVoiceState State = PoolVoiceState::Free;
    uint32_t Generation = 0;
    AudioClipData* Clip = nullptr; // one reference held
    uint64_t Resource = 0;
    uint64_t StartPosition = 0;
    uint64_t ValidFrom = 0; // output position from which the render side's position is read
    float Volume = 1.0f;
    float Pitch = 1.0f;
    float Pan = 0.0f;
    bool Loop = false;
    BusHandle Bus = 0;
    int32_t Priority = 128;
    float Audibility = 0.0f;
    bool Heard = false;
    bool Fading = false;
    uint64_t StartOrder = 0;
    std::pair<uint64_t, uint64_t> Group{0, 0}; // concurrency asset and owner; 0 none
    Vec3 Position{0.0f, 0.0f, 0.0f};
    // A generator voice: the generator object and the sample source its clip block reads on the render side,
    // given back when the slot is cleared (the render side has let go of it by then).
    uint64_t Generator = 0;
    IAudioSampleSource* Source = nullptr;
    // The code image of the generator's type; when it unloads, the source (its code) is taken off the render
    // thread and the voice is orphaned: it plays silence until its generator makes a new source.
    const void* GeneratorImage = nullptr;
    bool Orphaned = false;
};

// What decides which of two voices is heard.
struct VoiceRank
{
    int32_t Priority = 128;
    float Audibility = 0.0f;
    bool Heard = false;
    uint64_t StartOrder = 0;
    uint32_t Slot = 0;
};

// A heard voice counts one decibel louder, so two voices of nearly the same loudness don't trade places
// every frame. Then priority first (lower wins), boosted audibility, heard, older, lower slot.
bool VoiceMoreImportant(const VoiceRank& a, const VoiceRank& b);

struct ConcurrencyCandidate
{
    uint32_t Slot = 0;
    int32_t Priority = 128;
    float Audibility = 0.0f;
    float Distance = 0.0f;
    uint64_t StartOrder = 0;
};

// The index in group of the voice that gives way to incoming under rule, or -1 when the new voice is
// refused instead.
int32_t ChooseConcurrencyVictim(AudioConcurrencyRule rule, const std::vector<ConcurrencyCandidate>& group,
                                const ConcurrencyCandidate& incoming);

struct ConcurrencyGroup
{
    uint32_t Count = 0;
    uint64_t HoldStart = 0;
    uint64_t HoldLength = 0;
    bool Holding = false;
};

class AudioVoicePool
{
public:
    static constexpr uint32_t NoSlot = ~0u;

    // Drops every voice (their clips released) and makes count free slots.
    void Reset(uint32_t count);
    // count slots: those beyond it are cleared (their voices vanish, clips released), the others keep their
    // voices; every voice is virtual afterwards and the live count is recounted.
    void Resize(uint32_t count);
    uint32_t SlotCount() const { return static_cast<uint32_t>(Slots.size()); }
    // A free slot from the cursor on, reset and playing, holding one reference on clip; NoSlot when every
    // slot is taken.
    uint32_t Acquire(AudioClipData* clip);
    PoolVoice* Get(VoiceHandle handle);
    // The voice of handle while it is playing or paused, else null.
    PoolVoice* GetLive(VoiceHandle handle);
    PoolVoice& At(uint32_t slot) { return Slots[slot]; }
    const PoolVoice& At(uint32_t slot) const { return Slots[slot]; }
    // Frees a slot at once (a start that failed after acquiring).
    void Release(uint32_t slot);
    // The render side finished the voice: frees the slot when the generation still matches.
    bool Retire(uint32_t slot, uint32_t generation);
    void SetState(uint32_t slot, PoolVoiceState state);
    // State stopping; keeps one heard place only while a heard voice fades.
    void MarkStopping(uint32_t slot, bool fading);
    void SetHeard(uint32_t slot, bool heard);
    void JoinGroup(uint32_t slot, const std::pair<uint64_t, uint64_t>& key, uint64_t holdStart, uint64_t holdLength);
    ConcurrencyGroup* FindGroup(const std::pair<uint64_t, uint64_t>& key);
    ConcurrencyGroup& AddGroup(const std::pair<uint64_t, uint64_t>& key) { return Groups[key]; }
    // Groups without voices whose hold ended before now.
    void SweepGroups(uint64_t now);
    VoiceHandle HandleOf(uint32_t slot) const
    {
        return (static_cast<uint64_t>(Slots[slot].Generation) << 32) | slot;
    }

    uint32_t Live() const { return LiveCount; }
    uint32_t HeardCount() const { return HeardTotal; }

private:
    void LeaveGroup(PoolVoice& voice);
    void ClearSlot(PoolVoice& voice);

    std::vector<PoolVoice> Slots;
    std::map<std::pair<uint64_t, uint64_t>, ConcurrencyGroup> Groups;
    uint32_t Cursor = 0;
    uint32_t LiveCount = 0;
    uint32_t HeardTotal = 0;
    uint64_t StartCounter = 0;
};
} // namespace Quillfern
