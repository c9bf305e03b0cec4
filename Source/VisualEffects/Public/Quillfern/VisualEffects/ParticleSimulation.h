#pragma once
// The GPU particle simulation's systems and batches: every system (GPU or CPU simulated) holds one slot of a
// batch, a set of device buffers shared by systems of one effect system when the effect instances. Create
// checks a description, makes the CPU feed, finds or makes the batch, takes a slot and makes the sort
// buffers; Release gives all of it back.
//
//   ParticleSystemState state;
//   if (ParticleSimulation::Create(state, desc)) ... state.batch, state.slot ...
//   ParticleSimulation::Destroy(state);
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/VisualEffects/ParticleBatchSlots.h>
#include <Quillfern/VisualEffects/ParticleBufferLayout.h>
#include <Quillfern/VisualEffects/ParticleFrameRecords.h>
#include <Quillfern/VisualEffects/ParticleSystemDesc.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quillfern
{
class ShaderAsset;

struct ParticleTick
{
    float dt = 0.0f;
    uint32_t spawnCount = 0;
    uint32_t offset = 0; // of its constants snapshot in the constants bytes
    uint32_t size = 0;
    uint64_t uploadAddress = 0;
    uint32_t uploadSize = 0;
};

struct ParticleBatch;

struct ParticleSystemState
{
    ParticleSystemDesc desc;
    ParticleBatch* batch = nullptr;
    uint32_t slot = 0;

    RHI::BufferHandle orderBuffer;
    RHI::BufferHandle sortKeysBuffer;
    uint64_t orderAddress = 0;
    uint32_t sortCapacity = 0;
    GraphicsList<uint32_t> orderOffsets{Memory::GetResource(MemoryTag::Graphics)}; // 0xFFFFFFFF: the output doesn't sort
    GraphicsList<uint8_t> sortedFlags{Memory::GetResource(MemoryTag::Graphics)};
    uint8_t initialized = 0;

    ParticleReadbackRing counts;
    uint32_t aliveCount = 0;
    uint32_t spawnCounter = 0;
    uint8_t countsValid = 0;
    uint8_t countsEnabled = 0;

    Vec3 boundsMin{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    Vec3 boundsMax{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    uint8_t boundsValid = 0;
    int64_t boundsRequestFrame = -1;

    RHI::BufferHandle feed;
    uint64_t feedStride = 0;
    uint32_t feedSlot = 0;
    uint32_t feedCount = 0;
    uint8_t feedPending = 0;

    GraphicsList<uint8_t> constants{Memory::GetResource(MemoryTag::Graphics)};
    uint64_t constantsAddress = 0;
    uint32_t constantsUploadSize = 0;

    GraphicsList<ParticleTick> buildingTicks{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<uint8_t> buildingConstants{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<ParticleTick> frameTicks{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<uint8_t> frameConstants{Memory::GetResource(MemoryTag::Graphics)};

    uint32_t tickCounter = 0;
    uint32_t parity = 0;
    uint32_t ticksThisFrame = 0;
    uint8_t dirty = 0;
    uint8_t needsReset = 0;

    void CopyDesc(const ParticleSystemDesc& from);
};

struct ParticleBatch
{
    ParticleSystemDesc desc; // of its first system
    ParticleBatchSlots slots;
    ParticleBufferLayout layout;
    RHI::BufferHandle lists;
    RHI::BufferHandle arguments;
    RHI::BufferHandle attributes;
    uint64_t listsAddress = 0;
    uint64_t attributesAddress = 0;
    uint8_t needsInit = 0;
    ParticleReadbackRing bounds; // GPU systems with the bounds flag
    std::vector<uint64_t> tickRecordAddresses;
    uint64_t finalTickRecords = 0;
};

class ParticleSimulation
{
public:
    static ParticleSimulation& Instance();
    static bool HasInstance();
    // Frees every batch without live systems and orphans the others, releases the kernels and destroys the
    // singleton.
    static void Teardown();

    static bool Create(ParticleSystemState& state, const ParticleSystemDesc& desc);
    static void Release(ParticleSystemState& state);
    static void Destroy(ParticleSystemState& state);
    // Bytes one batch slot of the description takes.
    static uint64_t SystemCost(const ParticleSystemDesc& desc);
    // The strip kernel loaded from the package (nothing logged when it doesn't).
    static bool AcquireStripKernel();
    static void ReleaseKernels();
    // Frees the batches without live systems that don't instance, or whose empty lifetime has passed.
    void ReleaseIdleBatches();

    const std::vector<ParticleSystemState*>& Systems() const { return systems; }
    const std::vector<std::unique_ptr<ParticleBatch>>& Batches() const { return batches; }
    uint64_t FrameCounter() const { return frameCounter; }

private:
    ParticleBatch* AssignBatch(ParticleSystemState& state, const ParticleSystemDesc& desc, RHI::Device& device);
    static void FreeBatch(ParticleBatch& batch, RHI::Device* device);

    std::vector<ParticleSystemState*> systems;
    std::vector<std::unique_ptr<ParticleBatch>> batches;
    uint32_t batchEmptyLifetime = 300;
    uint64_t frameCounter = 0;
    ShaderAsset* kernelAssets[5] = {}; // reset, arguments, block sort, merge, strip
};

// A kernel asset is usable when it resolves and its first variant has a compute program.
bool IsParticleKernelUsable(const ShaderAsset* shader);
} // namespace Quillfern
