// The mixer's cooked record: written canonically (every fixed parameter of every snapshot stated) and
// read strictly (any malformed field refuses the record; the result must validate).
#include "AudioMixerValidate.h"

#include <Quillfern/Audio/AudioAssets.h>

#include <Quillfern/Core/Log.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <utility>

#define QF_MIXER_COOKED_LOG(level, function, ...)                                                                  \
    QF_LOG_AT(level, "Audio", "Source/Audio/Private/AudioMixerCooked", __LINE__, function, __VA_ARGS__)

namespace Quillfern
{
namespace
{
// Bytes each list entry needs at least, checked against what is left before anything is reserved.
constexpr uint64_t MixerCookedGroupSize = 27;
constexpr uint64_t MixerCookedUnitSize = 18;
// id and name (8) and the two counts (8): the record's own layout.
constexpr uint64_t MixerCookedSnapshotSize = 16;
constexpr uint64_t MixerCookedValueSize = 17;
constexpr uint64_t MixerCookedTransitionSize = 14;
constexpr uint64_t MixerCookedExposedSize = 17;
constexpr uint64_t MixerCookedSubAssetSize = 20;
constexpr uint64_t MixerCookedViewSize = 4;

void MixerCookedWriteGuid(CookedWriter& writer, const Guid& guid)
{
    writer.Write(guid.A);
    writer.Write(guid.B);
    if (!guid.IsZero() && writer.ReferencedAssets != nullptr)
        writer.ReferencedAssets->push_back(guid);
}

struct MixerCookedLists
{
    // Before the lists it backs; sized from the record so a load takes about one block of it.
    std::unique_ptr<MixerStore> store;
    std::pmr::vector<MixerGroup> groups{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<MixerSnapshot> snapshots{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<MixerExposedParameter> exposedParameters{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<MixerSubAssetRecord> subAssets{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<std::string> views{Memory::GetResource(MemoryTag::Asset)};
    // Per snapshot: how many leading values are exactly the canonical parameters in order.
    std::pmr::vector<uint32_t> canonicalValues{Memory::GetResource(MemoryTag::Asset)};
};

bool MixerCookedIsRef(const MixerParameterRef& ref, const MixerParameterView& view)
{
    return ref.parameter == view.parameter && ref.group == view.group && ref.target == view.target &&
           ref.effectParameter == view.effectParameter;
}

// Reads a string into a fresh one. Most unit texts are empty: those leave it as it is rather than going
// through an assignment.
void MixerCookedReadText(CookedReader& reader, std::string& out)
{
    const std::string_view text = reader.ReadString();
    if (!text.empty())
        out.assign(text.data(), text.size());
}

bool MixerCookedReadGroups(CookedReader& reader, MixerCookedLists& lists)
{
    uint32_t count = 0;
    if (!reader.ReadCount(count, MixerCookedGroupSize))
        return false;
    lists.groups.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        MixerGroup& group = lists.groups.emplace_back(
            MixerGroup{.id = {}, .name = {}, .parent = {}, .units = std::pmr::vector<MixerUnit>(lists.store.get())});
        MixerCookedReadText(reader, group.id);
        MixerCookedReadText(reader, group.name);
        MixerCookedReadText(reader, group.parent);
        uint8_t clock = 0, flags = 0, color = 0;
        reader.Read(clock);
        reader.Read(flags);
        reader.Read(color);
        reader.Read(group.viewMask);
        if (reader.Failed || clock > 1 || color > 8)
            return false;
        group.clock = static_cast<MixerClock>(clock);
        group.color = static_cast<MixerGroupColor>(color);
        group.followTimeScale = (flags & 1u) != 0;
        group.mute = (flags & 2u) != 0;
        group.solo = (flags & 4u) != 0;
        group.bypassEffects = (flags & 8u) != 0;
        uint32_t units = 0;
        if (!reader.ReadCount(units, MixerCookedUnitSize))
            return false;
        group.units.reserve(units);
        for (uint32_t u = 0; u < units; ++u)
        {
            MixerUnit& unit = group.units.emplace_back();
            uint8_t kind = 0, unitFlags = 0;
            if (!reader.Read(kind) || kind > 3)
                return false;
            unit.kind = static_cast<MixerUnitKind>(kind);
            MixerCookedReadText(reader, unit.target);
            MixerCookedReadText(reader, unit.targetUnit);
            MixerCookedReadText(reader, unit.id);
            MixerCookedReadText(reader, unit.effect);
            reader.Read(unitFlags);
            unit.bypass = (unitFlags & 1u) != 0;
            unit.wetMixing = (unitFlags & 2u) != 0;
        }
    }
    return !reader.Failed;
}

// The bytes of a parameter reference in a value record (three string indices and the kind).
constexpr uint64_t MixerCookedRefBytes = MixerCookedValueSize - sizeof(float);

// Two reference records hold the same bytes (two overlapping 8-byte compares).
bool MixerCookedSameRef(const uint8_t* a, const uint8_t* b)
{
    static_assert(MixerCookedRefBytes > 8 && MixerCookedRefBytes <= 16);
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + MixerCookedRefBytes - 8, 8);
    std::memcpy(&b1, b + MixerCookedRefBytes - 8, 8);
    return a0 == b0 && a1 == b1;
}

// ReadParameterRef into a reference whose texts the store keeps; the reference is left as it was when
// the record is refused.
bool MixerCookedReadRef(CookedReader& reader, MixerStore& store, MixerParameterRef& ref)
{
    const std::string_view group = reader.ReadString();
    uint8_t kind = 0xFF;
    reader.Read(kind);
    const std::string_view target = reader.ReadString();
    const std::string_view effectParameter = reader.ReadString();
    if (reader.Failed || kind > 4)
        return false;
    ref = store.Keep(MixerParameterRef{group, static_cast<MixerParameterKind>(kind), target, effectParameter});
    return true;
}

bool MixerCookedReadSnapshots(CookedReader& reader, MixerCookedLists& lists)
{
    uint32_t count = 0;
    if (!reader.ReadCount(count, MixerCookedSnapshotSize))
        return false;
    lists.snapshots.reserve(count);
    lists.canonicalValues.assign(count, 0);
    // The lists below live only while the snapshots are read: a block on the stack holds them (a large
    // mixer's spill over to the heap).
    alignas(std::max_align_t) std::byte scratchBytes[12 * 1024];
    std::pmr::monotonic_buffer_resource scratch(scratchBytes, sizeof(scratchBytes), Memory::GetResource(MemoryTag::Asset));
    // The writer states the canonical parameters first, in order; noting that here spares the check
    // of each of those values after the load.
    ParameterRefList canonical(&scratch);
    size_t canonicalCount = 0;
    for (const MixerGroup& group : lists.groups)
        canonicalCount += 2 + group.units.size();
    canonical.reserve(canonicalCount);
    AudioMixer::CanonicalParameters(lists.groups, canonical);
    // Every snapshot states the same canonical references: the first one found in order is read in
    // full and its reference bytes kept, and a later value whose bytes are the same (so they name the
    // same strings) copies the reference it decoded to.
    std::pmr::vector<uint8_t> knownBytes(&scratch);
    const MixerSnapshot* known = nullptr;
    for (uint32_t i = 0; i < count; ++i)
    {
        MixerSnapshot& snapshot = lists.snapshots.emplace_back(MixerSnapshot{
            .id = {},
            .name = {},
            .values = std::pmr::vector<MixerSnapshotValue>(lists.store.get()),
            .transitions = std::pmr::vector<MixerTransition>(lists.store.get())});
        snapshot.id = reader.ReadString();
        snapshot.name = reader.ReadString();
        uint32_t values = 0;
        if (!reader.ReadCount(values, MixerCookedValueSize))
            return false;
        snapshot.values.reserve(values);
        bool inOrder = values >= canonical.size();
        const bool learning = known == nullptr && inOrder;
        if (learning)
            knownBytes.resize(canonical.size() * MixerCookedRefBytes);
        for (uint32_t v = 0; v < values; ++v)
        {
            // ReadCount made sure every value's bytes are there.
            const uint8_t* bytes = reader.Data + reader.Cursor;
            if (known != nullptr && v < canonical.size() && !reader.Failed && reader.Remaining() >= MixerCookedValueSize &&
                MixerCookedSameRef(bytes, knownBytes.data() + v * MixerCookedRefBytes))
            {
                MixerSnapshotValue& value = snapshot.values.emplace_back(known->values[v]);
                std::memcpy(&value.value, bytes + MixerCookedRefBytes, sizeof(float));
                reader.Cursor += MixerCookedValueSize;
                if (!std::isfinite(value.value))
                    return false;
                continue;
            }
            const uint64_t start = reader.Cursor;
            MixerSnapshotValue& value = snapshot.values.emplace_back();
            if (!MixerCookedReadRef(reader, *lists.store, value.ref))
                return false;
            if (learning && v < canonical.size() && !knownBytes.empty())
            {
                if (reader.Cursor - start == MixerCookedRefBytes)
                    std::memcpy(knownBytes.data() + v * MixerCookedRefBytes, bytes, MixerCookedRefBytes);
                else
                    knownBytes.clear();
            }
            if (!reader.Read(value.value) || !std::isfinite(value.value))
                return false;
            if (inOrder && v < canonical.size() && !MixerCookedIsRef(value.ref, canonical[v]))
                inOrder = false;
        }
        if (learning && inOrder && knownBytes.size() == canonical.size() * MixerCookedRefBytes)
            known = &snapshot;
        lists.canonicalValues[i] = inOrder ? static_cast<uint32_t>(canonical.size()) : 0;
        uint32_t transitions = 0;
        if (!reader.ReadCount(transitions, MixerCookedTransitionSize))
            return false;
        snapshot.transitions.reserve(transitions);
        for (uint32_t t = 0; t < transitions; ++t)
        {
            MixerTransition& transition = snapshot.transitions.emplace_back();
            const bool accepted = MixerCookedReadRef(reader, *lists.store, transition.ref);
            uint8_t type = 0xFF;
            reader.Read(type);
            if (!accepted || type >= 7)
                return false;
            transition.type = static_cast<MixerTransitionType>(type);
        }
    }
    return !reader.Failed;
}

bool MixerCookedReadRest(CookedReader& reader, MixerCookedLists& lists)
{
    uint32_t count = 0;
    if (!reader.ReadCount(count, MixerCookedExposedSize))
        return false;
    lists.exposedParameters.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        MixerExposedParameter& exposed = lists.exposedParameters.emplace_back();
        exposed.name = reader.ReadString();
        if (!MixerCookedReadRef(reader, *lists.store, exposed.ref))
            return false;
    }
    if (!reader.ReadCount(count, MixerCookedSubAssetSize))
        return false;
    lists.subAssets.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        MixerSubAssetRecord& record = lists.subAssets.emplace_back();
        record.key = reader.ReadString();
        reader.Read(record.guid.A);
        reader.Read(record.guid.B);
    }
    if (!reader.ReadCount(count, MixerCookedViewSize) || count > AudioMixer::MaxViews)
        return false;
    lists.views.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        lists.views.emplace_back(reader.ReadString());
    return !reader.Failed;
}
} // namespace

void WriteParameterRef(CookedWriter& writer, std::string_view group, MixerParameterKind kind, std::string_view target,
                       std::string_view effectParameter)
{
    writer.WriteString(group);
    writer.Write(static_cast<uint8_t>(kind));
    writer.WriteString(target);
    writer.WriteString(effectParameter);
}

bool ReadParameterRef(CookedReader& reader, std::string& group, MixerParameterKind& kind, std::string& target,
                      std::string& effectParameter)
{
    group = reader.ReadString();
    uint8_t value = 0xFF;
    reader.Read(value);
    target = reader.ReadString();
    effectParameter = reader.ReadString();
    if (reader.Failed || value > 4)
        return false;
    kind = static_cast<MixerParameterKind>(value);
    return true;
}

bool AudioMixer::Cook(CookedWriter& record, CookedWriter&)
{
    record.Write(static_cast<uint8_t>(updateMode));
    MixerCookedWriteGuid(record, outputMixer);
    record.WriteString(outputGroup);
    record.WriteString(startSnapshot);
    record.Write(static_cast<uint32_t>(groups.size()));
    for (const MixerGroup& group : groups)
    {
        record.WriteString(group.id);
        record.WriteString(group.name);
        record.WriteString(group.parent);
        record.Write(static_cast<uint8_t>(group.clock));
        record.Write(static_cast<uint8_t>((group.followTimeScale ? 1u : 0u) | (group.mute ? 2u : 0u) | (group.solo ? 4u : 0u) |
                                          (group.bypassEffects ? 8u : 0u)));
        record.Write(static_cast<uint8_t>(group.color));
        record.Write(group.viewMask);
        record.Write(static_cast<uint32_t>(group.units.size()));
        for (const MixerUnit& unit : group.units)
        {
            record.Write(static_cast<uint8_t>(unit.kind));
            record.WriteString(unit.target);
            record.WriteString(unit.targetUnit);
            record.WriteString(unit.id);
            record.WriteString(unit.effect);
            record.Write(static_cast<uint8_t>((unit.bypass ? 1u : 0u) | (unit.wetMixing ? 2u : 0u)));
        }
    }
    ParameterRefList canonical(Memory::GetResource(MemoryTag::Asset));
    CanonicalParameters(groups, canonical);
    std::pmr::vector<const MixerSnapshotValue*> effectValues(Memory::GetResource(MemoryTag::Asset));
    std::pmr::vector<const MixerTransition*> transitions(Memory::GetResource(MemoryTag::Asset));
    record.Write(static_cast<uint32_t>(snapshots.size()));
    for (uint32_t s = 0; s < snapshots.size(); ++s)
    {
        record.WriteString(snapshots[s].id);
        record.WriteString(snapshots[s].name);
        CollectEffectParameterValues(s, effectValues);
        record.Write(static_cast<uint32_t>(canonical.size() + effectValues.size()));
        for (const MixerParameterView& ref : canonical)
        {
            WriteParameterRef(record, ref.group, ref.parameter, ref.target, ref.effectParameter);
            record.Write(SnapshotValue(s, ref.group, ref.parameter, ref.target, ref.effectParameter));
        }
        for (const MixerSnapshotValue* value : effectValues)
        {
            WriteParameterRef(record, value->ref.group, value->ref.parameter, value->ref.target, value->ref.effectParameter);
            record.Write(value->value);
        }
        CollectTransitions(s, transitions);
        record.Write(static_cast<uint32_t>(transitions.size()));
        for (const MixerTransition* transition : transitions)
        {
            WriteParameterRef(record, transition->ref.group, transition->ref.parameter, transition->ref.target,
                              transition->ref.effectParameter);
            record.Write(static_cast<uint8_t>(transition->type));
        }
    }
    record.Write(static_cast<uint32_t>(exposedParameters.size()));
    for (const MixerExposedParameter& exposed : exposedParameters)
    {
        record.WriteString(exposed.name);
        WriteParameterRef(record, exposed.ref.group, exposed.ref.parameter, exposed.ref.target, exposed.ref.effectParameter);
    }
    record.Write(static_cast<uint32_t>(subAssets.size()));
    for (const MixerSubAssetRecord& subAsset : subAssets)
    {
        record.WriteString(subAsset.key);
        MixerCookedWriteGuid(record, subAsset.guid);
    }
    record.Write(static_cast<uint32_t>(views.size()));
    for (const std::string& view : views)
        record.WriteString(view);
    return true;
}

bool AudioMixer::LoadCooked(CookedReader& record, CookedReader&)
{
    uint8_t mode = 0;
    Guid output;
    record.Read(mode);
    record.Read(output.A);
    record.Read(output.B);
    std::string group(record.ReadString());
    std::string start(record.ReadString());
    if (record.Failed || mode > 1)
        return false;
    MixerCookedLists lists;
    // In memory a value takes about 3.3 times its cooked bytes and a unit 7.5 times; most of a record
    // is values.
    lists.store = std::make_unique<MixerStore>(std::clamp<uint64_t>(record.Remaining() * 4, 1024, 256 * 1024));
    if (!MixerCookedReadGroups(record, lists) || !MixerCookedReadSnapshots(record, lists) || !MixerCookedReadRest(record, lists) ||
        record.Failed)
        return false;
    // The old lists go back to the old store, which goes with the temporaries at the end.
    std::swap(store, lists.store);
    groups = std::move(lists.groups);
    snapshots = std::move(lists.snapshots);
    exposedParameters = std::move(lists.exposedParameters);
    subAssets = std::move(lists.subAssets);
    views = std::move(lists.views);
    updateMode = static_cast<AudioMixerUpdateMode>(mode);
    outputMixer = output;
    outputGroup = std::move(group);
    startSnapshot = std::move(start);
    std::string message;
    if (ValidateMixer(*this, message, lists.canonicalValues.data()))
        return true;
    QF_MIXER_COOKED_LOG(LogLevel::Error, "LoadCooked", "a cooked mixer isn't a mixer: {}", message);
    groups.clear();
    snapshots.clear();
    exposedParameters.clear();
    subAssets.clear();
    views.clear();
    return false;
}
} // namespace Quillfern
