#pragma once
// CpuParticleSystem: the particles of one CPU-simulated system of a compiled effect, kept in main memory and
// stepped with the system's initialize and update programs.
//
//   CpuParticleSystem system;
//   if (!system.Init(effect.systems[i], effect, i)) ...;     // not a CPU system
//   system.Step(effect, constants, inputs, spawnCount, meshes);
//   for (uint32_t slot : system.GetLiveList()) ... system.ReadWord(column, slot) ...;
//
// Attributes are stored as columns: word c of slot p is at c * capacity + p. A step's work items are the new
// spawns followed by the live particles; they are split over up to 32 jobs (at least 128 items each), job 0 on
// the calling thread, and the jobs' events and bounds are merged in job order, so results never depend on
// thread timing.
//
// Program input slots after the effect's N own slots: N+0 particle random key, N+1 constant particle key,
// N+2 effect key, N+3 constant effect key, N+4..N+6 foreign-space rows, N+7 particle id, N+8 spawn index,
// N+9 source spawn count, N+10+k attribute k, N+10+A+k source attribute k.
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/VisualEffects/CompiledEffect.h>
#include <Quillfern/VisualEffects/ParticleProgram.h>

#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

namespace Quillfern
{
template <typename T> using GraphicsList = std::pmr::vector<T>;

inline constexpr uint32_t CpuParticleMaxJobs = 32;
inline constexpr uint32_t CpuParticleMinJobItems = 128;
inline constexpr uint32_t CpuParticleMaxEventCount = 4294967040u;

// Which of the extra input slots a program reads.
struct CpuProgramReads
{
    bool randomKey = false;
    bool particleId = false;
    bool spawnIndex = false;
    bool spawnCount = false;
    GraphicsList<uint32_t> attributes{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<uint32_t> sourceAttributes{Memory::GetResource(MemoryTag::Graphics)};
};

struct CpuSpawnRecord
{
    uint32_t slot = 0;
    uint32_t ordinal = 0;
    uint32_t index = 0;  // within its source record
    uint32_t record = 0; // source record index
};

struct CpuEventRecord
{
    uint32_t phase = 0; // 0 initialize, 1 update
    uint32_t event = 0; // index into the system's sent events of that phase
    uint32_t count = 0;
    uint32_t payloadOffset = 0;
};

struct CpuParticleJob
{
    GraphicsList<Vec4> inputs{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<Vec4> registers{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<CpuEventRecord> events{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<float> payload{Memory::GetResource(MemoryTag::Graphics)};
    Vec3 boundsMin{};
    Vec3 boundsMax{};

    // Grows the job's box by the sphere at roots t (centre) and t + 1 (radius x); EffectNoIndex does nothing.
    void GrowBounds(const ParticleProgram& program, uint32_t sphereRoot);
    void EmitEvents(const ParticleProgram& program, std::span<const ProgramSentEvent> events,
                    std::span<const ProgramSentAttribute> attributes, uint32_t phase);
};

class CpuParticleSystem;

struct CpuJobRange
{
    CpuParticleSystem* system = nullptr;
    const CompiledEffect* effect = nullptr;
    std::span<const uint8_t> constants;
    std::span<const ParticleMeshView> meshes;
    uint32_t job = 0;
    uint32_t first = 0;
    uint32_t last = 0; // exclusive
};

class CpuParticleSystem
{
public:
    static constexpr float EmptyBoundsMin = 3.4028235e38f;
    static constexpr float EmptyBoundsMax = -3.4028235e38f;

    CpuParticleSystem() = default;
    CpuParticleSystem(const CpuParticleSystem&) = delete;
    CpuParticleSystem& operator=(const CpuParticleSystem&) = delete;

    // False when the index is outside the effect's systems, the system is not CPU-simulated, or its
    // attribute words (capacity x particle floats) would not fit 32-bit indexing.
    bool Init(const CompiledEffect& effect, uint32_t systemIndex);
    void ClassifyInputs(const CompiledEffect& effect, const ParticleProgram& program, CpuProgramReads& reads) const;
    // One sub-step: spawnCount new particles, then every live particle. The constants are the system's block
    // (at least the 96-byte frame header, then its source records).
    void Step(const CompiledEffect& effect, std::span<const uint8_t> constants, std::span<const Vec4> inputs,
              uint32_t spawnCount, std::span<const ParticleMeshView> meshes);
    Vec4 ReadWord(uint32_t column, uint32_t slot) const;

    void RunJob(const CpuJobRange& range);
    void WriteParticleKeys(std::span<Vec4> inputs, uint32_t id) const;
    void LoadAttributes(const EffectSystem& system, std::span<Vec4> inputs, uint32_t slot) const;
    void StoreAttributes(const EffectSystem& system, const ParticleProgram& program,
                         std::span<const Vec4> registers, uint32_t slot, uint32_t id);

    static uint32_t Hash(uint32_t x);
    // The job count a step of items work items uses with the given worker count (0 means one job).
    static uint32_t ComputeJobCount(uint32_t items, uint32_t workers);

    uint32_t GetSystemIndex() const { return m_SystemIndex; }
    uint32_t GetCapacity() const { return m_Capacity; }
    uint32_t GetInputBase() const { return m_InputBase; }
    uint32_t GetIdColumn() const { return m_IdColumn; }
    std::span<const uint32_t> GetLiveList() const { return m_Live; }
    std::span<const uint32_t> GetFreeList() const { return m_Free; }
    std::span<const uint32_t> GetAttributeWords() const { return m_Words; }
    std::span<const CpuEventRecord> GetEvents() const { return m_Events; }
    std::span<const float> GetPayload() const { return m_Payload; }
    std::span<const Vec4> GetInputValues() const { return m_Inputs; }
    const CpuProgramReads& GetInitializeReads() const { return m_InitializeReads; }
    const CpuProgramReads& GetUpdateReads() const { return m_UpdateReads; }
    Vec3 GetBoundsMin() const { return m_BoundsMin; }
    Vec3 GetBoundsMax() const { return m_BoundsMax; }
    bool AreBoundsValid() const { return m_BoundsValid != 0; }
    uint32_t GetDroppedSpawns() const { return m_DroppedSpawns; }
    uint32_t GetStepCounter() const { return m_StepCounter; }
    uint32_t GetJobCount() const { return m_JobCount; }
    uint32_t GetFrameSeed() const { return m_FrameSeed; }
    uint32_t GetConstantSeed() const { return m_ConstantSeed; }

private:
    bool InitState(const CompiledEffect& effect, const EffectSystem& system, uint32_t systemIndex, uint64_t words);
    // Back to the state of a system never initialised, every list's memory returned.
    void ReleaseState();
    void BuildSpawnRecords(const CompiledEffect& effect, std::span<const uint8_t> constants, uint32_t spawnCount);
    void RunSpawn(const CpuJobRange& range, CpuParticleJob& job, const EffectSystem& system, uint32_t item);
    void RunLive(const CpuJobRange& range, CpuParticleJob& job, const EffectSystem& system, uint32_t item);
    // Evaluates the phase's program (0 initialize, 1 update) for one item and settles its life, attributes,
    // bounds and events.
    void RunProgram(const CpuJobRange& range, CpuParticleJob& job, const EffectSystem& system, uint32_t item,
                    uint32_t phase, uint32_t slot, uint32_t id);

    uint32_t m_SystemIndex = EffectNoIndex;
    uint32_t m_Capacity = 0;
    uint32_t m_InputBase = 0;
    uint32_t m_AttributeCount = 0;
    uint32_t m_SourceAttributeCount = 0;
    GraphicsList<uint32_t> m_Words{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<uint32_t> m_Live{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<uint32_t> m_NextLive{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<uint32_t> m_Free{Memory::GetResource(MemoryTag::Graphics)};
    uint32_t m_IdColumn = EffectNoIndex;
    CpuProgramReads m_InitializeReads;
    CpuProgramReads m_UpdateReads;
    GraphicsList<CpuSpawnRecord> m_Spawns{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<uint8_t> m_LiveFlags{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<Vec4> m_Inputs{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<CpuParticleJob> m_Jobs{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<CpuJobRange> m_Ranges{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<CpuEventRecord> m_Events{Memory::GetResource(MemoryTag::Graphics)};
    GraphicsList<float> m_Payload{Memory::GetResource(MemoryTag::Graphics)};
    uint32_t m_FrameSeed = 0;
    uint32_t m_ConstantSeed = 0;
    uint32_t m_DroppedSpawns = 0;
    uint32_t m_StepCounter = 0;
    uint32_t m_JobCount = 0;
    Vec3 m_BoundsMin{EmptyBoundsMin, EmptyBoundsMin, EmptyBoundsMin};
    Vec3 m_BoundsMax{EmptyBoundsMax, EmptyBoundsMax, EmptyBoundsMax};
    uint8_t m_BoundsValid = 0;
};
} // namespace Quillfern
