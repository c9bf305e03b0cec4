// The visual-effect asset: its cooked header and shader payload, silent refusals and logged rejections,
// Adopt, Swap, held meshes and textures with their warnings, and the getters.
#include "EffectTestSupport.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TextAsset.h>
#include <Quillfern/Testing/LogCapture.h>
#include <Quillfern/Tools/PackageWriter.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

using namespace Quillfern;
using namespace Quillfern::EffectTest;

namespace
{
struct CookedAsset
{
    CookedBytes record;
    CookedBytes payload;
};

bool CookAsset(VisualEffectAsset& asset, CookedAsset& out)
{
    CookedWriter record(out.record.bytes, out.record.strings, &out.record.dependencies);
    CookedWriter payload(out.payload.bytes, out.record.strings, &out.record.dependencies);
    return asset.Cook(record, payload);
}

bool LoadAsset(VisualEffectAsset& asset, CookedAsset& cooked)
{
    CookedReader record = cooked.record.Reader();
    CookedReader payload(cooked.payload.bytes.data(), cooked.payload.bytes.size());
    return asset.LoadCooked(record, payload);
}

// An asset holding the valid effect, adopted.
void AdoptValid(VisualEffectAsset& asset, const std::function<void(CompiledEffect&)>& change = {})
{
    CompiledEffect compiled;
    FillValid(compiled);
    if (change)
        change(compiled);
    std::vector<ShaderAsset*> shaders = {MakeKernel(), MakeKernel(), MakeDraw("sparkTexture")};
    ASSERT_TRUE(asset.Adopt(compiled, shaders));
    EXPECT_TRUE(shaders.empty());
}

std::vector<Testing::CapturedLogRecord> Errors(Testing::CapturingLogSink& sink, LogLevel level = LogLevel::Error)
{
    std::vector<Testing::CapturedLogRecord> out;
    for (auto& record : sink.Take())
        if (record.Level == level)
            out.push_back(record);
    return out;
}

class VisualEffectAssetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Log::Initialize(LogConfig{false, false, "", false});
        Log::AddSink(Sink);
    }
    void TearDown() override
    {
        Log::Flush();
        Log::RemoveSink(Sink.get());
        Log::Terminate();
    }
    std::shared_ptr<Testing::CapturingLogSink> Sink = std::make_shared<Testing::CapturingLogSink>();
};
} // namespace

TEST_F(VisualEffectAssetTest, CookAndLoadRoundTripWithGenerations)
{
    VisualEffectAsset source;
    AdoptValid(source, [](CompiledEffect& e) {
        e.systems[0].outputs.push_back(e.systems[0].outputs[0]);
        e.systems[0].outputs[1].sortMode = 1;
        e.systems[0].outputs[1].sortKernel = 1;
    });
    CookedAsset cooked;
    ASSERT_TRUE(CookAsset(source, cooked));
    EXPECT_EQ(cooked.record.dependencies, (std::vector<Guid>{EffectKernels::Reset, EffectKernels::Arguments,
                                                             EffectKernels::BlockSort, EffectKernels::Merge}));
    uint32_t header[3];
    std::memcpy(header, cooked.record.bytes.data(), sizeof(header));
    EXPECT_EQ(header[0], 26u);
    EXPECT_EQ(header[1], 3u);
    EXPECT_EQ(header[2], 1u);

    VisualEffectAsset loaded;
    ASSERT_TRUE(LoadAsset(loaded, cooked));
    const uint32_t first = loaded.GetEffect().generation;
    ASSERT_TRUE(LoadAsset(loaded, cooked));
    EXPECT_NE(loaded.GetEffect().generation, first);
    EXPECT_EQ(loaded.GetEffect().shaders.size(), 3u);
    EXPECT_TRUE(loaded.GetEffect().shaders[0]->IsKernel());
    EXPECT_NE(loaded.GetShader(2), 0u);
    EXPECT_EQ(loaded.GetShader(3), 0u);
    EXPECT_NE(loaded.GetOutputMaterial(0, 1), 0u);
    EXPECT_EQ(loaded.GetOutputMaterial(0, 2), 0u);
    EXPECT_EQ(loaded.GetOutputMaterial(1, 0), 0u);
    EXPECT_TRUE(Errors(*Sink).empty());
}

TEST_F(VisualEffectAssetTest, LoadedEffectCooksToTheSameBytes)
{
    VisualEffectAsset source;
    AdoptValid(source, [](CompiledEffect& e) {
        e.properties.push_back({"Rate", "rate", 0, 16, 1, {24, 0, 0, 0}});
        e.meshes = {{"Rock", 96, Guid{0x11, 0x22}}, {"Empty", 128, {}}};
        e.spawners[0].blocks[0].program = Program("input 1 rate\nroot 0\n");
        e.spawners[0].startEvents = {"OnPlay"};
        e.systems[0].initializeTextures = {{1, 2, Guid{0x33, 0x44}}};
        e.systems[0].outputs[0].textures = {{"sparkTexture", Guid{0x55, 0x66}}};
        e.declaredNames = {"OnPlay", "rate"};
        e.relays = {{"OnHit", "SparksHit"}};
        e.importState = {{"sourceHash", 7}};
        e.prewarmSteps = 3;
        e.prewarmDeltaTime = 0.25f;
    });
    CookedAsset first;
    ASSERT_TRUE(CookAsset(source, first));
    VisualEffectAsset loaded;
    ASSERT_TRUE(LoadAsset(loaded, first));
    CookedAsset second;
    ASSERT_TRUE(CookAsset(loaded, second));
    EXPECT_EQ(second.record.bytes, first.record.bytes);
    EXPECT_EQ(second.record.strings.Strings, first.record.strings.Strings);
    EXPECT_EQ(second.payload.bytes, first.payload.bytes);
    EXPECT_EQ(second.record.dependencies, first.record.dependencies);
    EXPECT_EQ(first.record.dependencies, (std::vector<Guid>{Guid{0x11, 0x22}, Guid{0x33, 0x44}, Guid{0x55, 0x66},
                                                            EffectKernels::Reset, EffectKernels::Arguments}));
}

TEST_F(VisualEffectAssetTest, EmptyEffectCooksToSixtyEightBytesWithoutDependencies)
{
    VisualEffectAsset empty;
    CookedAsset cooked;
    ASSERT_TRUE(CookAsset(empty, cooked));
    EXPECT_EQ(cooked.record.bytes.size(), 68u);
    EXPECT_TRUE(cooked.record.dependencies.empty());
    EXPECT_TRUE(cooked.payload.bytes.empty());

    VisualEffectAsset strips;
    AdoptValid(strips, [](CompiledEffect& e) { e.systems[0].stripCount = 8; });
    CookedAsset withStrips;
    ASSERT_TRUE(CookAsset(strips, withStrips));
    EXPECT_EQ(withStrips.record.dependencies,
              (std::vector<Guid>{EffectKernels::Reset, EffectKernels::Arguments, EffectKernels::Strip}));
}

TEST_F(VisualEffectAssetTest, SilentRefusals)
{
    VisualEffectAsset source;
    AdoptValid(source);
    CookedAsset cooked;
    ASSERT_TRUE(CookAsset(source, cooked));

    for (uint32_t version : {25u, 27u})
    {
        CookedAsset other = cooked;
        std::memcpy(other.record.bytes.data(), &version, 4);
        VisualEffectAsset loaded;
        CookedReader record = other.record.Reader();
        CookedReader payload(other.payload.bytes.data(), other.payload.bytes.size());
        EXPECT_FALSE(loaded.LoadCooked(record, payload));
        EXPECT_FALSE(record.Failed);
    }
    {
        CookedAsset other = cooked;
        const uint32_t systems = 2;
        std::memcpy(other.record.bytes.data() + 8, &systems, 4);
        VisualEffectAsset loaded;
        EXPECT_FALSE(LoadAsset(loaded, other));
    }
    {
        CookedAsset other = cooked;
        other.record.bytes.resize(10);
        VisualEffectAsset loaded;
        EXPECT_FALSE(LoadAsset(loaded, other));
    }
    {
        CookedAsset other = cooked;
        const uint32_t many = 0xFFFFFFFFu;
        std::memcpy(other.record.bytes.data() + 4, &many, 4);
        VisualEffectAsset loaded;
        EXPECT_FALSE(LoadAsset(loaded, other)); // the payload runs out after three shaders
        EXPECT_TRUE(loaded.GetEffect().shaders.empty());
    }
    // A payload that ends inside the third shader: nothing stays.
    for (size_t cut : {size_t(0), cooked.payload.bytes.size() - 1, cooked.payload.bytes.size() - 9})
    {
        CookedAsset other = cooked;
        other.payload.bytes.resize(cut);
        VisualEffectAsset loaded;
        EXPECT_FALSE(LoadAsset(loaded, other)) << cut;
        EXPECT_TRUE(loaded.GetEffect().shaders.empty());
        EXPECT_TRUE(loaded.GetEffect().systems.empty());
    }
    EXPECT_TRUE(Errors(*Sink).empty());
}

TEST_F(VisualEffectAssetTest, RejectedRecordsAreLoggedAndCleared)
{
    VisualEffectAsset source;
    AdoptValid(source);
    CookedAsset cooked;
    ASSERT_TRUE(CookAsset(source, cooked));
    // Swap the record's shader count down to 2 with a payload of 2 shaders: the draw shader is missing.
    CookedAsset fewer = cooked;
    const uint32_t two = 2;
    std::memcpy(fewer.record.bytes.data() + 4, &two, 4);
    VisualEffectAsset loaded;
    EXPECT_FALSE(LoadAsset(loaded, fewer));
    auto errors = Errors(*Sink);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Message, "a cooked effect was rejected: an output uses a shader the asset doesn't have");
    EXPECT_EQ(errors[0].Function, "LoadCooked");
    EXPECT_EQ(errors[0].Category, "VisualEffects");
    EXPECT_TRUE(loaded.GetEffect().shaders.empty());

    VisualEffectAsset adopted;
    CompiledEffect compiled;
    FillValid(compiled);
    compiled.frameBlockBytes = 64;
    std::vector<ShaderAsset*> shaders = {MakeKernel(), MakeKernel(), MakeDraw()};
    const uint32_t before = adopted.GetEffect().generation;
    EXPECT_FALSE(adopted.Adopt(compiled, shaders));
    EXPECT_TRUE(shaders.empty());
    errors = Errors(*Sink);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Message, "a compiled effect was rejected: a system's frame block doesn't hold its 96-byte header");
    EXPECT_EQ(errors[0].Function, "Adopt");
    EXPECT_EQ(adopted.GetEffect().generation, before + 1);
    EXPECT_TRUE(adopted.GetEffect().systems.empty() && adopted.GetEffect().materials.empty());

    // A list with a hole where the output's shader should be is refused, not followed.
    CompiledEffect holed;
    FillValid(holed);
    std::vector<ShaderAsset*> withHole = {MakeKernel(), MakeKernel(), nullptr};
    EXPECT_FALSE(adopted.Adopt(holed, withHole));
    errors = Errors(*Sink);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Message, "a compiled effect was rejected: an output uses a shader the asset doesn't have");
}

TEST_F(VisualEffectAssetTest, SwapExchangesRecordsAndRaisesTheGeneration)
{
    VisualEffectAsset a;
    VisualEffectAsset b;
    AdoptValid(a);
    AdoptValid(b, [](CompiledEffect& e) { e.systems[0].capacity = 128; });
    const uint32_t generation = a.GetEffect().generation;
    a.Swap(b);
    EXPECT_EQ(a.GetEffect().systems[0].capacity, 128u);
    EXPECT_EQ(b.GetEffect().systems[0].capacity, 64u);
    EXPECT_EQ(a.GetEffect().generation, generation + 1);
    EXPECT_FALSE(a.GetEffect().held);
    EXPECT_FALSE(b.GetEffect().held);
}

namespace
{
class VisualEffectHoldTest : public VisualEffectAssetTest
{
protected:
    void SetUp() override
    {
        VisualEffectAssetTest::SetUp();
        AssetDatabase::Initialize();
    }
    void TearDown() override
    {
        AssetDatabase::Terminate();
        VisualEffectAssetTest::TearDown();
    }
    void MountTextAndMesh(const Guid& text, const Guid& mesh)
    {
        PackageWriter writer;
        TextAsset asset;
        asset.content = "not a mesh";
        MemoryBlock blob = BinarySerializer::Serialize(&asset, TextAsset::StaticType());
        PackageWriterAsset entry;
        entry.Id = text;
        entry.TypeHash = TextAsset::StaticType()->Hash;
        entry.Name = "note";
        entry.Descriptor.assign(blob.Data(), blob.Data() + blob.Size());
        writer.AddAsset(entry);

        MeshAsset meshAsset;
        CookedStringTable strings;
        PackageWriterAsset meshEntry;
        CookedWriter record(meshEntry.Descriptor, strings);
        std::vector<uint8_t> payload;
        CookedWriter payloadWriter(payload, strings);
        ASSERT_TRUE(meshAsset.Cook(record, payloadWriter));
        for (const std::string& s : strings.Strings)
            writer.AddString(s);
        meshEntry.Id = mesh;
        meshEntry.TypeHash = MeshAsset::StaticType()->Hash;
        meshEntry.Name = "mesh";
        meshEntry.HasRegion = !payload.empty();
        meshEntry.Payload = payload;
        writer.AddAsset(meshEntry);

        const auto folder = std::filesystem::temp_directory_path() / ("qf-effect-tests-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        const std::string path = (folder / "hold.qfpak").string();
        std::string error;
        ASSERT_TRUE(writer.WriteFile(path, error)) << error;
        ASSERT_TRUE(AssetDatabase::MountPackage(path, error)) << error;
        Sink->Take();
    }
};
} // namespace

TEST_F(VisualEffectHoldTest, HoldsWhatResolvesAndWarnsAboutTheRest)
{
    const Guid text{0x100, 0x1};
    const Guid mesh{0x200, 0x2};
    const Guid missing{0x300, 0x3};
    MountTextAndMesh(text, mesh);
    VisualEffectAsset asset;
    AdoptValid(asset, [&](CompiledEffect& e) {
        e.frameBlockBytes = 256;
        e.meshes = {{"Real", 96, mesh}, {"Empty", 128, {}}, {"Note", 160, text}, {"Gone", 192, missing}};
        e.systems[0].initializeTextures = {{1, 0, {}}, {2, 0, text}};
        e.systems[0].updateTextures = {{3, 0, missing}};
        e.systems[0].outputs[0].textures = {{"sparkTexture", text}};
    });
    asset.OnLoad();
    const CompiledEffect& effect = asset.GetEffect();
    ASSERT_TRUE(effect.held);
    ASSERT_EQ(effect.heldMeshes.size(), 4u);
    EXPECT_NE(effect.heldMeshes[0], 0u);
    EXPECT_EQ(effect.heldMeshes[1], 0u);
    EXPECT_EQ(effect.heldMeshes[2], 0u);
    EXPECT_EQ(effect.heldMeshes[3], 0u);
    EXPECT_EQ(std::vector<uint64_t>(effect.heldTextures.begin(), effect.heldTextures.end()), (std::vector<uint64_t>{0, 0, 0}));
    EXPECT_EQ(effect.materials[0]->textures[0].textureId, text);
    EXPECT_EQ(effect.materials[0]->textures[0].texture, 0u);

    std::vector<std::string> warnings;
    for (const auto& record : Errors(*Sink, LogLevel::Warn))
    {
        warnings.push_back(record.Message);
        EXPECT_EQ(record.SourcePath, "Source/VisualEffects/Private/VisualEffectAsset");
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "an effect uses " + text.ToString() + " (not a mesh)",
                            "an effect uses mesh " + missing.ToString() + " (nothing resolves it)",
                            "an effect uses " + text.ToString() + " (not a texture)",
                            "an effect uses texture " + missing.ToString() + " (nothing resolves it)",
                            "an effect uses " + text.ToString() + " (not a texture)",
                        }));
    // The text asset's references were all given back; the mesh keeps one.
    Asset* meshAsset = AssetDatabase::FindLoaded(mesh);
    ASSERT_NE(meshAsset, nullptr);
    EXPECT_EQ(meshAsset->referenceCount.load(), 1);
    std::vector<std::pair<uint32_t, uint64_t>> meshes;
    asset.GetMeshes(meshes);
    ASSERT_EQ(meshes.size(), 4u);
    EXPECT_EQ(meshes[0].first, 96u);
    EXPECT_EQ(meshes[0].second, effect.heldMeshes[0]);
    std::vector<EffectKernelTexture> textures;
    asset.GetKernelTextures(0, 1, textures);
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0].slot, 3);
    EXPECT_EQ(textures[0].index, -1);

    // Swapping a held asset holds the new record; the other keeps the old one, released.
    VisualEffectAsset other;
    AdoptValid(other);
    asset.Swap(other);
    EXPECT_TRUE(asset.GetEffect().held);
    EXPECT_FALSE(other.GetEffect().held);
    EXPECT_EQ(meshAsset->referenceCount.load(), 0);
    asset.OnUnload();
    EXPECT_FALSE(asset.GetEffect().held);
}
