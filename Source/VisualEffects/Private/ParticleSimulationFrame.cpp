// The simulation's frame pass: the per-system calls between frames (ticks, constants, the CPU feed, counts
// readback), Declare planning the frame's steps and uploading constants and tick records, Record running one
// step, and the start-over after a device rebuild.
#include <Quillfern/VisualEffects/ParticleSimulation.h>

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/ShaderAsset.h>

#include <algorithm>
#include <cstring>

namespace Quillfern
{
namespace
{
constexpr uint32_t KernelReset = 0;
constexpr uint32_t KernelArguments = 1;
constexpr uint32_t KernelBlockSort = 2;
constexpr uint32_t KernelMerge = 3;
constexpr uint32_t KernelStrip = 4;

uint32_t GroupSizeOf(const ShaderAsset* kernel) { return kernel != nullptr ? std::max(kernel->kernelGroupSizeX, 1u) : 1u; }

template <typename T> std::span<const uint8_t> BytesOf(const T& value)
{
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&value), sizeof(T));
}

bool IsCpuBatch(const ParticleBatch& batch) { return batch.desc.cpuSimulated != 0; }

bool HasParentBatch(const ParticleSystemDesc& desc) { return desc.parent != nullptr && desc.parent->batch != nullptr; }

void DeclareEventTargets(FramePassBuilder& builder, const GraphicsList<ParticleEventTarget>& targets)
{
    for (const ParticleEventTarget& target : targets)
        if (target.system != nullptr && target.system->batch != nullptr)
        {
            builder.WriteBuffer(target.system->batch->lists, RHI::ResourceState::UnorderedAccess);
            builder.WriteBuffer(target.system->batch->arguments, RHI::ResourceState::UnorderedAccess);
        }
}

void BindEventTargets(std::vector<KernelBufferBinding>& bindings, const GraphicsList<ParticleEventTarget>& targets)
{
    for (const ParticleEventTarget& target : targets)
        if (target.system != nullptr && target.system->batch != nullptr)
        {
            bindings.push_back({target.listsSlot, target.system->batch->lists});
            bindings.push_back({target.argumentsSlot, target.system->batch->arguments});
        }
}

// A kernel's texture bindings: the description's textures (each with its sampler at the binding's second
// number), then the step's depth texture at the kernel's depth slot.
std::vector<KernelImageBinding> KernelImages(const GraphicsList<EffectKernelTexture>& textures, int32_t slot, int32_t texture)
{
    std::vector<KernelImageBinding> images;
    for (const EffectKernelTexture& binding : textures)
    {
        KernelImageBinding& image = images.emplace_back();
        image.binding = uint32_t(binding.slot);
        image.samplerBinding = uint32_t(binding.info);
        image.textureAsset = binding.texture;
    }
    if (slot >= 0 && texture >= 0)
    {
        KernelImageBinding& image = images.emplace_back();
        image.binding = uint32_t(slot);
        image.samplerBinding = uint32_t(slot);
        image.frameTexture = uint32_t(texture);
    }
    return images;
}

// A binding's mesh when it resolves and has both its vertex and its index data on the device.
const MeshAsset* DeviceMesh(uint64_t handle)
{
    const auto* mesh = dynamic_cast<const MeshAsset*>(ObjectRegistry::Resolve(handle));
    return mesh != nullptr && mesh->vertexAddress != 0 && mesh->indexAddress != 0 ? mesh : nullptr;
}
} // namespace

void WriteParticleOutputWords(uint8_t* out, const ParticleSystemDesc& desc)
{
    for (size_t k = 0; k < desc.outputs.size(); ++k)
    {
        const ParticleOutputDesc& output = desc.outputs[k];
        uint64_t vertices = 0;
        if (output.material != nullptr && output.meshIndex < 0)
            vertices = output.verticesPerParticle;
        else if (output.material != nullptr && size_t(output.meshIndex) < desc.meshBindings.size())
            if (const MeshAsset* mesh = DeviceMesh(desc.meshBindings[size_t(output.meshIndex)].mesh))
                vertices = mesh->indices.size();
        if (output.perStrip != 0)
            vertices *= desc.capacity;
        const uint32_t words[2] = {uint32_t(std::min<uint64_t>(vertices, 0xFFFFFFFFu)),
                                   output.drawsMesh != 0 ? 1u : (output.perStrip != 0 ? 2u : 0u)};
        std::memcpy(out + 8 * k, words, sizeof words);
    }
}

void WriteParticleMeshViews(std::span<uint8_t> block, const ParticleSystemDesc& desc)
{
    static_assert(sizeof(MeshVertex) == 52, "mesh views count 52-byte vertices");
    for (const ParticleMeshBinding& binding : desc.meshBindings)
    {
        if (uint64_t(binding.byteOffset) + 32 > block.size())
            continue;
        struct
        {
            uint64_t vertices = 0;
            uint64_t indices = 0;
            uint32_t vertexCount = 0;
            uint32_t indexCount = 0;
        } view;
        static_assert(sizeof view == 24);
        if (const MeshAsset* mesh = DeviceMesh(binding.mesh))
            view = {mesh->vertexAddress, mesh->indexAddress, uint32_t(mesh->vertices.size()), uint32_t(mesh->indices.size())};
        std::memcpy(block.data() + binding.byteOffset, &view, sizeof view);
    }
}

void ParticleSimulation::Register(uint64_t owner)
{
    ParticleSimulation& self = Instance();
    if (self.registered)
        return;
    self.owner = owner;
    self.registered = true;
    FramePasses::Register(&self, owner);
}

bool ParticleSimulation::AcquireKernels()
{
    ParticleSimulation& self = Instance();
    if (IsParticleKernelUsable(self.kernelAssets[KernelReset]) && IsParticleKernelUsable(self.kernelAssets[KernelArguments]))
        return true;
    const bool loaded = AcquireKernel(KernelReset) && AcquireKernel(KernelArguments);
    static bool warned = false;
    if (!loaded && !warned)
    {
        warned = true;
        QF_LOG_WARN("VisualEffects", "the package's reset and arguments kernels didn't load");
    }
    return loaded;
}

bool ParticleSimulation::AcquireSortKernels()
{
    ParticleSimulation& self = Instance();
    if (IsParticleKernelUsable(self.kernelAssets[KernelBlockSort]) && IsParticleKernelUsable(self.kernelAssets[KernelMerge]))
        return true;
    const bool loaded = AcquireKernel(KernelBlockSort) && AcquireKernel(KernelMerge);
    static bool warned = false;
    if (!loaded && !warned)
    {
        warned = true;
        QF_LOG_WARN("VisualEffects", "the package's sort kernels didn't load");
    }
    return loaded;
}

bool ParticleSimulation::CanSort(const ParticleSystemState& state, uint32_t output)
{
    return state.batch != nullptr && output < state.desc.outputs.size() && output < state.orderOffsets.size() &&
           state.orderOffsets[output] != 0xFFFFFFFFu && IsParticleKernelUsable(state.desc.outputs[output].keyKernel) &&
           AcquireSortKernels();
}

void ParticleSimulation::PlanFrameSorts(FramePassBuilder& builder, ParticleSystemState& state)
{
    const uint32_t passes = ParticleBufferLayout::SortPassCount(state.sortCapacity);
    for (uint32_t output = 0; output < state.desc.outputs.size(); ++output)
    {
        if (state.desc.outputs[output].sortMode != ParticleSortMode::FramePass || !CanSort(state, output))
            continue;
        for (uint32_t p = 0; p < passes; ++p)
        {
            ParticleStep step{nullptr, &state, ParticleStepKind::SortPass};
            step.outputIndex = output;
            step.sortPass = p;
            steps.push_back(step);
            builder.AddStep();
            const bool last = p + 1 == passes;
            if (p == 0)
            {
                builder.ReadBuffer(state.batch->lists, RHI::ResourceState::UnorderedAccess);
                builder.ReadBuffer(state.batch->attributes, RHI::ResourceState::UnorderedAccess);
                builder.WriteBuffer(state.sortKeysBuffer, RHI::ResourceState::UnorderedAccess);
            }
            else if (last)
            {
                builder.ReadBuffer(state.sortKeysBuffer, RHI::ResourceState::UnorderedAccess);
                builder.WriteBuffer(state.orderBuffer, RHI::ResourceState::UnorderedAccess);
            }
            else
            {
                builder.WriteBuffer(state.sortKeysBuffer, RHI::ResourceState::UnorderedAccess);
                builder.ReadBuffer(state.orderBuffer, RHI::ResourceState::UnorderedAccess);
            }
        }
        state.sortedFlags[output] = 1;
    }
}

bool ParticleSimulation::RecordSortPass(FramePassContext& context, ParticleSystemState& state, uint32_t output, uint32_t pass,
                                        Vec3 viewPosition, Vec3 viewDirection)
{
    if (state.batch == nullptr || output >= state.desc.outputs.size() || output >= state.orderOffsets.size() ||
        state.orderOffsets[output] == 0xFFFFFFFFu || state.batch->uploadFailed != 0)
        return false;
    ParticleBatch& batch = *state.batch;
    const uint32_t sortCapacity = state.sortCapacity;
    const uint32_t passes = ParticleBufferLayout::SortPassCount(sortCapacity);
    const uint32_t wide = std::min((sortCapacity + 255) / 256, 32768u);
    bool ok = false;
    if (pass == 0)
    {
        const ShaderAsset* kernel = state.desc.outputs[output].keyKernel;
        if (!IsParticleKernelUsable(kernel))
            return false;
        ParticleKernelConstants constants = BatchConstants(batch, -1);
        constants.usedSlots = 1;
        constants.firstSlot = state.slot;
        constants.needsInit = 0;
        constants.viewPosition = viewPosition;
        constants.viewDirection = viewDirection;
        constants.sortSign = state.desc.outputs[output].sortSign;
        constants.sortCapacity = sortCapacity;
        const KernelBufferBinding buffers[] = {{0, batch.lists}, {1, batch.attributes}, {2, state.sortKeysBuffer}};
        ok = context.Dispatch(kernel->GetHandle(), buffers, {}, BytesOf(constants), wide, 1, 1);
    }
    else if (pass < passes)
    {
        const ShaderAsset* kernel = kernelAssets[pass == 1 ? KernelBlockSort : KernelMerge];
        if (!IsParticleKernelUsable(kernel))
            return false;
        const ParticleSortConstants constants = ParticleBufferLayout::SortPassConstants(sortCapacity, pass, passes, state.orderOffsets[output]);
        const KernelBufferBinding buffers[] = {{0, state.sortKeysBuffer}, {1, state.orderBuffer}};
        ok = context.Dispatch(kernel->GetHandle(), buffers, {}, BytesOf(constants), pass == 1 ? (sortCapacity + 1023) / 1024 : wide, 1, 1);
    }
    statistics.dispatches += ok ? 1 : 0;
    return ok;
}

void ParticleSimulation::SetCountsReadback(ParticleSystemState& state, bool on)
{
    state.countsEnabled = 0;
    if (!on || state.batch == nullptr || state.desc.cpuSimulated != 0)
        return;
    RHI::Device* device = RenderSystem::GetDevice();
    if (device == nullptr)
        return;
    if (!state.counts.buffer)
    {
        RHI::BufferDesc desc;
        desc.size = ParticleReadbackRing::SlotCount * ParticleBufferLayout::ListsHeaderBytes;
        desc.usage = RHI::BufferUsage::TransferDst;
        desc.memory = uint8_t(RHI::BufferMemory::Readback);
        desc.name = "ParticleCounts";
        state.counts = ParticleReadbackRing{};
        state.counts.buffer = RHI::CreateBufferResource(*device, &desc);
        state.counts.slotStride = ParticleBufferLayout::ListsHeaderBytes;
        if (!state.counts.buffer)
            return;
    }
    state.countsEnabled = 1;
}

void ParticleSimulation::QueueTick(ParticleSystemState& state, float dt, uint32_t spawnCount)
{
    state.dirty = 1;
    if (state.desc.cpuSimulated != 0)
        return;
    ParticleTick tick;
    tick.dt = dt;
    tick.spawnCount = spawnCount;
    tick.offset = uint32_t(state.buildingConstants.size());
    tick.size = uint32_t(state.constants.size());
    state.buildingTicks.push_back(tick);
    state.buildingConstants.insert(state.buildingConstants.end(), state.constants.begin(), state.constants.end());
}

void ParticleSimulation::ClearTicks(ParticleSystemState& state)
{
    state.buildingTicks.clear();
    state.buildingConstants.clear();
}

void ParticleSimulation::SetConstants(ParticleSystemState& state, std::span<const uint8_t> bytes)
{
    state.constants.assign(bytes.begin(), bytes.end());
}

uint32_t ParticleSimulation::WriteFeed(ParticleSystemState& state, std::span<const uint32_t> alive, std::span<const uint32_t> words,
                                       uint32_t spawnCounter)
{
    RHI::Device* device = RenderSystem::GetDevice();
    if (state.desc.cpuSimulated == 0 || state.batch == nullptr || device == nullptr || !state.feed)
        return 0;
    auto* mapped = static_cast<uint8_t*>(RHI::GetMappedPointer(*device, state.feed));
    if (mapped == nullptr)
        return 0;
    const uint32_t slot = uint32_t((Instance().frameCounter + 1) % ParticleBufferLayout::FeedSlots);
    const std::span<uint8_t> bytes(mapped + slot * state.feedStride, state.feedStride);
    if (!ParticleBufferLayout::WriteFeedSlot(bytes, state.desc.capacity, state.desc.attributeWords, state.parity, alive, words, spawnCounter))
        return 0;
    state.feedSlot = slot;
    state.feedCount = uint32_t(alive.size());
    state.feedPending = 1;
    state.dirty = 1;
    state.aliveCount = state.feedCount;
    state.spawnCounter = spawnCounter;
    state.countsValid = 1;
    return state.feedCount;
}

void ParticleSimulation::OnDeviceRestored()
{
    RHI::Device* device = RenderSystem::GetDevice();
    for (std::unique_ptr<ParticleBatch>& batch : batches)
    {
        batch->listsAddress = device != nullptr ? RHI::GetBufferDeviceAddress(*device, batch->lists) : 0;
        batch->attributesAddress = device != nullptr ? RHI::GetBufferDeviceAddress(*device, batch->attributes) : 0;
        batch->bounds.Forget();
        batch->needsInit = 1;
    }
    for (ParticleSystemState* state : systems)
    {
        if (state->batch == nullptr)
            continue;
        state->orderAddress = device != nullptr && state->orderBuffer ? RHI::GetBufferDeviceAddress(*device, state->orderBuffer) : 0;
        std::fill(state->sortedFlags.begin(), state->sortedFlags.end(), uint8_t(0));
        state->initialized = 0;
        state->counts.Forget();
        state->countsValid = 0;
        state->boundsMin = ParticleSystemState{}.boundsMin;
        state->boundsMax = ParticleSystemState{}.boundsMax;
        state->boundsValid = 0;
        state->boundsRequestFrame = -1;
        state->feedPending = 0;
        state->tickCounter = 0;
        state->parity = 0;
        state->needsReset = 1;
    }
}

void ParticleSimulation::Declare(FramePassBuilder builder)
{
    steps.clear();
    ++frameCounter;

    // The camera: the highest priority among the registered cameras that resolve, the earlier on a tie.
    camera = 0;
    int32_t best = 0;
    for (uint64_t handle : RenderSystem::GetCameras())
        if (auto* candidate = dynamic_cast<Camera*>(ObjectRegistry::Resolve(handle)); candidate != nullptr)
            if (camera == 0 || candidate->_priority > best)
            {
                camera = handle;
                best = candidate->_priority;
            }

    ReleaseIdleBatches();
    statistics = {};
    RHI::Device* device = RenderSystem::GetDevice();

    for (ParticleSystemState* state : systems)
    {
        if (device != nullptr)
        {
            const std::span<const uint8_t> bytes = state->counts.Poll(*device, frameCounter);
            if (bytes.size() >= ParticleBufferLayout::ListsHeaderBytes)
            {
                uint32_t words[4];
                std::memcpy(words, bytes.data(), sizeof words);
                state->aliveCount = words[0] + words[1];
                state->spawnCounter = words[3];
                state->countsValid = 1;
            }
        }
        if (state->countsValid != 0)
        {
            statistics.aliveParticles += state->aliveCount;
            statistics.spawnCounters += state->spawnCounter;
        }
    }
    for (std::unique_ptr<ParticleBatch>& batch : batches)
    {
        if (device == nullptr || !batch->bounds.buffer)
            continue;
        const std::span<const uint8_t> bytes = batch->bounds.Poll(*device, frameCounter);
        if (bytes.empty())
            continue;
        for (size_t slot = 0; slot < batch->slots.table.size(); ++slot)
        {
            ParticleSystemState* state = batch->slots.table[slot];
            if (state == nullptr || state->boundsRequestFrame < 0 || state->boundsRequestFrame > batch->bounds.lastRead ||
                (slot + 1) * ParticleBufferLayout::BoundsBytesPerSlot > bytes.size())
                continue;
            state->boundsValid = 1;
            state->boundsMin = ParticleSystemState{}.boundsMin;
            state->boundsMax = ParticleSystemState{}.boundsMax;
            uint32_t words[6];
            std::memcpy(words, bytes.data() + slot * ParticleBufferLayout::BoundsBytesPerSlot, sizeof words);
            if (words[0] == ParticleBufferLayout::EmptyBoundsMin)
                continue;
            state->boundsMin = {ParticleBufferLayout::DecodeFloat(words[0]), ParticleBufferLayout::DecodeFloat(words[1]),
                                ParticleBufferLayout::DecodeFloat(words[2])};
            state->boundsMax = {ParticleBufferLayout::DecodeFloat(words[3]), ParticleBufferLayout::DecodeFloat(words[4]),
                                ParticleBufferLayout::DecodeFloat(words[5])};
        }
    }

    uint32_t maxTicks = 0;
    bool work = false;
    for (ParticleSystemState* state : systems)
    {
        std::swap(state->buildingTicks, state->frameTicks);
        std::swap(state->buildingConstants, state->frameConstants);
        state->buildingTicks.clear();
        state->buildingConstants.clear();
        if (state->buildingTicks.capacity() > 16)
        {
            state->buildingTicks.shrink_to_fit();
            state->buildingConstants.shrink_to_fit();
        }
        if (state->desc.cpuSimulated == 0)
            state->ticksThisFrame = uint32_t(state->frameTicks.size());
        else
            state->ticksThisFrame = state->dirty != 0 ? state->feedPending : 0;
        maxTicks = std::max(maxTicks, state->ticksThisFrame);
        work = work || state->needsReset != 0 || state->dirty != 0;
    }

    const bool planned = work && AcquireKernels();
    if (planned)
    {
        for (std::unique_ptr<ParticleBatch>& batch : batches)
            if (batch->slots.usedSlots > 0)
                PlanResetStep(builder, *batch);
        for (uint32_t r = 0; r < std::max(maxTicks, 1u); ++r)
            for (std::unique_ptr<ParticleBatch>& batch : batches)
            {
                if (batch->slots.usedSlots == 0)
                    continue;
                if (IsCpuBatch(*batch))
                {
                    if (r == 0)
                        PlanFeedCopies(builder, *batch);
                }
                else
                    PlanGpuTick(builder, *batch, r);
            }
    }
    else
        for (ParticleSystemState* state : systems)
            state->ticksThisFrame = 0;

    for (ParticleSystemState* state : systems)
    {
        if (planned && state->ticksThisFrame > 0 && state->boundsRequestFrame < 0)
            state->boundsRequestFrame = int64_t(frameCounter);
        state->dirty = 0;
    }

    for (ParticleSystemState* state : systems)
    {
        if (state->countsEnabled == 0 || state->batch == nullptr || !state->counts.buffer || (!planned && state->needsReset != 0))
            continue;
        steps.push_back({state->batch, state, ParticleStepKind::CountsCopy});
        builder.AddStep();
        builder.ReadBuffer(state->batch->lists, RHI::ResourceState::TransferSrc);
        builder.WriteBuffer(state->counts.buffer, RHI::ResourceState::TransferDst);
    }
    for (std::unique_ptr<ParticleBatch>& batch : batches)
    {
        const bool ran = std::any_of(batch->slots.table.begin(), batch->slots.table.end(),
                                     [](const ParticleSystemState* state) { return state != nullptr && state->ticksThisFrame > 0; });
        if (!ran)
            continue;
        ++statistics.updatedBatches;
        if (!batch->bounds.buffer)
            continue;
        steps.push_back({batch.get(), nullptr, ParticleStepKind::BoundsCopy});
        builder.AddStep();
        builder.ReadBuffer(batch->lists, RHI::ResourceState::TransferSrc);
        builder.WriteBuffer(batch->bounds.buffer, RHI::ResourceState::TransferDst);
    }

    if (device == nullptr)
        return;
    for (std::unique_ptr<ParticleBatch>& batch : batches)
        batch->uploadFailed = 0;
    for (ParticleSystemState* state : systems)
        UploadConstants(*device, *state);
    UploadTickRecords(*device);
}

void ParticleSimulation::PlanResetStep(FramePassBuilder& builder, ParticleBatch& batch)
{
    const bool reset = std::any_of(batch.slots.table.begin(), batch.slots.table.end(),
                                   [](const ParticleSystemState* state) { return state != nullptr && state->needsReset != 0; });
    if (!reset)
        return;
    steps.push_back({&batch, nullptr, ParticleStepKind::Reset});
    builder.AddStep();
    builder.WriteBuffer(batch.lists, RHI::ResourceState::UnorderedAccess);
    builder.WriteBuffer(batch.attributes, RHI::ResourceState::UnorderedAccess);
    builder.WriteBuffer(batch.arguments, RHI::ResourceState::UnorderedAccess);
    for (ParticleSystemState* state : batch.slots.table)
        if (state != nullptr && state->needsReset != 0)
            state->initialized = 1;
}

int32_t ParticleSimulation::WriteCameraBlock(FramePassBuilder& builder, ParticleBatch& batch, uint32_t r, int32_t depthSlot, bool& written)
{
    if (depthSlot < 0)
        return -1;
    const CameraDepthInput depth = builder.ReadCameraDepth(camera);
    if (!written)
    {
        written = true;
        for (ParticleSystemState* state : batch.slots.table)
        {
            if (state == nullptr || r >= state->ticksThisFrame)
                continue;
            const ParticleTick& tick = state->frameTicks[r];
            if (uint64_t(tick.offset) + tick.size > state->frameConstants.size())
                continue;
            WriteParticleCameraBlock(std::span<uint8_t>(state->frameConstants.data() + tick.offset, tick.size), state->desc.cameraBlockOffset,
                                     depth.view, depth.projection, depth.width, depth.height, state->desc.worldSpace != 0);
        }
    }
    return depth.texture;
}

void ParticleSimulation::PlanGpuTick(FramePassBuilder& builder, ParticleBatch& batch, uint32_t r)
{
    bool running = false;
    bool spawning = false;
    for (ParticleSystemState* state : batch.slots.table)
        if (state != nullptr && r < state->ticksThisFrame)
        {
            running = true;
            spawning = spawning || state->frameTicks[r].spawnCount > 0;
        }
    if (!running)
        return;
    const ParticleSystemDesc& desc = batch.desc;
    const bool parent = HasParentBatch(desc);
    bool written = false;
    if (parent || spawning)
    {
        builder.AddStep();
        const int32_t depth = WriteCameraBlock(builder, batch, r, desc.initializeDepthSlot, written);
        steps.push_back({&batch, nullptr, ParticleStepKind::Initialize, int32_t(r), depth});
        builder.WriteBuffer(batch.lists, RHI::ResourceState::UnorderedAccess);
        builder.WriteBuffer(batch.attributes, RHI::ResourceState::UnorderedAccess);
        if (parent)
        {
            builder.ReadBuffer(desc.parent->batch->attributes, RHI::ResourceState::UnorderedAccess);
            builder.ReadBuffer(batch.arguments, RHI::ResourceState::IndirectArgument);
        }
        DeclareEventTargets(builder, desc.initializeEventTargets);
    }
    builder.AddStep();
    const int32_t updateSlot = desc.updateDepthSlot >= 0 ? desc.updateDepthSlot : desc.initializeDepthSlot;
    const int32_t depth = WriteCameraBlock(builder, batch, r, updateSlot, written);
    steps.push_back({&batch, nullptr, ParticleStepKind::Update, int32_t(r), depth});
    builder.ReadBuffer(batch.arguments, RHI::ResourceState::IndirectArgument);
    builder.WriteBuffer(batch.lists, RHI::ResourceState::UnorderedAccess);
    builder.WriteBuffer(batch.attributes, RHI::ResourceState::UnorderedAccess);
    DeclareEventTargets(builder, desc.updateEventTargets);
    if (desc.stripCount > 0 && IsParticleKernelUsable(kernelAssets[KernelStrip]))
    {
        steps.push_back({&batch, nullptr, ParticleStepKind::Strips, int32_t(r)});
        builder.AddStep();
        builder.WriteBuffer(batch.lists, RHI::ResourceState::UnorderedAccess);
        builder.ReadBuffer(batch.attributes, RHI::ResourceState::UnorderedAccess);
        if (parent)
            builder.WriteBuffer(desc.parent->batch->lists, RHI::ResourceState::UnorderedAccess);
    }
    PlanArguments(builder, batch, r);
    for (ParticleSystemState* state : batch.slots.table)
        if (state != nullptr && r + 1 == state->ticksThisFrame)
            PlanFrameSorts(builder, *state);
}

void ParticleSimulation::PlanArguments(FramePassBuilder& builder, ParticleBatch& batch, uint32_t r)
{
    steps.push_back({&batch, nullptr, ParticleStepKind::Arguments, int32_t(r)});
    builder.AddStep();
    builder.WriteBuffer(batch.lists, RHI::ResourceState::UnorderedAccess);
    builder.ReadBuffer(batch.attributes, RHI::ResourceState::UnorderedAccess);
    builder.WriteBuffer(batch.arguments, RHI::ResourceState::UnorderedAccess);
}

void ParticleSimulation::PlanFeedCopies(FramePassBuilder& builder, ParticleBatch& batch)
{
    bool any = false;
    for (ParticleSystemState* state : batch.slots.table)
    {
        if (state == nullptr || state->ticksThisFrame == 0)
            continue;
        any = true;
        steps.push_back({&batch, state, ParticleStepKind::FeedCopy});
        builder.AddStep();
        builder.ReadBuffer(state->feed, RHI::ResourceState::TransferSrc);
        builder.WriteBuffer(batch.lists, RHI::ResourceState::TransferDst);
        builder.WriteBuffer(batch.attributes, RHI::ResourceState::TransferDst);
    }
    if (!any)
        return;
    PlanArguments(builder, batch, 0);
    for (ParticleSystemState* state : batch.slots.table)
        if (state != nullptr && state->ticksThisFrame > 0)
            PlanFrameSorts(builder, *state);
}

void ParticleSimulation::UploadConstants(RHI::Device& device, ParticleSystemState& state)
{
    const auto upload = [&](std::span<const uint8_t> block, uint64_t& address, uint32_t& size) {
        size = ParticleConstantsUploadSize(block.size());
        address = 0;
        const uint64_t total = uint64_t(size) + 8ull * state.desc.outputs.size();
        const RHI::UploadAllocation allocation = RHI::AllocateUpload(device, total, 16);
        if (allocation.mapped == nullptr || !allocation.buffer)
        {
            // Kernels would read address 0: the batch sits this frame out.
            if (state.batch != nullptr)
                state.batch->uploadFailed = 1;
            return;
        }
        auto* out = static_cast<uint8_t*>(allocation.mapped);
        std::memset(out, 0, size);
        if (!block.empty())
            std::memcpy(out, block.data(), std::min<uint64_t>(block.size(), size));
        WriteParticleMeshViews(std::span<uint8_t>(out, block.size()), state.desc);
        WriteParticleOutputWords(out + size, state.desc);
        address = RHI::GetBufferDeviceAddress(device, allocation.buffer) + allocation.offset;
    };
    if (!state.frameTicks.empty())
    {
        for (ParticleTick& tick : state.frameTicks)
        {
            const uint64_t end = std::min<uint64_t>(uint64_t(tick.offset) + tick.size, state.frameConstants.size());
            const std::span<const uint8_t> block(state.frameConstants.data() + std::min<uint64_t>(tick.offset, end), state.frameConstants.data() + end);
            upload(block, tick.uploadAddress, tick.uploadSize);
        }
        const ParticleTick& last = state.frameTicks.back();
        const uint64_t end = std::min<uint64_t>(uint64_t(last.offset) + last.size, state.frameConstants.size());
        state.constants.assign(state.frameConstants.begin() + std::min<uint64_t>(last.offset, end), state.frameConstants.begin() + end);
        state.constantsAddress = last.uploadAddress;
        state.constantsUploadSize = last.uploadSize;
        return;
    }
    upload(state.constants, state.constantsAddress, state.constantsUploadSize);
}

void ParticleSimulation::UploadTickRecords(RHI::Device& device)
{
    for (std::unique_ptr<ParticleBatch>& batch : batches)
    {
        batch->tickRecordAddresses.clear();
        batch->finalTickRecords = 0;
        const uint32_t used = batch->slots.usedSlots;
        if (used == 0)
            continue;
        uint32_t largest = 0;
        for (uint32_t slot = 0; slot < used; ++slot)
            if (const ParticleSystemState* state = batch->slots.table[slot])
                largest = std::max(largest, state->ticksThisFrame);
        for (uint32_t r = 0; r <= largest; ++r)
        {
            const RHI::UploadAllocation allocation = RHI::AllocateUpload(device, uint64_t(used) * sizeof(ParticleTickRecord), 16);
            uint64_t address = 0;
            if (allocation.mapped != nullptr && allocation.buffer)
            {
                auto* records = static_cast<ParticleTickRecord*>(allocation.mapped);
                for (uint32_t slot = 0; slot < used; ++slot)
                {
                    const ParticleSystemState* state = batch->slots.table[slot];
                    ParticleTickRecordInput input;
                    if (state != nullptr)
                    {
                        input.occupied = true;
                        input.gpu = state->desc.cpuSimulated == 0;
                        input.needsReset = state->needsReset != 0;
                        input.ticksThisFrame = state->ticksThisFrame;
                        input.parity = state->parity;
                        input.tickCounter = state->tickCounter;
                        if (input.gpu && r < state->frameTicks.size())
                        {
                            const ParticleTick& tick = state->frameTicks[r];
                            input.spawnCount = tick.spawnCount;
                            input.dt = tick.dt;
                            input.tickUploadSize = tick.uploadSize;
                            input.tickUploadAddress = tick.uploadAddress;
                        }
                        input.currentUploadSize = state->constantsUploadSize;
                        input.currentUploadAddress = state->constantsAddress;
                    }
                    records[slot] = MakeParticleTickRecord(input, r);
                }
                address = RHI::GetBufferDeviceAddress(device, allocation.buffer) + allocation.offset;
            }
            else
                batch->uploadFailed = 1;
            if (r < largest)
                batch->tickRecordAddresses.push_back(address);
            else
                batch->finalTickRecords = address;
        }
    }
}

ParticleKernelConstants ParticleSimulation::BatchConstants(const ParticleBatch& batch, int32_t tick) const
{
    const ParticleSystemDesc& desc = batch.desc;
    ParticleKernelConstants constants;
    constants.capacity = desc.capacity;
    constants.slotCount = uint32_t(batch.slots.table.size());
    constants.usedSlots = batch.slots.usedSlots;
    constants.attributeWords = desc.attributeWords;
    constants.outputCount = uint32_t(desc.outputs.size());
    constants.updateGroupSize = GroupSizeOf(desc.updateKernel);
    constants.needsInit = batch.needsInit != 0 ? 1 : 0;
    constants.tickRecords = tick >= 0 && size_t(tick) < batch.tickRecordAddresses.size() ? batch.tickRecordAddresses[size_t(tick)]
                                                                                          : batch.finalTickRecords;
    constants.stripCount = desc.stripCount;
    constants.stripLength = desc.stripCount > 0 ? desc.capacity / desc.stripCount : 0;
    if (HasParentBatch(desc))
    {
        constants.parentCapacity = desc.parent->desc.capacity;
        constants.hasParent = 1;
    }
    return constants;
}

void ParticleSimulation::Record(FramePassContext& context)
{
    if (context.step >= steps.size())
        return;
    const ParticleStep step = steps[context.step];
    if (step.kind == ParticleStepKind::SortPass)
    {
        if (step.system != nullptr)
            RecordSortPass(context, *step.system, step.outputIndex, step.sortPass, {}, {});
        return;
    }
    RecordStep(context, step);
}

bool ParticleSimulation::RecordStep(FramePassContext& context, const ParticleStep& step)
{
    RHI::Device* device = RenderSystem::GetDevice();
    if (step.batch == nullptr || device == nullptr)
        return false;
    ParticleBatch& batch = *step.batch;
    const ParticleSystemDesc& desc = batch.desc;
    const uint32_t used = batch.slots.usedSlots;
    const uint32_t slotCount = uint32_t(batch.slots.table.size());
    const uint32_t maxX = RHI::GetMaxComputeGroups(*device, 0);
    const uint32_t groupsY = std::min(used, RHI::GetMaxComputeGroups(*device, 1));
    const auto dispatched = [&](bool ok) {
        statistics.dispatches += ok ? 1 : 0;
        return ok;
    };
    const auto copied = [&](bool ok) {
        statistics.copies += ok ? 1 : 0;
        return ok;
    };
    const bool kernelStep = step.kind == ParticleStepKind::Reset || step.kind == ParticleStepKind::Initialize ||
                            step.kind == ParticleStepKind::Update || step.kind == ParticleStepKind::Arguments ||
                            step.kind == ParticleStepKind::Strips;
    // A failed upload left a tick record or constants address at zero; the kernels would read through it.
    if (kernelStep && (batch.uploadFailed != 0 || used == 0))
        return false;
    const ParticleKernelConstants constants = BatchConstants(batch, step.tick);
    const std::span<const uint8_t> push = BytesOf(constants);
    const KernelBufferBinding all[] = {{0, batch.lists}, {1, batch.attributes}, {2, batch.arguments}};

    switch (step.kind)
    {
    case ParticleStepKind::Reset: {
        const ShaderAsset* kernel = kernelAssets[KernelReset];
        if (!IsParticleKernelUsable(kernel))
            return false;
        const uint32_t x = ParticleDispatchGroups(desc.capacity, desc.capacity, GroupSizeOf(kernel), maxX);
        if (!dispatched(context.Dispatch(kernel->GetHandle(), all, {}, push, x, groupsY, 1)))
            return false;
        batch.needsInit = 0;
        for (ParticleSystemState* state : batch.slots.table)
            if (state != nullptr)
                state->needsReset = 0;
        return true;
    }
    case ParticleStepKind::Initialize: {
        const ShaderAsset* kernel = desc.initializeKernel;
        if (!IsParticleKernelUsable(kernel))
            return false;
        std::vector<KernelBufferBinding> buffers{{0, batch.lists}, {1, batch.attributes}};
        if (HasParentBatch(desc))
            buffers.push_back({desc.parentAttributesSlot, desc.parent->batch->attributes});
        BindEventTargets(buffers, desc.initializeEventTargets);
        const std::vector<KernelImageBinding> images = KernelImages(desc.initializeBindings, desc.initializeDepthSlot, step.depthTexture);
        // The event spawn's arguments follow the draw blocks, of which a system without outputs still has one
        // (where the reset and arguments kernels write them).
        if (HasParentBatch(desc))
            return dispatched(context.DispatchIndirect(kernel->GetHandle(), buffers, images, push, batch.arguments,
                                                       12 + 16ull * std::max<size_t>(desc.outputs.size(), 1)));
        // Spawns beyond the capacity have no free slot to go to.
        uint32_t x = 0;
        for (const ParticleSystemState* state : batch.slots.table)
            if (state != nullptr && uint32_t(step.tick) < state->ticksThisFrame && uint32_t(step.tick) < state->frameTicks.size())
                x = std::max(x, ParticleDispatchGroups(state->frameTicks[size_t(step.tick)].spawnCount, desc.capacity, GroupSizeOf(kernel), maxX));
        if (x == 0)
            return false;
        return dispatched(context.Dispatch(kernel->GetHandle(), buffers, images, push, x, groupsY, 1));
    }
    case ParticleStepKind::Update: {
        const ShaderAsset* kernel = desc.updateKernel;
        if (!IsParticleKernelUsable(kernel))
            return false;
        std::vector<KernelBufferBinding> buffers{{0, batch.lists}, {1, batch.attributes}};
        BindEventTargets(buffers, desc.updateEventTargets);
        const int32_t slot = desc.updateDepthSlot >= 0 ? desc.updateDepthSlot : desc.initializeDepthSlot;
        return dispatched(context.DispatchIndirect(kernel->GetHandle(), buffers, KernelImages(desc.updateBindings, slot, step.depthTexture), push,
                                                   batch.arguments, uint64_t(slotCount) * batch.layout.argumentsStride));
    }
    case ParticleStepKind::Arguments: {
        const ShaderAsset* kernel = kernelAssets[KernelArguments];
        if (!IsParticleKernelUsable(kernel) || !dispatched(context.Dispatch(kernel->GetHandle(), all, {}, push, 1, 1, 1)))
            return false;
        for (ParticleSystemState* state : batch.slots.table)
            if (state != nullptr && state->ticksThisFrame > uint32_t(std::max(step.tick, 0)))
            {
                state->parity ^= 1u;
                ++state->tickCounter;
            }
        return true;
    }
    case ParticleStepKind::Strips: {
        const ShaderAsset* kernel = kernelAssets[KernelStrip];
        if (!IsParticleKernelUsable(kernel))
            return false;
        const RHI::BufferHandle eventLists = HasParentBatch(desc) ? desc.parent->batch->lists : batch.lists;
        const KernelBufferBinding buffers[] = {{0, batch.lists}, {1, batch.attributes}, {2, eventLists}};
        const uint32_t x = ParticleDispatchGroups(desc.stripCount, desc.stripCount, GroupSizeOf(kernel), maxX);
        return dispatched(context.Dispatch(kernel->GetHandle(), buffers, {}, push, x, groupsY, 1));
    }
    case ParticleStepKind::FeedCopy: {
        ParticleSystemState* state = step.system;
        if (state == nullptr || !state->feed)
            return false;
        const uint64_t from = uint64_t(state->feedSlot) * state->feedStride;
        const uint64_t lists = uint64_t(state->slot) * batch.layout.listsStride;
        const uint64_t capacity = desc.capacity;
        bool ok = copied(context.CopyBuffer(state->feed, batch.lists, from, lists, ParticleBufferLayout::ListsHeaderBytes));
        if (ok && state->feedCount > 0)
            ok = copied(context.CopyBuffer(state->feed, batch.lists, from + ParticleBufferLayout::FeedHeaderBytes,
                                           lists + ParticleBufferLayout::ListsHeaderBytes + 4 * capacity * (1 - state->parity), 4ull * state->feedCount));
        if (ok)
            ok = copied(context.CopyBuffer(state->feed, batch.attributes, from + ParticleBufferLayout::FeedHeaderBytes + 4 * capacity,
                                           uint64_t(state->slot) * batch.layout.attributesStride, 4 * capacity * desc.attributeWords));
        state->feedPending = 0;
        return ok;
    }
    case ParticleStepKind::CountsCopy: {
        ParticleSystemState* state = step.system;
        // Until its reset has run the slot still holds an earlier system's header, or nothing at all.
        if (state == nullptr || !state->counts.buffer || state->needsReset != 0)
            return false;
        if (!copied(context.CopyBuffer(batch.lists, state->counts.buffer, uint64_t(state->slot) * batch.layout.listsStride,
                                       ParticleReadbackRing::SlotOf(frameCounter) * state->counts.slotStride, ParticleBufferLayout::ListsHeaderBytes)))
            return false;
        state->counts.Stamp(frameCounter);
        return true;
    }
    case ParticleStepKind::BoundsCopy: {
        if (!batch.bounds.buffer)
            return false;
        if (!copied(context.CopyBuffer(batch.lists, batch.bounds.buffer, uint64_t(slotCount) * batch.layout.listsStride,
                                       ParticleReadbackRing::SlotOf(frameCounter) * batch.bounds.slotStride,
                                       uint64_t(slotCount) * ParticleBufferLayout::BoundsBytesPerSlot)))
            return false;
        batch.bounds.Stamp(frameCounter);
        // A slot whose reset hasn't run still holds an earlier system's bounds, or nothing at all: this copy
        // doesn't answer its system's request, which is made again in the next frame it runs.
        for (ParticleSystemState* state : batch.slots.table)
            if (state != nullptr && state->needsReset != 0 && state->boundsRequestFrame >= 0)
                state->boundsRequestFrame = -1;
        return true;
    }
    case ParticleStepKind::SortPass: // recorded by RecordSortPass
        return false;
    }
    return false;
}
} // namespace Quillfern
