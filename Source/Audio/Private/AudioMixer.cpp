// The mixer asset's records: the lookups every form shares and the check that a mixer can be built.
#include "AudioMixerValidate.h"

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioEngine.h>

#include <Quillfern/Core/TypeRegistry.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string_view>

namespace Quillfern
{
QF_REFLECT(AudioMixer) { type.Creatable(); }

namespace
{
// Stable insertion sort of the entries from first on by effect parameter name (a proper prefix first).
template <typename T> void MixerSortByEffectParameter(std::pmr::vector<const T*>& entries, size_t first)
{
    for (size_t i = first + 1; i < entries.size(); ++i)
    {
        const T* entry = entries[i];
        size_t j = i;
        while (j > first && std::string_view(entry->ref.effectParameter) < std::string_view(entries[j - 1]->ref.effectParameter))
        {
            entries[j] = entries[j - 1];
            --j;
        }
        entries[j] = entry;
    }
}

bool MixerBadId(std::string_view id) { return id.empty() || id.find('/') != std::string_view::npos; }

std::string_view MixerKindName(MixerParameterKind kind)
{
    switch (kind)
    {
    case MixerParameterKind::Volume: return "Volume";
    case MixerParameterKind::Pitch: return "Pitch";
    case MixerParameterKind::SendLevel: return "SendLevel";
    case MixerParameterKind::WetLevel: return "WetLevel";
    case MixerParameterKind::EffectParameter: return "EffectParameter";
    }
    return {};
}
} // namespace

uint32_t AudioMixer::FindGroup(std::string_view id) const
{
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].id == id)
            return static_cast<uint32_t>(i);
    return NotFound;
}

const MixerUnit* AudioMixer::FindEffectUnit(std::string_view group, std::string_view unit) const
{
    const uint32_t index = FindGroup(group);
    if (index == NotFound)
        return nullptr;
    for (const MixerUnit& candidate : groups[index].units)
        if (candidate.kind == MixerUnitKind::Effect && candidate.id == unit)
            return &candidate;
    return nullptr;
}

uint32_t AudioMixer::StartSnapshotIndex() const
{
    for (size_t i = 0; i < snapshots.size(); ++i)
        if (snapshots[i].id == startSnapshot)
            return static_cast<uint32_t>(i);
    return 0;
}

float AudioMixer::DefaultParameterValue(MixerParameterKind kind)
{
    switch (kind)
    {
    case MixerParameterKind::Pitch: return 1.0f;
    case MixerParameterKind::SendLevel: return -80.0f;
    case MixerParameterKind::WetLevel: return 100.0f;
    default: return 0.0f;
    }
}

float AudioMixer::SnapshotValue(uint32_t snapshot, std::string_view group, MixerParameterKind kind, std::string_view target,
                                std::string_view effectParameter) const
{
    if (snapshot < snapshots.size())
    {
        for (const MixerSnapshotValue& value : snapshots[snapshot].values)
            if (value.ref.parameter == kind && value.ref.group == group && value.ref.target == target &&
                value.ref.effectParameter == effectParameter)
                return value.value;
    }
    if (kind != MixerParameterKind::EffectParameter)
        return DefaultParameterValue(kind);
    const MixerUnit* unit = FindEffectUnit(group, target);
    if (unit == nullptr)
        return 0.0f;
    const IAudioEffectDefinition* definition = AudioEffectRegistry::Find(unit->effect);
    if (definition == nullptr)
        return 0.0f;
    const int32_t parameter = AudioEffects::FindParameter(definition, effectParameter);
    if (parameter < 0 || static_cast<uint32_t>(parameter) >= definition->ParameterCount())
        return 0.0f;
    return definition->Parameters()[parameter].defaultValue;
}

void AudioMixer::CanonicalParameters(const std::pmr::vector<MixerGroup>& groups, ParameterRefList& out)
{
    out.clear();
    for (const MixerGroup& group : groups)
    {
        out.push_back({group.id, MixerParameterKind::Volume, {}, {}});
        out.push_back({group.id, MixerParameterKind::Pitch, {}, {}});
        for (const MixerUnit& unit : group.units)
        {
            if (unit.kind == MixerUnitKind::Effect && unit.wetMixing)
                out.push_back({group.id, MixerParameterKind::WetLevel, unit.id, {}});
            else if (unit.kind == MixerUnitKind::Send && !unit.target.empty())
                out.push_back({group.id, MixerParameterKind::SendLevel, unit.target, {}});
        }
    }
}

void AudioMixer::CollectEffectParameterValues(uint32_t snapshot, std::pmr::vector<const MixerSnapshotValue*>& out) const
{
    out.clear();
    if (snapshot >= snapshots.size())
        return;
    const MixerSnapshot& source = snapshots[snapshot];
    for (const MixerGroup& group : groups)
        for (const MixerUnit& unit : group.units)
        {
            if (unit.kind != MixerUnitKind::Effect)
                continue;
            const size_t first = out.size();
            for (const MixerSnapshotValue& value : source.values)
                if (value.ref.parameter == MixerParameterKind::EffectParameter && value.ref.group == group.id &&
                    value.ref.target == unit.id)
                    out.push_back(&value);
            MixerSortByEffectParameter(out, first);
        }
}

void AudioMixer::CollectTransitions(uint32_t snapshot, std::pmr::vector<const MixerTransition*>& out) const
{
    out.clear();
    if (snapshot >= snapshots.size() || snapshots[snapshot].transitions.empty())
        return;
    const MixerSnapshot& source = snapshots[snapshot];
    ParameterRefList canonical(Memory::GetResource(MemoryTag::Asset));
    CanonicalParameters(groups, canonical);
    for (const MixerParameterView& ref : canonical)
        for (const MixerTransition& transition : source.transitions)
            if (transition.ref.parameter == ref.parameter && transition.ref.group == ref.group && transition.ref.target == ref.target)
                out.push_back(&transition);
    for (const MixerGroup& group : groups)
        for (const MixerUnit& unit : group.units)
        {
            if (unit.kind != MixerUnitKind::Effect)
                continue;
            const size_t first = out.size();
            for (const MixerTransition& transition : source.transitions)
                if (transition.ref.parameter == MixerParameterKind::EffectParameter && transition.ref.group == group.id &&
                    transition.ref.target == unit.id)
                    out.push_back(&transition);
            MixerSortByEffectParameter(out, first);
        }
}

namespace
{
bool MixerGroupHasParameter(const MixerGroup& group, MixerParameterKind kind, std::string_view target, std::string_view effectParameter)
{
    const auto& units = group.units;
    switch (kind)
    {
    case MixerParameterKind::Volume:
    case MixerParameterKind::Pitch: return target.empty() && effectParameter.empty();
    case MixerParameterKind::SendLevel:
        return effectParameter.empty() && std::any_of(units.begin(), units.end(), [&](const MixerUnit& unit) {
                   return unit.kind == MixerUnitKind::Send && unit.target == target;
               });
    case MixerParameterKind::WetLevel:
        return effectParameter.empty() && std::any_of(units.begin(), units.end(), [&](const MixerUnit& unit) {
                   return unit.kind == MixerUnitKind::Effect && unit.id == target && unit.wetMixing;
               });
    case MixerParameterKind::EffectParameter:
        return !effectParameter.empty() && std::any_of(units.begin(), units.end(), [&](const MixerUnit& unit) {
                   return unit.kind == MixerUnitKind::Effect && unit.id == target;
               });
    }
    return false;
}
} // namespace

bool AudioMixer::HasParameter(std::string_view group, MixerParameterKind kind, std::string_view target,
                              std::string_view effectParameter) const
{
    const uint32_t index = FindGroup(group);
    return index != NotFound && MixerGroupHasParameter(groups[index], kind, target, effectParameter);
}

std::string AudioMixer::DescribeParameter(std::string_view group, MixerParameterKind kind, std::string_view target,
                                          std::string_view effectParameter)
{
    if (kind == MixerParameterKind::EffectParameter)
        return fmt::format("'{}' of effect '{}' of '{}'", effectParameter, target, group);
    return fmt::format("{} of '{}'{}", MixerKindName(kind), group, target.empty() ? std::string() : fmt::format(" to '{}'", target));
}

namespace
{
// The mixer's group ids by hash (open addressing), filled while the groups are checked in order. Equal
// ids are refused before anything looks a group up, so a hit is the one group with that id, the one
// AudioMixer::FindGroup finds.
class MixerGroupIndex
{
public:
    explicit MixerGroupIndex(const AudioMixer& mixer) : groups(mixer.groups), slots(Memory::GetResource(MemoryTag::Audio))
    {
        size_t capacity = 16;
        while (capacity < groups.size() * 2)
            capacity *= 2;
        slots.assign(capacity, Empty);
    }
    // The earlier group holding the same id as group, or NotFound when there is none; records group.
    uint32_t Add(uint32_t group)
    {
        size_t slot = Slot(groups[group].id);
        for (; slots[slot] != Empty; slot = (slot + 1) & (slots.size() - 1))
            if (groups[slots[slot]].id == groups[group].id)
                return slots[slot];
        slots[slot] = group;
        return AudioMixer::NotFound;
    }
    uint32_t Find(std::string_view id) const
    {
        for (size_t slot = Slot(id); slots[slot] != Empty; slot = (slot + 1) & (slots.size() - 1))
            if (groups[slots[slot]].id == id)
                return slots[slot];
        return AudioMixer::NotFound;
    }

private:
    static constexpr uint32_t Empty = 0xFFFFFFFFu;
    size_t Slot(std::string_view id) const { return std::hash<std::string_view>{}(id) & (slots.size() - 1); }
    const std::pmr::vector<MixerGroup>& groups;
    std::pmr::vector<uint32_t> slots;
};

// The edges of a group in walk order: its parent, then the target of each Send with one.
bool MixerGroupEdge(const AudioMixer& mixer, const MixerGroupIndex& index, uint32_t group, uint32_t edge, uint32_t& target)
{
    const MixerGroup& source = mixer.groups[group];
    uint32_t seen = 0;
    if (!source.parent.empty())
    {
        if (edge == seen)
        {
            target = index.Find(source.parent);
            return true;
        }
        ++seen;
    }
    for (const MixerUnit& unit : source.units)
    {
        if (unit.kind != MixerUnitKind::Send || unit.target.empty())
            continue;
        if (edge == seen)
        {
            target = index.Find(unit.target);
            return true;
        }
        ++seen;
    }
    return false;
}

bool MixerFeedbackFree(const AudioMixer& mixer, const MixerGroupIndex& index, std::string& message)
{
    enum : uint8_t { Unvisited, OnPath, Finished };
    std::pmr::memory_resource* scratch = Memory::GetResource(MemoryTag::Audio);
    const uint32_t count = static_cast<uint32_t>(mixer.groups.size());
    std::pmr::vector<uint8_t> marks(count, Unvisited, scratch);
    std::pmr::vector<uint32_t> path(scratch);
    std::pmr::vector<uint32_t> followed(scratch);
    for (uint32_t root = 0; root < count; ++root)
    {
        if (marks[root] == Finished)
            continue;
        path.push_back(root);
        followed.push_back(0);
        marks[root] = OnPath;
        while (!path.empty())
        {
            const uint32_t top = path.back();
            uint32_t target = AudioMixer::NotFound;
            if (!MixerGroupEdge(mixer, index, top, followed.back()++, target))
            {
                marks[top] = Finished;
                path.pop_back();
                followed.pop_back();
                continue;
            }
            if (target == AudioMixer::NotFound || marks[target] == Finished)
                continue;
            if (marks[target] == OnPath)
            {
                message = fmt::format("'{}' feeds back into itself through '{}'", mixer.groups[target].id, mixer.groups[top].id);
                return false;
            }
            marks[target] = OnPath;
            path.push_back(target);
            followed.push_back(0);
        }
    }
    return true;
}

bool MixerUnitsValid(const AudioMixer& mixer, const MixerGroupIndex& index, const MixerGroup& group, std::string& message)
{
    uint32_t attenuations = 0;
    for (size_t u = 0; u < group.units.size(); ++u)
    {
        const MixerUnit& unit = group.units[u];
        if (unit.kind == MixerUnitKind::Attenuation)
        {
            ++attenuations;
            continue;
        }
        if (unit.kind == MixerUnitKind::Effect || unit.kind == MixerUnitKind::Receive)
        {
            if (MixerBadId(unit.id))
            {
                message = fmt::format("'{}' holds {} with no id, or one holding '/'", group.id,
                                      unit.kind == MixerUnitKind::Effect ? "an effect" : "a Receive");
                return false;
            }
            if (unit.kind == MixerUnitKind::Effect && unit.effect.empty())
            {
                message = fmt::format("'{}': effect unit '{}' has no effect", group.id, unit.id);
                return false;
            }
            for (size_t e = 0; e < u; ++e)
            {
                const MixerUnit& earlier = group.units[e];
                if ((earlier.kind == MixerUnitKind::Effect || earlier.kind == MixerUnitKind::Receive) && earlier.id == unit.id)
                {
                    message = fmt::format("'{}' holds 2 units with id '{}'", group.id, unit.id);
                    return false;
                }
            }
            continue;
        }
        if (unit.target.empty())
        {
            if (!unit.targetUnit.empty())
            {
                message = fmt::format("'{}' sends to '{}' of no group", group.id, unit.targetUnit);
                return false;
            }
            continue;
        }
        if (unit.target == group.id)
        {
            message = fmt::format("'{}' sends to itself", group.id);
            return false;
        }
        const uint32_t target = index.Find(unit.target);
        if (target == AudioMixer::NotFound)
        {
            message = fmt::format("'{}' sends to '{}' (not a group of this mixer)", group.id, unit.target);
            return false;
        }
        if (!unit.targetUnit.empty())
        {
            const auto& targetUnits = mixer.groups[target].units;
            const bool found = std::any_of(targetUnits.begin(), targetUnits.end(), [&](const MixerUnit& candidate) {
                return (candidate.kind == MixerUnitKind::Effect || candidate.kind == MixerUnitKind::Receive) &&
                       candidate.id == unit.targetUnit;
            });
            if (!found)
            {
                message = fmt::format("'{}' sends to '{}' of '{}' (no Receive/effect there has that id)", group.id, unit.targetUnit,
                                      unit.target);
                return false;
            }
        }
        for (size_t e = 0; e < u; ++e)
            if (group.units[e].kind == MixerUnitKind::Send && group.units[e].target == unit.target)
            {
                message = fmt::format("'{}' sends to '{}' twice", group.id, unit.target);
                return false;
            }
    }
    if (attenuations != 1)
    {
        message = fmt::format("'{}' has {} Attenuation units (should have 1)", group.id, attenuations);
        return false;
    }
    return true;
}

size_t MixerRefHash(const MixerParameterRef& ref)
{
    const std::hash<std::string_view> hash;
    size_t value = hash(ref.group) * 31u + static_cast<size_t>(ref.parameter);
    value = value * 1099511628211ull ^ hash(ref.target);
    return value * 1099511628211ull ^ hash(ref.effectParameter);
}

// With canonical > 0 the first canonical entries are the mixer's canonical parameters in order (known
// and distinct once the groups are sound). The rest only needs checking among itself when it holds
// effect parameters alone, which no canonical parameter can equal; otherwise everything is checked.
template <typename Entry>
bool MixerEntriesValid(const AudioMixer& mixer, const MixerSnapshot& snapshot, const std::pmr::vector<Entry>& entries,
                       std::string_view verb, std::string& message, size_t canonical = 0)
{
    constexpr uint32_t Empty = 0xFFFFFFFFu;
    if (canonical > entries.size())
        canonical = 0;
    for (size_t i = canonical; i < entries.size() && canonical > 0; ++i)
        if (entries[i].ref.parameter != MixerParameterKind::EffectParameter)
            canonical = 0;
    if (canonical == entries.size())
        return true;
    size_t capacity = 16;
    while (capacity < (entries.size() - canonical) * 2)
        capacity *= 2;
    const size_t mask = capacity - 1;
    std::pmr::vector<uint32_t> table(capacity, Empty, Memory::GetResource(MemoryTag::Audio));
    // Entries come grouped by group (the canonical order): the last group found is tried first.
    uint32_t lastGroup = AudioMixer::NotFound;
    for (size_t i = canonical; i < entries.size(); ++i)
    {
        const MixerParameterRef& ref = entries[i].ref;
        if (lastGroup == AudioMixer::NotFound || mixer.groups[lastGroup].id != ref.group)
            lastGroup = mixer.FindGroup(ref.group);
        bool known = lastGroup != AudioMixer::NotFound &&
                     MixerGroupHasParameter(mixer.groups[lastGroup], ref.parameter, ref.target, ref.effectParameter);
        if constexpr (std::is_same_v<Entry, MixerTransition>)
            known = known && static_cast<uint8_t>(entries[i].type) < 7;
        const auto describe = [&] { return AudioMixer::DescribeParameter(ref.group, ref.parameter, ref.target, ref.effectParameter); };
        if (!known)
        {
            message = fmt::format("snapshot '{}' {} {} (this mixer doesn't have it)", snapshot.name, verb, describe());
            return false;
        }
        // An earlier equal entry, found through an open-addressed table of the earlier entries' indices.
        size_t slot = MixerRefHash(ref) & mask;
        for (; table[slot] != Empty; slot = (slot + 1) & mask)
            if (entries[table[slot]].ref == ref)
            {
                message = fmt::format("snapshot '{}' {} {} twice", snapshot.name, verb, describe());
                return false;
            }
        table[slot] = static_cast<uint32_t>(i);
    }
    return true;
}
} // namespace

bool AudioMixer::Validate(std::string& message) const
{
    return ValidateMixer(*this, message, nullptr);
}

bool ValidateMixer(const AudioMixer& mixer, std::string& message, const uint32_t* canonicalValues)
{
    const auto& groups = mixer.groups;
    const auto& snapshots = mixer.snapshots;
    const auto& exposedParameters = mixer.exposedParameters;
    const auto& startSnapshot = mixer.startSnapshot;
    constexpr uint32_t NotFound = AudioMixer::NotFound;
    constexpr uint32_t MaxUnitsPerGroup = AudioMixer::MaxUnitsPerGroup;
    if (groups.empty())
    {
        message = "it has no groups";
        return false;
    }
    const MixerGroup* top = nullptr;
    MixerGroupIndex index(mixer);
    for (size_t i = 0; i < groups.size(); ++i)
    {
        const MixerGroup& group = groups[i];
        if (MixerBadId(group.id))
        {
            message = fmt::format("group {} has no id, or one holding '/'", i);
            return false;
        }
        if (index.Add(static_cast<uint32_t>(i)) != NotFound)
        {
            message = fmt::format("two groups are both '{}'", group.id);
            return false;
        }
        if (group.parent.empty())
        {
            if (top != nullptr)
            {
                message = fmt::format("'{}' and '{}' both have no parent (a mixer has 1 top group)", top->id, group.id);
                return false;
            }
            top = &group;
        }
    }
    if (top == nullptr)
    {
        message = "all groups have a parent (no top group)";
        return false;
    }
    for (const MixerGroup& group : groups)
    {
        if (!group.parent.empty() && index.Find(group.parent) == NotFound)
        {
            message = fmt::format("'{}' feeds '{}' (not a group of this mixer)", group.id, group.parent);
            return false;
        }
        if (group.units.size() > MaxUnitsPerGroup)
        {
            message = fmt::format("'{}' has {} units, more than the {} a group may have", group.id, group.units.size(), MaxUnitsPerGroup);
            return false;
        }
        if (!MixerUnitsValid(mixer, index, group, message))
            return false;
    }
    if (!MixerFeedbackFree(mixer, index, message))
        return false;
    if (snapshots.empty())
    {
        message = "it has no snapshot (a mixer starts at one)";
        return false;
    }
    for (size_t i = 0; i < snapshots.size(); ++i)
    {
        const MixerSnapshot& snapshot = snapshots[i];
        if (MixerBadId(snapshot.id))
        {
            message = fmt::format("snapshot {} has no id, or one holding '/'", i);
            return false;
        }
        if (snapshot.name.empty())
        {
            message = fmt::format("snapshot {} has no name", i);
            return false;
        }
        for (size_t e = 0; e < i; ++e)
        {
            if (snapshots[e].id == snapshot.id)
            {
                message = fmt::format("two snapshots are both '{}'", snapshot.id);
                return false;
            }
            if (snapshots[e].name == snapshot.name)
            {
                message = fmt::format("2 snapshots are named '{}'", snapshot.name);
                return false;
            }
        }
        if (!MixerEntriesValid(mixer, snapshot, snapshot.values, "sets", message, canonicalValues != nullptr ? canonicalValues[i] : 0) ||
            !MixerEntriesValid(mixer, snapshot, snapshot.transitions, "overrides the transition of", message))
            return false;
    }
    if (!startSnapshot.empty() &&
        std::none_of(snapshots.begin(), snapshots.end(), [&](const MixerSnapshot& snapshot) { return snapshot.id == startSnapshot; }))
    {
        message = fmt::format("the start snapshot '{}' isn't one of its snapshots", startSnapshot);
        return false;
    }
    for (size_t i = 0; i < exposedParameters.size(); ++i)
    {
        const MixerExposedParameter& exposed = exposedParameters[i];
        if (exposed.name.empty())
        {
            message = fmt::format("exposed parameter {} has no name", i);
            return false;
        }
        for (size_t e = 0; e < i; ++e)
            if (exposedParameters[e].name == exposed.name)
            {
                message = fmt::format("2 exposed parameters are named '{}'", exposed.name);
                return false;
            }
        const MixerParameterRef& ref = exposed.ref;
        if (!mixer.HasParameter(ref.group, ref.parameter, ref.target, ref.effectParameter))
        {
            message = fmt::format("'{}' exposes {} (this mixer doesn't have it)", exposed.name,
                                  AudioMixer::DescribeParameter(ref.group, ref.parameter, ref.target, ref.effectParameter));
            return false;
        }
    }
    return true;
}

void AudioMixer::MakeDefault()
{
    groups.clear();
    MixerGroup& master = groups.emplace_back();
    master.id = "Master";
    master.name = "Master";
    master.units.emplace_back();
    snapshots.clear();
    MixerSnapshot& snapshot = snapshots.emplace_back();
    snapshot.id = "Snapshot";
    snapshot.name = "Snapshot";
    startSnapshot = "Snapshot";
    updateMode = AudioMixerUpdateMode::Normal;
    outputMixer = {};
    outputGroup.clear();
}
} // namespace Quillfern
