// The cooked effect record body and the import-state section.
#include "EffectTestSupport.h"

#include <cstring>

using namespace Quillfern;
using namespace Quillfern::EffectTest;

namespace
{
void WriteBody(const CompiledEffect& effect, CookedBytes& out)
{
    CookedWriter writer(out.bytes, out.strings, &out.dependencies);
    effect.Write(writer);
}

// A richly filled record: every list holds an entry, every flag differs from its default.
void FillRich(CompiledEffect& effect)
{
    FillValid(effect);
    effect.useFixedTimeStep = false;
    effect.useUnscaledTime = true;
    effect.prewarmSteps = 3;
    effect.prewarmDeltaTime = 0.25f;
    effect.keepBoundsWhileCulled = false;
    effect.instancingMode = 1;
    effect.instancingCapacity = 9;
    effect.properties.push_back({"Color", "color", 4, 96, 4, {1, 0.5f, 0, 1}});
    effect.meshes.push_back({"Shape", 128, {0x11, 0x22}});
    effect.cameraRecordOffset = 160;
    effect.frameBlockBytes = 512;
    effect.spawners[0].loopProgram = Scalars({"0x3f800000", "0xbf800000", "0x0", "0x0"});
    effect.spawners[0].startEvents = {"OnPlay"};
    effect.spawners[0].stopEvents = {"OnStop"};
    effect.spawners[0].sentEvents = {"Spawned"};
    EffectSystem& system = effect.systems[0];
    system.stripCount = 4;
    system.worldSpace = true;
    system.attributes = {{"position", 0, 3}};
    system.sourceAttributes = {{"size", 4, 1, {2, 0, 0, 0}}};
    system.sourceRecordBytes = 8;
    system.initializeTextures = {{3, 1, {0x33, 0x44}}};
    system.updateTextures = {{4, 0, {}}};
    system.updateDepthSlot = 5;
    system.outputs[0].textures = {{"sparkTexture", {0x55, 0x66}}};
    system.outputs[0].sortMode = 2;
    system.outputs[0].sortKernel = 1;
    system.outputs[0].castsShadows = true;
    system.spawnEvents = {"Burst"};
    system.boundsMode = 1;
    effect.declaredNames = {"Sparks", "Color"};
    effect.relays = {{"OnHit", "Hit"}};
}
} // namespace

TEST(CompiledEffectFormat, EmptyEffectIsFiftySixBodyBytes)
{
    CompiledEffect effect;
    CookedBytes cooked;
    WriteBody(effect, cooked);
    EXPECT_EQ(cooked.bytes.size(), 56u);
    EXPECT_TRUE(cooked.dependencies.empty());
    uint32_t words[14];
    std::memcpy(words, cooked.bytes.data(), sizeof(words));
    EXPECT_EQ(words[8], 1u);   // timing: useFixedTimeStep
    EXPECT_EQ(words[11], 3u);  // culling: both on
    EXPECT_EQ(words[13], 64u); // instancingCapacity
}

TEST(CompiledEffectFormat, RecordReadsBackAsWritten)
{
    CompiledEffect effect;
    FillRich(effect);
    CookedBytes cooked;
    WriteBody(effect, cooked);
    // Guids in write order: the mesh port, the kernel textures, the output textures; zero ones left out.
    EXPECT_EQ(cooked.dependencies, (std::vector<Guid>{{0x11, 0x22}, {0x33, 0x44}, {0x55, 0x66}}));
    cooked.bytes.push_back(0xEE); // bytes after the last word are ignored
    CookedReader reader = cooked.Reader();
    CompiledEffect loaded;
    ASSERT_TRUE(loaded.Read(reader));
    CookedBytes again;
    WriteBody(loaded, again);
    cooked.bytes.pop_back();
    EXPECT_EQ(again.bytes, cooked.bytes);
    EXPECT_EQ(again.strings.Strings, cooked.strings.Strings);
    EXPECT_FALSE(loaded.useFixedTimeStep);
    EXPECT_TRUE(loaded.useUnscaledTime);
    EXPECT_EQ(loaded.systems[0].sourceAttributes[0].defaultValue.x, 2.0f);
    EXPECT_EQ(loaded.properties[0].kind, 4);
    EXPECT_EQ(loaded.relays[0].sentEvent, "Hit");
}

TEST(CompiledEffectFormat, ReadListsComeFromTheAssetTag)
{
    CompiledEffect effect;
    FillRich(effect);
    for (int i = 0; i < 5; ++i) // enough entries for the lists to grow more than once
    {
        effect.systems.push_back(effect.systems[0]);
        effect.systems[0].outputs.push_back(effect.systems[0].outputs[0]);
        effect.spawners.push_back(effect.spawners[0]);
    }
    CookedBytes cooked;
    WriteBody(effect, cooked);
    CookedReader reader = cooked.Reader();
    CompiledEffect loaded;
    ASSERT_TRUE(loaded.Read(reader));
    std::pmr::memory_resource* asset = Memory::GetResource(MemoryTag::Asset);
    ASSERT_EQ(loaded.systems.size(), 6u);
    for (const EffectSystem& system : loaded.systems)
    {
        EXPECT_EQ(system.outputs.get_allocator().resource(), asset);
        EXPECT_EQ(system.attributes.get_allocator().resource(), asset);
        EXPECT_EQ(system.initializeTextures.get_allocator().resource(), asset);
        EXPECT_EQ(system.spawnEvents.get_allocator().resource(), asset);
        for (const EffectOutput& output : system.outputs)
            EXPECT_EQ(output.textures.get_allocator().resource(), asset);
    }
    for (const EffectSpawner& spawner : loaded.spawners)
    {
        EXPECT_EQ(spawner.blocks.get_allocator().resource(), asset);
        EXPECT_EQ(spawner.startEvents.get_allocator().resource(), asset);
    }
}

TEST(CompiledEffectFormat, ReaderRefusals)
{
    CompiledEffect effect;
    FillRich(effect);
    CookedBytes cooked;
    WriteBody(effect, cooked);

    // Every truncation fails and leaves the record untouched.
    for (size_t cut = 0; cut < cooked.bytes.size(); cut += 7)
    {
        CookedBytes shorter = cooked;
        shorter.bytes.resize(cut);
        CookedReader reader = shorter.Reader();
        CompiledEffect loaded;
        loaded.frameBlockBytes = 7;
        EXPECT_FALSE(loaded.Read(reader)) << cut;
        EXPECT_EQ(loaded.frameBlockBytes, 7u);
    }
    // Counts come from the bytes: a huge count with nothing behind it fails at its first entry.
    {
        CookedBytes huge;
        huge.bytes = {0xFF, 0xFF, 0xFF, 0xFF};
        CookedReader reader = huge.Reader();
        CompiledEffect loaded;
        EXPECT_FALSE(loaded.Read(reader));
        EXPECT_TRUE(reader.Failed);
    }
    // Property kind 7 (offset 4 + name + programName).
    {
        CookedBytes bad = cooked;
        bad.bytes[12] = 7;
        CookedReader reader = bad.Reader();
        CompiledEffect loaded;
        EXPECT_FALSE(loaded.Read(reader));
    }
    // A string index equal to the count fails; an entry running backwards reads empty.
    {
        CookedBytes bad = cooked;
        const uint32_t count = uint32_t(bad.strings.Strings.size());
        std::memcpy(bad.bytes.data() + 4, &count, 4);
        CookedReader reader = bad.Reader();
        CompiledEffect loaded;
        EXPECT_FALSE(loaded.Read(reader));
    }
    {
        CookedReader reader = cooked.Reader();
        cooked.flat.Offsets[1] = cooked.flat.Offsets[0] + 100; // "Color" runs past the bytes, then backwards
        CompiledEffect loaded;
        ASSERT_TRUE(loaded.Read(reader));
        EXPECT_EQ(loaded.properties[0].name, "");
    }
}

TEST(CompiledEffectFormat, SortModeAboveAByteIsKeptAt255AndRefused)
{
    CompiledEffect effect;
    FillValid(effect);
    CookedBytes cooked;
    WriteBody(effect, cooked);
    // Find the sortMode word by writing a marker and looking for it.
    effect.systems[0].outputs[0].sortMode = 0xAB;
    CookedBytes marked;
    WriteBody(effect, marked);
    size_t at = 0;
    for (size_t i = 0; i < cooked.bytes.size(); ++i)
        if (cooked.bytes[i] != marked.bytes[i])
        {
            at = i;
            break;
        }
    const uint32_t big = 300;
    std::memcpy(cooked.bytes.data() + at, &big, 4);
    CookedReader reader = cooked.Reader();
    CompiledEffect loaded;
    ASSERT_TRUE(loaded.Read(reader));
    EXPECT_EQ(loaded.systems[0].outputs[0].sortMode, 255);
    AddShaders(loaded);
    std::string error;
    EXPECT_FALSE(loaded.Check(error));
    EXPECT_EQ(error, "an output sorts by no mode, or without a kernel the asset has");
}

TEST(CompiledEffectFormat, ImportStateIsReplacedOnlyWhenWhole)
{
    CompiledEffect effect;
    effect.importState = {{"sourceHash", 0x1122334455667788ull}, {"version", 2}};
    CookedBytes cooked;
    CookedWriter writer(cooked.bytes, cooked.strings);
    effect.WriteImportState(writer);
    EXPECT_EQ(cooked.bytes.size(), 4u + 2u * 12u);
    CompiledEffect loaded;
    loaded.importState = {{"kept", 1}};
    CookedBytes shorter = cooked;
    shorter.bytes.resize(shorter.bytes.size() - 1);
    CookedReader bad = shorter.Reader();
    EXPECT_FALSE(loaded.ReadImportState(bad));
    ASSERT_EQ(loaded.importState.size(), 1u);
    CookedReader good = cooked.Reader();
    ASSERT_TRUE(loaded.ReadImportState(good));
    ASSERT_EQ(loaded.importState.size(), 2u);
    EXPECT_EQ(loaded.importState[0].value, 0x1122334455667788ull);
    EXPECT_EQ(loaded.importState[1].name, "version");
}
