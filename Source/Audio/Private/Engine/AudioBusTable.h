#pragma once
// The game side's mirror of the mixer buses: which of the 255 slots are taken, each bus's output and send
// targets (so a routing loop is refused before anything reaches the mix), and the last volume, mute, solo
// and clock given to each bus (so the choice of heard voices can weigh a voice by its bus chain's gain).
// Index 0 stands for the listener and is never taken. Main thread only.

#include <Quillfern/Audio/AudioEngine.h>

#include <array>
#include <cstdint>

namespace Quillfern
{
class AudioBusTable
{
public:
    static constexpr uint32_t Size = MaxBuses + 1;
    static constexpr uint32_t MaxSends = MaxBusUnits;

    struct Entry
    {
        bool Allocated = false; // from creation until the mix confirmed the removal
        bool Live = false;      // cleared when the removal is posted
        uint32_t Generation = 0;
        uint32_t Output = 0; // 0: the listener
        uint32_t SendCount = 0;
        std::array<uint32_t, MaxSends> Sends{};
        float Volume = 1.0f;
        bool Muted = false;
        bool Soloed = false;
        AudioBusClock Clock = AudioBusClock::Wall;
        bool FollowTimeScale = false;
    };

    // Every slot free and the search back at bus 1; generations are kept, so handles given out before
    // stay stale.
    void Reset();
    // A free slot, searched from the cursor over 1..255, made live with a new generation (never 0) and
    // routed to the listener; 0 when every slot is taken.
    BusHandle Allocate();
    // The slot of a removal the mix confirmed (or of a creation that never reached it): free again.
    void FreeSlot(uint32_t index, uint32_t generation);
    // The index of a live bus of that generation, else 0.
    uint32_t Resolve(BusHandle bus) const;
    Entry* Find(BusHandle bus);
    const Entry& At(uint32_t index) const { return Entries[index]; }
    BusHandle HandleOf(uint32_t index) const
    {
        return index == 0 ? 0 : (static_cast<uint64_t>(Entries[index].Generation) << 32) | index;
    }
    uint32_t LiveCount() const;
    // The removal on this side: buses fed by it take its output, it leaves every send list, it is no
    // longer live (the slot stays taken until FreeSlot).
    void Unlink(uint32_t index);
    // Whether bus a lies downstream of start (through outputs and sends), or is start itself.
    bool Reaches(uint32_t a, uint32_t start) const;
    // Replaces a live bus's send list with the live targets of its Send units; false, with the old list
    // kept, when one would close a loop or a target repeats.
    bool SetSends(uint32_t index, const AudioMixerUnitDesc* units, uint32_t count);
    // Per bus index, the gain its voices are heard at for the heard-voice choice: 0 for a free slot, a bus
    // standing still with the gameplay clock, or a bus outside a solo; else the product of the volumes (0
    // when muted) from the bus down to the listener.
    void RefreshGains(std::array<float, Size>& gains, bool gameplayStopped, float timeScale) const;

private:
    bool FollowsGameplay(uint32_t index) const;

    std::array<Entry, Size> Entries{};
    uint32_t Cursor = 0;
};
} // namespace Quillfern
