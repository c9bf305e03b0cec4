#pragma once
// The GPU particle simulation's systems and batches: every system (GPU or CPU simulated) holds one slot of a
// batch, a set of device buffers shared by systems of one effect system when the effect instances. Create
// checks a description, makes the CPU feed, finds or makes the batch, takes a slot and makes the sort
// buffers; Release gives all of it back.
//
//   ParticleSystemState state;
//   if (ParticleSimulation::Create(state, desc)) ... state.batch, state.slot ...
//   ParticleSimulation::Destroy(state);
#include <Quillfern/Core/FramePass.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/VisualEffects/ParticleBatchSlots.h>
#include <Quillfern/VisualEffects/ParticleBufferLayout.h>
#include <Quillfern/VisualEffects/ParticleFrameRecords.h>
#include <Quillfern/VisualEffects/ParticleKernelConstants.h>
#include <Quillfern/VisualEffects/ParticleSystemDesc.h>

#include <cstdint>
#include <memory>
#include <span>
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
    uint8_t uploadFailed = 0; // a constants or tick-record upload of this frame failed: its steps are skipped
};

enum class ParticleStepKind : uint8_t
{
    Reset = 0,
    Initialize = 1,
    Update = 2,
    Arguments = 3,
    CountsCopy = 4,
    SortPass = 5,
    Strips = 6,
    FeedCopy = 7,
    BoundsCopy = 8,
};

// One planned step of a frame; the frame graph runs it as the frame pass's step of the same index.
struct ParticleStep
{
    ParticleBatch* batch = nullptr;
    ParticleSystemState* system = nullptr;
    ParticleStepKind kind = ParticleStepKind::Reset;
    int32_t tick = -1; // -1: the final tick record
    int32_t depthTexture = -1;
    uint32_t outputIndex = 0;
    uint32_t sortPass = 0;
};

// Zeroed at each Declare: successful recordings, batches that ran, and sums over the systems whose counts
// are known.
struct ParticleSimulationStatistics
{
    uint32_t dispatches = 0;
    uint32_t copies = 0;
    uint32_t draws = 0;
    uint32_t updatedBatches = 0;
    uint32_t aliveParticles = 0;
    uint32_t spawnCounters = 0;
};

// Each frame Declare frees idle batches, takes the finished readbacks, plans the steps (reset, initialize,
// update, strips, arguments, feed and readback copies) with their buffer accesses and uploads the constants
// and tick records; Record records the step the graph runs. Nothing waits on the device: counts and bounds
// are read two frames after their copies.
class ParticleSimulation final : public FramePass
{
public:
    static ParticleSimulation& Instance();
    static bool HasInstance();
    // Frees every batch without live systems and orphans the others, releases the kernels and destroys the
    // singleton.
    static void Teardown();

    // Registers the singleton as a frame pass of owner (once).
    static void Register(uint64_t owner);

    static bool Create(ParticleSystemState& state, const ParticleSystemDesc& desc);
    static void Release(ParticleSystemState& state);
    static void Destroy(ParticleSystemState& state);
    // Bytes one batch slot of the description takes.
    static uint64_t SystemCost(const ParticleSystemDesc& desc);
    // The strip kernel loaded from the package (nothing logged when it doesn't).
    static bool AcquireStripKernel();
    static void ReleaseKernels();
    // The reset and arguments kernels loaded from the package (warns once per process when they don't).
    static bool AcquireKernels();

    // The block-sort and merge kernels loaded from the package (warns once per process when they don't).
    static bool AcquireSortKernels();
    // The output sorts: the system has a batch, the output an order offset and a usable key kernel, and
    // the sort kernels load.
    bool CanSort(const ParticleSystemState& state, uint32_t output);
    // Plans the sort passes of the system's outputs sorted once a frame (their sorted flags set).
    void PlanFrameSorts(FramePassBuilder& builder, ParticleSystemState& state);
    // Records sort pass pass of the output: the key pass, the block sort, then the merges.
    bool RecordSortPass(FramePassContext& context, ParticleSystemState& state, uint32_t output, uint32_t pass, Vec3 viewPosition,
                        Vec3 viewDirection);

    // Drawing, from a procedural renderer's Declare and Record. DeclareDraw adds the output's item (its
    // material, shadows when the output casts them) with the reads its draw makes; false without a batch,
    // for an output out of range or one whose material doesn't resolve.
    bool DeclareDraw(ProceduralDeclaration& declaration, const ParticleSystemState& state, Vec3 sortPosition, uint32_t output);
    // The output's indirect draw with its draw constants; counted in the statistics' draws. Nothing is drawn
    // in a frame whose upload failed for the batch, nor before the system's slot has been reset.
    bool DrawOutput(ProceduralContext& context, const ParticleSystemState& state, uint32_t output);
    // The output's draw constants in a context of pass kind passKind (2: shadow casters draw unsorted).
    static ParticleDrawConstants DrawConstants(const ParticleSystemState& state, uint32_t output, uint8_t passKind, uint32_t viewParameter);
    // The view steps of the outputs sorted per view, one per sort pass; appends (pass << 32) | output for
    // each, which the renderer hands back to RecordSortPass with the view's position and direction.
    void DeclareViewSorts(ProceduralDeclaration& declaration, ParticleSystemState& state, std::vector<uint64_t>& entries);

    // Per system, between frames.
    static void SetCountsReadback(ParticleSystemState& state, bool on);
    static void QueueTick(ParticleSystemState& state, float dt, uint32_t spawnCount);
    static void ClearTicks(ParticleSystemState& state);
    static void SetConstants(ParticleSystemState& state, std::span<const uint8_t> bytes);
    // A CPU system's particles for the next frame's feed copy; 0 (nothing written) when they don't fit.
    static uint32_t WriteFeed(ParticleSystemState& state, std::span<const uint32_t> alive, std::span<const uint32_t> words,
                              uint32_t spawnCounter);

    void Declare(FramePassBuilder builder) override;
    void Record(FramePassContext& context) override;
    // After the device was rebuilt: addresses taken again, every batch and system starts over.
    void OnDeviceRestored();

    // Frees the batches without live systems that don't instance, or whose empty lifetime has passed.
    void ReleaseIdleBatches();

    const std::vector<ParticleSystemState*>& Systems() const { return systems; }
    const std::vector<std::unique_ptr<ParticleBatch>>& Batches() const { return batches; }
    uint64_t FrameCounter() const { return frameCounter; }
    const std::vector<ParticleStep>& Steps() const { return steps; }
    const ParticleSimulationStatistics& Statistics() const { return statistics; }
    // Frames an instancing batch that lost all its effects survives before it is freed.
    void SetBatchEmptyLifetime(uint32_t frames) { batchEmptyLifetime = frames; }

private:
    // Kernel index of the cached assets loaded again by guid when not usable.
    static bool AcquireKernel(uint32_t index);
    void PlanResetStep(FramePassBuilder& builder, ParticleBatch& batch);
    void PlanGpuTick(FramePassBuilder& builder, ParticleBatch& batch, uint32_t r);
    void PlanFeedCopies(FramePassBuilder& builder, ParticleBatch& batch);
    void PlanArguments(FramePassBuilder& builder, ParticleBatch& batch, uint32_t r);
    int32_t WriteCameraBlock(FramePassBuilder& builder, ParticleBatch& batch, uint32_t r, int32_t depthSlot, bool& written);
    void UploadConstants(RHI::Device& device, ParticleSystemState& state);
    void UploadTickRecords(RHI::Device& device);
    ParticleKernelConstants BatchConstants(const ParticleBatch& batch, int32_t tick) const;
    bool RecordStep(FramePassContext& context, const ParticleStep& step);

    ParticleBatch* AssignBatch(ParticleSystemState& state, const ParticleSystemDesc& desc, RHI::Device& device);
    static void FreeBatch(ParticleBatch& batch, RHI::Device* device);

    std::vector<ParticleSystemState*> systems;
    std::vector<std::unique_ptr<ParticleBatch>> batches;
    uint32_t batchEmptyLifetime = 300;
    uint64_t frameCounter = 0;
    uint64_t owner = 0;
    bool registered = false;
    std::vector<ParticleStep> steps;
    ParticleSimulationStatistics statistics;
    uint64_t camera = 0;
    ShaderAsset* kernelAssets[5] = {}; // reset, arguments, block sort, merge, strip
};

// A kernel asset is usable when it resolves and its first variant has a compute program.
bool IsParticleKernelUsable(const ShaderAsset* shader);
} // namespace Quillfern
