#include "AssetTestSupport.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/AssetSource.h>
#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>

namespace Quillfern
{
QF_REFLECT(AssetTest::HolderAsset) { type.Creatable(); }
} // namespace Quillfern

namespace Quillfern::AssetTest
{
namespace
{
// The log runs without console or file for the whole executable, so tests see records in their sinks.
class LogEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override { Log::Initialize(LogConfig{false, false, "", false}); }
    void TearDown() override { Log::Terminate(); }
};
[[maybe_unused]] ::testing::Environment* const Environment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

const Guid A{1, 10};
const Guid B{2, 10};
const Guid C{3, 10};
const Guid T1{7, 1};
const Guid T2{5, 2};

class AssetDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Log::AddSink(Sink);
        AssetDatabase::Initialize();
        HolderAsset::Unloads = 0;
    }
    void TearDown() override
    {
        AssetDatabase::Terminate();
        // Records still queued belong to this test: deliver them before the sink goes.
        Log::Flush();
        Log::RemoveSink(Sink.get());
    }
    void Mount(const PackageWriter& writer, const std::string& name = "test.qfpak")
    {
        std::string error;
        const std::string path = WritePackage(writer, name);
        ASSERT_TRUE(AssetDatabase::MountPackage(path, error)) << error;
        Sink->Take();
    }
    static int32_t Count(const Asset* asset) { return asset->referenceCount.load(); }

    std::shared_ptr<CaptureSink> Sink = std::make_shared<CaptureSink>();
};

TEST_F(AssetDatabaseTest, LoadsOnceAndDestroysOnlyInThePump)
{
    PackageWriter writer;
    writer.AddAsset(Text(T1, "Texts/hello.txt", "hello"));
    Mount(writer);

    Asset* first = AssetDatabase::LoadProduct(T1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(static_cast<TextAsset*>(first)->content, "hello");
    EXPECT_EQ(first->virtualPath, "Texts/hello.txt");
    EXPECT_EQ(first->loadState, 2);
    EXPECT_EQ(AssetDatabase::LoadProduct(T1), first);
    EXPECT_EQ(Count(first), 2);
    EXPECT_EQ(AssetDatabase::FindGuidByPath("Texts/hello.txt"), T1);

    // Released to zero and asked for again within the frame: the same instance, nothing destroyed.
    AssetDatabase::ReleaseRef(first);
    AssetDatabase::ReleaseRef(first);
    EXPECT_EQ(AssetDatabase::FindLoaded(T1), first);
    EXPECT_EQ(AssetDatabase::LoadProduct(T1), first);
    EXPECT_EQ(AssetDatabase::Pump(), 0u);
    EXPECT_EQ(AssetDatabase::FindLoaded(T1), first);

    const uint64_t handle = first->GetHandle();
    AssetDatabase::ReleaseRef(first);
    EXPECT_EQ(AssetDatabase::Pump(), 1u);
    EXPECT_EQ(AssetDatabase::FindLoaded(T1), nullptr);
    EXPECT_EQ(ObjectRegistry::Resolve(handle), nullptr);
    EXPECT_TRUE(Sink->Take().empty());

    EXPECT_EQ(AssetDatabase::LoadProduct(Guid{}), nullptr);
    EXPECT_EQ(AssetDatabase::LoadProduct(Guid{99, 99}), nullptr); // not in the package: no message
    AssetDatabase::ReleaseRef(nullptr);
    EXPECT_TRUE(Sink->Take().empty());
}

TEST_F(AssetDatabaseTest, LoadedAssetsHoldWhatTheirDataRefersTo)
{
    PackageWriter writer;
    writer.AddAsset(Holder(A, "a", {B, B, Guid{}, Guid{5, 0x51464E4C4F43414Cull}, B, C}));
    writer.AddAsset(Holder(B, "b", {C}));
    writer.AddAsset(Holder(C, "c", {}));
    Mount(writer);

    Asset* a = AssetDatabase::LoadProduct(A);
    ASSERT_NE(a, nullptr);
    Asset* b = AssetDatabase::FindLoaded(B);
    Asset* c = AssetDatabase::FindLoaded(C);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    // B is referenced three times by A but held once; C is held by A and by B. The zero guid and the
    // document marker are never loaded.
    EXPECT_EQ(Count(a), 1);
    EXPECT_EQ(Count(b), 1);
    EXPECT_EQ(Count(c), 2);
    EXPECT_EQ(a->heldAssets.size(), 2u);
    const auto& resolved = static_cast<HolderAsset*>(a)->Resolved;
    ASSERT_EQ(resolved.size(), 6u);
    EXPECT_EQ(resolved[0], b->GetHandle());
    EXPECT_EQ(resolved[1], b->GetHandle());
    EXPECT_EQ(resolved[2], 0u);
    EXPECT_EQ(resolved[3], 0u);

    // One pump takes the whole chain.
    AssetDatabase::ReleaseRef(a);
    EXPECT_EQ(AssetDatabase::Pump(), 3u);
    EXPECT_EQ(HolderAsset::Unloads, 3);
    EXPECT_EQ(AssetDatabase::FindLoaded(C), nullptr);
    EXPECT_TRUE(Sink->Take().empty());
}

TEST_F(AssetDatabaseTest, FailedLoadLeavesNoReferenceBehind)
{
    PackageWriter writer;
    writer.AddAsset(Holder(A, "broken", {B}, /*fail=*/true));
    writer.AddAsset(Holder(B, "b", {}));
    Mount(writer);

    EXPECT_EQ(AssetDatabase::LoadProduct(A), nullptr);
    Asset* b = AssetDatabase::FindLoaded(B);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Count(b), 0);
    const auto records = Sink->Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, LogLevel::Error);
    EXPECT_EQ(records[0].Category, "Asset");
    EXPECT_EQ(records[0].Message, "'broken' couldn't load its cooked record");
    EXPECT_EQ(AssetDatabase::Pump(), 1u);
    EXPECT_EQ(AssetDatabase::FindLoaded(B), nullptr);
}

TEST_F(AssetDatabaseTest, CircularAndEndlessReferencesDoNotRecurse)
{
    PackageWriter writer;
    writer.AddAsset(Holder(A, "a", {B}));
    writer.AddAsset(Holder(B, "b", {A}));
    // A chain longer than any load may nest.
    for (uint64_t i = 0; i < 100; ++i)
        writer.AddAsset(Holder(Guid{i, 500}, "", {Guid{i + 1, 500}}));
    writer.AddAsset(Holder(Guid{100, 500}, "", {}));
    Mount(writer);

    Asset* a = AssetDatabase::LoadProduct(A);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Count(AssetDatabase::FindLoaded(B)), 1);
    auto records = Sink->Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, LogLevel::Warn);

    Asset* head = AssetDatabase::LoadProduct(Guid{0, 500});
    ASSERT_NE(head, nullptr);
    records = Sink->Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, LogLevel::Error);
    AssetDatabase::ReleaseRef(a);
    AssetDatabase::ReleaseRef(head);
    AssetDatabase::Pump();
    // Terminate (in TearDown) still takes what the pump could not.
}

TEST_F(AssetDatabaseTest, OverReleaseIsRefusedAndTheAssetStillUnloads)
{
    PackageWriter writer;
    writer.AddAsset(Text(T1, "once.txt", "x"));
    Mount(writer);

    Asset* text = AssetDatabase::LoadProduct(T1);
    ASSERT_NE(text, nullptr);
    AssetDatabase::ReleaseRef(text);
    AssetDatabase::ReleaseRef(text); // one too many
    EXPECT_EQ(Count(text), 0);
    const auto records = Sink->Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, LogLevel::Error);
    EXPECT_EQ(records[0].Category, "Asset");
    EXPECT_EQ(records[0].Message, "AssetDatabase: 'once.txt' released more times than it was loaded");

    // A load after the over-release counts from zero, so one release makes it unloadable again.
    EXPECT_EQ(AssetDatabase::LoadProduct(T1), text);
    EXPECT_EQ(Count(text), 1);
    AssetDatabase::ReleaseRef(text);
    EXPECT_EQ(AssetDatabase::Pump(), 1u);
}

TEST_F(AssetDatabaseTest, PackageLoadRefusals)
{
    struct Case
    {
        const char* Name;
        PackageWriterAsset Asset;
        std::string Message;
    };
    PackageWriterAsset unknown = Text(Guid{1, 1}, "", "");
    unknown.TypeHash = 0x1234;
    PackageWriterAsset abstractType = Text(Guid{2, 1}, "Data/base.data", "");
    abstractType.TypeHash = DataAsset::StaticType()->Hash;
    PackageWriterAsset notAsset = Text(Guid{3, 1}, "scene-ish", "");
    notAsset.TypeHash = HashName("Object");
    Case cases[] = {
        {"unknown type, no name", unknown, "'0000000000000001-0000000000000001' has type 0x1234 (not an asset type this build knows)"},
        {"abstract asset type", abstractType, "'Data/base.data' has type 'DataAsset' (not constructible by reflection)"},
        {"bad cooked record", Holder(Guid{4, 1}, "short", {}), ""},
    };
    cases[2].Asset.Descriptor.resize(2);
    cases[2].Message = "'short' couldn't load its cooked record";
    PackageWriter writer;
    for (const Case& c : cases)
        writer.AddAsset(c.Asset);
    Mount(writer);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(AssetDatabase::LoadProduct(c.Asset.Id), nullptr);
        const auto records = Sink->Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, LogLevel::Error);
        EXPECT_EQ(records[0].Function, "Load");
        EXPECT_EQ(records[0].Message, c.Message);
    }
}

TEST_F(AssetDatabaseTest, PackageSourceRefusesGuidsItDoesNotHold)
{
    PackageAssetSource source;
    EXPECT_STREQ(source.Name(), "package");
    EXPECT_FALSE(source.Contains(A));
    EXPECT_EQ(source.Load(A), nullptr);
    const auto records = Sink->Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Message, "the package holds no asset 0000000000000001-000000000000000a");
}

TEST_F(AssetDatabaseTest, MountDocumentsAndTypeLists)
{
    PackageWriter writer;
    writer.AddAsset(Text(T1, "", "1"));
    writer.AddAsset(Text(T2, "", "2"));
    writer.AddAsset(Holder(A, "", {}));
    writer.AddDocument(1, "{\"formatVersion\": 2}");
    writer.AddDocument(3, "");
    const std::string path = WritePackage(writer, "docs.qfpak");

    std::string text = "stale";
    EXPECT_FALSE(AssetDatabase::GetPackageDocument(1, text));
    EXPECT_TRUE(text.empty());

    std::string error;
    ASSERT_TRUE(AssetDatabase::MountPackage(path, error)) << error;
    auto records = Sink->Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, LogLevel::Info);
    EXPECT_EQ(records[0].Message, "AssetDatabase: mounted '" + path + "'");
    EXPECT_EQ(records[0].Function, "MountPackage");

    // A second mount, even of the same file, is refused without a message.
    EXPECT_FALSE(AssetDatabase::MountPackage(path, error));
    EXPECT_EQ(error, "'" + path + "' is already mounted (1 package per build)");
    EXPECT_TRUE(Sink->Take().empty());

    EXPECT_TRUE(AssetDatabase::GetPackageDocument(1, text));
    EXPECT_EQ(text, "{\"formatVersion\": 2}");
    for (uint32_t kind : {2u, 3u})
    {
        SCOPED_TRACE(kind);
        text = "stale";
        EXPECT_FALSE(AssetDatabase::GetPackageDocument(kind, text));
        EXPECT_TRUE(text.empty());
    }

    std::vector<Guid> texts;
    AssetDatabase::ListAssetsOfType(TextAsset::StaticType()->Hash, texts);
    EXPECT_EQ(texts, (std::vector<Guid>{T1, T2})); // second word first
    EXPECT_TRUE(AssetDatabase::RefuseWrite("ScanProjectDirectory"));
    records = Sink->Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Message, "AssetDatabase: ScanProjectDirectory is a source-tree operation and this build reads a package");

    AssetDatabase::Terminate();
    AssetDatabase::ListAssetsOfType(TextAsset::StaticType()->Hash, texts);
    EXPECT_TRUE(texts.empty());
    EXPECT_FALSE(AssetDatabase::GetPackageDocument(1, text));
    // Terminate closed the package, so a fresh start mounts again.
    AssetDatabase::Initialize();
    EXPECT_TRUE(AssetDatabase::MountPackage(path, error)) << error;
}

TEST_F(AssetDatabaseTest, MountFailuresLeaveTheDatabaseEmpty)
{
    PackageWriterOptions options;
    options.TypeRecordVersion = 10;
    PackageWriter old(options);
    old.AddAsset(Text(T1, "", "x"));
    const std::string path = WritePackage(old, "v10.qfpak");
    std::string error;
    EXPECT_FALSE(AssetDatabase::MountPackage(path, error));
    EXPECT_EQ(error, fmt::format("'{}' has type {:#x} at record version 10 (this build reads 11)", path,
                                 TextAsset::StaticType()->Hash));
    EXPECT_FALSE(AssetDatabase::MountPackage(ScratchPath("missing.qfpak"), error));
    EXPECT_FALSE(AssetDatabase::IsPackageMounted());
    EXPECT_EQ(AssetDatabase::LoadProduct(T1), nullptr);
    EXPECT_FALSE(AssetDatabase::RefuseWrite("ScanProjectDirectory"));
    for (const auto& record : Sink->Take())
        ADD_FAILURE() << "unexpected log record: " << record.Message;
}

TEST_F(AssetDatabaseTest, TerminateDestroysEverythingAndIsHarmlessRepeated)
{
    PackageWriter writer;
    writer.AddAsset(Holder(A, "", {B}));
    writer.AddAsset(Holder(B, "", {}));
    Mount(writer);
    Asset* a = AssetDatabase::LoadProduct(A);
    ASSERT_NE(a, nullptr);
    const uint64_t handleA = a->GetHandle();
    const uint64_t handleB = AssetDatabase::FindLoaded(B)->GetHandle();

    AssetDatabase::Terminate(); // A is still referenced
    EXPECT_EQ(ObjectRegistry::Resolve(handleA), nullptr);
    EXPECT_EQ(ObjectRegistry::Resolve(handleB), nullptr);
    EXPECT_FALSE(AssetDatabase::IsInitialized());
    AssetDatabase::Terminate();
    EXPECT_EQ(AssetDatabase::Pump(), 0u);
    AssetDatabase::Initialize();
    AssetDatabase::Initialize();
    EXPECT_TRUE(AssetDatabase::IsInitialized());
    EXPECT_TRUE(Sink->Take().empty());
}

TEST_F(AssetDatabaseTest, ResolverCallbacksAnswerForLoadedAssetsOnly)
{
    PackageWriter writer;
    writer.AddAsset(Text(T1, "", "x"));
    Mount(writer);
    EXPECT_EQ(AssetReferenceResolver::FromGuid(T1, 0), 0u); // the global callback does not load
    Asset* text = AssetDatabase::LoadProduct(T1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(AssetReferenceResolver::FromGuid(T1, 0), text->GetHandle());
    // A reference that asks for a type answers only with an asset of that class or one derived from it.
    EXPECT_EQ(AssetReferenceResolver::FromGuid(T1, TextAsset::StaticType()->Hash), text->GetHandle());
    EXPECT_EQ(AssetReferenceResolver::FromGuid(T1, Asset::StaticType()->Hash), text->GetHandle());
    EXPECT_EQ(AssetReferenceResolver::FromGuid(T1, HashName("NoSuchRegisteredType")), text->GetHandle());
    EXPECT_TRUE(Sink->Take().empty());
    EXPECT_EQ(AssetReferenceResolver::FromGuid(T1, HolderAsset::StaticType()->Hash), 0u);
    const auto records = Sink->Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, LogLevel::Warn);
    EXPECT_EQ(records[0].Category, "Asset");
    EXPECT_NE(records[0].Message.find("'TextAsset'"), std::string::npos) << records[0].Message;
    EXPECT_NE(records[0].Message.find("'HolderAsset'"), std::string::npos) << records[0].Message;
    Guid guid;
    uint64_t typeHash = 0;
    EXPECT_TRUE(AssetReferenceResolver::ToGuid(text->GetHandle(), &guid, &typeHash));
    EXPECT_EQ(guid, T1);
    EXPECT_EQ(typeHash, TextAsset::StaticType()->Hash);
    AssetDatabase::ReleaseRef(text);
}
} // namespace
} // namespace Quillfern::AssetTest
