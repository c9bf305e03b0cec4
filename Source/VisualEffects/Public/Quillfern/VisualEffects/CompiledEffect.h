#pragma once
// CompiledEffect: the record a VisualEffectAsset owns. It says what the effect exposes (properties, mesh
// ports, relayed events), what spawns particles (spawners of spawn blocks), the particle systems (layout,
// kernels or CPU programs, outputs, bounds, parent and child links) and it owns the shaders and materials
// those systems use. Every index is a position in one of its lists; NoIndex (all bits set) means none.
//
//   CompiledEffect effect;
//   ... fill the fields, move the shaders in ...
//   std::string error;
//   if (!effect.Check(error)) ...;       // first message only; the caller clears the effect
//
// Check runs Validate (structure against the shader count), BindPrograms (every program input to an input
// slot, every program mesh to a mesh port), the kernel class tests and makes one material per output.
// Write and Read are the body of the cooked record (version CompiledEffect::CookedVersion); the header and
// the shader payload belong to VisualEffectAsset.
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/VisualEffects/ParticleProgram.h>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class CookedWriter;
class CookedReader;
class ShaderAsset;
class MaterialAsset;

inline constexpr uint32_t EffectNoIndex = 0xFFFFFFFFu;
inline constexpr uint32_t EffectCameraRecordBytes = 272;
inline constexpr uint32_t EffectMeshRecordBytes = 32;
// The header the runtime writes at the start of each system's constants.
inline constexpr uint32_t EffectFrameHeaderBytes = 96;

enum class EffectInstancingMode : uint32_t
{
    Automatic = 0,
    Fixed = 1,
    Off = 2,
};

enum class EffectPropertyKind : uint8_t
{
    Float = 0,
    Int = 1,
    Bool = 2,
    // 3 to 6 are further floating-point classes the player treats alike.
};

enum class SpawnBlockKind : uint8_t
{
    Rate = 0,
    Burst = 1,
    PeriodicBurst = 2,
    SetAttribute = 3,
    LoopIndex = 4,
};

enum class SystemBoundsMode : uint8_t
{
    Manual = 0,
    Unbounded = 1,
    Automatic = 2,
};

// The record's lists, nested ones included, come from the Asset memory tag.
template <typename T> using AssetList = std::pmr::vector<T>;

struct EffectProperty
{
    std::string name;
    std::string programName;
    uint8_t kind = 0;
    uint32_t offset = 0;
    uint32_t width = 1;
    Vec4 defaultValue{0, 0, 0, 0};
};

struct EffectMeshPort
{
    std::string name;
    uint32_t recordOffset = 0;
    Guid mesh;
};

struct SpawnBlock
{
    uint8_t kind = 0; // SpawnBlockKind
    ParticleProgram program;
    std::string attribute;
    uint32_t width = 0;
};

struct EffectSpawner
{
    AssetList<SpawnBlock> blocks{Memory::GetResource(MemoryTag::Asset)};
    ParticleProgram loopProgram; // empty, or duration, loop count, delay before, delay after
    AssetList<std::string> startEvents{Memory::GetResource(MemoryTag::Asset)};
    AssetList<std::string> stopEvents{Memory::GetResource(MemoryTag::Asset)};
    AssetList<std::string> sentEvents{Memory::GetResource(MemoryTag::Asset)};
};

struct SystemAttribute
{
    std::string name;
    uint32_t offset = 0;
    uint32_t width = 1;
};

struct SourceAttribute
{
    std::string name;
    uint32_t byteOffset = 4;
    uint32_t width = 1;
    Vec4 defaultValue{0, 0, 0, 0};
};

struct KernelTextureBinding
{
    int32_t slot = 0;
    int32_t info = 0;
    Guid texture;
};

// What the GPU simulation binds for one kernel texture: the texture at binding slot, its sampler at
// binding info.
struct EffectKernelTexture
{
    int32_t slot = 0;
    int32_t info = 0;
    uint64_t texture = 0; // held TextureAsset handle, 0 when not held
    int32_t index = -1;
};

struct OutputTexture
{
    std::string name;
    Guid texture;
};

struct EffectOutput
{
    uint32_t shader = 0;
    uint32_t verticesPerParticle = 6;
    bool drawsMesh = false;
    uint32_t mesh = EffectNoIndex;
    AssetList<OutputTexture> textures{Memory::GetResource(MemoryTag::Asset)};
    uint8_t sortMode = 0;
    bool sortDescending = false;
    uint32_t sortKernel = EffectNoIndex;
    bool castsShadows = false;
    bool perStrip = false;
};

struct EffectEventTarget
{
    uint32_t system = 0;
    uint32_t listsSlot = 0;
    uint32_t argumentsSlot = 0;
};

struct ProgramSentEvent
{
    std::string event;
    uint32_t root = 0;
};

struct ProgramSentAttribute
{
    std::string attribute;
    uint32_t root = 0;
    uint32_t width = 1;
};

struct EventRelay
{
    std::string event;
    std::string sentEvent;
};

struct ImportStateEntry
{
    std::string name;
    uint64_t value = 0;
};

struct EffectSystem
{
    std::string name;
    uint32_t capacity = 0;
    uint32_t stripCount = 0;
    bool worldSpace = false;
    uint32_t particleFloats = 0;
    AssetList<SystemAttribute> attributes{Memory::GetResource(MemoryTag::Asset)};
    AssetList<SourceAttribute> sourceAttributes{Memory::GetResource(MemoryTag::Asset)};
    uint32_t sourceRecordBytes = 4;
    uint32_t initializeKernel = 0;
    uint32_t updateKernel = 0;
    AssetList<KernelTextureBinding> initializeTextures{Memory::GetResource(MemoryTag::Asset)};
    AssetList<KernelTextureBinding> updateTextures{Memory::GetResource(MemoryTag::Asset)};
    int32_t initializeDepthSlot = -1;
    int32_t updateDepthSlot = -1;
    AssetList<EffectOutput> outputs{Memory::GetResource(MemoryTag::Asset)};
    AssetList<uint32_t> spawnerIndices{Memory::GetResource(MemoryTag::Asset)};
    AssetList<std::string> spawnEvents{Memory::GetResource(MemoryTag::Asset)};
    ParticleProgram boundsProgram;
    bool boundsInWorldSpace = false;
    uint8_t boundsMode = 0; // SystemBoundsMode
    bool measuresBounds = false;
    uint32_t initializeSphereRoot = EffectNoIndex;
    uint32_t updateSphereRoot = EffectNoIndex;
    uint32_t parent = EffectNoIndex;
    uint32_t parentAttributesSlot = EffectNoIndex;
    AssetList<EffectEventTarget> initializeEventTargets{Memory::GetResource(MemoryTag::Asset)};
    AssetList<EffectEventTarget> updateEventTargets{Memory::GetResource(MemoryTag::Asset)};
    bool simulatedOnCpu = false;
    ParticleProgram initializeProgram;
    ParticleProgram updateProgram;
    AssetList<ProgramSentEvent> initializeSentEvents{Memory::GetResource(MemoryTag::Asset)};
    AssetList<ProgramSentEvent> updateSentEvents{Memory::GetResource(MemoryTag::Asset)};
    AssetList<ProgramSentAttribute> initializeSentAttributes{Memory::GetResource(MemoryTag::Asset)};
    AssetList<ProgramSentAttribute> updateSentAttributes{Memory::GetResource(MemoryTag::Asset)};
    // Set only in memory, by a compile that moves a GPU parent and its children to the CPU (the other side
    // of the agreement check); never cooked. The parent whose CPU events spawn this system in the step that
    // sends them, as its GPU events would, and which of its programs feed it (bit 0 initialize, bit 1 update).
    // An authored CPU system's events go to listeners only.
    uint32_t cpuEventParent = EffectNoIndex;
    uint8_t cpuEventPhases = 0;

    void Reset();
};

// Input slots every program sees; properties follow from slot 4, then two slots per mesh port.
namespace EffectInputSlot
{
enum : uint32_t
{
    TimeParameters = 0,
    SmoothDeltaTime = 1,
    RandomKey = 2,
    RandomKeyConstant = 3,
    FirstProperty = 4,
};
}

// The record's own lists are allocated from the Asset memory tag.

class CompiledEffect
{
public:
    static constexpr uint32_t CookedVersion = 26;

    CompiledEffect();
    ~CompiledEffect();
    CompiledEffect(const CompiledEffect&) = delete;
    CompiledEffect& operator=(const CompiledEffect&) = delete;

    bool useFixedTimeStep = true;
    bool stepEachFixedStep = false;
    bool useUnscaledTime = false;
    uint32_t prewarmSteps = 0;
    float prewarmDeltaTime = 0.0f;
    bool cullSimulation = true;
    bool keepBoundsWhileCulled = true;
    uint32_t instancingMode = 0;
    uint32_t instancingCapacity = 64;
    AssetList<EffectProperty> properties{Memory::GetResource(MemoryTag::Asset)};
    uint32_t cameraRecordOffset = 0;
    AssetList<EffectMeshPort> meshes{Memory::GetResource(MemoryTag::Asset)};
    uint32_t frameBlockBytes = 0;
    AssetList<EffectSpawner> spawners{Memory::GetResource(MemoryTag::Asset)};
    AssetList<EffectSystem> systems{Memory::GetResource(MemoryTag::Asset)};
    AssetList<std::string> declaredNames{Memory::GetResource(MemoryTag::Asset)};
    AssetList<EventRelay> relays{Memory::GetResource(MemoryTag::Asset)};
    AssetList<ShaderAsset*> shaders{Memory::GetResource(MemoryTag::Asset)};     // owned
    AssetList<MaterialAsset*> materials{Memory::GetResource(MemoryTag::Asset)}; // owned; one per output, system order then output order
    uint32_t generation = 0;
    bool held = false;
    AssetList<uint64_t> heldTextures{Memory::GetResource(MemoryTag::Asset)};
    AssetList<uint64_t> heldMeshes{Memory::GetResource(MemoryTag::Asset)};
    AssetList<ImportStateEntry> importState{Memory::GetResource(MemoryTag::Asset)};

    // Release, destroys every material and then every shader, and sets every field to its default but
    // generation.
    void Clear();
    // Gives back what the record holds (material textures, kernel textures, meshes); nothing unless held.
    void Release();
    // Moves every field but shaders, materials, held state and generation from other (left cleared of them).
    void MoveFieldsFrom(CompiledEffect& other);

    bool Check(std::string& error);
    bool Validate(uint32_t shaderCount, std::string& error) const;
    bool BindPrograms(std::string& error);
    // The common inputs: "TimeParameters", "SmoothDeltaTime", property program names and mesh counts.
    bool FindInput(std::string_view name, uint32_t& slot, uint32_t& width) const;
    uint32_t GetOutputCount() const;

    // The record body. Write collects the guids it names into the writer's referenced assets.
    void Write(CookedWriter& writer) const;
    // Fills this record (expected cleared) from the body; false leaves it as it was.
    bool Read(CookedReader& reader);
    void WriteImportState(CookedWriter& writer) const;
    bool ReadImportState(CookedReader& reader);
};

// The built-in kernels the GPU simulation loads (their guids are cooked as the effect's dependencies).
namespace EffectKernels
{
inline constexpr Guid Reset{0x92a5bd269eb82c7cull, 0x7665408064f662f5ull};
inline constexpr Guid Arguments{0xa36913133ad11452ull, 0x77bf07bede64e8c2ull};
inline constexpr Guid BlockSort{0x66e4f1ad6ec2fc46ull, 0x33d74ec651d42d9cull};
inline constexpr Guid Merge{0x6794b974e5c1d399ull, 0xcbe48280c5c87815ull};
inline constexpr Guid Strip{0x4ba52ceb82478c10ull, 0x4471540b3740698cull};
} // namespace EffectKernels

// Binding of one program's inputs and meshes, the steps BindPrograms runs.
namespace ProgramBinder
{
// Resolves each input through resolve(name, slot, width); unresolved or width-mismatched inputs leave the
// first message and answer false.
template <typename Resolve> bool BindInputs(ParticleProgram& program, Resolve&& resolve, std::string& error);
bool BindInput(ParticleProgramInput& input, bool resolved, uint32_t slot, uint32_t width, std::string& error);
bool BindMeshes(ParticleProgram& program, std::span<const EffectMeshPort> ports, std::string& error);

template <typename Resolve> bool BindInputs(ParticleProgram& program, Resolve&& resolve, std::string& error)
{
    bool ok = true;
    for (ParticleProgramInput& input : program.inputs)
    {
        uint32_t slot = 0;
        uint32_t width = 0;
        const bool resolved = resolve(std::string_view(input.name), slot, width);
        ok = BindInput(input, resolved, slot, width, error) && ok;
    }
    return ok;
}
} // namespace ProgramBinder

// Per-spawner runtime state; the effect instance owns one per spawner.
enum class SpawnerPhase : uint8_t
{
    Stopped = 0,
    DelayBefore = 1,
    Running = 2,
    DelayAfter = 3,
};

struct SpawnerState
{
    uint8_t playing = 0;
    uint8_t phase = 0; // SpawnerPhase
    float phaseTime = 0.0f;
    float loopTime = 0.0f;
    float carry = 0.0f;
    uint32_t loopsDone = 0;
    float loopCount = -1.0f;
    float duration = -1.0f;
    float delayBefore = 0.0f;
    float delayAfter = 0.0f;
    std::vector<uint8_t> fired;
    std::vector<float> nextBurst;
    std::vector<Vec4> values;
    std::vector<float> loopIndex;
};

namespace Spawner
{
inline constexpr uint32_t MaxPhaseChanges = 4096;
inline constexpr uint32_t MaxCount = 4294967040u;

void Start(const EffectSpawner& spawner, SpawnerState& state, std::span<const Vec4> inputs,
           std::pmr::vector<Vec4>& registers, std::span<const ParticleMeshView> meshes);
void BeginLoop(const EffectSpawner& spawner, SpawnerState& state, std::span<const Vec4> inputs,
               std::pmr::vector<Vec4>& registers, std::span<const ParticleMeshView> meshes);
void Stop(SpawnerState& state);
uint32_t Update(const EffectSpawner& spawner, SpawnerState& state, float dt, std::span<const Vec4> inputs,
                std::pmr::vector<Vec4>& registers, std::span<const ParticleMeshView> meshes);
bool FindBlockValue(const EffectSpawner& spawner, const SpawnerState& state, std::string_view attribute, Vec4& value);
} // namespace Spawner
} // namespace Quillfern
