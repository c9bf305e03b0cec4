// The body of the cooked effect record (version 26) and the import-state section. Little-endian, no
// gaps; strings are indexes into the record's string table; -1 is the u32 with every bit set.
//
// Counts come from outside bytes: lists grow entry by entry while their bytes last and never reserve
// storage from a count.
#include <Quillfern/VisualEffects/CompiledEffect.h>

#include <Quillfern/Core/CookedStream.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace Quillfern
{
namespace
{
void FormatWriteGuid(CookedWriter& writer, const Guid& guid)
{
    writer.Write<uint64_t>(guid.A);
    writer.Write<uint64_t>(guid.B);
    if (!guid.IsZero() && writer.ReferencedAssets != nullptr)
        writer.ReferencedAssets->push_back(guid);
}

void FormatWriteValue(CookedWriter& writer, const Vec4& value)
{
    const float lanes[4] = {value.x, value.y, value.z, value.w};
    writer.WriteBytes(lanes, sizeof(lanes));
}

template <typename Strings> void FormatWriteStrings(CookedWriter& writer, const Strings& strings)
{
    writer.Write<uint32_t>(uint32_t(strings.size()));
    for (const std::string& text : strings)
        writer.WriteString(text);
}

void FormatWriteTextures(CookedWriter& writer, const AssetList<KernelTextureBinding>& bindings)
{
    writer.Write<uint32_t>(uint32_t(bindings.size()));
    for (const KernelTextureBinding& binding : bindings)
    {
        writer.Write<int32_t>(binding.slot);
        writer.Write<int32_t>(binding.info);
        FormatWriteGuid(writer, binding.texture);
    }
}

void FormatWriteTargets(CookedWriter& writer, const AssetList<EffectEventTarget>& targets)
{
    writer.Write<uint32_t>(uint32_t(targets.size()));
    for (const EffectEventTarget& target : targets)
    {
        writer.Write<uint32_t>(target.system);
        writer.Write<uint32_t>(target.listsSlot);
        writer.Write<uint32_t>(target.argumentsSlot);
    }
}

void FormatWriteSentEvents(CookedWriter& writer, const AssetList<ProgramSentEvent>& events)
{
    writer.Write<uint32_t>(uint32_t(events.size()));
    for (const ProgramSentEvent& event : events)
    {
        writer.WriteString(event.event);
        writer.Write<uint32_t>(event.root);
    }
}

void FormatWriteSentAttributes(CookedWriter& writer, const AssetList<ProgramSentAttribute>& attributes)
{
    writer.Write<uint32_t>(uint32_t(attributes.size()));
    for (const ProgramSentAttribute& attribute : attributes)
    {
        writer.WriteString(attribute.attribute);
        writer.Write<uint32_t>(attribute.root);
        writer.Write<uint32_t>(attribute.width);
    }
}

// Names read as programs read theirs: an index past the table fails, an inconsistent entry reads empty.
std::string FormatReadString(CookedReader& reader)
{
    return ParticleProgram::ReadCookedString(reader);
}

bool FormatReadGuid(CookedReader& reader, Guid& guid)
{
    return reader.Read(guid.A) && reader.Read(guid.B);
}

bool FormatReadValue(CookedReader& reader, Vec4& value)
{
    float lanes[4] = {0, 0, 0, 0};
    if (!reader.ReadBytes(lanes, sizeof(lanes)))
        return false;
    value = {lanes[0], lanes[1], lanes[2], lanes[3]};
    return true;
}

bool FormatReadFlag(CookedReader& reader, bool& flag)
{
    uint32_t word = 0;
    if (!reader.Read(word))
        return false;
    flag = word != 0;
    return true;
}

bool FormatReadByteFlag(CookedReader& reader, bool& flag)
{
    uint8_t byte = 0;
    if (!reader.Read(byte))
        return false;
    flag = byte != 0;
    return true;
}

// A u32 count followed by entries read by readOne while the reader hasn't failed.
template <typename List, typename ReadOne> void FormatReadList(CookedReader& reader, List& list, ReadOne&& readOne)
{
    using T = typename List::value_type;
    uint32_t count = 0;
    if (!reader.Read(count))
        return;
    for (uint32_t i = 0; i < count && !reader.Failed; ++i)
    {
        T entry{};
        if (!readOne(entry) || reader.Failed)
            return;
        list.push_back(std::move(entry));
    }
}

template <typename Strings> void FormatReadStrings(CookedReader& reader, Strings& strings)
{
    FormatReadList(reader, strings, [&](std::string& text) {
        text = FormatReadString(reader);
        return !reader.Failed;
    });
}

void FormatReadTextures(CookedReader& reader, AssetList<KernelTextureBinding>& bindings)
{
    FormatReadList(reader, bindings, [&](KernelTextureBinding& binding) {
        return reader.Read(binding.slot) && reader.Read(binding.info) && FormatReadGuid(reader, binding.texture);
    });
}

void FormatReadTargets(CookedReader& reader, AssetList<EffectEventTarget>& targets)
{
    FormatReadList(reader, targets, [&](EffectEventTarget& target) {
        return reader.Read(target.system) && reader.Read(target.listsSlot) && reader.Read(target.argumentsSlot);
    });
}

void FormatReadSentEvents(CookedReader& reader, AssetList<ProgramSentEvent>& events)
{
    FormatReadList(reader, events, [&](ProgramSentEvent& event) {
        event.event = FormatReadString(reader);
        return reader.Read(event.root);
    });
}

void FormatReadSentAttributes(CookedReader& reader, AssetList<ProgramSentAttribute>& attributes)
{
    FormatReadList(reader, attributes, [&](ProgramSentAttribute& attribute) {
        attribute.attribute = FormatReadString(reader);
        return reader.Read(attribute.root) && reader.Read(attribute.width);
    });
}

// Reads one program block; false (the caller stops) when the program's own reader refuses it.
bool FormatReadProgram(CookedReader& reader, ParticleProgram& program)
{
    if (reader.Failed)
        return false;
    return ParticleProgram::LoadCooked(reader, program);
}

bool FormatReadSystem(CookedReader& reader, EffectSystem& system)
{
    system.Reset();
    system.name = FormatReadString(reader);
    reader.Read(system.capacity);
    reader.Read(system.stripCount);
    FormatReadByteFlag(reader, system.worldSpace);
    reader.Read(system.particleFloats);
    FormatReadList(reader, system.attributes, [&](SystemAttribute& attribute) {
        attribute.name = FormatReadString(reader);
        return reader.Read(attribute.offset) && reader.Read(attribute.width);
    });
    FormatReadList(reader, system.sourceAttributes, [&](SourceAttribute& attribute) {
        attribute.name = FormatReadString(reader);
        return reader.Read(attribute.byteOffset) && reader.Read(attribute.width)
               && FormatReadValue(reader, attribute.defaultValue);
    });
    reader.Read(system.sourceRecordBytes);
    reader.Read(system.initializeKernel);
    reader.Read(system.updateKernel);
    FormatReadTextures(reader, system.initializeTextures);
    FormatReadTextures(reader, system.updateTextures);
    reader.Read(system.initializeDepthSlot);
    reader.Read(system.updateDepthSlot);
    FormatReadList(reader, system.outputs, [&](EffectOutput& output) {
        reader.Read(output.shader);
        reader.Read(output.verticesPerParticle);
        FormatReadFlag(reader, output.drawsMesh);
        reader.Read(output.mesh);
        FormatReadList(reader, output.textures, [&](OutputTexture& texture) {
            texture.name = FormatReadString(reader);
            return FormatReadGuid(reader, texture.texture);
        });
        uint32_t sortMode = 0;
        reader.Read(sortMode);
        output.sortMode = uint8_t(std::min<uint32_t>(sortMode, 255));
        FormatReadFlag(reader, output.sortDescending);
        reader.Read(output.sortKernel);
        FormatReadFlag(reader, output.castsShadows);
        return FormatReadFlag(reader, output.perStrip);
    });
    FormatReadList(reader, system.spawnerIndices, [&](uint32_t& index) { return reader.Read(index); });
    FormatReadStrings(reader, system.spawnEvents);
    if (!FormatReadProgram(reader, system.boundsProgram))
        return false;
    FormatReadFlag(reader, system.boundsInWorldSpace);
    reader.Read(system.boundsMode);
    FormatReadByteFlag(reader, system.measuresBounds);
    reader.Read(system.initializeSphereRoot);
    reader.Read(system.updateSphereRoot);
    reader.Read(system.parent);
    reader.Read(system.parentAttributesSlot);
    FormatReadTargets(reader, system.initializeEventTargets);
    FormatReadTargets(reader, system.updateEventTargets);
    FormatReadFlag(reader, system.simulatedOnCpu);
    if (!FormatReadProgram(reader, system.initializeProgram) || !FormatReadProgram(reader, system.updateProgram))
        return false;
    FormatReadSentEvents(reader, system.initializeSentEvents);
    FormatReadSentEvents(reader, system.updateSentEvents);
    FormatReadSentAttributes(reader, system.initializeSentAttributes);
    FormatReadSentAttributes(reader, system.updateSentAttributes);
    return !reader.Failed;
}
} // namespace

void CompiledEffect::Write(CookedWriter& writer) const
{
    writer.Write<uint32_t>(uint32_t(properties.size()));
    for (const EffectProperty& property : properties)
    {
        writer.WriteString(property.name);
        writer.WriteString(property.programName);
        writer.Write<uint8_t>(property.kind);
        writer.Write<uint32_t>(property.offset);
        writer.Write<uint32_t>(property.width);
        FormatWriteValue(writer, property.defaultValue);
    }
    writer.Write<uint32_t>(cameraRecordOffset);
    writer.Write<uint32_t>(uint32_t(meshes.size()));
    for (const EffectMeshPort& port : meshes)
    {
        writer.WriteString(port.name);
        writer.Write<uint32_t>(port.recordOffset);
        FormatWriteGuid(writer, port.mesh);
    }
    writer.Write<uint32_t>(frameBlockBytes);
    writer.Write<uint32_t>(uint32_t(spawners.size()));
    for (const EffectSpawner& spawner : spawners)
    {
        writer.Write<uint32_t>(uint32_t(spawner.blocks.size()));
        for (const SpawnBlock& block : spawner.blocks)
        {
            writer.Write<uint8_t>(block.kind);
            block.program.Cook(writer);
            writer.WriteString(block.attribute);
            writer.Write<uint32_t>(block.width);
        }
        spawner.loopProgram.Cook(writer);
        FormatWriteStrings(writer, spawner.startEvents);
        FormatWriteStrings(writer, spawner.stopEvents);
        FormatWriteStrings(writer, spawner.sentEvents);
    }
    writer.Write<uint32_t>(uint32_t(systems.size()));
    for (const EffectSystem& system : systems)
    {
        writer.WriteString(system.name);
        writer.Write<uint32_t>(system.capacity);
        writer.Write<uint32_t>(system.stripCount);
        writer.Write<uint8_t>(system.worldSpace ? 1 : 0);
        writer.Write<uint32_t>(system.particleFloats);
        writer.Write<uint32_t>(uint32_t(system.attributes.size()));
        for (const SystemAttribute& attribute : system.attributes)
        {
            writer.WriteString(attribute.name);
            writer.Write<uint32_t>(attribute.offset);
            writer.Write<uint32_t>(attribute.width);
        }
        writer.Write<uint32_t>(uint32_t(system.sourceAttributes.size()));
        for (const SourceAttribute& attribute : system.sourceAttributes)
        {
            writer.WriteString(attribute.name);
            writer.Write<uint32_t>(attribute.byteOffset);
            writer.Write<uint32_t>(attribute.width);
            FormatWriteValue(writer, attribute.defaultValue);
        }
        writer.Write<uint32_t>(system.sourceRecordBytes);
        writer.Write<uint32_t>(system.initializeKernel);
        writer.Write<uint32_t>(system.updateKernel);
        FormatWriteTextures(writer, system.initializeTextures);
        FormatWriteTextures(writer, system.updateTextures);
        writer.Write<int32_t>(system.initializeDepthSlot);
        writer.Write<int32_t>(system.updateDepthSlot);
        writer.Write<uint32_t>(uint32_t(system.outputs.size()));
        for (const EffectOutput& output : system.outputs)
        {
            writer.Write<uint32_t>(output.shader);
            writer.Write<uint32_t>(output.verticesPerParticle);
            writer.Write<uint32_t>(output.drawsMesh ? 1 : 0);
            writer.Write<uint32_t>(output.mesh);
            writer.Write<uint32_t>(uint32_t(output.textures.size()));
            for (const OutputTexture& texture : output.textures)
            {
                writer.WriteString(texture.name);
                FormatWriteGuid(writer, texture.texture);
            }
            writer.Write<uint32_t>(output.sortMode);
            writer.Write<uint32_t>(output.sortDescending ? 1 : 0);
            writer.Write<uint32_t>(output.sortKernel);
            writer.Write<uint32_t>(output.castsShadows ? 1 : 0);
            writer.Write<uint32_t>(output.perStrip ? 1 : 0);
        }
        writer.Write<uint32_t>(uint32_t(system.spawnerIndices.size()));
        for (uint32_t index : system.spawnerIndices)
            writer.Write<uint32_t>(index);
        FormatWriteStrings(writer, system.spawnEvents);
        system.boundsProgram.Cook(writer);
        writer.Write<uint32_t>(system.boundsInWorldSpace ? 1 : 0);
        writer.Write<uint8_t>(system.boundsMode);
        writer.Write<uint8_t>(system.measuresBounds ? 1 : 0);
        writer.Write<uint32_t>(system.initializeSphereRoot);
        writer.Write<uint32_t>(system.updateSphereRoot);
        writer.Write<uint32_t>(system.parent);
        writer.Write<uint32_t>(system.parentAttributesSlot);
        FormatWriteTargets(writer, system.initializeEventTargets);
        FormatWriteTargets(writer, system.updateEventTargets);
        writer.Write<uint32_t>(system.simulatedOnCpu ? 1 : 0);
        system.initializeProgram.Cook(writer);
        system.updateProgram.Cook(writer);
        FormatWriteSentEvents(writer, system.initializeSentEvents);
        FormatWriteSentEvents(writer, system.updateSentEvents);
        FormatWriteSentAttributes(writer, system.initializeSentAttributes);
        FormatWriteSentAttributes(writer, system.updateSentAttributes);
    }
    FormatWriteStrings(writer, declaredNames);
    writer.Write<uint32_t>(uint32_t(relays.size()));
    for (const EventRelay& relay : relays)
    {
        writer.WriteString(relay.event);
        writer.WriteString(relay.sentEvent);
    }
    writer.Write<uint32_t>((useFixedTimeStep ? 1u : 0u) | (stepEachFixedStep ? 2u : 0u) | (useUnscaledTime ? 4u : 0u));
    writer.Write<uint32_t>(prewarmSteps);
    writer.Write<float>(prewarmDeltaTime);
    writer.Write<uint32_t>((cullSimulation ? 1u : 0u) | (keepBoundsWhileCulled ? 2u : 0u));
    writer.Write<uint32_t>(instancingMode);
    writer.Write<uint32_t>(instancingCapacity);
}

bool CompiledEffect::Read(CookedReader& reader)
{
    CompiledEffect fresh;
    bool refused = false;
    FormatReadList(reader, fresh.properties, [&](EffectProperty& property) {
        property.name = FormatReadString(reader);
        property.programName = FormatReadString(reader);
        if (!reader.Read(property.kind))
            return false;
        if (property.kind > 6)
        {
            refused = true;
            return false;
        }
        return reader.Read(property.offset) && reader.Read(property.width)
               && FormatReadValue(reader, property.defaultValue);
    });
    if (refused)
        return false;
    reader.Read(fresh.cameraRecordOffset);
    FormatReadList(reader, fresh.meshes, [&](EffectMeshPort& port) {
        port.name = FormatReadString(reader);
        return reader.Read(port.recordOffset) && FormatReadGuid(reader, port.mesh);
    });
    reader.Read(fresh.frameBlockBytes);
    FormatReadList(reader, fresh.spawners, [&](EffectSpawner& spawner) {
        FormatReadList(reader, spawner.blocks, [&](SpawnBlock& block) {
            if (!reader.Read(block.kind))
                return false;
            if (!FormatReadProgram(reader, block.program))
            {
                refused = true;
                return false;
            }
            block.attribute = FormatReadString(reader);
            return reader.Read(block.width);
        });
        if (refused || reader.Failed)
            return false;
        if (!FormatReadProgram(reader, spawner.loopProgram))
        {
            refused = true;
            return false;
        }
        FormatReadStrings(reader, spawner.startEvents);
        FormatReadStrings(reader, spawner.stopEvents);
        FormatReadStrings(reader, spawner.sentEvents);
        return !reader.Failed;
    });
    if (refused)
        return false;
    FormatReadList(reader, fresh.systems, [&](EffectSystem& system) {
        if (FormatReadSystem(reader, system))
            return true;
        refused = true;
        return false;
    });
    if (refused || reader.Failed)
        return false;
    FormatReadStrings(reader, fresh.declaredNames);
    FormatReadList(reader, fresh.relays, [&](EventRelay& relay) {
        relay.event = FormatReadString(reader);
        relay.sentEvent = FormatReadString(reader);
        return !reader.Failed;
    });
    if (reader.Failed || reader.Remaining() < 24)
    {
        reader.Failed = true;
        return false;
    }
    uint32_t timing = 0;
    uint32_t culling = 0;
    reader.Read(timing);
    reader.Read(fresh.prewarmSteps);
    reader.Read(fresh.prewarmDeltaTime);
    reader.Read(culling);
    reader.Read(fresh.instancingMode);
    reader.Read(fresh.instancingCapacity);
    fresh.useFixedTimeStep = (timing & 1) != 0;
    fresh.stepEachFixedStep = (timing & 2) != 0;
    fresh.useUnscaledTime = (timing & 4) != 0;
    fresh.cullSimulation = (culling & 1) != 0;
    fresh.keepBoundsWhileCulled = (culling & 2) != 0;
    if (reader.Failed)
        return false;
    MoveFieldsFrom(fresh);
    return true;
}

void CompiledEffect::WriteImportState(CookedWriter& writer) const
{
    writer.Write<uint32_t>(uint32_t(importState.size()));
    for (const ImportStateEntry& entry : importState)
    {
        writer.WriteString(entry.name);
        writer.Write<uint64_t>(entry.value);
    }
}

bool CompiledEffect::ReadImportState(CookedReader& reader)
{
    AssetList<ImportStateEntry> entries(Memory::GetResource(MemoryTag::Asset));
    FormatReadList(reader, entries, [&](ImportStateEntry& entry) {
        entry.name = FormatReadString(reader);
        return reader.Read(entry.value);
    });
    if (reader.Failed)
        return false;
    importState = std::move(entries);
    return true;
}
} // namespace Quillfern
