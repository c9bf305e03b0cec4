#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/VisualEffects/CpuParticleSystem.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace Quillfern
{
namespace
{
constexpr uint32_t CpuSlotRandomKey = 0;
constexpr uint32_t CpuSlotRandomKeyConstant = 1;
constexpr uint32_t CpuSlotEffectKey = 2;
constexpr uint32_t CpuSlotEffectKeyConstant = 3;
constexpr uint32_t CpuSlotForeignX = 4;
constexpr uint32_t CpuSlotParticleId = 7;
constexpr uint32_t CpuSlotSpawnIndex = 8;
constexpr uint32_t CpuSlotSpawnCount = 9;
constexpr uint32_t CpuSlotAttributes = 10;
constexpr uint32_t CpuEffectKeyMix = 0x9E3779B9u;

Vec4 CpuBitsValue(uint32_t bits) { return {std::bit_cast<float>(bits), 0, 0, 0}; }

uint32_t CpuReadU32(std::span<const uint8_t> bytes, uint64_t offset)
{
    if (offset + 4 > bytes.size())
        return 0;
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

float CpuReadF32(std::span<const uint8_t> bytes, uint64_t offset)
{
    return std::bit_cast<float>(CpuReadU32(bytes, offset));
}

// A root the program does not have reads as zero rather than past the registers.
Vec4 CpuRoot(const ParticleProgram& program, std::span<const Vec4> registers, uint32_t root)
{
    if (root >= program.roots.size() || program.roots[root] >= registers.size())
        return {0, 0, 0, 0};
    return registers[program.roots[root]];
}

float CpuComponent(const Vec4& v, uint32_t k) { return k == 0 ? v.x : k == 1 ? v.y : k == 2 ? v.z : v.w; }
void CpuSetComponent(Vec4& v, uint32_t k, float f) { (k == 0 ? v.x : k == 1 ? v.y : k == 2 ? v.z : v.w) = f; }

void CpuRunJobEntry(void* data)
{
    const CpuJobRange* range = *static_cast<CpuJobRange* const*>(data);
    range->system->RunJob(*range);
}

void CpuCopyRangePointer(void* destination, void* source) { std::memcpy(destination, source, sizeof(CpuJobRange*)); }

// Rows of the inverse of an affine transform given as three rows (x, y, z coefficients and translation).
void CpuInvertRows(const Vec4 rows[3], Vec4 out[3])
{
    const float a = rows[0].x, b = rows[0].y, c = rows[0].z;
    const float d = rows[1].x, e = rows[1].y, f = rows[1].z;
    const float g = rows[2].x, h = rows[2].y, i = rows[2].z;
    const float c00 = e * i - f * h, c01 = -(d * i - f * g), c02 = d * h - e * g;
    const float det = a * c00 + b * c01 + c * c02;
    const float inv = 1.0f / det;
    // Inverse = adjugate / det; the adjugate is the transposed cofactor matrix.
    const float m[3][3] = {
        {c00 * inv, -(b * i - c * h) * inv, (b * f - c * e) * inv},
        {c01 * inv, (a * i - c * g) * inv, -(a * f - c * d) * inv},
        {c02 * inv, -(a * h - b * g) * inv, (a * e - b * d) * inv},
    };
    const float tx = rows[0].w, ty = rows[1].w, tz = rows[2].w;
    for (int r = 0; r < 3; ++r)
        out[r] = {m[r][0], m[r][1], m[r][2], -(m[r][0] * tx + m[r][1] * ty + m[r][2] * tz)};
}
} // namespace

uint32_t CpuParticleSystem::Hash(uint32_t x)
{
    x = (x ^ 61u) ^ (x >> 16);
    x *= 9u;
    x ^= x >> 4;
    x *= 0x27D4EB2Du;
    x ^= x >> 15;
    return x;
}

uint32_t CpuParticleSystem::ComputeJobCount(uint32_t items, uint32_t workers)
{
    const uint64_t wanted = std::min<uint64_t>(uint64_t(workers) + 1, CpuParticleMaxJobs);
    const uint64_t limit = std::min<uint64_t>(wanted, items / CpuParticleMinJobItems);
    return limit == 0 ? 1u : uint32_t(limit);
}

bool CpuParticleSystem::Init(const CompiledEffect& effect, uint32_t systemIndex)
{
    if (systemIndex >= effect.systems.size() || !effect.systems[systemIndex].simulatedOnCpu)
        return false;
    const EffectSystem& system = effect.systems[systemIndex];
    const uint64_t words = uint64_t(system.capacity) * system.particleFloats;
    if (words > 0xFFFFFFFFull)
        return false;
    // A capacity main memory can't hold refuses the system, leaving it empty, rather than ending the process.
    try
    {
        return InitState(effect, system, systemIndex, words);
    }
    catch (const std::bad_alloc&)
    {
        ReleaseState();
        return false;
    }
}

void CpuParticleSystem::ReleaseState()
{
    const auto release = [](auto& list) { std::remove_reference_t<decltype(list)>(list.get_allocator()).swap(list); };
    release(m_Words);
    release(m_Live);
    release(m_NextLive);
    release(m_Free);
    release(m_Spawns);
    release(m_LiveFlags);
    release(m_Inputs);
    release(m_Jobs);
    release(m_Ranges);
    release(m_Events);
    release(m_Payload);
    m_SystemIndex = m_IdColumn = EffectNoIndex;
    m_Capacity = m_InputBase = m_AttributeCount = m_SourceAttributeCount = 0;
    m_DroppedSpawns = m_StepCounter = m_JobCount = 0;
}

bool CpuParticleSystem::InitState(const CompiledEffect& effect, const EffectSystem& system, uint32_t systemIndex,
                                  uint64_t words)
{
    m_SystemIndex = systemIndex;
    m_Capacity = system.capacity;
    m_InputBase = uint32_t(EffectInputSlot::FirstProperty + effect.properties.size() + 2 * effect.meshes.size());
    m_AttributeCount = uint32_t(system.attributes.size());
    m_SourceAttributeCount = uint32_t(system.sourceAttributes.size());
    m_Words.assign(size_t(words), 0u);
    m_Live.clear();
    m_Live.reserve(m_Capacity);
    m_NextLive.clear();
    m_NextLive.reserve(m_Capacity);
    m_Free.resize(m_Capacity);
    for (uint32_t i = 0; i < m_Capacity; ++i)
        m_Free[i] = m_Capacity - 1 - i;
    m_IdColumn = EffectNoIndex;
    for (const SystemAttribute& attribute : system.attributes)
        if (attribute.name == "particleId")
            m_IdColumn = attribute.offset;
    ClassifyInputs(effect, system.initializeProgram, m_InitializeReads);
    ClassifyInputs(effect, system.updateProgram, m_UpdateReads);
    m_Spawns.clear();
    m_Spawns.reserve(m_Capacity);
    m_LiveFlags.clear();
    m_LiveFlags.reserve(m_Capacity);
    m_Inputs.assign(size_t(m_InputBase) + CpuSlotAttributes + m_AttributeCount + m_SourceAttributeCount, Vec4{0, 0, 0, 0});
    m_Events.clear();
    m_Payload.clear();
    m_FrameSeed = m_ConstantSeed = 0;
    m_DroppedSpawns = m_StepCounter = m_JobCount = 0;
    m_BoundsMin = {EmptyBoundsMin, EmptyBoundsMin, EmptyBoundsMin};
    m_BoundsMax = {EmptyBoundsMax, EmptyBoundsMax, EmptyBoundsMax};
    m_BoundsValid = 0;
    return true;
}

void CpuParticleSystem::ClassifyInputs(const CompiledEffect&, const ParticleProgram& program, CpuProgramReads& reads) const
{
    reads.randomKey = reads.particleId = reads.spawnIndex = reads.spawnCount = false;
    reads.attributes.clear();
    reads.sourceAttributes.clear();
    for (const ParticleProgramInput& input : program.inputs)
    {
        if (input.slot < m_InputBase)
            continue;
        const uint32_t d = input.slot - m_InputBase;
        if (d <= CpuSlotEffectKeyConstant)
            reads.randomKey = true;
        else if (d == CpuSlotParticleId)
            reads.particleId = true;
        else if (d == CpuSlotSpawnIndex)
            reads.spawnIndex = true;
        else if (d == CpuSlotSpawnCount)
            reads.spawnCount = true;
        else if (d >= CpuSlotAttributes && d - CpuSlotAttributes < m_AttributeCount)
            reads.attributes.push_back(d - CpuSlotAttributes);
        else if (d >= CpuSlotAttributes + m_AttributeCount)
            reads.sourceAttributes.push_back(d - CpuSlotAttributes - m_AttributeCount);
    }
}

Vec4 CpuParticleSystem::ReadWord(uint32_t column, uint32_t slot) const
{
    const uint64_t index = uint64_t(column) * m_Capacity + slot;
    if (slot >= m_Capacity || index >= m_Words.size())
        return {0, 0, 0, 0};
    return CpuBitsValue(m_Words[size_t(index)]);
}

void CpuParticleSystem::WriteParticleKeys(std::span<Vec4> inputs, uint32_t id) const
{
    inputs[m_InputBase + CpuSlotRandomKey] = CpuBitsValue(Hash(id ^ m_FrameSeed));
    inputs[m_InputBase + CpuSlotRandomKeyConstant] = CpuBitsValue(Hash(id ^ m_ConstantSeed));
}

void CpuParticleSystem::LoadAttributes(const EffectSystem& system, std::span<Vec4> inputs, uint32_t slot) const
{
    for (uint32_t k : m_UpdateReads.attributes)
    {
        const SystemAttribute& attribute = system.attributes[k];
        Vec4 value{0, 0, 0, 0};
        for (uint32_t j = 0; j < std::min<uint32_t>(attribute.width, 4); ++j)
            CpuSetComponent(value, j, ReadWord(attribute.offset + j, slot).x);
        inputs[m_InputBase + CpuSlotAttributes + k] = value;
    }
}

void CpuParticleSystem::StoreAttributes(const EffectSystem& system, const ParticleProgram& program,
                                        std::span<const Vec4> registers, uint32_t slot, uint32_t id)
{
    const uint32_t columns = m_Capacity == 0 ? 0 : uint32_t(m_Words.size() / m_Capacity);
    for (uint32_t i = 0; i < system.attributes.size(); ++i)
    {
        const SystemAttribute& attribute = system.attributes[i];
        if (attribute.offset == m_IdColumn)
        {
            if (attribute.offset < columns)
                m_Words[size_t(attribute.offset) * m_Capacity + slot] = id;
            continue;
        }
        const Vec4 value = CpuRoot(program, registers, i + 1);
        for (uint32_t j = 0; j < std::min<uint32_t>(attribute.width, 4); ++j)
        {
            const uint64_t column = uint64_t(attribute.offset) + j;
            if (column < columns)
                m_Words[size_t(column) * m_Capacity + slot] = std::bit_cast<uint32_t>(CpuComponent(value, j));
        }
    }
}

void CpuParticleJob::GrowBounds(const ParticleProgram& program, uint32_t sphereRoot)
{
    if (sphereRoot == EffectNoIndex)
        return;
    const Vec4 centre = CpuRoot(program, registers, sphereRoot);
    const float radius = CpuRoot(program, registers, sphereRoot + 1).x;
    const Vec3 low{centre.x - radius, centre.y - radius, centre.z - radius};
    const Vec3 high{centre.x + radius, centre.y + radius, centre.z + radius};
    if (!(radius >= 0.0f) || !std::isfinite(low.x) || !std::isfinite(low.y) || !std::isfinite(low.z)
        || !std::isfinite(high.x) || !std::isfinite(high.y) || !std::isfinite(high.z))
        return;
    boundsMin = {std::min(boundsMin.x, low.x), std::min(boundsMin.y, low.y), std::min(boundsMin.z, low.z)};
    boundsMax = {std::max(boundsMax.x, high.x), std::max(boundsMax.y, high.y), std::max(boundsMax.z, high.z)};
}

void CpuParticleJob::EmitEvents(const ParticleProgram& program, std::span<const ProgramSentEvent> sent,
                                std::span<const ProgramSentAttribute> attributes, uint32_t phase)
{
    for (uint32_t i = 0; i < sent.size(); ++i)
    {
        const float v = CpuRoot(program, registers, sent[i].root).x;
        if (!(v >= 1.0f))
            continue;
        const float whole = std::floor(v);
        const uint32_t count = whole >= float(CpuParticleMaxEventCount) ? CpuParticleMaxEventCount : uint32_t(whole);
        events.push_back({phase, i, count, uint32_t(payload.size())});
        for (const ProgramSentAttribute& attribute : attributes)
        {
            const Vec4 value = CpuRoot(program, registers, attribute.root);
            for (uint32_t j = 0; j < std::min<uint32_t>(attribute.width, 4); ++j)
                payload.push_back(CpuComponent(value, j));
        }
    }
}

void CpuParticleSystem::BuildSpawnRecords(const CompiledEffect& effect, std::span<const uint8_t> constants,
                                          uint32_t spawnCount)
{
    m_Spawns.clear();
    const EffectSystem& system = effect.systems[m_SystemIndex];
    const uint32_t recordCount = CpuReadU32(constants, 20);
    const uint32_t ordinalBase = CpuReadU32(constants, 24);
    // Take what the free list holds and count the rest as dropped at once.
    const uint32_t taken = std::min<uint32_t>(spawnCount, uint32_t(m_Free.size()));
    const uint64_t dropped = uint64_t(m_DroppedSpawns) + (spawnCount - taken);
    m_DroppedSpawns = uint32_t(std::min<uint64_t>(dropped, 0xFFFFFFFFull));

    const uint64_t recordBytes = system.sourceRecordBytes;
    const uint64_t recordsBase = effect.frameBlockBytes;
    // Records past the constants count 0 spawns; the walk jumps over them to the last record.
    const uint64_t present = recordBytes == 0 || constants.size() <= recordsBase
                                 ? 0
                                 : (constants.size() - recordsBase) / recordBytes;
    auto recordCountAt = [&](uint32_t r) -> uint64_t {
        return r < present ? CpuReadU32(constants, recordsBase + uint64_t(r) * recordBytes) : 0;
    };
    uint32_t record = 0;
    uint64_t start = 0;
    uint64_t end = recordCountAt(0);
    for (uint32_t j = 0; j < taken; ++j)
    {
        while (j >= end && uint64_t(record) + 1 < recordCount)
        {
            if (uint64_t(record) + 1 >= present)
            {
                record = recordCount - 1;
                start = end;
                break;
            }
            ++record;
            start = end;
            end += recordCountAt(record);
        }
        CpuSpawnRecord spawn;
        spawn.slot = m_Free.back();
        m_Free.pop_back();
        spawn.ordinal = ordinalBase + j;
        spawn.index = uint32_t(j - start);
        spawn.record = record;
        m_Spawns.push_back(spawn);
    }
}

void CpuParticleSystem::Step(const CompiledEffect& effect, std::span<const uint8_t> constants,
                             std::span<const Vec4> inputs, uint32_t spawnCount, std::span<const ParticleMeshView> meshes)
{
    m_Events.clear();
    m_Payload.clear();
    if (m_SystemIndex >= effect.systems.size() || constants.size() < EffectFrameHeaderBytes)
        return;
    const EffectSystem& system = effect.systems[m_SystemIndex];

    const size_t copied = std::min<size_t>(inputs.size(), m_InputBase);
    std::copy_n(inputs.begin(), copied, m_Inputs.begin());

    const uint32_t effectSeed = CpuReadU32(constants, 28);
    m_FrameSeed = Hash(Hash(m_StepCounter + 1) ^ effectSeed);
    m_ConstantSeed = Hash(effectSeed);
    m_Inputs[m_InputBase + CpuSlotEffectKey] = CpuBitsValue(m_FrameSeed ^ CpuEffectKeyMix);
    m_Inputs[m_InputBase + CpuSlotEffectKeyConstant] = CpuBitsValue(m_ConstantSeed ^ CpuEffectKeyMix);

    Vec4 rows[3];
    for (uint32_t r = 0; r < 3; ++r)
        rows[r] = {CpuReadF32(constants, 32 + 16 * r), CpuReadF32(constants, 36 + 16 * r),
                   CpuReadF32(constants, 40 + 16 * r), CpuReadF32(constants, 44 + 16 * r)};
    Vec4 foreign[3] = {rows[0], rows[1], rows[2]};
    if (!system.worldSpace)
        CpuInvertRows(rows, foreign);
    for (uint32_t r = 0; r < 3; ++r)
        m_Inputs[m_InputBase + CpuSlotForeignX + r] = foreign[r];

    BuildSpawnRecords(effect, constants, spawnCount);

    const uint32_t items = uint32_t(m_Spawns.size() + m_Live.size());
    m_LiveFlags.resize(items);

    const uint32_t jobCount = ComputeJobCount(items, JobSystem::GetWorkerCount());
    const uint32_t perJob = jobCount == 0 ? items : uint32_t((uint64_t(items) + jobCount - 1) / jobCount);
    if (m_Jobs.size() < jobCount)
        m_Jobs.resize(jobCount);
    m_Ranges.resize(jobCount);
    for (uint32_t i = 0; i < jobCount; ++i)
    {
        CpuParticleJob& job = m_Jobs[i];
        job.inputs.assign(m_Inputs.begin(), m_Inputs.end());
        job.events.clear();
        job.payload.clear();
        job.boundsMin = {EmptyBoundsMin, EmptyBoundsMin, EmptyBoundsMin};
        job.boundsMax = {EmptyBoundsMax, EmptyBoundsMax, EmptyBoundsMax};
        CpuJobRange& range = m_Ranges[i];
        range.system = this;
        range.effect = &effect;
        range.constants = constants;
        range.meshes = meshes;
        range.job = i;
        range.first = uint32_t(std::min<uint64_t>(uint64_t(i) * perJob, items));
        range.last = uint32_t(std::min<uint64_t>(uint64_t(i + 1) * perJob, items));
    }

    if (jobCount < 2)
        RunJob(m_Ranges[0]);
    else
    {
        JobHandle handles[CpuParticleMaxJobs] = {};
        for (uint32_t i = 1; i < jobCount; ++i)
        {
            CpuJobRange* range = &m_Ranges[i];
            handles[i] = JobSystem::Schedule(CpuRunJobEntry, CpuCopyRangePointer, &range);
        }
        RunJob(m_Ranges[0]);
        JobSystem::WaitAll(std::span<const JobHandle>(handles + 1, jobCount - 1));
    }
    m_JobCount = jobCount;

    if (system.measuresBounds)
    {
        m_BoundsMin = {EmptyBoundsMin, EmptyBoundsMin, EmptyBoundsMin};
        m_BoundsMax = {EmptyBoundsMax, EmptyBoundsMax, EmptyBoundsMax};
        for (uint32_t i = 0; i < jobCount; ++i)
        {
            const CpuParticleJob& job = m_Jobs[i];
            m_BoundsMin = {std::min(m_BoundsMin.x, job.boundsMin.x), std::min(m_BoundsMin.y, job.boundsMin.y),
                           std::min(m_BoundsMin.z, job.boundsMin.z)};
            m_BoundsMax = {std::max(m_BoundsMax.x, job.boundsMax.x), std::max(m_BoundsMax.y, job.boundsMax.y),
                           std::max(m_BoundsMax.z, job.boundsMax.z)};
        }
        m_BoundsValid = 1;
    }

    for (uint32_t i = 0; i < jobCount; ++i)
    {
        const CpuParticleJob& job = m_Jobs[i];
        const uint32_t base = uint32_t(m_Payload.size());
        for (CpuEventRecord event : job.events)
        {
            event.payloadOffset += base;
            m_Events.push_back(event);
        }
        m_Payload.insert(m_Payload.end(), job.payload.begin(), job.payload.end());
    }

    m_NextLive.clear();
    for (uint32_t item = 0; item < items; ++item)
    {
        const uint32_t slot = item < m_Spawns.size() ? m_Spawns[item].slot : m_Live[item - m_Spawns.size()];
        if (m_LiveFlags[item] != 0)
            m_NextLive.push_back(slot);
        else
            m_Free.push_back(slot);
    }
    m_Live.swap(m_NextLive);
    ++m_StepCounter;
}

void CpuParticleSystem::RunJob(const CpuJobRange& range)
{
    CpuParticleJob& job = m_Jobs[range.job];
    const EffectSystem& system = range.effect->systems[m_SystemIndex];
    for (uint32_t item = range.first; item < range.last; ++item)
    {
        if (item < m_Spawns.size())
            RunSpawn(range, job, system, item);
        else
            RunLive(range, job, system, item);
    }
}

void CpuParticleSystem::RunSpawn(const CpuJobRange& range, CpuParticleJob& job, const EffectSystem& system, uint32_t item)
{
    const CpuSpawnRecord& spawn = m_Spawns[item];
    const uint64_t source = uint64_t(range.effect->frameBlockBytes) + uint64_t(spawn.record) * system.sourceRecordBytes;
    const CpuProgramReads& reads = m_InitializeReads;
    const std::span<Vec4> inputs(job.inputs);
    if (reads.randomKey)
        WriteParticleKeys(inputs, spawn.ordinal);
    if (reads.particleId)
        inputs[m_InputBase + CpuSlotParticleId] = {float(spawn.ordinal), 0, 0, 0};
    if (reads.spawnIndex)
        inputs[m_InputBase + CpuSlotSpawnIndex] = {float(spawn.index), 0, 0, 0};
    if (reads.spawnCount)
        inputs[m_InputBase + CpuSlotSpawnCount] = {float(CpuReadU32(range.constants, source)), 0, 0, 0};
    for (uint32_t k : reads.sourceAttributes)
    {
        if (k >= system.sourceAttributes.size())
            continue;
        const SourceAttribute& attribute = system.sourceAttributes[k];
        Vec4 value{0, 0, 0, 0};
        for (uint32_t j = 0; j < std::min<uint32_t>(attribute.width, 4); ++j)
            CpuSetComponent(value, j, CpuReadF32(range.constants, source + attribute.byteOffset + 4ull * j));
        inputs[m_InputBase + CpuSlotAttributes + m_AttributeCount + k] = value;
    }
    RunProgram(range, job, system, item, 0, spawn.slot, spawn.ordinal);
}

void CpuParticleSystem::RunLive(const CpuJobRange& range, CpuParticleJob& job, const EffectSystem& system, uint32_t item)
{
    const uint32_t slot = m_Live[item - m_Spawns.size()];
    const uint32_t id = m_IdColumn == EffectNoIndex ? 0u : std::bit_cast<uint32_t>(ReadWord(m_IdColumn, slot).x);
    const std::span<Vec4> inputs(job.inputs);
    if (m_UpdateReads.randomKey)
        WriteParticleKeys(inputs, id);
    if (m_UpdateReads.particleId)
        inputs[m_InputBase + CpuSlotParticleId] = {float(id), 0, 0, 0};
    LoadAttributes(system, inputs, slot);
    RunProgram(range, job, system, item, 1, slot, id);
}

void CpuParticleSystem::RunProgram(const CpuJobRange& range, CpuParticleJob& job, const EffectSystem& system,
                                   uint32_t item, uint32_t phase, uint32_t slot, uint32_t id)
{
    const bool update = phase == 1;
    const ParticleProgram& program = update ? system.updateProgram : system.initializeProgram;
    // A failed evaluation leaves the particle dead, writing nothing and sending nothing.
    if (!ParticleProgram::Evaluate(job.registers, program, job.inputs, range.meshes))
    {
        m_LiveFlags[item] = 0;
        return;
    }
    // NaN counts as not equal to 0: the particle lives.
    const bool alive = CpuRoot(program, job.registers, 0).x != 0.0f;
    if (alive)
    {
        StoreAttributes(system, program, job.registers, slot, id);
        job.GrowBounds(program, update ? system.updateSphereRoot : system.initializeSphereRoot);
    }
    job.EmitEvents(program, update ? std::span<const ProgramSentEvent>(system.updateSentEvents) : system.initializeSentEvents,
                   update ? std::span<const ProgramSentAttribute>(system.updateSentAttributes) : system.initializeSentAttributes,
                   phase);
    m_LiveFlags[item] = alive ? 1 : 0;
}
} // namespace Quillfern
