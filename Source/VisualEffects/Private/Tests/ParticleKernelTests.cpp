// The built-in particle kernels (loaded by their fixed ids) and the test effect kernels, run on the lavapipe
// device over a small batch through a frame pass: reset, spawn, age and death, the draw and update
// arguments, the bounds, and sorted orders from the block sort and merge passes.
#include "RenderState.h"
#include "SceneTestProject.h"
#include "VulkanDevice.h"

#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FramePass.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Testing/LogCapture.h>
#include <Quillfern/VisualEffects/CompiledEffect.h>
#include <Quillfern/VisualEffects/EffectInstance.h>
#include <Quillfern/VisualEffects/EffectSource.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>
#include <Quillfern/VisualEffects/ParticleBufferLayout.h>
#include <Quillfern/VisualEffects/ParticleKernelConstants.h>
#include <Quillfern/VisualEffects/ParticleSimulation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Quillfern
{
// What a visual effect does with one system (or a whole effect instance): declares each output's draw (and its per-view sorts) and
// records the draws and the sort steps the render system asks for.
class ParticleDrawTestRenderer : public ProceduralRenderer
{
    QF_REFLECTED(ParticleDrawTestRenderer, ProceduralRenderer)
public:
    void Declare(ProceduralDeclaration& declaration) override
    {
        entries.clear();
        if (effect != nullptr)
            effect->Declare(declaration, Mat4{});
        if (system == nullptr)
            return;
        ParticleSimulation& simulation = ParticleSimulation::Instance();
        for (uint32_t output = 0; output < system->desc.outputs.size(); ++output)
            declared += simulation.DeclareDraw(declaration, *system, {}, output) ? 1 : 0;
        simulation.DeclareViewSorts(declaration, *system, entries);
    }
    void Record(ProceduralContext& context) override
    {
        if (effect != nullptr)
            effect->Record(context);
        if (system != nullptr)
            drawn += ParticleSimulation::Instance().DrawOutput(context, *system, context.item) ? 1 : 0;
    }
    void ExecuteStep(ProceduralStepContext& context) override
    {
        if (effect != nullptr)
            effect->ExecuteStep(context);
        if (system == nullptr || context.step >= entries.size())
            return;
        const uint64_t entry = entries[context.step];
        const Vec4 forward = context.view.Row(2);
        sorted += ParticleSimulation::Instance().RecordSortPass(context, *system, uint32_t(entry), uint32_t(entry >> 32), context.cameraPosition,
                                                               {forward.x, forward.y, forward.z})
                      ? 1
                      : 0;
    }
    ParticleSystemState* system = nullptr;
    EffectInstance* effect = nullptr; // drawn instead through its instance
    std::vector<uint64_t> entries;
    int declared = 0, drawn = 0, sorted = 0;
};
QF_REFLECT(ParticleDrawTestRenderer) { type.Creatable(); }
} // namespace Quillfern

namespace Quillfern::RenderSystem
{
namespace
{
namespace fs = std::filesystem;

struct KernelTestStep
{
    std::function<void(FramePassBuilder&)> declare;
    std::function<bool(FramePassContext&)> record;
};

class KernelTestPass final : public FramePass
{
public:
    void Declare(FramePassBuilder builder) override
    {
        for (KernelTestStep& step : steps)
        {
            builder.AddStep();
            step.declare(builder);
        }
    }
    void Record(FramePassContext& context) override
    {
        if (context.step < steps.size())
            results.push_back(steps[context.step].record(context));
    }
    std::vector<KernelTestStep> steps;
    std::vector<bool> results;
};

template <typename T> std::span<const uint8_t> KernelTestBytes(const T& value)
{
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&value), sizeof(T));
}

class ParticleKernelTest : public ::testing::Test
{
protected:
    static inline fs::path Root;
    static void SetUpTestSuite() { Root = StartSceneTestProject("qf-particle-kernels"); }
    static void TearDownTestSuite() { StopSceneTestProject(Root); }

    void SetUp() override
    {
        if (!IsAvailable())
            GTEST_SKIP() << "no Vulkan device here";
        ASSERT_TRUE(fixture.Start("ParticleKernelTest"));
        const std::vector<std::string> folders{(Root / "Assets" / "Engine" / "Shaders" / "Include").string()};
        const std::pair<Guid, const char*> builtIn[] = {{EffectKernels::Reset, "ParticleReset.glsl"},
                                                        {EffectKernels::Arguments, "ParticleArguments.glsl"},
                                                        {EffectKernels::BlockSort, "ParticleBlockSort.glsl"},
                                                        {EffectKernels::Merge, "ParticleMerge.glsl"},
                                                        {EffectKernels::Strip, "ParticleStrip.glsl"}};
        for (auto [guid, file] : builtIn)
        {
            auto* shader = dynamic_cast<ShaderAsset*>(AssetDatabase::LoadProduct(guid));
            if (shader == nullptr)
            {
                // Name the compile error, if that is what kept it from loading.
                std::ifstream source(Root / "Assets" / "Engine" / "Shaders" / "Particles" / file);
                std::stringstream text;
                text << source.rdbuf();
                ShaderAsset probe;
                std::string error;
                EXPECT_TRUE(probe.ImportSource(file, text.str(), folders, error)) << error;
            }
            ASSERT_NE(shader, nullptr) << file;
            ASSERT_TRUE(shader->IsKernel());
            kernels.push_back(shader);
        }
        for (auto [name, shader] : {std::pair{"ParticleTestInitialize.glsl", &initialize}, std::pair{"ParticleTestUpdate.glsl", &update},
                                    std::pair{"ParticleTestSortKey.glsl", &sortKey}, std::pair{"ParticleTestDraw.glsl", &draw}})
        {
            std::ifstream file(fs::path(QF_EFFECT_TEST_DIR) / name);
            std::stringstream text;
            text << file.rdbuf();
            std::string error;
            shader->virtualPath = std::string("project://Assets/") + name;
            ASSERT_TRUE(shader->ImportSource(name, text.str(), folders, error)) << error;
        }
        FramePasses::Register(&pass, 91);
    }
    void TearDown() override
    {
        FramePasses::UnregisterOwner(91);
        for (RHI::BufferHandle buffer : buffers)
            RHI::DestroyResource(*GetDevice(), buffer);
        for (ShaderAsset* shader : kernels)
            AssetDatabase::ReleaseRef(shader);
        MeshAsset none;
        fixture.Stop(none);
    }

    RHI::BufferHandle Buffer(uint64_t size, uint8_t usage)
    {
        RHI::BufferDesc desc;
        desc.size = std::max<uint64_t>(size, 16);
        desc.usage = usage | RHI::BufferUsage::TransferSrc | RHI::BufferUsage::TransferDst;
        desc.name = "ParticleKernelTest";
        const RHI::BufferHandle buffer = RHI::CreateBufferResource(*GetDevice(), &desc);
        EXPECT_TRUE(buffer);
        buffers.push_back(buffer);
        std::vector<uint8_t> garbage(desc.size, 0xAB); // the reset must not depend on cleared memory
        RHI::UploadBuffer(*GetDevice(), buffer, garbage, 0);
        return buffer;
    }
    template <typename T> std::vector<T> Read(RHI::BufferHandle buffer, uint64_t offset, size_t count)
    {
        RHI::WaitIdle(*GetDevice());
        std::vector<T> values(count);
        RHI::ReadbackBuffer(*GetDevice(), buffer, std::span<uint8_t>(reinterpret_cast<uint8_t*>(values.data()), count * sizeof(T)), offset);
        return values;
    }
    // Runs the planned steps in one frame; every recording must have been taken.
    void Frame()
    {
        pass.results.clear();
        Testing::ScopedLogCapture capture;
        ViewSubmission submission;
        submission.projection = PerspectiveReversed(60.0f, 1.0f, 0.1f, 100.0f);
        SubmitView(fixture.view, submission);
        RenderAll(nullptr, nullptr);
        for (const Testing::CapturedLogRecord& record : capture.Take())
        {
            if (record.Function != "SubmitView")
            {
                EXPECT_NE(record.Level, LogLevel::Warn) << record.Message;
            }
        }
        EXPECT_EQ(pass.results, std::vector<bool>(pass.steps.size(), true));
        pass.steps.clear();
    }
    uint64_t Address(RHI::BufferHandle buffer) { return RHI::GetBufferDeviceAddress(*GetDevice(), buffer); }

    SceneViewFixture fixture;
    KernelTestPass pass;
    std::vector<ShaderAsset*> kernels; // reset, arguments, block sort, merge, strip
    ShaderAsset initialize, update, sortKey, draw;
    std::vector<RHI::BufferHandle> buffers;
};

// One batch of a test system: capacity P, three attributes (age, lifetime, ordinal), one output, and a
// buffer of tick records and system constants written before each frame.
struct KernelTestBatch
{
    ParticleLayoutDesc desc;
    uint32_t slots = 0;
    ParticleBufferLayout layout;
    RHI::BufferHandle lists, attributes, arguments, records, constants;
    uint32_t needsInit = 1;

    ParticleKernelConstants Constants(uint64_t recordsAddress, uint32_t updateGroupSize) const
    {
        ParticleKernelConstants constants;
        constants.capacity = desc.capacity;
        constants.slotCount = slots;
        constants.usedSlots = slots;
        constants.attributeWords = desc.attributeWords;
        constants.outputCount = desc.outputs;
        constants.updateGroupSize = updateGroupSize;
        constants.needsInit = needsInit;
        constants.tickRecords = recordsAddress;
        constants.stripCount = desc.strips;
        constants.stripLength = desc.strips > 0 ? desc.capacity / desc.strips : 0;
        return constants;
    }
};

constexpr uint32_t KernelTestVertices = 6;

class ParticleBatchKernelTest : public ParticleKernelTest
{
protected:
    KernelTestBatch MakeBatch(uint32_t capacity, uint32_t slots, uint32_t strips = 0)
    {
        KernelTestBatch batch;
        batch.desc = {capacity, strips, 3, 1, false, false};
        batch.slots = slots;
        EXPECT_TRUE(ParticleBufferLayout::Compute(batch.desc, slots, 0, batch.layout));
        const uint8_t storage = RHI::BufferUsage::Storage | RHI::BufferUsage::DeviceAddress;
        batch.lists = Buffer(batch.layout.listsBytes, storage);
        batch.attributes = Buffer(batch.layout.attributesBytes, storage);
        batch.arguments = Buffer(batch.layout.argumentsBytes, RHI::BufferUsage::Storage | RHI::BufferUsage::Indirect);
        batch.records = Buffer(4096, storage);
        batch.constants = Buffer(4096, storage);
        // System constants of every slot: the lifetime, padded to 96 bytes, then {vertex count, draw kind}.
        std::vector<uint8_t> block(104, 0);
        const float lifetime = 1.0f;
        std::memcpy(block.data(), &lifetime, 4);
        std::memcpy(block.data() + 96, &KernelTestVertices, 4);
        RHI::UploadBuffer(*GetDevice(), batch.constants, block, 0);
        return batch;
    }
    // The records of one tick (block 0) and, for the reset, the final block (block 1).
    void WriteTick(KernelTestBatch& batch, const std::vector<ParticleTickRecord>& tick)
    {
        std::vector<ParticleTickRecord> blocks(2 * batch.slots);
        for (uint32_t slot = 0; slot < batch.slots; ++slot)
        {
            blocks[slot] = tick[slot];
            blocks[slot].constantsAddress = Address(batch.constants);
            blocks[slot].constantsSize = 96;
            blocks[batch.slots + slot] = blocks[slot];
            blocks[batch.slots + slot].flags &= ~ParticleTickFlags::Running;
        }
        RHI::UploadBuffer(*GetDevice(), batch.records,
                          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(blocks.data()), blocks.size() * sizeof(ParticleTickRecord)), 0);
    }
    // Plans Reset (when the batch needs init), Initialize, Update, Arguments for block 0.
    void PlanTick(KernelTestBatch& batch, uint32_t largestSpawn)
    {
        const uint64_t records = Address(batch.records);
        const uint32_t groupSize = std::max(update.kernelGroupSizeX, 1u);
        const auto writes = [](std::vector<RHI::BufferHandle> written) {
            return [written](FramePassBuilder& builder) {
                for (RHI::BufferHandle buffer : written)
                    builder.WriteBuffer(buffer, RHI::ResourceState::UnorderedAccess);
            };
        };
        const std::vector<KernelBufferBinding> all{{0, batch.lists}, {1, batch.attributes}, {2, batch.arguments}};
        const std::vector<KernelBufferBinding> two{{0, batch.lists}, {1, batch.attributes}};
        if (batch.needsInit != 0)
        {
            const ParticleKernelConstants constants = batch.Constants(records + 32ull * batch.slots, groupSize);
            const uint32_t groups = (batch.desc.capacity + kernels[0]->kernelGroupSizeX - 1) / kernels[0]->kernelGroupSizeX;
            pass.steps.push_back({writes({batch.lists, batch.attributes, batch.arguments}), [=, this](FramePassContext& context) {
                                      return context.Dispatch(kernels[0]->GetHandle(), all, {}, KernelTestBytes(constants), groups, batch.slots, 1);
                                  }});
        }
        batch.needsInit = 0;
        const ParticleKernelConstants constants = batch.Constants(records, groupSize);
        if (largestSpawn > 0)
            pass.steps.push_back({writes({batch.lists, batch.attributes}), [=, this](FramePassContext& context) {
                                      return context.Dispatch(initialize.GetHandle(), two, {}, KernelTestBytes(constants),
                                                              (largestSpawn + 63) / 64, batch.slots, 1);
                                  }});
        const uint64_t updateOffset = uint64_t(batch.slots) * batch.layout.argumentsStride;
        pass.steps.push_back({[&batch](FramePassBuilder& builder) {
                                  builder.ReadBuffer(batch.arguments, RHI::ResourceState::IndirectArgument);
                                  builder.WriteBuffer(batch.lists, RHI::ResourceState::UnorderedAccess);
                                  builder.WriteBuffer(batch.attributes, RHI::ResourceState::UnorderedAccess);
                              },
                              [=, this](FramePassContext& context) {
                                  return context.DispatchIndirect(update.GetHandle(), two, {}, KernelTestBytes(constants), batch.arguments,
                                                                  updateOffset);
                              }});
        if (batch.desc.strips > 0)
            pass.steps.push_back({[&batch](FramePassBuilder& builder) {
                                      builder.WriteBuffer(batch.lists, RHI::ResourceState::UnorderedAccess);
                                      builder.ReadBuffer(batch.attributes, RHI::ResourceState::UnorderedAccess);
                                  },
                                  [=, this](FramePassContext& context) {
                                      const KernelBufferBinding bindings[] = {{0, batch.lists}, {1, batch.attributes}, {2, batch.lists}};
                                      return context.Dispatch(kernels[4]->GetHandle(), bindings, {}, KernelTestBytes(constants),
                                                              (batch.desc.strips + 63) / 64, batch.slots, 1);
                                  }});
        pass.steps.push_back({writes({batch.lists, batch.attributes, batch.arguments}), [=, this](FramePassContext& context) {
                                  return context.Dispatch(kernels[1]->GetHandle(), all, {}, KernelTestBytes(constants), 1, 1, 1);
                              }});
    }
    // Plans one built-in batch kernel (0 reset, 1 arguments) over the batch's three buffers.
    void PlanBatchKernel(KernelTestBatch& batch, uint32_t kernel, const ParticleKernelConstants& constants, uint32_t groupsX, uint32_t groupsY)
    {
        pass.steps.push_back({[&batch](FramePassBuilder& builder) {
                                  builder.WriteBuffer(batch.lists, RHI::ResourceState::UnorderedAccess);
                                  builder.WriteBuffer(batch.attributes, RHI::ResourceState::UnorderedAccess);
                                  builder.WriteBuffer(batch.arguments, RHI::ResourceState::UnorderedAccess);
                              },
                              [=, this, &batch](FramePassContext& context) {
                                  const KernelBufferBinding all[] = {{0, batch.lists}, {1, batch.attributes}, {2, batch.arguments}};
                                  return context.Dispatch(kernels[kernel]->GetHandle(), all, {}, KernelTestBytes(constants), groupsX, groupsY, 1);
                              }});
    }
    std::vector<uint32_t> Header(const KernelTestBatch& batch, uint32_t slot)
    {
        return Read<uint32_t>(batch.lists, slot * batch.layout.listsStride, 4);
    }
    std::vector<uint32_t> List(const KernelTestBatch& batch, uint32_t slot, uint32_t list, uint32_t count)
    {
        return Read<uint32_t>(batch.lists, slot * batch.layout.listsStride + 16 + 4ull * batch.desc.capacity * list, count);
    }
};

ParticleTickRecord KernelTestRecord(uint32_t flags, uint32_t parity, uint32_t spawn, float dt)
{
    ParticleTickRecord record;
    record.flags = flags;
    record.parity = parity;
    record.spawnCount = spawn;
    record.dt = dt;
    return record;
}

TEST_F(ParticleBatchKernelTest, SpawnAgeAndDeathOverTwoSlots)
{
    using namespace ParticleTickFlags;
    // Slot 0 spawns 100 into a capacity of 64 (64 alive), slot 1 spawns 10, slot 2 is empty.
    KernelTestBatch batch = MakeBatch(64, 3);
    WriteTick(batch, {KernelTestRecord(Occupied | Running, 0, 100, 0.0f), KernelTestRecord(Occupied | Running, 0, 10, 0.0f),
                      KernelTestRecord(0, 0, 0, 0.0f)});
    PlanTick(batch, 100);
    Frame();
    // The spawns went to list 1 (current after the tick); the dead stack holds the rest.
    EXPECT_EQ(Header(batch, 0), (std::vector<uint32_t>{0, 64, 0, 64}));
    EXPECT_EQ(Header(batch, 1), (std::vector<uint32_t>{0, 10, 54, 10}));
    std::vector<uint32_t> alive = List(batch, 0, 1, 64);
    std::sort(alive.begin(), alive.end());
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ(alive[i], i);
    // Slot 1 took indices 0-9 off the top of its stack.
    std::vector<uint32_t> small = List(batch, 1, 1, 10);
    std::sort(small.begin(), small.end());
    EXPECT_EQ(small, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const uint64_t argumentsStride = batch.layout.argumentsStride;
    EXPECT_EQ(Read<uint32_t>(batch.arguments, 12, 4), (std::vector<uint32_t>{KernelTestVertices, 64, 0, 0}));
    EXPECT_EQ(Read<uint32_t>(batch.arguments, argumentsStride + 12, 4), (std::vector<uint32_t>{KernelTestVertices, 10, 0, 0}));
    EXPECT_EQ(Read<uint32_t>(batch.arguments, 3 * argumentsStride, 3), (std::vector<uint32_t>{1, 3, 1})); // 64 alive / 64
    // Bounds stay empty until an update has run.
    EXPECT_EQ(Read<uint32_t>(batch.lists, 3 * batch.layout.listsStride, 1)[0], ParticleBufferLayout::EmptyBoundsMin);

    // Two ticks of 0.4 in one frame: both slots age (slot 1 only in the first), nobody dies before 1.0.
    for (uint32_t tick = 0; tick < 2; ++tick)
    {
        WriteTick(batch, {KernelTestRecord(Occupied | Running, 1 - tick, 0, 0.4f),
                          KernelTestRecord(tick == 0 ? Occupied | Running : Occupied, 1 - tick, 0, 0.4f), KernelTestRecord(0, 0, 0, 0.0f)});
        PlanTick(batch, 0);
        Frame();
    }
    EXPECT_EQ(Header(batch, 0), (std::vector<uint32_t>{0, 64, 0, 64}));
    EXPECT_EQ(Header(batch, 1), (std::vector<uint32_t>{10, 0, 54, 10}));
    const std::vector<float> ages = Read<float>(batch.attributes, 0, 64);
    EXPECT_TRUE(std::all_of(ages.begin(), ages.end(), [](float age) { return std::abs(age - 0.8f) < 1e-5f; }));
    // Bounds of slot 0 cover the particles alive after the last tick only: indices 0-63 along x, age 0.8
    // along y, ordinals 0-63 along z.
    const std::vector<uint32_t> bounds = Read<uint32_t>(batch.lists, 3 * batch.layout.listsStride, 6);
    const float expected[6] = {0.0f, 0.8f, 0.0f, 63.0f, 0.8f, 63.0f};
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(ParticleBufferLayout::DecodeFloat(bounds[k]), expected[k], 1e-5f) << k;

    // The third tick passes the lifetime: slot 0 empties, every index is back on its stack.
    WriteTick(batch, {KernelTestRecord(Occupied | Running, 1, 0, 0.4f), KernelTestRecord(Occupied, 0, 0, 0.4f), KernelTestRecord(0, 0, 0, 0.0f)});
    PlanTick(batch, 0);
    Frame();
    EXPECT_EQ(Header(batch, 0), (std::vector<uint32_t>{0, 0, 64, 64}));
    // With none alive, its bounds are empty again.
    EXPECT_EQ(Read<uint32_t>(batch.lists, 3 * batch.layout.listsStride, 1)[0], ParticleBufferLayout::EmptyBoundsMin);
    std::vector<uint32_t> dead = Read<uint32_t>(batch.lists, 16 + 4 * 2 * 64, 64);
    std::sort(dead.begin(), dead.end());
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ(dead[i], i);
    EXPECT_EQ(Read<uint32_t>(batch.arguments, 12, 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(Read<uint32_t>(batch.arguments, 3 * argumentsStride, 3), (std::vector<uint32_t>{1, 3, 1})); // slot 1's 10

    // A reset of slot 1 alone leaves slot 0 as it is.
    WriteTick(batch, {KernelTestRecord(Occupied, 0, 0, 0.0f), KernelTestRecord(Occupied | NeedsReset, 0, 0, 0.0f), KernelTestRecord(0, 0, 0, 0.0f)});
    const uint64_t records = Address(batch.records);
    const ParticleKernelConstants constants = batch.Constants(records + 32ull * batch.slots, 64);
    PlanBatchKernel(batch, 0, constants, 1, batch.slots);
    Frame();
    EXPECT_EQ(Header(batch, 0), (std::vector<uint32_t>{0, 0, 64, 64}));
    EXPECT_EQ(Header(batch, 1), (std::vector<uint32_t>{0, 0, 64, 0}));
}

// A reset whose groups were capped below the capacity (as on a device with a low group limit) still empties
// every particle of every slot: its threads stride over the rest.
TEST_F(ParticleBatchKernelTest, ResetWithCappedGroupsCoversTheWholeCapacity)
{
    using namespace ParticleTickFlags;
    KernelTestBatch batch = MakeBatch(200, 2);
    WriteTick(batch, {KernelTestRecord(Occupied | Running, 0, 150, 0.0f), KernelTestRecord(Occupied | Running, 0, 180, 0.0f)});
    PlanTick(batch, 180);
    Frame();
    ASSERT_EQ(Header(batch, 1), (std::vector<uint32_t>{0, 180, 20, 180}));
    WriteTick(batch, {KernelTestRecord(Occupied | NeedsReset, 1, 0, 0.0f), KernelTestRecord(Occupied | NeedsReset, 1, 0, 0.0f)});
    const ParticleKernelConstants constants = batch.Constants(Address(batch.records) + 32ull * batch.slots, 64);
    PlanBatchKernel(batch, 0, constants, 1, batch.slots);
    Frame();
    std::vector<uint32_t> stack(200);
    for (uint32_t i = 0; i < 200; ++i)
        stack[i] = 199 - i;
    for (uint32_t slot = 0; slot < 2; ++slot)
    {
        SCOPED_TRACE(slot);
        EXPECT_EQ(Header(batch, slot), (std::vector<uint32_t>{0, 0, 200, 0}));
        EXPECT_EQ(Read<uint32_t>(batch.lists, slot * batch.layout.listsStride + 16 + 4 * 2 * 200, 200), stack);
    }
    const std::vector<uint32_t> attributes = Read<uint32_t>(batch.attributes, 0, 2 * 200 * 3);
    EXPECT_TRUE(std::all_of(attributes.begin(), attributes.end(), [](uint32_t word) { return word == 0; }));
}

// Dispatch arguments never ask for more groups than every device allows (65535 along x), even when the alive
// count over the update's group size is larger.
TEST_F(ParticleBatchKernelTest, ArgumentsKeepGroupCountsWithinTheDeviceMinimum)
{
    using namespace ParticleTickFlags;
    KernelTestBatch batch = MakeBatch(70000, 1);
    const uint32_t header[4] = {70000, 0, 0, 70000};
    RHI::UploadBuffer(*GetDevice(), batch.lists, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(header), sizeof header), 0);
    WriteTick(batch, {KernelTestRecord(Occupied, 0, 0, 0.0f)});
    const ParticleKernelConstants constants = batch.Constants(Address(batch.records), 1);
    PlanBatchKernel(batch, 1, constants, 1, 1);
    Frame();
    EXPECT_EQ(Read<uint32_t>(batch.arguments, 0, 3), (std::vector<uint32_t>{65535, 1, 1}));
    EXPECT_EQ(Read<uint32_t>(batch.arguments, 12, 2), (std::vector<uint32_t>{KernelTestVertices, 70000}));
    EXPECT_EQ(Read<uint32_t>(batch.arguments, batch.layout.argumentsStride, 3), (std::vector<uint32_t>{65535, 1, 1}));
}

// Strips of 4 particles: after 5 spawns the first strip holds indices 0-3, the second index 4, and a slot
// that doesn't run keeps its words.
TEST_F(ParticleBatchKernelTest, StripWordsDescribeTheAliveParticlesOfEachStrip)
{
    using namespace ParticleTickFlags;
    KernelTestBatch batch = MakeBatch(8, 2, 2);
    WriteTick(batch, {KernelTestRecord(Occupied | Running, 0, 5, 0.0f), KernelTestRecord(Occupied, 0, 3, 0.0f)});
    PlanTick(batch, 5);
    Frame();
    const uint64_t stripOffset = 16 + 4ull * 3 * 8;
    EXPECT_EQ(Read<uint32_t>(batch.lists, stripOffset, 12), (std::vector<uint32_t>{4, 0, 3, 4, 0, 0, 1, 4, 4, 4, 0, 0}));
    EXPECT_EQ(Read<uint32_t>(batch.lists, batch.layout.listsStride + stripOffset, 12), std::vector<uint32_t>(12, 0));
    EXPECT_EQ(Header(batch, 1), (std::vector<uint32_t>{0, 0, 8, 0}));
}

// The sort passes over one system of the batch: the key kernel, the block sort and the merges leave the
// alive particles' indices in key order at the output's offset of the order buffer.
TEST_F(ParticleBatchKernelTest, SortPassesOrderTheAliveParticles)
{
    using namespace ParticleTickFlags;
    struct Case
    {
        uint32_t capacity;
        uint32_t spawn;
        float sign;
        uint32_t orderOffset;
    };
    // 1000: the block sort is the last pass; 3000: 4096 entries, merges of 1024 and 2048 alternating halves.
    for (const Case& c : {Case{1000, 700, 1.0f, 0}, Case{3000, 2500, -1.0f, 4096}})
    {
        SCOPED_TRACE(c.capacity);
        KernelTestBatch batch = MakeBatch(c.capacity, 1);
        WriteTick(batch, {KernelTestRecord(Occupied | Running, 0, c.spawn, 0.0f)});
        PlanTick(batch, c.spawn);
        Frame();
        const uint32_t sortCapacity = ParticleBufferLayout::SortCapacity(c.capacity);
        const uint32_t passes = ParticleBufferLayout::SortPassCount(sortCapacity);
        const RHI::BufferHandle keys = Buffer(ParticleBufferLayout::SortKeysBytes(sortCapacity), RHI::BufferUsage::Storage);
        const RHI::BufferHandle order = Buffer(4ull * (c.orderOffset + sortCapacity), RHI::BufferUsage::Storage);
        // The final records carry the parity after the tick.
        WriteTick(batch, {KernelTestRecord(Occupied, 1, 0, 0.0f)});
        ParticleKernelConstants keyConstants = batch.Constants(Address(batch.records), 64);
        keyConstants.usedSlots = 1;
        keyConstants.sortSign = c.sign;
        keyConstants.sortCapacity = sortCapacity;
        for (uint32_t p = 0; p < passes; ++p)
        {
            const bool last = p + 1 == passes;
            pass.steps.push_back({[=, &batch](FramePassBuilder& builder) {
                                      if (p == 0)
                                      {
                                          builder.ReadBuffer(batch.lists, RHI::ResourceState::UnorderedAccess);
                                          builder.ReadBuffer(batch.attributes, RHI::ResourceState::UnorderedAccess);
                                      }
                                      if (p == 0 || !last)
                                          builder.WriteBuffer(keys, RHI::ResourceState::UnorderedAccess);
                                      else
                                          builder.ReadBuffer(keys, RHI::ResourceState::UnorderedAccess);
                                      if (last)
                                          builder.WriteBuffer(order, RHI::ResourceState::UnorderedAccess);
                                      else if (p > 0)
                                          builder.ReadBuffer(order, RHI::ResourceState::UnorderedAccess);
                                  },
                                  [=, this, &batch](FramePassContext& context) {
                                      if (p == 0)
                                      {
                                          const KernelBufferBinding bindings[] = {{0, batch.lists}, {1, batch.attributes}, {2, keys}};
                                          return context.Dispatch(sortKey.GetHandle(), bindings, {}, KernelTestBytes(keyConstants),
                                                                  std::min((sortCapacity + 255) / 256, 32768u), 1, 1);
                                      }
                                      const KernelBufferBinding bindings[] = {{0, keys}, {1, order}};
                                      const ParticleSortConstants constants =
                                          ParticleBufferLayout::SortPassConstants(sortCapacity, p, passes, c.orderOffset);
                                      if (p == 1)
                                          return context.Dispatch(kernels[2]->GetHandle(), bindings, {}, KernelTestBytes(constants),
                                                                  (sortCapacity + 1023) / 1024, 1, 1);
                                      return context.Dispatch(kernels[3]->GetHandle(), bindings, {}, KernelTestBytes(constants),
                                                              std::min((sortCapacity + 255) / 256, 32768u), 1, 1);
                                  }});
        }
        Frame();
        const std::vector<uint32_t> sorted = Read<uint32_t>(order, 4ull * c.orderOffset, c.spawn);
        const std::vector<float> ordinals = Read<float>(batch.attributes, 8ull * c.capacity, c.capacity);
        std::set<uint32_t> seen;
        for (uint32_t i = 0; i < c.spawn; ++i)
        {
            ASSERT_LT(sorted[i], c.capacity) << i;
            seen.insert(sorted[i]);
            if (i > 0)
            {
                ASSERT_LT(c.sign * ordinals[sorted[i - 1]], c.sign * ordinals[sorted[i]]) << i;
            }
        }
        EXPECT_EQ(seen.size(), c.spawn);
    }
}

// Systems created on the device: batches shared by the systems of one instanced effect system, slots taken
// lowest first, and the allocation refusals leaving the state released.
class ParticleSimulationCreateTest : public ParticleKernelTest
{
protected:
    void TearDown() override
    {
        for (ParticleSystemState& state : states)
            ParticleSimulation::Destroy(state);
        ParticleSimulation::Teardown();
        ParticleKernelTest::TearDown();
    }
    ParticleSystemDesc Desc(uint64_t asset, uint32_t batchCapacity, uint8_t cpu = 0)
    {
        ParticleSystemDesc desc;
        desc.capacity = 64;
        desc.attributeWords = 3;
        desc.initializeKernel = &initialize;
        desc.updateKernel = &update;
        desc.outputs.resize(1);
        desc.cpuSimulated = cpu;
        desc.batchKey = {asset, 1, 0};
        desc.batchCapacity = batchCapacity;
        return desc;
    }
    std::vector<std::string> Warnings(Testing::ScopedLogCapture& capture)
    {
        std::vector<std::string> warnings;
        for (const Testing::CapturedLogRecord& record : capture.Take())
            if (record.Level == LogLevel::Warn)
                warnings.push_back(record.Category + ": " + record.Message);
        return warnings;
    }
    ParticleSystemState states[6];
};

TEST_F(ParticleSimulationCreateTest, InstancedSystemsShareBatchesAndEmptyBatchesGoWhenIdle)
{
    ParticleSimulation& simulation = ParticleSimulation::Instance();
    ASSERT_TRUE(ParticleSimulation::Create(states[0], Desc(7, 4)));
    ASSERT_TRUE(ParticleSimulation::Create(states[1], Desc(7, 4)));
    ASSERT_TRUE(ParticleSimulation::Create(states[2], Desc(8, 4)));     // another effect
    ASSERT_TRUE(ParticleSimulation::Create(states[3], Desc(0, 4)));     // doesn't instance
    ASSERT_TRUE(ParticleSimulation::Create(states[4], Desc(7, 4, 1))); // CPU simulated: another layout
    ParticleBatch* shared = states[0].batch;
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(states[1].batch, shared);
    EXPECT_EQ(states[1].slot, 1u);
    for (int k : {2, 3, 4})
        EXPECT_NE(states[k].batch, shared) << k;
    EXPECT_EQ(states[3].batch->slots.table.size(), 1u);
    EXPECT_EQ(simulation.Batches().size(), 4u);
    EXPECT_EQ(simulation.Systems().size(), 5u);
    EXPECT_EQ(shared->slots.table.size(), 4u);
    EXPECT_EQ(shared->needsInit, 1u);
    EXPECT_NE(shared->listsAddress, 0u);
    EXPECT_NE(shared->attributesAddress, 0u);
    ParticleBufferLayout layout;
    ASSERT_TRUE(ParticleBufferLayout::Compute({64, 0, 3, 1, false, false}, 4, 0, layout));
    EXPECT_EQ(shared->layout.listsBytes, layout.listsBytes);
    EXPECT_EQ(shared->layout.attributesBytes, layout.attributesBytes);
    EXPECT_EQ(states[0].needsReset, 1u);
    EXPECT_FALSE(states[0].feed);
    EXPECT_TRUE(states[4].feed);
    EXPECT_NE(RHI::GetMappedPointer(*GetDevice(), states[4].feed), nullptr);

    // Slot 0 freed, slot 1 kept; the next system of the effect takes slot 0 again.
    ParticleSimulation::Release(states[0]);
    EXPECT_EQ(states[0].batch, nullptr);
    EXPECT_EQ(shared->slots.liveSystems, 1u);
    EXPECT_EQ(shared->slots.usedSlots, 2u);
    ASSERT_TRUE(ParticleSimulation::Create(states[5], Desc(7, 4)));
    EXPECT_EQ(states[5].batch, shared);
    EXPECT_EQ(states[5].slot, 0u);
    EXPECT_EQ(simulation.Systems().back(), &states[5]);

    // Emptied: the instanced batch outlives its systems, the single one goes at the next idle release.
    ParticleSimulation::Release(states[1]);
    ParticleSimulation::Release(states[5]);
    ParticleSimulation::Release(states[3]);
    EXPECT_EQ(simulation.Batches().size(), 4u);
    simulation.ReleaseIdleBatches();
    EXPECT_EQ(simulation.Batches().size(), 3u);
    EXPECT_EQ(simulation.Batches().front().get(), shared);

    // A batch whose systems outlive the teardown is freed by its last system.
    ParticleSimulation::Teardown();
    ParticleSimulation::Release(states[2]);
    ParticleSimulation::Release(states[4]);
}

TEST_F(ParticleSimulationCreateTest, SortingOutputsGetOrderOffsetsAndBuffers)
{
    ParticleSystemDesc desc = Desc(0, 1);
    desc.capacity = 3;
    desc.outputs.resize(3);
    desc.outputs[0].sortMode = ParticleSortMode::FramePass;
    desc.outputs[2].sortMode = ParticleSortMode::View;
    ASSERT_TRUE(ParticleSimulation::Create(states[0], desc));
    EXPECT_EQ(states[0].sortCapacity, 4u);
    EXPECT_EQ(states[0].orderOffsets, (GraphicsList<uint32_t>{0, 0xFFFFFFFFu, 4}));
    EXPECT_TRUE(states[0].orderBuffer);
    EXPECT_TRUE(states[0].sortKeysBuffer);
    EXPECT_NE(states[0].orderAddress, 0u);
    ASSERT_TRUE(ParticleSimulation::Create(states[1], Desc(0, 1)));
    EXPECT_EQ(states[1].sortCapacity, 0u);
    EXPECT_FALSE(states[1].orderBuffer);
}

// Each allocation that fails refuses the system with its own warning and leaves nothing behind: the feed
// before any batch is made, the batch's buffers, the sort buffers after a slot of a shared batch was taken.
TEST_F(ParticleSimulationCreateTest, AllocationFailuresRefuseAndRelease)
{
    ParticleSimulation& simulation = ParticleSimulation::Instance();
    ASSERT_TRUE(ParticleSimulation::Create(states[0], Desc(7, 4)));
    ParticleBatch* shared = states[0].batch;
    ParticleSystemDesc sorted = Desc(7, 4);
    sorted.outputs[0].sortMode = ParticleSortMode::FramePass;
    struct Case
    {
        ParticleSystemDesc desc;
        uint32_t failures;
        const char* warning;
    };
    const Case cases[] = {
        {Desc(0, 1, 1), 1, "VisualEffects: a particle system of capacity 64 couldn't allocate its feed"},
        {Desc(0, 1), 1, "VisualEffects: a particle system of capacity 64 couldn't allocate its buffers"},
        {Desc(0, 1), 3, "VisualEffects: a particle system of capacity 64 couldn't allocate its buffers"},
        {sorted, 1, "VisualEffects: a particle system of capacity 64 couldn't allocate its sort's buffers"},
        {sorted, 2, "VisualEffects: a particle system of capacity 64 couldn't allocate its sort's buffers"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.warning);
        Testing::ScopedLogCapture capture;
        GetDevice()->impl->injectedAllocationFailures = c.failures;
        EXPECT_FALSE(ParticleSimulation::Create(states[1], c.desc));
        GetDevice()->impl->injectedAllocationFailures = 0;
        const std::vector<std::string> warnings = Warnings(capture);
        EXPECT_NE(std::find(warnings.begin(), warnings.end(), c.warning), warnings.end());
        EXPECT_EQ(states[1].batch, nullptr);
        EXPECT_FALSE(states[1].feed);
        EXPECT_FALSE(states[1].orderBuffer);
        EXPECT_FALSE(states[1].sortKeysBuffer);
        EXPECT_EQ(simulation.Systems().size(), 1u);
        EXPECT_EQ(simulation.Batches().size(), 1u);
        EXPECT_EQ(shared->slots.liveSystems, 1u);
        EXPECT_EQ(shared->slots.usedSlots, 1u);
    }
    // Nothing was kept from the failures: the next system takes slot 1.
    ASSERT_TRUE(ParticleSimulation::Create(states[1], sorted));
    EXPECT_EQ(states[1].batch, shared);
    EXPECT_EQ(states[1].slot, 1u);
}

// The simulation as the render system's frame pass: systems made by Create, ticked and fed between frames,
// stepped by Declare and Record, their counts and bounds read back two frames after the copies.
class ParticleFramePassTest : public ParticleSimulationCreateTest
{
protected:
    void SetUp() override
    {
        ParticleSimulationCreateTest::SetUp();
        if (!IsSkipped())
            ParticleSimulation::Register(92);
    }
    std::vector<ParticleStepKind> Kinds()
    {
        std::vector<ParticleStepKind> kinds;
        for (const ParticleStep& step : ParticleSimulation::Instance().Steps())
            kinds.push_back(step.kind);
        return kinds;
    }
    void Lifetime(ParticleSystemState& state, float lifetime)
    {
        ParticleSimulation::SetConstants(state, KernelTestBytes(lifetime));
    }
    // A frame whose constants upload fails: constants (lifetime 10) too large for any upload block, and a
    // tick spawning spawns.
    void FailedUploadFrame(ParticleSystemState& state, uint32_t spawns)
    {
        std::vector<uint8_t> large(48u << 20, 0);
        const float lifetime = 10.0f;
        std::memcpy(large.data(), &lifetime, 4);
        ParticleSimulation::SetConstants(state, large);
        ParticleSimulation::QueueTick(state, 0.5f, spawns);
        GetDevice()->impl->injectedAllocationFailures = 1;
        Frame();
        GetDevice()->impl->injectedAllocationFailures = 0;
        // Back to small constants: a large upload block made in a later frame would stay with the device and
        // serve the next test's large constants.
        Lifetime(state, lifetime);
    }
    std::vector<uint32_t> Header(const ParticleSystemState& state)
    {
        return Read<uint32_t>(state.batch->lists, state.slot * state.batch->layout.listsStride, 4);
    }
};

TEST_F(ParticleFramePassTest, TicksStepTheSystemAndCountsComeBackTwoFramesLater)
{
    using K = ParticleStepKind;
    ParticleSimulation& simulation = ParticleSimulation::Instance();
    ParticleSystemState& state = states[0];
    ASSERT_TRUE(ParticleSimulation::Create(state, Desc(0, 1)));
    ParticleSimulation::SetCountsReadback(state, true);
    ASSERT_EQ(state.countsEnabled, 1u);
    Lifetime(state, 10.0f);

    // Frame 1: the fresh system is reset, then spawns 100 into a capacity of 64.
    ParticleSimulation::QueueTick(state, 0.0f, 100);
    Frame();
    EXPECT_EQ(Kinds(), (std::vector<K>{K::Reset, K::Initialize, K::Update, K::Arguments, K::CountsCopy}));
    EXPECT_EQ(simulation.Statistics().dispatches, 4u);
    EXPECT_EQ(simulation.Statistics().copies, 1u);
    EXPECT_EQ(simulation.Statistics().updatedBatches, 1u);
    EXPECT_EQ(state.needsReset, 0u);
    EXPECT_EQ(state.initialized, 1u);
    EXPECT_EQ(state.parity, 1u);
    EXPECT_EQ(state.tickCounter, 1u);
    EXPECT_EQ(Header(state), (std::vector<uint32_t>{0, 64, 0, 64}));
    EXPECT_EQ(state.countsValid, 0u);

    // Frame 2: three ticks, only the first spawning; the parity flips three times. Frame 1's counts are not
    // read before frame 3.
    ParticleSimulation::QueueTick(state, 0.1f, 5);
    ParticleSimulation::QueueTick(state, 0.1f, 0);
    ParticleSimulation::QueueTick(state, 0.1f, 0);
    Frame();
    EXPECT_EQ(Kinds(), (std::vector<K>{K::Initialize, K::Update, K::Arguments, K::Update, K::Arguments, K::Update, K::Arguments, K::CountsCopy}));
    EXPECT_EQ(state.parity, 0u);
    EXPECT_EQ(state.tickCounter, 4u);
    EXPECT_EQ(state.countsValid, 0u);
    const std::vector<float> ages = Read<float>(state.batch->attributes, 0, 64);
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_NEAR(ages[i], 0.3f, 1e-5f) << i;

    // Frame 3: nothing to simulate, frame 1's counts arrive; frame 4 reads frame 2's.
    Frame();
    EXPECT_EQ(Kinds(), (std::vector<K>{K::CountsCopy}));
    EXPECT_EQ(state.countsValid, 1u);
    EXPECT_EQ(state.aliveCount, 64u);
    EXPECT_EQ(state.spawnCounter, 64u);
    EXPECT_EQ(simulation.Statistics().aliveParticles, 64u);
    EXPECT_EQ(simulation.Statistics().updatedBatches, 0u);

    // A rebuilt device: the system starts over and its batch is reset by the next frame with work.
    simulation.OnDeviceRestored();
    EXPECT_EQ(state.needsReset, 1u);
    EXPECT_EQ(state.countsValid, 0u);
    EXPECT_EQ(state.parity, 0u);
    EXPECT_EQ(state.tickCounter, 0u);
    EXPECT_EQ(state.batch->needsInit, 1u);
    ParticleSimulation::QueueTick(state, 0.0f, 10);
    Frame();
    EXPECT_EQ(Kinds(), (std::vector<K>{K::Reset, K::Initialize, K::Update, K::Arguments, K::CountsCopy}));
    EXPECT_EQ(Header(state), (std::vector<uint32_t>{0, 10, 54, 10}));
}

TEST_F(ParticleFramePassTest, BoundsArriveDecodedOrEmpty)
{
    ParticleSystemDesc desc = Desc(0, 1);
    desc.bounds = 1;
    ASSERT_TRUE(ParticleSimulation::Create(states[0], desc));
    ASSERT_TRUE(ParticleSimulation::Create(states[1], desc));
    Lifetime(states[0], 10.0f);
    // Spawns are first updated on the tick after theirs.
    ParticleSimulation::QueueTick(states[0], 0.0f, 10);
    ParticleSimulation::QueueTick(states[0], 0.5f, 0);
    ParticleSimulation::QueueTick(states[1], 0.5f, 0);
    Frame();
    EXPECT_EQ(states[0].boundsRequestFrame, int64_t(ParticleSimulation::Instance().FrameCounter()));
    EXPECT_EQ(states[0].boundsValid, 0u);
    Frame();
    EXPECT_EQ(states[0].boundsValid, 0u);
    Frame();
    ASSERT_EQ(states[0].boundsValid, 1u);
    // The test update grows the bounds by (index, age, ordinal) of every particle it keeps.
    EXPECT_EQ(states[0].boundsMin, (Vec3{0.0f, 0.5f, 0.0f}));
    EXPECT_EQ(states[0].boundsMax, (Vec3{9.0f, 0.5f, 9.0f}));
    ASSERT_EQ(states[1].boundsValid, 1u);
    EXPECT_GT(states[1].boundsMin.x, states[1].boundsMax.x);
}

TEST_F(ParticleFramePassTest, CpuSystemsAreFedThroughTheirFeedSlots)
{
    using K = ParticleStepKind;
    ParticleSystemState& state = states[0];
    ASSERT_TRUE(ParticleSimulation::Create(state, Desc(0, 1, 1)));
    std::vector<uint32_t> words(64 * 3);
    for (uint32_t i = 0; i < words.size(); ++i)
        words[i] = 1000 + i;
    const std::vector<uint32_t> alive{5, 7, 9};
    // A feed that doesn't fit is ignored.
    EXPECT_EQ(ParticleSimulation::WriteFeed(state, alive, std::span(words).first(10), 3), 0u);
    EXPECT_EQ(state.feedPending, 0u);
    ASSERT_EQ(ParticleSimulation::WriteFeed(state, alive, words, 3), 3u);
    EXPECT_EQ(state.countsValid, 1u);
    EXPECT_EQ(state.aliveCount, 3u);
    Frame();
    EXPECT_EQ(Kinds(), (std::vector<K>{K::Reset, K::FeedCopy, K::Arguments}));
    EXPECT_EQ(state.feedPending, 0u);
    EXPECT_EQ(state.parity, 1u);
    EXPECT_EQ(Header(state), (std::vector<uint32_t>{0, 3, 61, 3}));
    EXPECT_EQ(Read<uint32_t>(state.batch->lists, 16 + 4 * 64, 3), alive);
    EXPECT_EQ(Read<uint32_t>(state.batch->attributes, 0, words.size()), words);
    EXPECT_EQ(Read<uint32_t>(state.batch->arguments, 12 + 4, 1)[0], 3u); // instances of output 0

    // The next feed lands in the other list; a frame without one leaves the particles as they are.
    ASSERT_EQ(ParticleSimulation::WriteFeed(state, std::vector<uint32_t>{1, 2}, words, 4), 2u);
    Frame();
    EXPECT_EQ(Kinds(), (std::vector<K>{K::FeedCopy, K::Arguments}));
    EXPECT_EQ(Header(state), (std::vector<uint32_t>{2, 0, 62, 4}));
    Frame();
    EXPECT_TRUE(Kinds().empty());
    EXPECT_EQ(state.parity, 0u);
}

// Constants whose upload can't be had leave zero addresses in the tick records: the batch's kernels sit the
// frame out (reading through them would take the device down) and run again once uploads succeed.
TEST_F(ParticleFramePassTest, AFailedUploadSkipsTheBatchForTheFrame)
{
    ParticleSystemState& state = states[0];
    ASSERT_TRUE(ParticleSimulation::Create(state, Desc(0, 1)));
    Lifetime(state, 10.0f);
    ParticleSimulation::QueueTick(state, 0.0f, 20);
    Frame();
    Frame(); // both frames in flight have their upload blocks
    ASSERT_EQ(Header(state), (std::vector<uint32_t>{0, 20, 44, 20}));
    // Larger than an upload block: the ring must make a new one, which fails.
    std::vector<uint8_t> large(5u << 20, 0);
    const float lifetime = 10.0f;
    std::memcpy(large.data(), &lifetime, 4);
    ParticleSimulation::SetConstants(state, large);
    ParticleSimulation::QueueTick(state, 0.5f, 5);
    GetDevice()->impl->injectedAllocationFailures = 1;
    Frame();
    GetDevice()->impl->injectedAllocationFailures = 0;
    EXPECT_EQ(state.batch->uploadFailed, 1u);
    EXPECT_EQ(ParticleSimulation::Instance().Statistics().dispatches, 0u);
    EXPECT_EQ(state.parity, 1u);
    EXPECT_EQ(state.tickCounter, 1u);
    EXPECT_EQ(Header(state), (std::vector<uint32_t>{0, 20, 44, 20}));
    ParticleSimulation::QueueTick(state, 0.5f, 5);
    Frame();
    EXPECT_EQ(state.batch->uploadFailed, 0u);
    EXPECT_EQ(state.parity, 0u);
    EXPECT_EQ(Header(state), (std::vector<uint32_t>{25, 0, 39, 25}));
}
// A mesh output draws its mesh's index count per particle, and the constants carry the mesh's device view
// at the binding's offset; a mesh not on the device, a binding out of range or one whose view doesn't fit
// the constants gives zeros and leaves the constants as they are.
TEST_F(ParticleFramePassTest, MeshOutputsDrawTheirMeshAndCarryItsView)
{
    MeshAsset mesh;
    mesh.virtualPath = "project://Assets/ParticleQuad.mesh";
    mesh.vertices.resize(4, MeshVertex{});
    mesh.indices = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(mesh.Upload(GetDevice()));
    MeshAsset offDevice;
    offDevice.vertices.resize(4, MeshVertex{});
    offDevice.indices = {0, 1, 2};
    MaterialAsset material;

    ParticleSystemDesc desc = Desc(0, 1);
    desc.meshBindings.push_back({16, mesh.GetHandle()});
    desc.meshBindings.push_back({48, offDevice.GetHandle()});
    desc.meshBindings.push_back({60, mesh.GetHandle()}); // 60 + 32 is past the 80-byte constants
    desc.outputs.resize(4);
    for (ParticleOutputDesc& output : desc.outputs)
    {
        output.material = &material;
        output.drawsMesh = 1;
    }
    desc.outputs[0].meshIndex = 0;
    desc.outputs[1].meshIndex = 1;
    desc.outputs[2].meshIndex = 7;
    desc.outputs[3].meshIndex = 0;
    desc.outputs[3].material = nullptr;

    std::vector<uint8_t> block(80, 0xEE);
    WriteParticleMeshViews(block, desc);
    uint64_t addresses[2];
    uint32_t counts[2];
    std::memcpy(addresses, block.data() + 16, 16);
    std::memcpy(counts, block.data() + 32, 8);
    EXPECT_EQ(addresses[0], mesh.vertexAddress);
    EXPECT_EQ(addresses[1], mesh.indexAddress);
    EXPECT_EQ(counts[0], 4u);
    EXPECT_EQ(counts[1], 6u);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 48, block.begin() + 72), std::vector<uint8_t>(24, 0));
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 72, block.end()), std::vector<uint8_t>(8, 0xEE));
    uint32_t words[8];
    WriteParticleOutputWords(reinterpret_cast<uint8_t*>(words), desc);
    EXPECT_EQ(std::vector<uint32_t>(words, words + 8), (std::vector<uint32_t>{6, 1, 0, 1, 0, 1, 0, 1}));

    // On the device: ten particles, each drawing the mesh's six indices.
    ParticleSystemState& state = states[0];
    ASSERT_TRUE(ParticleSimulation::Create(state, desc));
    std::vector<uint8_t> constants(80, 0);
    const float lifetime = 10.0f;
    std::memcpy(constants.data(), &lifetime, 4);
    ParticleSimulation::SetConstants(state, constants);
    ParticleSimulation::QueueTick(state, 0.0f, 10);
    Frame();
    const uint64_t draws = uint64_t(state.slot) * state.batch->layout.argumentsStride + 12;
    EXPECT_EQ(Read<uint32_t>(state.batch->arguments, draws, 2), (std::vector<uint32_t>{6, 10}));
    EXPECT_EQ(Read<uint32_t>(state.batch->arguments, draws + 16, 2), (std::vector<uint32_t>{0, 10}));

    // Gone from the device, the mesh draws nothing.
    mesh.ReleaseGpu();
    WriteParticleOutputWords(reinterpret_cast<uint8_t*>(words), desc);
    EXPECT_EQ(words[0], 0u);
}

// The description's kernel textures are bound to the update: a kernel that scales the tick's dt by the red of
// the texture at binding 3 (sampler at 4) ages its particles by half a second in a one-second tick.
TEST_F(ParticleFramePassTest, KernelTexturesReachTheUpdate)
{
    std::ifstream file(fs::path(QF_EFFECT_TEST_DIR) / "ParticleTestUpdate.glsl");
    std::stringstream text;
    text << file.rdbuf();
    std::string source = text.str();
    const std::string include = "#include \"Particles.glslh\"\n";
    const std::string aging = "updateAttributes.words[ageWord] + tick.dt;";
    ASSERT_NE(source.find(include), std::string::npos);
    ASSERT_NE(source.find(aging), std::string::npos);
    source.replace(source.find(aging), aging.size(),
                   "updateAttributes.words[ageWord] + tick.dt * textureLod(sampler2D(updateScale, updateScaleSampler), vec2(0.5), 0.0).r;");
    source.insert(source.find(include), "layout(set = 0, binding = 3) uniform texture2D updateScale;\n"
                                        "layout(set = 0, binding = 4) uniform sampler updateScaleSampler;\n");
    ShaderAsset sampled;
    sampled.virtualPath = "project://Assets/ParticleTestSampledUpdate.glsl";
    const std::vector<std::string> folders{(Root / "Assets" / "Engine" / "Shaders" / "Include").string()};
    std::string error;
    ASSERT_TRUE(sampled.ImportSource("ParticleTestSampledUpdate.glsl", source, folders, error)) << error;
    TextureAsset half;
    half.virtualPath = "project://Assets/Half.png";
    half.width = half.height = 1;
    half.format = uint32_t(RHI::PixelFormat::RGBA8Unorm);
    half.payload = {128, 0, 0, 255};
    ASSERT_TRUE(half.Upload(GetDevice()));

    ParticleSystemDesc desc = Desc(0, 1);
    desc.updateKernel = &sampled;
    desc.updateBindings.push_back({3, 4, half.GetHandle(), -1});
    ParticleSystemState& state = states[0];
    ASSERT_TRUE(ParticleSimulation::Create(state, desc));
    Lifetime(state, 10.0f);
    ParticleSimulation::QueueTick(state, 0.0f, 4);
    Frame();
    ParticleSimulation::QueueTick(state, 1.0f, 0);
    Frame();
    for (float age : Read<float>(state.batch->attributes, 0, 4))
        EXPECT_NEAR(age, 128.0f / 255.0f, 1e-3f);
    ParticleSimulation::Destroy(state);
    half.ReleaseGpu();
}

// A slot taken over from a destroyed system still holds that system's header until its reset runs. When the
// upload fails in the new system's first frame the reset sits out, and its counts copy must too: the counts
// come from the slot once it has been reset, never the old system's 40.
TEST_F(ParticleFramePassTest, CountsAreNotCopiedBeforeTheSlotIsReset)
{
    ASSERT_TRUE(ParticleSimulation::Create(states[0], Desc(7, 2)));
    Lifetime(states[0], 10.0f);
    ParticleSimulation::QueueTick(states[0], 0.0f, 40);
    Frame();
    Frame(); // both frames in flight have their upload blocks
    ParticleBatch* batch = states[0].batch;
    ParticleSimulation::Destroy(states[0]);
    ASSERT_TRUE(ParticleSimulation::Create(states[1], Desc(7, 2)));
    ASSERT_EQ(states[1].batch, batch);
    ASSERT_EQ(states[1].slot, 0u);
    ASSERT_EQ(Header(states[1]), (std::vector<uint32_t>{0, 40, 24, 40}));
    ParticleSimulation::SetCountsReadback(states[1], true);
    FailedUploadFrame(states[1], 5);
    ASSERT_EQ(batch->uploadFailed, 1u);
    EXPECT_EQ(states[1].needsReset, 1u);
    Frame();
    EXPECT_EQ(states[1].needsReset, 0u);
    Frame();
    EXPECT_EQ(states[1].countsValid, 0u);
    Frame();
    EXPECT_EQ(states[1].countsValid, 1u);
    EXPECT_EQ(states[1].aliveCount, 0u);
}

// Likewise for bounds: the batch's bounds copy in the frame whose reset sat out still carries the old
// system's box in the taken-over slot; it must not answer the new system's request (the old box spans
// x 0..39), and the request is answered by the first copy after the reset (no particles: empty).
TEST_F(ParticleFramePassTest, BoundsAreNotTakenBeforeTheSlotIsReset)
{
    ParticleSystemDesc desc = Desc(7, 2);
    desc.bounds = 1;
    ASSERT_TRUE(ParticleSimulation::Create(states[0], desc));
    Lifetime(states[0], 10.0f);
    ParticleSimulation::QueueTick(states[0], 0.0f, 40);
    ParticleSimulation::QueueTick(states[0], 0.5f, 0);
    Frame();
    Frame(); // both frames in flight have their upload blocks
    ParticleBatch* batch = states[0].batch;
    ParticleSimulation::Destroy(states[0]);
    ASSERT_TRUE(ParticleSimulation::Create(states[1], desc));
    ASSERT_EQ(states[1].batch, batch);
    ASSERT_EQ(states[1].slot, 0u);
    FailedUploadFrame(states[1], 0);
    ASSERT_EQ(batch->uploadFailed, 1u);
    ASSERT_EQ(states[1].needsReset, 1u);
    ParticleSimulation::QueueTick(states[1], 0.5f, 0);
    Frame();
    EXPECT_EQ(states[1].needsReset, 0u);
    Frame();
    EXPECT_EQ(states[1].boundsValid, 0u) << states[1].boundsMin.x << ".." << states[1].boundsMax.x;
    Frame();
    ASSERT_EQ(states[1].boundsValid, 1u);
    EXPECT_GT(states[1].boundsMin.x, states[1].boundsMax.x);
}

// What the effect stage does when the render system has rebuilt a lost device.
struct ParticleRestoreListener : Object
{
    void OnRestored(const GraphicsDeviceRestoredEvent&) { ParticleSimulation::Instance().OnDeviceRestored(); }
};

// A real loss: the rebuilt device's buffers hold nothing, so the system starts over in the frame that
// recovers and its counts come back from the new particles, never from the lost ones or the empty rings.
TEST_F(ParticleFramePassTest, ALostDeviceStartsTheSystemsOver)
{
    ParticleSystemState& state = states[0];
    ParticleSystemDesc desc = Desc(0, 1);
    desc.bounds = 1;
    ASSERT_TRUE(ParticleSimulation::Create(state, desc));
    ParticleSimulation::SetCountsReadback(state, true);
    Lifetime(state, 10.0f);
    ParticleSimulation::QueueTick(state, 0.0f, 40);
    Frame();
    Frame();
    Frame();
    ASSERT_EQ(state.countsValid, 1u);
    ASSERT_EQ(state.aliveCount, 40u);

    ParticleRestoreListener listener;
    EventBus::Get().Subscribe<GraphicsDeviceRestoredEvent>(&listener, &ParticleRestoreListener::OnRestored);
    RHI::SimulateDeviceLoss(*GetDevice(), 0);
    ParticleSimulation::QueueTick(state, 0.0f, 10);
    {
        Testing::ScopedLogCapture capture;
        ViewSubmission submission;
        SubmitView(fixture.view, submission);
        RenderAll(nullptr, nullptr);
    }
    EventBus::Get().UnsubscribeAll(listener.GetHandle());
    ASSERT_FALSE(RHI::IsDeviceLost(*GetDevice()));
    EXPECT_EQ(state.needsReset, 0u);
    EXPECT_EQ(state.countsValid, 0u);
    EXPECT_EQ(Header(state), (std::vector<uint32_t>{0, 10, 54, 10}));
    Frame();
    EXPECT_EQ(state.countsValid, 0u);
    Frame();
    ASSERT_EQ(state.countsValid, 1u);
    EXPECT_EQ(state.aliveCount, 10u);
    EXPECT_EQ(state.spawnCounter, 10u);
    ASSERT_EQ(state.boundsValid, 1u);
    EXPECT_LE(state.boundsMax.x, 9.0f);
}
// The systems drawn by a procedural renderer into the scene's transparent pass of a 64x64 view over blue,
// through the test draw program: particle k's square sits in cell k of an 8x8 grid.
class ParticleDrawTest : public ParticleFramePassTest
{
protected:
    void SetUp() override
    {
        ParticleFramePassTest::SetUp();
        if (IsSkipped())
            return;
        material.shader = draw.GetHandle();
        material.virtualPath = "project://Assets/ParticleTestDraw.mat";
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Effect", fixture.scene, 0));
        ASSERT_NE(object, nullptr);
        renderer = dynamic_cast<ParticleDrawTestRenderer*>(ObjectRegistry::Resolve(object->AddComponent(TypeOf<ParticleDrawTestRenderer>())));
        ASSERT_NE(renderer, nullptr);
    }
    ParticleSystemDesc DrawDesc(ParticleSortMode mode)
    {
        ParticleSystemDesc desc = Desc(0, 1);
        desc.outputs[0].material = &material;
        desc.outputs[0].sortMode = mode;
        desc.outputs[0].keyKernel = &sortKey;
        desc.outputs[0].sortSign = -1.0f;
        return desc;
    }
    // One frame of the view; its pixels.
    std::vector<uint8_t> DrawFrame()
    {
        Testing::ScopedLogCapture capture;
        SubmitView(fixture.view, SceneTestSubmission());
        RenderAll(nullptr, nullptr);
        for (const Testing::CapturedLogRecord& record : capture.Take())
        {
            if (record.Function != "SubmitView")
            {
                EXPECT_NE(record.Level, LogLevel::Warn) << record.Message;
            }
        }
        std::vector<uint8_t> pixels;
        uint64_t size = 0;
        EXPECT_TRUE(ReadViewColor(fixture.view, pixels, size));
        EXPECT_EQ(pixels.size(), 64u * 64u * 4u);
        pixels.resize(64 * 64 * 4);
        return pixels;
    }
    // The centre pixel of grid cell k.
    static const uint8_t* Cell(const std::vector<uint8_t>& pixels, uint32_t k)
    {
        const uint32_t x = (k % 8) * 8 + 4, y = (k / 8) * 8 + 4;
        return &pixels[(size_t(y) * 64 + x) * 4];
    }
    MaterialAsset material;
    ParticleDrawTestRenderer* renderer = nullptr;
};

TEST_F(ParticleDrawTest, AliveParticlesAreDrawnWhereTheyAre)
{
    ParticleSystemState& state = states[0];
    ASSERT_TRUE(ParticleSimulation::Create(state, DrawDesc(ParticleSortMode::None)));
    renderer->system = &state;
    Lifetime(state, 10.0f);
    ParticleSimulation::QueueTick(state, 0.0f, 10);
    const std::vector<uint8_t> pixels = DrawFrame();
    EXPECT_EQ(ParticleSimulation::Instance().Statistics().draws, 1u);
    EXPECT_EQ(renderer->drawn, 1);
    for (uint32_t k = 0; k < 64; ++k)
    {
        SCOPED_TRACE(k);
        if (k < 10)
        {
            EXPECT_GT(Cell(pixels, k)[0], 200);
        }
        else
        {
            EXPECT_LT(Cell(pixels, k)[0], 30);
        }
    }
    // Between the squares: nothing drawn.
    EXPECT_LT(pixels[0], 30);
    // Past their lifetime they are gone from the draw as well.
    ParticleSimulation::QueueTick(state, 20.0f, 0);
    const std::vector<uint8_t> after = DrawFrame();
    for (uint32_t k = 0; k < 10; ++k)
        EXPECT_LT(Cell(after, k)[0], 30) << k;
}

// Sorted outputs draw in their order: descending by ordinal, particle 9 is drawn first (green 0) and
// particle 0 last, whether the frame pass sorts once a frame or the renderer's view steps sort per view.
// A frame in which the system doesn't run draws with the last order.
TEST_F(ParticleDrawTest, SortedOutputsDrawInTheirOrder)
{
    for (ParticleSortMode mode : {ParticleSortMode::FramePass, ParticleSortMode::View})
    {
        SCOPED_TRACE(int(mode));
        ParticleSystemState& state = states[0];
        ParticleSimulation::Destroy(state);
        ASSERT_TRUE(ParticleSimulation::Create(state, DrawDesc(mode)));
        renderer->system = &state;
        renderer->sorted = 0;
        Lifetime(state, 10.0f);
        ParticleSimulation::QueueTick(state, 0.0f, 10);
        DrawFrame();
        const std::vector<uint8_t> pixels = DrawFrame();
        for (uint32_t k = 0; k < 10; ++k)
        {
            SCOPED_TRACE(k);
            EXPECT_GT(Cell(pixels, k)[0], 200);
            if (k > 0)
            {
                EXPECT_LT(Cell(pixels, k)[1], Cell(pixels, k - 1)[1]);
            }
        }
        EXPECT_EQ(state.sortedFlags[0], 1u);
        EXPECT_EQ(renderer->sorted > 0, mode == ParticleSortMode::View);
        // The order address goes to every pass but the shadow casters'.
        EXPECT_EQ(ParticleSimulation::DrawConstants(state, 0, 0, 5).orderAddress, state.orderAddress);
        EXPECT_EQ(ParticleSimulation::DrawConstants(state, 0, 2, 5).orderAddress, 0u);
    }
}

// A frame whose upload failed left the system's constants address at zero and skipped its kernels: its
// draws sit the frame out as well (a draw program reading its constants would read address 0), and the
// particles show again the next frame.
TEST_F(ParticleDrawTest, AFailedUploadFrameDrawsNothing)
{
    ParticleSystemState& state = states[0];
    ASSERT_TRUE(ParticleSimulation::Create(state, DrawDesc(ParticleSortMode::None)));
    renderer->system = &state;
    Lifetime(state, 10.0f);
    ParticleSimulation::QueueTick(state, 0.0f, 10);
    DrawFrame();
    DrawFrame(); // both frames in flight have their upload blocks
    ASSERT_EQ(renderer->drawn, 2);
    FailedUploadFrame(state, 0);
    ASSERT_EQ(state.batch->uploadFailed, 1u);
    EXPECT_EQ(state.constantsAddress, 0u);
    EXPECT_EQ(ParticleSimulation::Instance().Statistics().draws, 0u);
    EXPECT_EQ(renderer->drawn, 2);
    const std::vector<uint8_t> pixels = DrawFrame();
    EXPECT_EQ(renderer->drawn, 3);
    for (uint32_t k = 0; k < 10; ++k)
        EXPECT_GT(Cell(pixels, k)[0], 200) << k;
}

// The draw constants of a system in the second slot of a shared batch, and the refusals of the drawing calls.
TEST_F(ParticleDrawTest, DrawConstantsAndRefusals)
{
    ParticleSystemDesc desc = DrawDesc(ParticleSortMode::None);
    desc.batchKey = {7, 1, 0};
    desc.batchCapacity = 2;
    ASSERT_TRUE(ParticleSimulation::Create(states[0], desc));
    ASSERT_TRUE(ParticleSimulation::Create(states[1], desc));
    const ParticleSystemState& state = states[1];
    ASSERT_EQ(state.slot, 1u);
    const ParticleBatch& batch = *state.batch;
    const ParticleDrawConstants constants = ParticleSimulation::DrawConstants(state, 0, 3, 77);
    EXPECT_EQ(constants.listsAddress, batch.listsAddress + batch.layout.listsStride);
    EXPECT_EQ(constants.attributesAddress, batch.attributesAddress + batch.layout.attributesStride);
    EXPECT_EQ(constants.capacity, 64u);
    EXPECT_EQ(constants.verticesPerParticle, 6u);
    EXPECT_EQ(constants.orderAddress, 0u);
    EXPECT_EQ(constants.passKind, 3u);
    EXPECT_EQ(constants.viewParameter, 77u);

    ParticleSimulation& simulation = ParticleSimulation::Instance();
    ProceduralDeclaration declaration; // the refusals touch nothing
    ProceduralContext context;
    ParticleSystemState none;
    ParticleSystemState& noMaterial = states[2];
    desc.outputs[0].material = nullptr;
    ASSERT_TRUE(ParticleSimulation::Create(noMaterial, desc));
    EXPECT_FALSE(simulation.DeclareDraw(declaration, none, {}, 0));
    EXPECT_FALSE(simulation.DeclareDraw(declaration, state, {}, 1));
    EXPECT_FALSE(simulation.DeclareDraw(declaration, noMaterial, {}, 0));
    EXPECT_FALSE(simulation.DrawOutput(context, none, 0));
    EXPECT_FALSE(simulation.DrawOutput(context, state, 1));
}
// A GPU and a CPU effect, each drawn through its instance: ten particles spawned by an event sit in cells 0 to
// 9. The GPU kernels take the first constants float (the effect's time, 5 s here) as the lifetime.
TEST_F(ParticleDrawTest, EffectInstancesDrawTheirParticles)
{
    const std::string common = R"("frameBlockBytes": 96, "systems": [{"name": "Cells", "capacity": 64, "particleFloats": 3,
      "attributes": [{"name": "age", "offset": 0, "width": 1}, {"name": "lifetime", "offset": 1, "width": 1},
                     {"name": "ordinal", "offset": 2, "width": 1}],
      "outputs": [{"shader": "ParticleTestDraw.glsl", "verticesPerParticle": 6}], "spawnEvents": ["Spawn"],
      "boundsProgram": ["const 3 0x0 0x0 0x0", "root 0", "root 0", "root 0"],)";
    const std::string gpu = "{" + common + R"("initializeKernel": "ParticleTestInitialize.glsl", "updateKernel": "ParticleTestUpdate.glsl"}]})";
    const std::string cpu = "{" + common + R"("simulatedOnCpu": true,
      "initializeProgram": ["input 1 Attribute/spawnIndex", "const 1 0x3f800000", "const 1 0x0", "const 1 0x447a0000",
                            "root 1", "root 2", "root 3", "root 0"],
      "updateProgram": ["input 1 Attribute/age", "input 1 Attribute/lifetime", "input 1 Attribute/ordinal",
                        "const 1 0x3f800000", "root 3", "root 0", "root 1", "root 2"]}]})";
    // The CPU system's programs with the CPU flag off: kernels written from them draw the same.
    std::string written = cpu;
    written.replace(written.find(R"("simulatedOnCpu": true,)"), std::string_view(R"("simulatedOnCpu": true,)").size(), "");
    for (const std::string* text : {&gpu, &cpu, static_cast<const std::string*>(&written)})
    {
        SCOPED_TRACE(text == &gpu ? "GPU" : (text == &cpu ? "CPU" : "GPU kernels from programs"));
        VisualEffectAsset asset;
        CompiledEffect compiled;
        std::vector<ShaderAsset*> shaders;
        std::string error;
        const std::string path = (fs::path(QF_EFFECT_TEST_DIR) / "Cells.qfvfx").string();
        const auto resolve = [&](std::string_view reference) { return EffectSource::ResolveContentReference(path, reference); };
        ASSERT_TRUE(EffectSource::Compile(path, *text, resolve, compiled, shaders, error)) << error;
        ASSERT_TRUE(asset.Adopt(compiled, shaders));
        EffectInstance instance;
        instance.SetStartSeed(1, false);
        ASSERT_TRUE(instance.Build(asset));
        renderer->effect = &instance;
        const float warm[] = {5.0f};
        ASSERT_EQ(instance.Simulate(warm, Mat4{}, {}, true), 1u);
        DrawFrame();
        const std::vector<EffectEventAttribute> ten{{"spawnCount", {10, 0, 0, 0}}};
        instance.QueueEvent("Spawn", ten);
        const float still[] = {0.0f};
        ASSERT_EQ(instance.Simulate(still, Mat4{}, {}, true), 1u);
        const std::vector<uint8_t> pixels = DrawFrame();
        EXPECT_EQ(instance.GetOutputTable().size(), 1u);
        for (uint32_t k = 0; k < 12; ++k)
        {
            if (k < 10)
            {
                EXPECT_GT(Cell(pixels, k)[0], 200) << k;
            }
            else
            {
                EXPECT_LT(Cell(pixels, k)[0], 30) << k;
            }
        }
        renderer->effect = nullptr;
        instance.Destroy();
    }
}
} // namespace
} // namespace Quillfern::RenderSystem

namespace Quillfern::RenderSystem
{
namespace
{
// A parent whose written update sends two events per particle to a child: the child's written initialize
// spawns one particle per event with the sender's stored position, numbering them on from the events taken
// before; sends past the child's capacity are dropped.
TEST_F(ParticleDrawTest, WrittenKernelsSendGpuEventsToTheirChild)
{
    struct Case
    {
        const char* Name;
        uint32_t ChildCapacity;
        uint32_t Expected;
    };
    const Case cases[] = {{"room for every event", 16, 6}, {"more events than room", 4, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::string text = std::string(R"({
          "spawners": [{"blocks": [{"kind": "Burst", "program": ["const 1 0x40400000", "const 1 0x0", "root 0", "root 1"]}],
                        "startEvents": ["OnPlay"]}],
          "systems": [{"name": "Rockets", "capacity": 8, "particleFloats": 4, "spawnerIndices": [0],
            "attributes": [{"name": "particleId", "offset": 0}, {"name": "position", "offset": 1, "width": 3}],
            "boundsProgram": ["const 3 0x0 0x0 0x0", "root 0", "root 0", "root 0"],
            "initializeProgram": ["input 1 Attribute/spawnIndex", "const 1 0x0", "construct 3 0 0 1 1", "const 1 0x3f800000",
                                  "input 1 Attribute/particleId", "root 3", "root 4", "root 2"],
            "updateProgram": ["input 3 Attribute/position", "const 1 0x3f800000", "input 1 Attribute/particleId",
                              "const 1 0x40000000", "root 1", "root 2", "root 0", "root 3"],
            "updateSentEvents": [{"event": "Trail", "root": 3}],
            "updateSentAttributes": [{"attribute": "position", "root": 2, "width": 3}],
            "updateEventTargets": [{"system": 1, "listsSlot": 2, "argumentsSlot": 3}]},
           {"name": "Trail", "particleFloats": 4, "parent": "Rockets", "parentAttributesSlot": 2, "capacity": )")
                                 + std::to_string(c.ChildCapacity) + R"(,
            "attributes": [{"name": "particleId", "offset": 0}, {"name": "position", "offset": 1, "width": 3}],
            "sourceAttributes": [{"name": "position", "byteOffset": 4, "width": 3}], "sourceRecordBytes": 16,
            "boundsProgram": ["const 3 0x0 0x0 0x0", "root 0", "root 0", "root 0"],
            "initializeProgram": ["input 3 SourceAttribute/position", "const 1 0x3f800000", "input 1 Attribute/particleId",
                                  "root 1", "root 2", "root 0"],
            "updateProgram": ["input 3 Attribute/position", "const 1 0x3f800000", "input 1 Attribute/particleId",
                              "root 1", "root 2", "root 0"]}]})";
        VisualEffectAsset asset;
        CompiledEffect compiled;
        std::vector<ShaderAsset*> shaders;
        std::string error;
        const std::string path = (fs::path(QF_EFFECT_TEST_DIR) / "Events.qfvfx").string();
        const auto resolve = [&](std::string_view reference) { return EffectSource::ResolveContentReference(path, reference); };
        ASSERT_TRUE(EffectSource::Compile(path, text, resolve, compiled, shaders, error)) << error;
        ASSERT_TRUE(asset.Adopt(compiled, shaders));
        EffectInstance instance;
        instance.SetStartSeed(1, false);
        ASSERT_TRUE(instance.Build(asset));
        instance.QueueEvent("OnPlay");
        // The first step spawns the parents, the second updates them: they send their events then.
        const float step[] = {1.0f / 60.0f};
        for (int frame = 0; frame < 2; ++frame)
        {
            ASSERT_EQ(instance.Simulate(step, Mat4{}, {}, false), 1u);
            DrawFrame();
        }
        const ParticleSystemState& child = *instance.GetSystemState(1);
        ASSERT_NE(child.batch, nullptr);
        const uint32_t capacity = c.ChildCapacity;
        const uint64_t lists = uint64_t(child.slot) * child.batch->layout.listsStride;
        const std::vector<uint32_t> header = Read<uint32_t>(child.batch->lists, lists, 4);
        ASSERT_EQ(header[child.parity & 1u], c.Expected);
        // The arguments kernel emptied the incoming events and counted those taken.
        const std::vector<uint32_t> events = Read<uint32_t>(child.batch->lists, lists + 4ull * (4 + 3 * capacity), 2);
        EXPECT_EQ(events[0], 0u);
        EXPECT_EQ(events[1], c.Expected);
        const std::vector<uint32_t> alive = Read<uint32_t>(child.batch->lists, lists + 4ull * (4 + capacity * (child.parity & 1u)), c.Expected);
        const std::vector<float> words = Read<float>(child.batch->attributes, uint64_t(child.slot) * child.batch->layout.attributesStride, 4 * capacity);
        std::multiset<float> senders;
        std::set<float> ids;
        for (uint32_t index : alive)
        {
            ASSERT_LT(index, capacity);
            ids.insert(float(std::bit_cast<uint32_t>(words[index]))); // ids are stored as whole numbers
            senders.insert(words[capacity + index]);
            EXPECT_EQ(words[2 * capacity + index], 0.0f);
            EXPECT_EQ(words[3 * capacity + index], 0.0f);
        }
        std::set<float> numbered;
        for (uint32_t k = 0; k < c.Expected; ++k)
            numbered.insert(float(k));
        EXPECT_EQ(ids, numbered);
        // Each of the three parents (at x 0, 1, 2) sends two events; the ones that find room come back.
        for (float x : {0.0f, 1.0f, 2.0f})
            EXPECT_LE(senders.count(x), 2u) << x;
        EXPECT_EQ(senders.size(), c.Expected);
        EXPECT_EQ(uint32_t(std::count_if(senders.begin(), senders.end(), [](float x) { return x == 0.0f || x == 1.0f || x == 2.0f; })),
                  c.Expected);
        instance.Destroy();
    }
}
} // namespace
} // namespace Quillfern::RenderSystem

namespace Quillfern::RenderSystem
{
namespace
{
// The boot scene's sample effects from their sources, played for a second of 1/60 s frames in front of the
// test camera: their billboards add warm sparks or pale motes onto the blue clear, and the draws bind
// without a warning (DrawFrame fails on one).
TEST_F(ParticleDrawTest, SampleEffectsDrawTheirBillboards)
{
    struct Case
    {
        const char* File;
        Vec3 Position;      // where the effect sits, in front of the camera at (0, 0, -4)
        uint8_t MinRed;     // a pixel counts as drawn above this red (the clear has none)
        bool RedOverGreen;  // the sparks are warm: no less red than green wherever they show
    };
    const Case cases[] = {{"LanternSparks.qfvfx", {0.0f, -0.3f, 0.0f}, 60, true}, {"Dust.qfvfx", {0.0f, -0.6f, 0.0f}, 12, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.File);
        const std::string path = (fs::path(QF_EFFECT_TEST_DIR).parent_path() / c.File).string();
        std::ifstream file(path, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(text.empty()) << path;
        VisualEffectAsset asset;
        CompiledEffect compiled;
        std::vector<ShaderAsset*> shaders;
        std::string error;
        const auto resolve = [&](std::string_view reference) { return EffectSource::ResolveContentReference(path, reference); };
        ASSERT_TRUE(EffectSource::Compile(path, text, resolve, compiled, shaders, error)) << error;
        ASSERT_TRUE(asset.Adopt(compiled, shaders));
        EffectInstance instance;
        instance.SetStartSeed(1, false);
        ASSERT_TRUE(instance.Build(asset));
        renderer->effect = &instance;
        instance.QueueEvent("OnPlay");
        const Mat4 world = Mat4::Translation(c.Position);
        const float step[] = {1.0f / 60.0f};
        std::vector<uint8_t> pixels;
        for (int frame = 0; frame < 60; ++frame)
        {
            ASSERT_EQ(instance.Simulate(step, world, {}, true), 1u);
            pixels = DrawFrame();
        }
        uint32_t drawn = 0, warm = 0;
        for (size_t p = 0; p < pixels.size(); p += 4)
            if (pixels[p] > c.MinRed)
            {
                ++drawn;
                warm += pixels[p] >= pixels[p + 1] ? 1 : 0; // bright sparks saturate both
            }
        EXPECT_GE(drawn, 8u);
        if (c.RedOverGreen)
        {
            EXPECT_EQ(warm, drawn);
        }
        renderer->effect = nullptr;
        instance.Destroy();
        DrawFrame();
    }
}
} // namespace
} // namespace Quillfern::RenderSystem
