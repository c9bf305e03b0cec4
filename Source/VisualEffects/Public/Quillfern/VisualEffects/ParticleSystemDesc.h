#pragma once
// What the effect instance runtime fills for each particle system before the GPU simulation creates it, the
// checks Create makes on it before allocating anything (first failing check wins, each with its own warning),
// and the dispatch group counts of the simulation's kernels, bounded by the work that exists and the device.
//
//   ParticleCreateFacts facts{hasDevice, kernelsUsable, stripKernelUsable, parentMade};
//   if (ParticleCreateRefusal why = CheckParticleCreate(desc, facts); why != ParticleCreateRefusal::None)
//       QF_LOG_WARN("VisualEffects", "{}", DescribeParticleCreateRefusal(why, desc));
#include <Quillfern/VisualEffects/CpuParticleSystem.h>

#include <cstdint>
#include <span>
#include <string>

namespace Quillfern
{
class ShaderAsset;
class MaterialAsset;
struct ParticleSystemState;

enum class ParticleSortMode : uint8_t
{
    None = 0,
    FramePass = 1,
    View = 2,
};

struct ParticleOutputDesc
{
    MaterialAsset* material = nullptr;
    uint32_t verticesPerParticle = 6;
    uint32_t drawsMesh = 0;
    int32_t meshIndex = -1;
    ParticleSortMode sortMode = ParticleSortMode::None;
    float sortSign = 1.0f; // -1 when sorted descending
    ShaderAsset* keyKernel = nullptr;
    uint8_t castsShadows = 0;
    uint8_t perStrip = 0;
};

struct ParticleMeshBinding
{
    uint32_t byteOffset = 0;
    uint64_t mesh = 0;
};

struct ParticleEventTarget
{
    ParticleSystemState* system = nullptr;
    uint32_t listsSlot = 0;
    uint32_t argumentsSlot = 0;
};

struct ParticleBatchKey
{
    uint64_t asset = 0; // 0: the effect does not instance
    uint32_t generation = 0;
    uint32_t systemIndex = 0;
    bool operator==(const ParticleBatchKey&) const = default;
};

struct ParticleSystemDesc
{
    uint32_t capacity = 0;
    uint32_t stripCount = 0;
    uint32_t attributeWords = 0;
    ShaderAsset* initializeKernel = nullptr;
    ShaderAsset* updateKernel = nullptr;
    GraphicsList<EffectKernelTexture> initializeBindings{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<EffectKernelTexture> updateBindings{Memory::GetResource(MemoryTag::Graphics)};
    int32_t initializeDepthSlot = -1;
    int32_t updateDepthSlot = -1;
    uint32_t cameraBlockOffset = 0;
    uint8_t worldSpace = 0;
    GraphicsList<ParticleMeshBinding> meshBindings{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<ParticleOutputDesc> outputs{Memory::GetResource(MemoryTag::Graphics)};
    ParticleSystemState* parent = nullptr;
    uint32_t parentAttributesSlot = 0;
    GraphicsList<ParticleEventTarget> initializeEventTargets{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<ParticleEventTarget> updateEventTargets{Memory::GetResource(MemoryTag::Graphics)};
    uint8_t cpuSimulated = 0;
    uint8_t bounds = 0;
    ParticleBatchKey batchKey;
    uint32_t batchCapacity = 1;
};

// What Create knows about its surroundings when it checks a description.
struct ParticleCreateFacts
{
    bool hasDevice = false;
    bool kernelsUsable = false;     // the description's initialize and update kernels each have a compute kernel
    bool stripKernelUsable = false; // the package's strip kernel loaded
    bool parentMade = true;         // no parent, or a parent other than the system that already has a batch
};

// The checks in the order Create makes them; the allocation refusals come after these pass.
enum class ParticleCreateRefusal : uint8_t
{
    None,
    NoDevice,
    EmptyLayout,
    CpuWithLinks,
    KernelsUnusable,
    StripsDontDivide,
    StripKernelMissing,
    ParentNotMade,
    FeedAllocation,
    BufferAllocation,
    SortAllocation,
};

ParticleCreateRefusal CheckParticleCreate(const ParticleSystemDesc& desc, const ParticleCreateFacts& facts);
// The warning Create logs for a refusal (empty for None).
std::string DescribeParticleCreateRefusal(ParticleCreateRefusal refusal, const ParticleSystemDesc& desc);

// Thread groups along one dimension: ceil(min(work, available) / groupSize), at most maxGroups (the device's
// maxComputeWorkGroupCount in that dimension). A group size below 2 counts as 1.
uint32_t ParticleDispatchGroups(uint64_t work, uint64_t available, uint32_t groupSize, uint32_t maxGroups);

// The two words per output that follow a system's uploaded constants: the vertex count (0 without a
// material; a mesh output's is its mesh's index count, 0 unless the mesh is on the device; times the
// capacity for strips) and the draw kind (1 mesh, 2 strips, 0 quads).
void WriteParticleOutputWords(uint8_t* out, const ParticleSystemDesc& desc);
// Each mesh binding whose 32 bytes fit in the constants block gets its mesh's device view {u64 vertex
// address, u64 index address, u32 vertex count, u32 index count}, zero when the mesh doesn't resolve or
// isn't on the device.
void WriteParticleMeshViews(std::span<uint8_t> block, const ParticleSystemDesc& desc);
} // namespace Quillfern
