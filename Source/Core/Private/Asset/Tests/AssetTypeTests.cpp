#include "AssetTestSupport.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/TypeRegistry.h>

namespace Quillfern::AssetTest
{
class TestMaterial : public DataAsset
{
    QF_REFLECTED(TestMaterial, DataAsset)
public:
    float friction = 0.5f;
    std::string label = "default";
};

class OtherMaterial : public DataAsset
{
    QF_REFLECTED(OtherMaterial, DataAsset)
public:
    int32_t value = 0;
};

namespace
{
Asset* CreateTestMaterial() { return static_cast<Asset*>(TypeRegistry::CreateInstance(TestMaterial::StaticType(), MemoryTag::Asset)); }
Asset* CreateOtherMaterial() { return static_cast<Asset*>(TypeRegistry::CreateInstance(OtherMaterial::StaticType(), MemoryTag::Asset)); }
} // namespace
} // namespace Quillfern::AssetTest

namespace Quillfern
{
QF_REFLECT(AssetTest::TestMaterial)
{
    static DeclaredAssetImporter importer(&AssetTest::TestMaterial::StaticType, &AssetTest::CreateTestMaterial,
                                          "Test/Material", ".testmat", "New Material.testmat");
    type.Creatable();
    DeclaredAssetImporter::AttachToType(type, importer);
    QF_FIELD(friction);
    QF_FIELD(label);
}
QF_REFLECT(AssetTest::OtherMaterial)
{
    // Claims the same extension as TestMaterial.
    static DeclaredAssetImporter importer(&AssetTest::OtherMaterial::StaticType, &AssetTest::CreateOtherMaterial,
                                          "Test/Other", ".TESTMAT", "New Other.testmat");
    type.Creatable();
    DeclaredAssetImporter::AttachToType(type, importer);
    QF_FIELD(value);
}
} // namespace Quillfern

namespace Quillfern::AssetTest
{
namespace
{
class StubImporter final : public IAssetImporter
{
public:
    explicit StubImporter(uint64_t hash = 1, bool creatable = false) : Hash(hash), Creatable(creatable) {}
    uint64_t GetAssetTypeHash() const override { return Hash; }
    Asset* ImportPath(std::string_view path) override
    {
        LastPath = std::string(path);
        return nullptr;
    }
    bool IsUserCreatable() const override { return Creatable; }
    uint64_t Hash;
    bool Creatable;
    std::string LastPath;
};

class ImporterRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override { ImporterRegistry::Clear(); }
    void TearDown() override { ImporterRegistry::Clear(); }
};

TEST_F(ImporterRegistryTest, FirstTypeRegistrationWinsLastExtensionWins)
{
    StubImporter a, b;
    ImporterRegistry::Register(10, &a, {".png"});
    ImporterRegistry::Register(10, &b, {"PNG", "Tga"});
    EXPECT_EQ(ImporterRegistry::FindByType(10), &a);
    EXPECT_EQ(ImporterRegistry::FindByExtension(".png"), &b);
    EXPECT_EQ(ImporterRegistry::FindByExtension("tga"), &b);
    ImporterRegistry::Register(0, &a, {".x"});
    ImporterRegistry::Register(11, nullptr, {".x"});
    EXPECT_EQ(ImporterRegistry::FindByExtension(".x"), nullptr);

    StubImporter text;
    ImporterRegistry::Register(12, &text, {".txt", ""});
    EXPECT_EQ(ImporterRegistry::FindByExtension("TXT"), &text);
    EXPECT_EQ(ImporterRegistry::FindByExtension(""), &text);
}

TEST_F(ImporterRegistryTest, UnregisterRemovesEveryEntryAndOwnerToken)
{
    StubImporter a, b, c, d;
    ImporterRegistry::Register(1, &a, {".a1", ".a2"}, 77);
    ImporterRegistry::Register(2, &a, {".a3"}, 77);
    ImporterRegistry::Register(3, &b, {".b"}, 77);
    ImporterRegistry::Register(4, &c, {".c"}, 77);
    ImporterRegistry::Register(5, &d, {".d"}, 88);

    ImporterRegistry::Unregister(&a);
    for (const char* extension : {".a1", ".a2", ".a3"})
        EXPECT_EQ(ImporterRegistry::FindByExtension(extension), nullptr) << extension;
    EXPECT_EQ(ImporterRegistry::FindByType(1), nullptr);
    EXPECT_EQ(ImporterRegistry::FindByType(2), nullptr);
    EXPECT_EQ(ImporterRegistry::UnregisterOwner(77), 2u); // a's token went with it
    EXPECT_EQ(ImporterRegistry::UnregisterOwner(0), 0u);
    EXPECT_EQ(ImporterRegistry::FindByType(3), nullptr);
    EXPECT_EQ(ImporterRegistry::FindByType(5), &d);
    ImporterRegistry::Register(6, &a, {}, 99);
    ImporterRegistry::Register(7, &b, {}, 99);
    ImporterRegistry::Register(8, &c, {}, 99);
    EXPECT_EQ(ImporterRegistry::UnregisterOwner(99), 3u);
}

TEST_F(ImporterRegistryTest, EnumerationsReportTheSmallestExtensionAndAllowReentry)
{
    StubImporter a(1), extOnly(42);
    ImporterRegistry::Register(1, &a, {".jpg", ".jpeg", ".hdr"});
    ImporterRegistry::RegisterExtension("only", &extOnly);
    std::vector<std::pair<uint64_t, std::string>> seen;
    ImporterRegistry::ForEachImporter([&](uint64_t hash, IAssetImporter* importer, std::string_view extension) {
        seen.emplace_back(hash, std::string(extension));
        EXPECT_EQ(ImporterRegistry::FindByType(hash) == importer, hash == 1); // the lock is not held
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<uint64_t, std::string>{1, ".hdr"}));
    EXPECT_EQ(seen[1], (std::pair<uint64_t, std::string>{42, ".only"}));
    int types = 0;
    ImporterRegistry::ForEachType([&](uint64_t, IAssetImporter*, std::string_view) { ++types; });
    EXPECT_EQ(types, 1);
}

TEST(AssetImporter, DefaultsFollowImportPathAndCreatability)
{
    StubImporter plain(1, false), creatable(1, true);
    JSON::Value settings;
    EXPECT_EQ(plain.ImportWithSettings("/abs/a.x", "project://a.x", settings), nullptr);
    EXPECT_EQ(plain.LastPath, "/abs/a.x");
    EXPECT_EQ(plain.GetVariantCount(), 0u);
    EXPECT_EQ(creatable.GetVariantCount(), 1u);
    MemoryBlock out;
    EXPECT_FALSE(creatable.WriteNewFile(1, out));
    EXPECT_FALSE(creatable.WriteNewFile(0, out)); // no template by default
    EXPECT_EQ(plain.GetVersion(), 1u);
}

class AssetTypesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry::Start();
        Log::AddSink(Sink);
    }
    void TearDown() override
    {
        Log::Flush();
        Log::RemoveSink(Sink.get());
        ImporterRegistry::Clear();
    }
    std::shared_ptr<CaptureSink> Sink = std::make_shared<CaptureSink>();
};

TEST_F(AssetTypesTest, TextAssetImportsExportsAndCooks)
{
    const std::string path = ScratchPath("note.txt");
    const std::string bytes = std::string("line one\r\nline two\0tail", 24);
    ASSERT_TRUE(FileSystem::WriteText(path, bytes));
    Asset* imported = TextAssetImporter::Instance().ImportPath(path);
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(static_cast<TextAsset*>(imported)->content, bytes);
    EXPECT_EQ(imported->GetTypeHash(), HashName("TextAsset"));

    // Cooked and read back through the default record form.
    std::vector<uint8_t> recordBytes, payloadBytes;
    CookedStringTable strings;
    CookedWriter record(recordBytes, strings), payload(payloadBytes, strings);
    ASSERT_TRUE(imported->Cook(record, payload));
    TextAsset copy;
    CookedReader recordReader(recordBytes.data(), recordBytes.size()), payloadReader;
    EXPECT_TRUE(copy.LoadCooked(recordReader, payloadReader));
    EXPECT_EQ(copy.content, bytes);
    // A consumed record reads as nothing to do.
    copy.content = "kept";
    EXPECT_TRUE(copy.LoadCooked(recordReader, payloadReader));
    EXPECT_EQ(copy.content, "kept");
    TypeRegistry::DestroyInstance(imported);

    EXPECT_EQ(TextAssetImporter::Instance().ImportPath(ScratchPath("absent.txt")), nullptr);
    const auto records = Sink->Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, LogLevel::Error);
    EXPECT_EQ(records[0].Message, "TextAsset::Import: source '" + ScratchPath("absent.txt") + "' doesn't exist");
    EXPECT_EQ(records[0].Function, "Import");
}

TEST_F(AssetTypesTest, DataAssetsRoundTripThroughTheirJsonText)
{
    TestMaterial source;
    source.friction = 0.25f;
    source.label = "ice";
    const std::string path = ScratchPath("ice.testmat");
    ASSERT_TRUE(source.Export(path));
    TestMaterial loaded;
    ASSERT_TRUE(loaded.Import(path));
    EXPECT_EQ(loaded.friction, 0.25f);
    EXPECT_EQ(loaded.label, "ice");
    EXPECT_EQ(loaded.GetTypeHash(), HashName("TestMaterial"));

    EXPECT_FALSE(ReadJsonText(&loaded, TestMaterial::StaticType(), "[]"));
    EXPECT_FALSE(ReadJsonText(&loaded, TestMaterial::StaticType(), "{broken"));
    EXPECT_EQ(loaded.label, "ice");
    std::string text;
    WriteJsonText(text, nullptr, TestMaterial::StaticType());
    EXPECT_EQ(text, "null");

    // A draft exported is the JSON of a default-constructed asset.
    DeclaredAssetImporter* importer = DeclaredImporterOf(TestMaterial::StaticType());
    ASSERT_NE(importer, nullptr);
    Asset* draft = importer->CreateDraft();
    ASSERT_NE(draft, nullptr);
    ASSERT_TRUE(draft->Export(path));
    TypeRegistry::DestroyInstance(draft);
    Asset* fromFile = importer->ImportWithSettings(path, "project://x.testmat", JSON::Value());
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(static_cast<TestMaterial*>(fromFile)->label, "default");
    TypeRegistry::DestroyInstance(fromFile);
}

TEST_F(AssetTypesTest, DeclaredImportersClaimTheirExtensionOnce)
{
    EXPECT_FALSE(RegisterDeclaredImporter(nullptr, 1));
    EXPECT_FALSE(RegisterDeclaredImporter(TextAsset::StaticType(), 1)); // declares none
    EXPECT_TRUE(RegisterDeclaredImporter(TestMaterial::StaticType(), 5));
    IAssetImporter* first = ImporterRegistry::FindByExtension(".testmat");
    EXPECT_EQ(first, DeclaredImporterOf(TestMaterial::StaticType()));
    EXPECT_FALSE(RegisterDeclaredImporter(OtherMaterial::StaticType(), 5));
    EXPECT_EQ(ImporterRegistry::FindByExtension(".testmat"), first);
    EXPECT_EQ(ImporterRegistry::FindByType(HashName("OtherMaterial")), nullptr);
    EXPECT_EQ(ImporterRegistry::UnregisterOwner(5), 1u);
}

TEST_F(AssetTypesTest, ReleaseHeldAssetsUnloadsEvenWhenHoldingNothing)
{
    TextAsset text;
    text.loadState = 2;
    text.heldAssets.push_back(0);
    text.heldAssets.push_back(0xDEAD00000001ull); // no longer resolves
    text.ReleaseHeldAssets();
    EXPECT_EQ(text.loadState, 0);
    EXPECT_TRUE(text.heldAssets.empty());
}
} // namespace
} // namespace Quillfern::AssetTest
