#include <Quillfern/VisualEffects/EffectInstance.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

namespace Quillfern
{
namespace
{
Vec4 InstanceBits(uint32_t value) { return {std::bit_cast<float>(value), 0, 0, 0}; }

template <typename T> T* InstanceResolve(uint64_t handle)
{
    return handle != 0 ? dynamic_cast<T*>(ObjectRegistry::Resolve(handle)) : nullptr;
}

void InstanceWrite(std::span<uint8_t> bytes, size_t offset, const void* value, size_t size)
{
    if (offset <= bytes.size() && size <= bytes.size() - offset)
        std::memcpy(bytes.data() + offset, value, size);
}

void InstanceWriteFloats(std::span<uint8_t> bytes, size_t offset, const Vec4& value, uint32_t width)
{
    const float components[4] = {value.x, value.y, value.z, value.w};
    InstanceWrite(bytes, offset, components, size_t(std::min<uint32_t>(width, 4)) * 4);
}

// The seeds "OnPlay" draws: a process-wide counter mixed with the steady clock.
std::atomic<uint32_t> InstanceSeedCounter{0};

uint32_t InstanceDrawSeed()
{
    const uint32_t c = ++InstanceSeedCounter;
    const uint64_t t = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    return CpuParticleSystem::Hash(CpuParticleSystem::Hash(CpuParticleSystem::Hash(c) ^ uint32_t(t >> 32)) ^ uint32_t(t));
}
} // namespace

const EffectEventAttribute* FindEffectEventAttribute(std::span<const EffectEventAttribute> attributes, std::string_view name)
{
    for (const EffectEventAttribute& attribute : attributes)
        if (attribute.name == name)
            return &attribute;
    return nullptr;
}

void SetEffectEventAttribute(std::vector<EffectEventAttribute>& attributes, std::string_view name, Vec4 value)
{
    for (EffectEventAttribute& attribute : attributes)
        if (attribute.name == name)
        {
            attribute.value = value;
            return;
        }
    attributes.push_back({std::string(name), value});
}

EffectInstance::~EffectInstance() { Reset(); }

const VisualEffectAsset* EffectInstance::ResolveAsset() const { return InstanceResolve<VisualEffectAsset>(asset); }

void EffectInstance::Reset()
{
    for (std::unique_ptr<ParticleSystemState>& state : states)
        ParticleSimulation::Destroy(*state);
    states.clear();
    cpuSystems.clear();
    spawnerStates.clear();
    spawnerAttributes.clear();
    systemBoxes.clear();
    spawnedTotals.clear();
    outputTable.clear();
    stepTable.clear();
    meshReferences.clear();
    meshViews.clear();
    asset = 0;
    generation = 0;
    instancesPerBatch = 1;
    time = 0.0f;
}

void EffectInstance::Destroy()
{
    Reset();
    auto release = [](auto& list) { std::remove_reference_t<decltype(list)>(list.get_allocator()).swap(list); };
    release(states);
    release(cpuSystems);
    release(spawnerStates);
    release(spawnerAttributes);
    release(systemBoxes);
    release(queue);
    release(directSpawns);
    release(inputs);
    release(meshReferences);
    release(meshViews);
    release(constants);
    release(outputTable);
    release(stepTable);
    release(sortEntries);
    release(spawnCounts);
    release(spawnedTotals);
    release(cpuEvents);
    release(cpuPayload);
    release(outgoing);
    release(registers);
}

bool EffectInstance::Build(const VisualEffectAsset& source)
{
    Reset();
    const CompiledEffect& compiled = source.GetEffect();
    source.GetMeshes(meshReferences);
    const uint32_t systemCount = uint32_t(compiled.systems.size());
    for (uint32_t i = 0; i < systemCount; ++i)
    {
        states.push_back(std::make_unique<ParticleSystemState>());
        cpuSystems.emplace_back();
    }

    std::vector<ParticleSystemDesc> descs(systemCount);
    std::vector<EffectKernelTexture> textures;
    for (uint32_t i = 0; i < systemCount; ++i)
    {
        const EffectSystem& system = compiled.systems[i];
        ParticleSystemDesc& desc = descs[i];
        desc.capacity = system.capacity;
        desc.stripCount = system.stripCount;
        desc.attributeWords = system.particleFloats;
        desc.initializeDepthSlot = system.initializeDepthSlot;
        desc.updateDepthSlot = system.updateDepthSlot;
        desc.worldSpace = system.worldSpace ? 1 : 0;
        desc.parentAttributesSlot = system.parentAttributesSlot;
        desc.cpuSimulated = system.simulatedOnCpu ? 1 : 0;
        desc.bounds = system.measuresBounds ? 1 : 0;
        desc.initializeKernel = InstanceResolve<ShaderAsset>(source.GetShader(system.initializeKernel));
        desc.updateKernel = InstanceResolve<ShaderAsset>(source.GetShader(system.updateKernel));
        source.GetKernelTextures(i, 0, textures);
        desc.initializeBindings.assign(textures.begin(), textures.end());
        source.GetKernelTextures(i, 1, textures);
        desc.updateBindings.assign(textures.begin(), textures.end());
        desc.cameraBlockOffset = compiled.cameraRecordOffset;
        for (const auto& [offset, mesh] : meshReferences)
            desc.meshBindings.push_back({offset, mesh});
        for (uint32_t j = 0; j < system.outputs.size(); ++j)
        {
            const EffectOutput& output = system.outputs[j];
            ParticleOutputDesc& out = desc.outputs.emplace_back();
            out.material = InstanceResolve<MaterialAsset>(source.GetOutputMaterial(i, j));
            out.verticesPerParticle = output.verticesPerParticle;
            out.drawsMesh = output.drawsMesh ? 1 : 0;
            out.meshIndex = output.mesh == EffectNoIndex ? -1 : int32_t(output.mesh);
            out.castsShadows = output.castsShadows ? 1 : 0;
            out.perStrip = output.perStrip ? 1 : 0;
            if (output.sortMode == 0)
            {
                out.sortMode = ParticleSortMode::None;
                out.sortSign = 1.0f;
                out.keyKernel = nullptr;
            }
            else
            {
                out.sortMode = output.sortMode == 1 || output.sortMode == 3 ? ParticleSortMode::View : ParticleSortMode::FramePass;
                out.sortSign = output.sortDescending ? -1.0f : 1.0f;
                out.keyKernel = InstanceResolve<ShaderAsset>(source.GetShader(output.sortKernel));
            }
        }
        desc.parent = system.parent < systemCount ? states[system.parent].get() : nullptr;
        for (const EffectEventTarget& target : system.initializeEventTargets)
            if (target.system < systemCount)
                desc.initializeEventTargets.push_back({states[target.system].get(), target.listsSlot, target.argumentsSlot});
        for (const EffectEventTarget& target : system.updateEventTargets)
            if (target.system < systemCount)
                desc.updateEventTargets.push_back({states[target.system].get(), target.listsSlot, target.argumentsSlot});
        if (system.simulatedOnCpu)
        {
            cpuSystems[i] = std::make_unique<CpuParticleSystem>();
            if (!cpuSystems[i]->Init(compiled, i))
            {
                Reset();
                return false;
            }
        }
    }

    uint64_t total = 0;
    for (const ParticleSystemDesc& desc : descs)
        total += ParticleSimulation::SystemCost(desc);
    instancesPerBatch = EffectInstancesPerBatch(allowInstancing, compiled.instancingMode, compiled.instancingCapacity, total);

    for (uint32_t i = 0; i < systemCount; ++i)
    {
        if (instancesPerBatch > 1)
        {
            descs[i].batchKey = {source.GetHandle(), compiled.generation, i};
            descs[i].batchCapacity = instancesPerBatch;
        }
        if (!ParticleSimulation::Create(*states[i], descs[i]))
        {
            Reset();
            return false;
        }
        ParticleSimulation::SetCountsReadback(*states[i], readBackCounts);
    }

    const uint32_t properties = uint32_t(compiled.properties.size());
    const uint32_t meshes = uint32_t(compiled.meshes.size());
    spawnerStates.assign(compiled.spawners.size(), SpawnerState{});
    spawnerAttributes.assign(compiled.spawners.size(), {});
    systemBoxes.assign(systemCount, EffectBox{{0, 0, 0}, {0, 0, 0}});
    spawnedTotals.assign(systemCount, 0);
    spawnCounts.assign(compiled.spawners.size(), 0);
    inputs.assign(size_t(EffectInputSlot::FirstProperty) + properties + 2 * size_t(meshes), Vec4{0, 0, 0, 0});

    asset = source.GetHandle();
    generation = compiled.generation;
    time = 0.0f;
    stepCount = 0;
    seed = startSeed;
    firstFrame = true;
    return true;
}

bool EffectInstance::IsBuiltFor(const VisualEffectAsset& source) const
{
    return asset != 0 && ResolveAsset() == &source && generation == source.GetEffect().generation;
}

void EffectInstance::QueueEvent(std::string_view name) { queue.push_back({std::string(name), false, {}}); }

void EffectInstance::QueueEvent(std::string_view name, std::span<const EffectEventAttribute> attributes)
{
    queue.push_back({std::string(name), true, std::vector<EffectEventAttribute>(attributes.begin(), attributes.end())});
}

void EffectInstance::Reinit()
{
    if (const VisualEffectAsset* source = ResolveAsset())
        Build(*source);
    queue.clear();
}

bool EffectInstance::ShouldRun()
{
    if (!paused)
        return true;
    if (stepsAllowed == 0)
        return false;
    --stepsAllowed;
    return true;
}

void EffectInstance::StepOnce()
{
    paused = true;
    ++stepsAllowed;
}

void EffectInstance::SetCountsReadback(bool on)
{
    readBackCounts = on;
    for (std::unique_ptr<ParticleSystemState>& state : states)
        ParticleSimulation::SetCountsReadback(*state, on);
}

void EffectInstance::SetStartSeed(uint32_t value, bool reset)
{
    startSeed = value;
    resetSeedOnPlay = reset;
}

void EffectInstance::PrepareFrame(const CompiledEffect& compiled, std::span<const VisualEffectPropertyOverride> overrides)
{
    cpuEvents.clear();
    cpuPayload.clear();
    outgoing.clear();
    if (resetSeedOnPlay)
        for (const EffectQueuedEvent& event : queue)
            if (event.name == "OnPlay")
                seed = InstanceDrawSeed();
    const size_t properties = compiled.properties.size();
    const size_t meshes = compiled.meshes.size();
    inputs.resize(size_t(EffectInputSlot::FirstProperty) + properties + 2 * meshes, Vec4{0, 0, 0, 0});
    inputs[EffectInputSlot::RandomKeyConstant] = InstanceBits(CpuParticleSystem::Hash(seed));
    for (size_t k = 0; k < properties; ++k)
    {
        const EffectProperty& property = compiled.properties[k];
        Vec4 value = property.defaultValue;
        for (const VisualEffectPropertyOverride& entry : overrides)
            if (entry.overridden && entry.name == property.name)
                value = entry.value;
        inputs[EffectInputSlot::FirstProperty + k] = value;
    }
    meshViews.assign(meshes, ParticleMeshView{});
    for (size_t m = 0; m < meshes; ++m)
    {
        const size_t slot = EffectInputSlot::FirstProperty + properties + 2 * m;
        const MeshAsset* mesh = m < meshReferences.size() ? InstanceResolve<MeshAsset>(meshReferences[m].second) : nullptr;
        if (mesh == nullptr)
        {
            inputs[slot] = inputs[slot + 1] = Vec4{0, 0, 0, 0};
            continue;
        }
        inputs[slot] = {float(mesh->vertices.size()), 0, 0, 0};
        inputs[slot + 1] = {float(mesh->indices.size()), 0, 0, 0};
        meshViews[m] = {mesh->vertices.data(), uint32_t(mesh->vertices.size()), mesh->indices.data(), uint32_t(mesh->indices.size())};
    }
}

uint32_t EffectInstance::Simulate(std::span<const float> deltas, const Mat4& world, std::span<const VisualEffectPropertyOverride> overrides,
                                  bool computeBounds)
{
    const VisualEffectAsset* source = ResolveAsset();
    // A compiled effect exchanged since the build has other layouts than the states hold: it needs a build
    // first (the effect stage makes one before it simulates).
    if (source == nullptr || source->GetEffect().generation != generation)
        return 0;
    const CompiledEffect& compiled = source->GetEffect();
    PrepareFrame(compiled, overrides);
    for (std::unique_ptr<ParticleSystemState>& state : states)
        ParticleSimulation::ClearTicks(*state);
    uint32_t n = 0;
    if (firstFrame)
    {
        firstFrame = false;
        const uint32_t prewarm = std::min(compiled.prewarmSteps, EffectMaxPrewarmSteps);
        if (prewarm < compiled.prewarmSteps)
            QF_LOG_WARN("VisualEffects", "an effect's warm-up of {} steps runs {} steps", compiled.prewarmSteps, prewarm);
        for (uint32_t i = 0; i < prewarm; ++i)
            Step(compiled, compiled.prewarmDeltaTime, world, i == 0);
        n = prewarm;
        // Listeners hear nothing of the warm-up.
        cpuEvents.clear();
        cpuPayload.clear();
        outgoing.clear();
    }
    for (float dt : deltas)
    {
        Step(compiled, dt, world, n == 0);
        ++n;
    }
    if (n > 0)
        FeedCpuSystems();
    if (computeBounds)
        ComputeSystemBounds(compiled, world);
    return n;
}

void EffectInstance::PrepareOnly(const Mat4& world, std::span<const VisualEffectPropertyOverride> overrides, bool computeBounds)
{
    const VisualEffectAsset* source = ResolveAsset();
    if (source == nullptr || source->GetEffect().generation != generation)
        return;
    const CompiledEffect& compiled = source->GetEffect();
    PrepareFrame(compiled, overrides);
    ProcessEvents(compiled, false);
    if (computeBounds)
        ComputeSystemBounds(compiled, world);
}

uint32_t EffectInstance::CpuSpawnCounter(uint32_t i) const
{
    // The particles the CPU system really made since the build: those asked for, less those it dropped.
    const uint32_t dropped = cpuSystems[i]->GetDroppedSpawns();
    return spawnedTotals[i] - std::min(dropped, spawnedTotals[i]);
}

void EffectInstance::FeedCpuSystems()
{
    for (uint32_t i = 0; i < states.size(); ++i)
        if (const CpuParticleSystem* cpu = cpuSystems[i].get())
            ParticleSimulation::WriteFeed(*states[i], cpu->GetLiveList(), cpu->GetAttributeWords(), CpuSpawnCounter(i));
}

void EffectInstance::Step(const CompiledEffect& compiled, float dt, const Mat4& world, bool first)
{
    time += dt;
    stepCount += 1;
    inputs[EffectInputSlot::TimeParameters] = {time, std::sin(time), std::cos(time), dt};
    inputs[EffectInputSlot::SmoothDeltaTime] = {dt, 0, 0, 0};
    inputs[EffectInputSlot::RandomKey] = InstanceBits(CpuParticleSystem::Hash(CpuParticleSystem::Hash(stepCount) ^ seed));

    directSpawns.clear();
    if (first)
        ProcessEvents(compiled, true);

    const uint32_t spawners = uint32_t(std::min(compiled.spawners.size(), spawnerStates.size()));
    spawnCounts.assign(spawners, 0);
    for (uint32_t k = 0; k < spawners; ++k)
    {
        spawnCounts[k] = Spawner::Update(compiled.spawners[k], spawnerStates[k], dt, inputs, registers, meshViews);
        if (spawnCounts[k] > 0)
            EmitSpawnerEvents(compiled, k);
    }

    for (uint32_t i = 0; i < states.size() && i < compiled.systems.size(); ++i)
    {
        const EffectSystem& system = compiled.systems[i];
        // Each count is at most the spawn limit, so the sum saturates there rather than wrapping.
        uint32_t sum = 0;
        for (uint32_t k : system.spawnerIndices)
            if (k < spawners)
                sum = EffectSpawnAdd(sum, spawnCounts[k]);
        for (const EffectDirectSpawn& spawn : directSpawns)
            if (spawn.system == i)
                sum = EffectSpawnAdd(sum, spawn.count);
        UploadConstants(compiled, i, dt, world);
        ParticleSimulation::QueueTick(*states[i], dt, sum);
        if (CpuParticleSystem* cpu = cpuSystems[i].get())
        {
            cpu->Step(compiled, constants, inputs, sum, meshViews);
            const uint32_t base = uint32_t(cpuPayload.size());
            for (const CpuEventRecord& record : cpu->GetEvents())
                cpuEvents.push_back({i, record.phase, record.event, record.count, record.payloadOffset + base});
            const std::span<const float> payload = cpu->GetPayload();
            cpuPayload.insert(cpuPayload.end(), payload.begin(), payload.end());
            SpawnFromCpuEvents(compiled, i, *cpu);
        }
        spawnedTotals[i] += sum; // a running count: particle ids wrap with it
    }
}

void EffectInstance::ProcessEvents(const CompiledEffect& compiled, bool full)
{
    for (const EffectQueuedEvent& event : queue)
    {
        if (full)
            for (const EventRelay& relay : compiled.relays)
                if (relay.event == event.name)
                    outgoing.push_back({relay.sentEvent, event.attributes});
        for (size_t k = 0; k < compiled.spawners.size() && k < spawnerStates.size(); ++k)
        {
            const EffectSpawner& spawner = compiled.spawners[k];
            if (std::find(spawner.startEvents.begin(), spawner.startEvents.end(), event.name) != spawner.startEvents.end())
            {
                Spawner::Start(spawner, spawnerStates[k], inputs, registers, meshViews);
                spawnerAttributes[k] = event.hasAttributes ? event.attributes : std::vector<EffectEventAttribute>{};
            }
            if (std::find(spawner.stopEvents.begin(), spawner.stopEvents.end(), event.name) != spawner.stopEvents.end())
                Spawner::Stop(spawnerStates[k]);
        }
        if (!full)
            continue;
        for (uint32_t j = 0; j < compiled.systems.size(); ++j)
            for (const std::string& name : compiled.systems[j].spawnEvents)
            {
                if (name != event.name)
                    continue;
                uint32_t count = 1;
                if (const EffectEventAttribute* spawnCount = FindEffectEventAttribute(event.attributes, "spawnCount"))
                {
                    const float x = spawnCount->value.x;
                    if (!(x >= 1.0f))
                        continue; // below 1 or not a number: nothing spawns
                    count = double(x) >= double(EffectSpawnLimit) ? EffectSpawnLimit : uint32_t(std::floor(x));
                }
                directSpawns.push_back({j, count, event.attributes});
            }
    }
    queue.clear();
}

void EffectInstance::EmitSpawnerEvents(const CompiledEffect& compiled, uint32_t k)
{
    const EffectSpawner& spawner = compiled.spawners[k];
    const SpawnerState& state = spawnerStates[k];
    for (const std::string& name : spawner.sentEvents)
    {
        EffectOutgoingEvent& event = outgoing.emplace_back();
        event.name = name;
        event.attributes = spawnerAttributes[k];
        for (size_t b = 0; b < spawner.blocks.size(); ++b)
        {
            const SpawnBlock& block = spawner.blocks[b];
            if ((block.kind != uint8_t(SpawnBlockKind::SetAttribute) && block.kind != uint8_t(SpawnBlockKind::LoopIndex))
                || b >= state.values.size())
                continue;
            const Vec4 v = state.values[b];
            SetEffectEventAttribute(event.attributes, block.attribute, block.width <= 1 ? Vec4{v.x, 0, 0, 0} : Vec4{v.x, v.y, v.z, 0});
        }
        SetEffectEventAttribute(event.attributes, "spawnCount", {float(spawnCounts[k]), 0, 0, 0});
    }
}

// The events a CPU system sent this step spawn into each later system it is the CPU event parent of (made
// only when a compile moved a GPU parent and its children to the CPU), before that system steps: the CPU
// side's form of a parent's GPU events feeding its children. Each event is one spawn record of its count,
// with the attributes its program sent and "spawnCount", as listeners hear it.
void EffectInstance::SpawnFromCpuEvents(const CompiledEffect& compiled, uint32_t i, const CpuParticleSystem& cpu)
{
    bool feeds = false;
    for (uint32_t j = i + 1; j < compiled.systems.size() && !feeds; ++j)
        feeds = compiled.systems[j].cpuEventParent == i;
    if (!feeds)
        return;
    const EffectSystem& system = compiled.systems[i];
    const std::span<const float> payload = cpu.GetPayload();
    for (const CpuEventRecord& record : cpu.GetEvents())
    {
        const auto& sent = record.phase == 0 ? system.initializeSentEvents : system.updateSentEvents;
        const auto& carried = record.phase == 0 ? system.initializeSentAttributes : system.updateSentAttributes;
        if (record.event >= sent.size() || record.count == 0 || record.phase > 1)
            continue;
        std::vector<EffectEventAttribute> attributes;
        size_t at = record.payloadOffset;
        for (const ProgramSentAttribute& attribute : carried)
        {
            float v[4] = {};
            for (uint32_t k = 0; k < std::min<uint32_t>(attribute.width, 4); ++k)
                v[k] = at + k < payload.size() ? payload[at + k] : 0.0f;
            at += attribute.width;
            SetEffectEventAttribute(attributes, attribute.attribute, {v[0], v[1], v[2], v[3]});
        }
        SetEffectEventAttribute(attributes, "spawnCount", {float(record.count), 0, 0, 0});
        for (uint32_t j = i + 1; j < compiled.systems.size(); ++j)
        {
            const EffectSystem& child = compiled.systems[j];
            if (child.cpuEventParent == i && ((child.cpuEventPhases >> record.phase) & 1u) != 0)
                directSpawns.push_back({j, record.count, attributes});
        }
    }
}

void EffectInstance::UploadConstants(const CompiledEffect& compiled, uint32_t i, float dt, const Mat4& world)
{
    const EffectSystem& system = compiled.systems[i];
    const uint32_t spawners = uint32_t(spawnCounts.size());
    uint32_t n = 0;
    for (uint32_t k : system.spawnerIndices)
        n += k < spawners && spawnCounts[k] > 0 ? 1 : 0;
    for (const EffectDirectSpawn& spawn : directSpawns)
        n += spawn.system == i ? 1 : 0;
    // Never shorter than the header the simulation and the CPU systems read.
    const size_t frameBytes = std::max<size_t>(compiled.frameBlockBytes, EffectFrameHeaderBytes);
    const size_t recordBytes = system.sourceRecordBytes;
    constants.assign(frameBytes + n * recordBytes, 0);

    InstanceWriteFloats(constants, 0, inputs[EffectInputSlot::TimeParameters], 4);
    InstanceWrite(constants, 16, &dt, 4);
    InstanceWrite(constants, 20, &n, 4);
    InstanceWrite(constants, 24, &spawnedTotals[i], 4);
    InstanceWrite(constants, 28, &seed, 4);
    for (int r = 0; r < 4; ++r)
        InstanceWriteFloats(constants, 32 + 16 * size_t(r), world.Row(r), 4);
    for (size_t k = 0; k < compiled.properties.size(); ++k)
        InstanceWriteFloats(constants, compiled.properties[k].offset, inputs[EffectInputSlot::FirstProperty + k], compiled.properties[k].width);

    size_t record = frameBytes;
    auto writeRecord = [&](uint32_t count, auto&& valueOf) {
        InstanceWrite(constants, record, &count, 4);
        for (const SourceAttribute& attribute : system.sourceAttributes)
            if (size_t(attribute.byteOffset) + 4 * size_t(std::min<uint32_t>(attribute.width, 4)) <= recordBytes)
                InstanceWriteFloats(constants, record + attribute.byteOffset, valueOf(attribute), attribute.width);
        record += recordBytes;
    };
    for (uint32_t k : system.spawnerIndices)
    {
        if (k >= spawners || spawnCounts[k] == 0)
            continue;
        writeRecord(spawnCounts[k], [&](const SourceAttribute& attribute) {
            Vec4 value;
            if (Spawner::FindBlockValue(compiled.spawners[k], spawnerStates[k], attribute.name, value))
                return value;
            const EffectEventAttribute* entry = FindEffectEventAttribute(spawnerAttributes[k], attribute.name);
            return entry != nullptr ? entry->value : attribute.defaultValue;
        });
    }
    for (const EffectDirectSpawn& spawn : directSpawns)
    {
        if (spawn.system != i)
            continue;
        writeRecord(spawn.count, [&](const SourceAttribute& attribute) {
            const EffectEventAttribute* entry = FindEffectEventAttribute(spawn.attributes, attribute.name);
            return entry != nullptr ? entry->value : attribute.defaultValue;
        });
    }
    ParticleSimulation::SetConstants(*states[i], constants);
}

void EffectInstance::OnDeviceRestored()
{
    for (uint32_t i = 0; i < states.size(); ++i)
        if (cpuSystems[i] != nullptr && states[i]->batch != nullptr)
            ParticleSimulation::WriteFeed(*states[i], cpuSystems[i]->GetLiveList(), cpuSystems[i]->GetAttributeWords(), CpuSpawnCounter(i));
}

std::pair<const CpuParticleSystem*, const EffectSystem*> EffectInstance::FindCpuSystem(std::string_view name) const
{
    const VisualEffectAsset* source = ResolveAsset();
    if (source == nullptr || source->GetEffect().generation != generation)
        return {nullptr, nullptr};
    const CompiledEffect& compiled = source->GetEffect();
    for (size_t i = 0; i < cpuSystems.size() && i < compiled.systems.size(); ++i)
        if (cpuSystems[i] != nullptr && compiled.systems[i].name == name)
            return {cpuSystems[i].get(), &compiled.systems[i]};
    return {nullptr, nullptr};
}

void EffectInstance::TakeEvents(std::vector<EffectOutgoingEvent>& outgoingOut, std::vector<EffectCpuEvent>& cpuEventsOut,
                                std::vector<float>& cpuPayloadOut)
{
    outgoingOut.clear();
    cpuEventsOut.clear();
    cpuPayloadOut.clear();
    std::swap(outgoingOut, outgoing);
    std::swap(cpuEventsOut, cpuEvents);
    std::swap(cpuPayloadOut, cpuPayload);
}
} // namespace Quillfern
