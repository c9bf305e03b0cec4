#include "AudioBusTable.h"

#include <algorithm>
#include <cmath>

namespace Quillfern
{
void AudioBusTable::Reset()
{
    for (Entry& entry : Entries)
    {
        const uint32_t generation = entry.Generation;
        entry = Entry{};
        entry.Generation = generation;
    }
    Cursor = 0;
}

BusHandle AudioBusTable::Allocate()
{
    // The search starts at bus 1 on a fresh table and after the bus last made otherwise.
    const uint32_t start = Cursor == 0 ? 1 : Cursor;
    for (uint32_t i = 0; i < MaxBuses; ++i)
    {
        const uint32_t index = (start - 1 + i) % MaxBuses + 1;
        Entry& entry = Entries[index];
        if (entry.Allocated)
            continue;
        const uint32_t generation = entry.Generation == UINT32_MAX ? 1 : entry.Generation + 1;
        entry = Entry{};
        entry.Generation = generation;
        entry.Allocated = entry.Live = true;
        Cursor = index % MaxBuses + 1;
        return HandleOf(index);
    }
    return 0;
}

void AudioBusTable::FreeSlot(uint32_t index, uint32_t generation)
{
    if (index == 0 || index >= Size || !Entries[index].Allocated || Entries[index].Generation != generation)
        return;
    Entry& entry = Entries[index];
    if (entry.Live)
        Unlink(index);
    entry.Allocated = false;
    entry.SendCount = 0;
}

uint32_t AudioBusTable::Resolve(BusHandle bus) const
{
    const auto index = static_cast<uint32_t>(bus);
    if (index == 0 || index >= Size)
        return 0;
    const Entry& entry = Entries[index];
    return entry.Live && entry.Generation == static_cast<uint32_t>(bus >> 32) ? index : 0;
}

AudioBusTable::Entry* AudioBusTable::Find(BusHandle bus)
{
    const uint32_t index = Resolve(bus);
    return index != 0 ? &Entries[index] : nullptr;
}

uint32_t AudioBusTable::LiveCount() const
{
    return static_cast<uint32_t>(std::count_if(Entries.begin(), Entries.end(), [](const Entry& e) { return e.Live; }));
}

void AudioBusTable::Unlink(uint32_t index)
{
    Entry& removed = Entries[index];
    for (uint32_t i = 1; i < Size; ++i)
    {
        Entry& other = Entries[i];
        if (i == index || !other.Live)
            continue;
        if (other.Output == index)
            other.Output = removed.Output;
        const auto end = std::remove(other.Sends.begin(), other.Sends.begin() + other.SendCount, index);
        other.SendCount = static_cast<uint32_t>(end - other.Sends.begin());
    }
    removed.Live = false;
    removed.SendCount = 0;
}

bool AudioBusTable::Reaches(uint32_t a, uint32_t start) const
{
    if (start == a)
        return true;
    std::array<bool, Size> seen{};
    std::array<uint32_t, Size> pending{};
    uint32_t count = 0;
    pending[count++] = start;
    seen[start] = true;
    while (count > 0)
    {
        const uint32_t at = pending[--count];
        if (at == 0 || at >= Size || !Entries[at].Live)
            continue; // the listener feeds nothing
        const Entry& entry = Entries[at];
        const auto visit = [&](uint32_t next) {
            if (next >= Size || seen[next])
                return false;
            if (next == a)
                return true;
            seen[next] = true;
            pending[count++] = next;
            return false;
        };
        if (visit(entry.Output))
            return true;
        for (uint32_t s = 0; s < entry.SendCount; ++s)
            if (visit(entry.Sends[s]))
                return true;
    }
    return false;
}

bool AudioBusTable::SetSends(uint32_t index, const AudioMixerUnitDesc* units, uint32_t count)
{
    if (index == 0 || index >= Size || !Entries[index].Live)
        return false;
    Entry& entry = Entries[index];
    const std::array<uint32_t, MaxSends> kept = entry.Sends;
    const uint32_t keptCount = entry.SendCount;
    // The old sends are out of the graph while the new ones are checked: a send that stays is no loop.
    entry.SendCount = 0;
    std::array<uint32_t, MaxSends> sends{};
    uint32_t sendCount = 0;
    for (uint32_t u = 0; units != nullptr && u < count && u < MaxBusUnits; ++u)
    {
        if (units[u].kind != AudioMixerUnitKind::Send)
            continue;
        const uint32_t target = Resolve(units[u].target);
        if (target == 0)
            continue; // a stale target sends nowhere
        if (Reaches(index, target) || std::find(sends.begin(), sends.begin() + sendCount, target) != sends.begin() + sendCount)
        {
            entry.Sends = kept;
            entry.SendCount = keptCount;
            return false;
        }
        sends[sendCount++] = target;
    }
    entry.Sends = sends;
    entry.SendCount = sendCount;
    return true;
}

bool AudioBusTable::FollowsGameplay(uint32_t index) const
{
    // A bus in use takes its clock from its own settings; the listener runs on the wall clock.
    if (index == 0)
        return false;
    const Entry& entry = Entries[index];
    return entry.Live && (entry.Clock == AudioBusClock::Gameplay || entry.FollowTimeScale);
}

void AudioBusTable::RefreshGains(std::array<float, Size>& gains, bool gameplayStopped, float timeScale) const
{
    bool anySolo = false;
    for (uint32_t i = 1; i < Size; ++i)
        anySolo = anySolo || (Entries[i].Live && Entries[i].Soloed);
    for (uint32_t i = 0; i < Size; ++i)
    {
        if (i != 0 && !Entries[i].Live)
        {
            gains[i] = 0.0f;
            continue;
        }
        if (gameplayStopped || (!(timeScale > 0.0f) && FollowsGameplay(i)))
        {
            gains[i] = 0.0f;
            continue;
        }
        float gain = 1.0f;
        bool soloOnChain = false;
        uint32_t at = i;
        for (uint32_t step = 0; step < MaxBuses && at != 0 && at < Size && Entries[at].Live; ++step)
        {
            const Entry& entry = Entries[at];
            soloOnChain = soloOnChain || entry.Soloed;
            gain *= entry.Muted ? 0.0f : (std::isnan(entry.Volume) ? 0.0f : std::clamp(entry.Volume, 0.0f, 16.0f));
            at = entry.Output;
        }
        gains[i] = anySolo && !soloOnChain ? 0.0f : gain;
    }
}
} // namespace Quillfern
