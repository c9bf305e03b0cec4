#include <Quillfern/VisualEffects/ParticleSimulation.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/VisualEffects/CompiledEffect.h>

#include <algorithm>

namespace Quillfern
{
namespace
{
std::unique_ptr<ParticleSimulation>& SimulationSingleton()
{
    static std::unique_ptr<ParticleSimulation> instance;
    return instance;
}

ParticleLayoutDesc SimulationLayoutOf(const ParticleSystemDesc& desc)
{
    ParticleLayoutDesc layout;
    layout.capacity = desc.capacity;
    layout.strips = desc.stripCount;
    layout.attributeWords = desc.attributeWords;
    layout.outputs = uint32_t(desc.outputs.size());
    layout.hasParent = desc.parent != nullptr;
    layout.cpuSimulated = desc.cpuSimulated != 0;
    return layout;
}

RHI::BufferHandle SimulationBuffer(RHI::Device& device, uint64_t size, uint8_t usage, RHI::BufferMemory memory, const char* name)
{
    RHI::BufferDesc desc;
    desc.size = size;
    desc.usage = usage;
    desc.memory = uint8_t(memory);
    desc.name = name;
    return RHI::CreateBufferResource(device, &desc);
}

void SimulationDestroy(RHI::Device* device, RHI::BufferHandle& buffer)
{
    if (device != nullptr && buffer)
        RHI::DestroyResource(*device, buffer);
    buffer = {};
}

void SimulationRefuse(ParticleCreateRefusal refusal, const ParticleSystemDesc& desc)
{
    QF_LOG_WARN("VisualEffects", "{}", DescribeParticleCreateRefusal(refusal, desc));
}
} // namespace

bool IsParticleKernelUsable(const ShaderAsset* shader)
{
    return shader != nullptr && !shader->variants.empty() &&
           !shader->variants.front().programs[size_t(ShaderProgram::Compute)].empty();
}

void ParticleSystemState::CopyDesc(const ParticleSystemDesc& from) { desc = from; }

ParticleSimulation& ParticleSimulation::Instance()
{
    std::unique_ptr<ParticleSimulation>& instance = SimulationSingleton();
    if (!instance)
        instance = std::make_unique<ParticleSimulation>();
    return *instance;
}

bool ParticleSimulation::HasInstance() { return SimulationSingleton() != nullptr; }

void ParticleSimulation::Teardown()
{
    std::unique_ptr<ParticleSimulation>& instance = SimulationSingleton();
    if (!instance)
        return;
    if (instance->registered)
        FramePasses::Unregister(instance.get());
    RHI::Device* device = RenderSystem::GetDevice();
    for (std::unique_ptr<ParticleBatch>& batch : instance->batches)
    {
        if (batch->slots.liveSystems == 0)
            instance->FreeBatch(*batch, device);
        else
        {
            // Its last system frees it.
            batch->slots.orphaned = true;
            batch.release();
        }
    }
    instance->batches.clear();
    ReleaseKernels();
    instance.reset();
}

uint64_t ParticleSimulation::SystemCost(const ParticleSystemDesc& desc) { return ParticleBufferLayout::SlotCost(SimulationLayoutOf(desc)); }

bool ParticleSimulation::AcquireKernel(uint32_t index)
{
    static constexpr Guid Kernels[5] = {EffectKernels::Reset, EffectKernels::Arguments, EffectKernels::BlockSort, EffectKernels::Merge,
                                        EffectKernels::Strip};
    ShaderAsset*& cached = Instance().kernelAssets[index];
    if (IsParticleKernelUsable(cached))
        return true;
    if (cached != nullptr)
        AssetDatabase::ReleaseRef(cached);
    cached = nullptr;
    Asset* asset = AssetDatabase::LoadProduct(Kernels[index]);
    cached = dynamic_cast<ShaderAsset*>(asset);
    if (cached == nullptr && asset != nullptr)
        AssetDatabase::ReleaseRef(asset);
    return IsParticleKernelUsable(cached);
}

bool ParticleSimulation::AcquireStripKernel() { return AcquireKernel(4); }

void ParticleSimulation::ReleaseKernels()
{
    if (!HasInstance())
        return;
    for (ShaderAsset*& kernel : Instance().kernelAssets)
    {
        if (kernel != nullptr)
            AssetDatabase::ReleaseRef(kernel);
        kernel = nullptr;
    }
}

void ParticleSimulation::FreeBatch(ParticleBatch& batch, RHI::Device* device)
{
    SimulationDestroy(device, batch.lists);
    SimulationDestroy(device, batch.arguments);
    SimulationDestroy(device, batch.attributes);
    SimulationDestroy(device, batch.bounds.buffer);
}

void ParticleSimulation::ReleaseIdleBatches()
{
    RHI::Device* device = RenderSystem::GetDevice();
    std::erase_if(batches, [&](const std::unique_ptr<ParticleBatch>& batch) {
        if (!batch->slots.IsIdleExpired(frameCounter, batchEmptyLifetime))
            return false;
        FreeBatch(*batch, device);
        return true;
    });
}

ParticleBatch* ParticleSimulation::AssignBatch(ParticleSystemState& state, const ParticleSystemDesc& desc, RHI::Device& device)
{
    const bool share = ParticleMayShareBatch(desc);
    ParticleBatch* chosen = nullptr;
    if (share)
        for (const std::unique_ptr<ParticleBatch>& batch : batches)
            if (!batch->slots.orphaned && batch->slots.Accepts(desc))
            {
                chosen = batch.get();
                break;
            }
    if (chosen == nullptr)
    {
        const uint32_t slotCount = share ? desc.batchCapacity : 1;
        auto batch = std::make_unique<ParticleBatch>();
        if (slotCount == 0 || !ParticleBufferLayout::Compute(SimulationLayoutOf(desc), slotCount, 0, batch->layout))
            return nullptr;
        const bool cpu = desc.cpuSimulated != 0;
        const uint8_t fed = cpu ? RHI::BufferUsage::TransferDst : 0;
        const uint8_t storage = RHI::BufferUsage::Storage | RHI::BufferUsage::TransferSrc;
        batch->lists = SimulationBuffer(device, batch->layout.listsBytes, storage | RHI::BufferUsage::DeviceAddress | fed,
                                        RHI::BufferMemory::DeviceLocal, "ParticleLists");
        batch->arguments = SimulationBuffer(device, batch->layout.argumentsBytes, storage | RHI::BufferUsage::Indirect,
                                            RHI::BufferMemory::DeviceLocal, "ParticleArguments");
        batch->attributes = SimulationBuffer(device, batch->layout.attributesBytes, storage | RHI::BufferUsage::DeviceAddress | fed,
                                             RHI::BufferMemory::DeviceLocal, "ParticleAttributes");
        bool made = batch->lists && batch->arguments && batch->attributes;
        if (made && !cpu && desc.bounds != 0)
        {
            batch->bounds.buffer = SimulationBuffer(device, batch->layout.boundsReadbackBytes, RHI::BufferUsage::TransferDst,
                                                    RHI::BufferMemory::Readback, "ParticleBounds");
            batch->bounds.slotStride = ParticleBufferLayout::BoundsBytesPerSlot * slotCount;
            made = bool(batch->bounds.buffer);
        }
        if (!made)
        {
            FreeBatch(*batch, &device);
            return nullptr;
        }
        batch->listsAddress = RHI::GetBufferDeviceAddress(device, batch->lists);
        batch->attributesAddress = RHI::GetBufferDeviceAddress(device, batch->attributes);
        batch->desc = desc;
        batch->slots = ParticleBatchSlots(slotCount);
        batch->slots.key = share ? desc.batchKey : ParticleBatchKey{};
        batch->slots.desc = &batch->desc;
        batch->needsInit = 1;
        chosen = batch.get();
        batches.push_back(std::move(batch));
    }
    state.slot = chosen->slots.Take(&state);
    state.batch = chosen;
    return chosen;
}

bool ParticleSimulation::Create(ParticleSystemState& state, const ParticleSystemDesc& desc)
{
    Release(state);
    ParticleSimulation& self = Instance();
    RHI::Device* device = RenderSystem::GetDevice();
    ParticleCreateFacts facts;
    facts.hasDevice = device != nullptr;
    facts.kernelsUsable = IsParticleKernelUsable(desc.initializeKernel) && IsParticleKernelUsable(desc.updateKernel);
    facts.stripKernelUsable = desc.stripCount == 0 || AcquireStripKernel();
    facts.parentMade = desc.parent == nullptr || (desc.parent != &state && desc.parent->batch != nullptr);
    ParticleCreateRefusal refusal = CheckParticleCreate(desc, facts);
    if (refusal == ParticleCreateRefusal::None && desc.cpuSimulated != 0)
    {
        ParticleBufferLayout layout;
        if (ParticleBufferLayout::Compute(SimulationLayoutOf(desc), 1, 0, layout))
            state.feed = SimulationBuffer(*device, layout.feedBytes, RHI::BufferUsage::TransferSrc, RHI::BufferMemory::Upload, "ParticleFeed");
        state.feedStride = layout.feedStride;
        if (!state.feed || RHI::GetMappedPointer(*device, state.feed) == nullptr)
            refusal = ParticleCreateRefusal::FeedAllocation;
    }
    if (refusal == ParticleCreateRefusal::None && self.AssignBatch(state, desc, *device) == nullptr)
        refusal = ParticleCreateRefusal::BufferAllocation;
    if (refusal == ParticleCreateRefusal::None)
    {
        // The k-th sorting output's order starts at k x sortCapacity elements; every offset and the order's
        // end must stay within 32-bit element counts.
        uint64_t sorting = 0;
        state.orderOffsets.assign(desc.outputs.size(), 0xFFFFFFFFu);
        state.sortedFlags.assign(desc.outputs.size(), 0);
        const uint32_t sortCapacity = ParticleBufferLayout::SortCapacity(desc.capacity);
        for (size_t k = 0; k < desc.outputs.size(); ++k)
            if (desc.outputs[k].sortMode != ParticleSortMode::None)
                state.orderOffsets[k] = uint32_t(sorting++ * sortCapacity);
        if (sorting > 0)
        {
            state.sortCapacity = sortCapacity;
            const uint64_t orderElements = sorting * sortCapacity;
            if (sortCapacity != 0 && orderElements <= 0xFFFFFFFFull)
            {
                state.orderBuffer = SimulationBuffer(*device, 4 * orderElements,
                                                     RHI::BufferUsage::Storage | RHI::BufferUsage::TransferSrc | RHI::BufferUsage::DeviceAddress,
                                                     RHI::BufferMemory::DeviceLocal, "ParticleOrder");
                state.sortKeysBuffer = SimulationBuffer(*device, ParticleBufferLayout::SortKeysBytes(sortCapacity),
                                                        RHI::BufferUsage::Storage | RHI::BufferUsage::TransferSrc,
                                                        RHI::BufferMemory::DeviceLocal, "ParticleSortKeys");
            }
            if (!state.orderBuffer || !state.sortKeysBuffer)
                refusal = ParticleCreateRefusal::SortAllocation;
            else
                state.orderAddress = RHI::GetBufferDeviceAddress(*device, state.orderBuffer);
        }
    }
    if (refusal != ParticleCreateRefusal::None)
    {
        SimulationRefuse(refusal, desc);
        Release(state);
        return false;
    }
    state.CopyDesc(desc);
    state.tickCounter = 0;
    state.parity = 0;
    state.dirty = 0;
    state.needsReset = 1;
    self.systems.push_back(&state);
    return true;
}

void ParticleSimulation::Release(ParticleSystemState& state)
{
    RHI::Device* device = RenderSystem::GetDevice();
    if (HasInstance())
    {
        std::vector<ParticleSystemState*>& systems = Instance().systems;
        systems.erase(std::remove(systems.begin(), systems.end(), &state), systems.end());
    }
    if (ParticleBatch* batch = state.batch)
    {
        const bool emptied = batch->slots.Release(state.slot, HasInstance() ? Instance().frameCounter : 0);
        if (emptied && (batch->slots.orphaned || !HasInstance()))
        {
            // No batch list holds it any more.
            FreeBatch(*batch, device);
            delete batch;
        }
    }
    SimulationDestroy(device, state.orderBuffer);
    SimulationDestroy(device, state.sortKeysBuffer);
    SimulationDestroy(device, state.feed);
    SimulationDestroy(device, state.counts.buffer);
    ParticleSystemDesc desc = std::move(state.desc);
    state = ParticleSystemState{};
    state.desc = std::move(desc);
}

void ParticleSimulation::Destroy(ParticleSystemState& state)
{
    Release(state);
    state.desc = ParticleSystemDesc{};
}
} // namespace Quillfern
