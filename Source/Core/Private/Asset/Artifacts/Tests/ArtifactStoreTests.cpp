// The artifact store against real files in a scratch project: writing after an import, rebuilding
// assets, validation against the source and its inputs, refresh, and discarding damaged files.
#include "ArtifactTestSupport.h"

#include "../ArtifactInternal.h"

#include <Quillfern/Core/PackageFormat.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <memory>

namespace Quillfern
{
QF_REFLECT(ArtifactTest::SampleAsset) { type.Creatable(); }
} // namespace Quillfern

namespace Quillfern::ArtifactTest
{
namespace
{
using Artifacts::Load;
using Record = Testing::CapturedLogRecord;

class LogEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        Log::Initialize(LogConfig{false, false, "", false});
        TypeRegistry::Start();
    }
    void TearDown() override { Log::Terminate(); }
};
[[maybe_unused]] ::testing::Environment* const Environment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

const Guid SourceId{0x0123456789abcdefull, 0xfedcba9876543210ull};
const Guid MeshId{0x11, 0x22};
const Guid ClipId{0x33, 0x44};

std::unique_ptr<SampleAsset> MakeSample(std::string name, uint32_t value, std::vector<uint8_t> payload, std::string state)
{
    auto asset = std::make_unique<SampleAsset>();
    asset->Name = std::move(name);
    asset->Value = value;
    asset->Payload = std::move(payload);
    asset->State = std::move(state);
    return asset;
}

void ReleaseAsset(Asset* asset)
{
    if (asset != nullptr)
        TypeRegistry::DestroyInstance(asset);
}

bool HasRecord(const std::vector<Record>& records, LogLevel level, const std::string& message)
{
    for (const Record& record : records)
        if (record.Level == level && record.Category == "Asset" && record.Message == message)
            return true;
    return false;
}

// Members are public: the case tables hand the fixture to lambdas that change one thing each.
class ArtifactStoreTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The old project goes first: both use the same folder and the same scheme.
        Project.reset();
        Project = std::make_unique<ScratchProject>(::testing::UnitTest::GetInstance()->current_test_info()->name());
        Project->Write("Assets/model.src", "source content");
        Project->Write("Assets/palette.txt", "red green blue");
        Project->Write("Library/cache.bin", "cache");
        SourcePath = "Assets/model.src";
        Key.assetId = SourceId;
        Key.sourcePath = &SourcePath;
        Key.absolutePath = Project->File("Assets/model.src");
        Key.settingsHash = 0x5e77;
        Key.importerVersion = 3;
        SampleAsset::FailLoad = false;
        SampleAsset::FailState = false;
        ImportArtifactStore::SetMinImportMicros(1000);
    }
    void TearDown() override { Project.reset(); }

    // Runs a pretend import: reads the source, a palette it depends on and a library file, writes an
    // output and a library file, then fills the artifact with a main asset and two products.
    void Import(uint64_t micros = 5000, bool withProducts = true, bool mainCooks = true)
    {
        FileAccessLog log;
        {
            FileAccessScope scope(log);
            FileSystem::ReadText(Key.absolutePath);
            FileSystem::ReadText("project://Assets/palette.txt");
            FileSystem::ReadText("project://Library/cache.bin");
            FileSystem::WriteText("project://Assets/model.generated", "generated");
            FileSystem::WriteText("project://Library/scratch.bin", "scratch");
        }
        auto main = MakeSample("model", 41, {1, 2, 3, 4}, "main-state");
        main->FailCook = !mainCooks;
        auto mesh = MakeSample("mesh", 7, {9, 9}, "mesh-state");
        auto clip = MakeSample("clip", 8, {}, "clip-state");
        std::vector<ArtifactProduct> products;
        if (withProducts)
            products = {{"mesh", mesh.get()}, {"clip", clip.get()}};
        ImportArtifactStore::Fill(Key, main.get(), products, log, micros);
    }

    std::string Path() const { return ImportArtifactStore::ArtifactPath(SourceId); }
    bool ArtifactExists() const { return std::filesystem::exists(Path()); }
    ArtifactView ParseFile(std::vector<uint8_t>& storage) const
    {
        storage = ReadAll(Path());
        ArtifactView view;
        EXPECT_TRUE(ImportArtifactStore::Parse(storage.data(), storage.size(), view));
        return view;
    }
    // True when LoadMain rebuilt the main asset; the asset is destroyed again.
    bool MainLoads()
    {
        Asset* asset = ImportArtifactStore::LoadMain(Key);
        ReleaseAsset(asset);
        return asset != nullptr;
    }

    std::unique_ptr<ScratchProject> Project;
    std::string SourcePath;
    ImportKey Key;
};

TEST_F(ArtifactStoreTest, DirectoryAndPathFollowTheProjectScheme)
{
    EXPECT_EQ(ImportArtifactStore::Directory(), Project->Root + "/Library/Artifacts");
    EXPECT_EQ(Path(), Project->Root + "/Library/Artifacts/01/0123456789abcdef-fedcba9876543210.qfart");
    PathSchemes::Unregister("project");
    EXPECT_EQ(ImportArtifactStore::Directory(), "Library/Artifacts");
    EXPECT_EQ(ImportArtifactStore::ArtifactPath(SourceId), "Library/Artifacts/01/0123456789abcdef-fedcba9876543210.qfart");
}

TEST_F(ArtifactStoreTest, MainAndProductsRoundTripWithStringsAndInputs)
{
    Import();
    ASSERT_TRUE(ArtifactExists());
    std::vector<uint8_t> storage;
    const ArtifactView view = ParseFile(storage);
    EXPECT_EQ(view.mainCooked, 1u);
    EXPECT_EQ(view.mainType, SampleAsset::StaticType()->Hash);
    EXPECT_EQ(view.importerVersion, 3u);
    EXPECT_EQ(view.settingsHash, 0x5e77u);
    EXPECT_EQ(view.sourceSize, 14u);
    EXPECT_EQ(view.key, ImportArtifactStore::ComputeKey(FileSystem::HashBytes("source content", 14), 0x5e77, 3));
    // The source itself and library files are neither dependencies nor outputs.
    ASSERT_EQ(view.dependencyCount, 1u);
    EXPECT_EQ(ImportArtifactStore::StringAt(view, Load<uint32_t>(storage.data() + 128)), "project://Assets/palette.txt");
    EXPECT_EQ(Load<uint64_t>(storage.data() + 132), 14u);
    EXPECT_EQ(Load<uint64_t>(storage.data() + 148), FileSystem::HashBytes("red green blue", 14));
    ASSERT_EQ(view.outputCount, 1u);
    EXPECT_EQ(ImportArtifactStore::StringAt(view, Load<uint32_t>(storage.data() + view.Outputs.Offset)),
              "project://Assets/model.generated");
    EXPECT_EQ(view.productCount, 2u);

    auto* main = static_cast<SampleAsset*>(ImportArtifactStore::LoadMain(Key));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->assetId, SourceId);
    EXPECT_EQ(main->virtualPath, "Assets/model.src");
    EXPECT_EQ(main->Name, "model");
    EXPECT_EQ(main->Value, 41u);
    EXPECT_EQ(main->Payload, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(main->State, "main-state");
    // The payload can also be streamed from the artifact file while LoadCooked runs.
    EXPECT_NE(main->Stream.File, nullptr);
    EXPECT_EQ(main->Stream.Offset, view.MainPayload.Offset);
    EXPECT_EQ(main->Stream.Length, 4u);
    EXPECT_EQ(AssetSource::CurrentPayloadStream(), nullptr);
    ReleaseAsset(main);

    struct Case
    {
        const char* Key;
        Guid Product;
        int Result;
        const char* Name;
        const char* State;
    };
    const Case cases[] = {{"mesh", MeshId, 1, "mesh", "mesh-state"},
                          {"clip", ClipId, 1, "clip", "clip-state"},
                          {"absent", ClipId, 2, nullptr, nullptr},
                          {"mesh", Guid{}, 0, nullptr, nullptr},
                          {"", MeshId, 0, nullptr, nullptr}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Key);
        Asset* out = reinterpret_cast<Asset*>(uintptr_t(1));
        EXPECT_EQ(ImportArtifactStore::LoadProduct(Key, c.Key, c.Product, "Assets/model.src:product", out), c.Result);
        if (c.Result != 1)
        {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        auto* product = static_cast<SampleAsset*>(out);
        ASSERT_NE(product, nullptr);
        EXPECT_EQ(product->assetId, c.Product);
        EXPECT_EQ(product->virtualPath, "Assets/model.src:product");
        EXPECT_EQ(product->Name, c.Name);
        EXPECT_EQ(product->State, c.State);
        ReleaseAsset(product);
    }
}

TEST_F(ArtifactStoreTest, ValidationFollowsSourceSettingsVersionAndInputs)
{
    struct Case
    {
        const char* Name;
        std::function<void(ArtifactStoreTest&)> Change;
        bool Loads;
    };
    const Case cases[] = {
        {"nothing changed", [](ArtifactStoreTest&) {}, true},
        {"importer version", [](ArtifactStoreTest& t) { t.Key.importerVersion = 4; }, false},
        {"settings", [](ArtifactStoreTest& t) { t.Key.settingsHash = 1; }, false},
        {"source content", [](ArtifactStoreTest& t) { t.Project->Write("Assets/model.src", "source CONTENT"); }, false},
        {"source time only",
         [](ArtifactStoreTest& t) { ShiftWriteTime(t.Key.absolutePath, std::chrono::seconds(-100)); }, true},
        {"output deleted",
         [](ArtifactStoreTest& t) { std::filesystem::remove(t.Project->File("Assets/model.generated")); }, false},
        {"dependency content",
         [](ArtifactStoreTest& t) { t.Project->Write("Assets/palette.txt", "red green cyan"); }, false},
        {"dependency deleted",
         [](ArtifactStoreTest& t) { std::filesystem::remove(t.Project->File("Assets/palette.txt")); }, false},
        {"dependency time only",
         [](ArtifactStoreTest& t) { ShiftWriteTime(t.Project->File("Assets/palette.txt"), std::chrono::seconds(-100)); },
         true},
        {"no source path", [](ArtifactStoreTest& t) { t.Key.sourcePath = nullptr; }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SetUp();
        Import();
        c.Change(*this);
        EXPECT_EQ(MainLoads(), c.Loads);
        // An outdated artifact stays on disk for the import that follows to replace.
        EXPECT_TRUE(ArtifactExists());
    }
}

TEST_F(ArtifactStoreTest, RefreshWritesMovedStampsSoTheNextCheckNeedsNoHash)
{
    Import();
    std::vector<uint8_t> before;
    const ArtifactView old = ParseFile(before);

    // Source: a moved time goes into the header; the checksum covers only the sections.
    ShiftWriteTime(Key.absolutePath, std::chrono::seconds(-100));
    ASSERT_TRUE(MainLoads());
    std::vector<uint8_t> afterSource;
    ArtifactView view = ParseFile(afterSource);
    EXPECT_EQ(view.sourceTime, FileSystem::GetLastWriteTime(Key.absolutePath));
    EXPECT_NE(view.sourceTime, old.sourceTime);
    EXPECT_EQ(view.crc, old.crc);

    // Dependency: its record gets the new size and time, and the checksum is computed again.
    const std::string palette = Project->File("Assets/palette.txt");
    ShiftWriteTime(palette, std::chrono::seconds(-200));
    ASSERT_TRUE(MainLoads());
    std::vector<uint8_t> afterDependency;
    view = ParseFile(afterDependency);
    EXPECT_EQ(Load<int64_t>(afterDependency.data() + 140), FileSystem::GetLastWriteTime(palette));
    EXPECT_NE(view.crc, old.crc);
    EXPECT_EQ(view.crc, Crc32c(afterDependency.data() + 128, afterDependency.size() - 128));

    // With the stamps written back, the next validation finds nothing to patch.
    OpenArtifact artifact;
    ASSERT_TRUE(ImportArtifactStore::OpenValidated(Key, artifact));
    EXPECT_FALSE(artifact.Stale);
    EXPECT_TRUE(artifact.Patches.empty());
}

TEST_F(ArtifactStoreTest, ChangedDependencyIsRewrittenByTheNextImport)
{
    Import();
    Project->Write("Assets/palette.txt", "red green cyan");
    ASSERT_FALSE(MainLoads());
    // The key, settings, version, cooked flag and product count are all unchanged; the artifact must
    // still take the new dependency record, or every later load would import again.
    Import();
    EXPECT_TRUE(MainLoads());
    std::vector<uint8_t> storage;
    ParseFile(storage);
    EXPECT_EQ(Load<uint64_t>(storage.data() + 148), FileSystem::HashBytes("red green cyan", 14));

    // An import whose inputs match the stored artifact leaves the file as it is.
    const auto written = std::filesystem::last_write_time(Path());
    std::filesystem::last_write_time(Path(), written - std::chrono::minutes(10));
    const std::vector<uint8_t> bytes = ReadAll(Path());
    Import();
    EXPECT_EQ(ReadAll(Path()), bytes);
    EXPECT_EQ(std::filesystem::last_write_time(Path()), written - std::chrono::minutes(10));
}

TEST_F(ArtifactStoreTest, FillWritesOnlyCompleteImportsThatTookLongEnough)
{
    struct Case
    {
        const char* Name;
        std::function<void(ArtifactStoreTest&)> Run;
        bool Written;
    };
    const auto fillWith = [](ArtifactStoreTest& t, std::vector<ArtifactProduct> products)
    {
        FileAccessLog log;
        auto main = MakeSample("model", 1, {}, "");
        ImportArtifactStore::Fill(t.Key, main.get(), products, log, 5000);
    };
    auto productAsset = MakeSample("mesh", 1, {}, "");
    auto failingAsset = MakeSample("bad", 1, {}, "");
    failingAsset->FailCook = true;
    SampleAsset* product = productAsset.get();
    SampleAsset* failing = failingAsset.get();
    const Case cases[] = {
        {"999 microseconds", [](ArtifactStoreTest& t) { t.Import(999); }, false},
        {"1000 microseconds", [](ArtifactStoreTest& t) { t.Import(1000); }, true},
        {"raised minimum",
         [](ArtifactStoreTest& t) {
             ImportArtifactStore::SetMinImportMicros(10000);
             t.Import(9999);
         },
         false},
        {"null product", [fillWith](ArtifactStoreTest& t) { fillWith(t, {{"mesh", nullptr}}); }, false},
        {"empty product key", [fillWith, product](ArtifactStoreTest& t) { fillWith(t, {{"", product}}); }, false},
        {"product cook fails",
         [fillWith, product, failing](ArtifactStoreTest& t) { fillWith(t, {{"mesh", product}, {"bad", failing}}); },
         false},
        {"main fails, no products", [](ArtifactStoreTest& t) { t.Import(5000, false, false); }, false},
        {"main fails, products cook", [](ArtifactStoreTest& t) { t.Import(5000, true, false); }, true},
        {"zero asset id",
         [](ArtifactStoreTest& t) {
             t.Key.assetId = Guid{};
             t.Import();
             t.Key.assetId = SourceId;
         },
         false},
        {"missing source",
         [](ArtifactStoreTest& t) {
             t.Key.absolutePath = t.Project->File("Assets/gone.src");
             t.Import();
         },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SetUp();
        c.Run(*this);
        EXPECT_EQ(ArtifactExists(), c.Written);
    }
}

TEST_F(ArtifactStoreTest, ArtifactWithoutMainStillServesProducts)
{
    Import(5000, true, false);
    std::vector<uint8_t> storage;
    EXPECT_EQ(ParseFile(storage).mainCooked, 0u);
    EXPECT_EQ(ImportArtifactStore::LoadMain(Key), nullptr);
    Asset* out = nullptr;
    EXPECT_EQ(ImportArtifactStore::LoadProduct(Key, "clip", ClipId, "clip", out), 1);
    ReleaseAsset(out);
}

TEST_F(ArtifactStoreTest, DamagedFilesAreDiscardedWithOneWarning)
{
    struct Case
    {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Damage;
    };
    const Case cases[] = {
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
        {"truncated header", [](std::vector<uint8_t>& b) { b.resize(60); }},
        {"truncated section", [](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"wrong magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
        {"bad checksum", [](std::vector<uint8_t>& b) { b[140] ^= 1; }},
        {"huge dependency count", [](std::vector<uint8_t>& b) { Artifacts::Store<uint32_t>(b.data() + 64, 0xFFFFFFF0u); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SetUp();
        Import();
        std::vector<uint8_t> bytes = ReadAll(Path());
        c.Damage(bytes);
        ASSERT_TRUE(FileSystem::WriteBytes(Path(), bytes.data(), bytes.size()));

        Testing::ScopedLogCapture capture;
        Asset* out = nullptr;
        EXPECT_EQ(ImportArtifactStore::LoadProduct(Key, "mesh", MeshId, "mesh", out), 0);
        EXPECT_EQ(out, nullptr);
        EXPECT_FALSE(ArtifactExists());
        const std::vector<Record> records = capture.Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(HasRecord(records, LogLevel::Warn,
                              "discarding an unreadable import artifact for 'Assets/model.src'. Re-importing"));
        // The next import writes a good artifact in its place.
        Import();
        EXPECT_TRUE(MainLoads());
    }
}

TEST_F(ArtifactStoreTest, ReconstructFailuresWarnAndLeaveNothing)
{
    Import();
    struct Case
    {
        const char* Name;
        bool FailLoad;
        bool FailState;
        const char* Message;
    };
    const Case cases[] = {
        {"cooked record", true, false, "'Assets/model.src' couldn't load its import artifact. Re-importing"},
        {"import state", false, true,
         "'Assets/model.src' couldn't load the import state in its artifact. Re-importing"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SampleAsset::FailLoad = c.FailLoad;
        SampleAsset::FailState = c.FailState;
        Testing::ScopedLogCapture capture;
        EXPECT_EQ(ImportArtifactStore::LoadMain(Key), nullptr);
        EXPECT_TRUE(HasRecord(capture.Take(), LogLevel::Warn, c.Message));
        EXPECT_EQ(AssetSource::CurrentPayloadStream(), nullptr);
    }
    SampleAsset::FailLoad = false;
    SampleAsset::FailState = false;

    // A type hash the registry does not know, or one that is not an asset, gives null silently.
    Testing::ScopedLogCapture capture;
    CookedReader record, payload, state;
    EXPECT_EQ(ImportArtifactStore::Reconstruct(0xdeadbeef, SourceId, "x", record, payload, state), nullptr);
    EXPECT_EQ(ImportArtifactStore::Reconstruct(Object::StaticType()->Hash, SourceId, "x", record, payload, state),
              nullptr);
    EXPECT_TRUE(capture.Take().empty());
}

TEST_F(ArtifactStoreTest, TouchRenewsOnlyTimesAnHourOld)
{
    struct Case
    {
        const char* Name;
        std::chrono::minutes Age;
        bool Renewed;
    };
    const Case cases[] = {{"two hours", std::chrono::minutes(120), true},
                          {"just over an hour", std::chrono::minutes(61), true},
                          {"half an hour", std::chrono::minutes(30), false}};
    const std::string path = Project->File("Assets/palette.txt");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const auto now = std::filesystem::file_time_type::clock::now();
        std::filesystem::last_write_time(path, now - c.Age);
        ImportArtifactStore::Touch(path);
        const auto age = now - std::filesystem::last_write_time(path);
        EXPECT_EQ(age < std::chrono::minutes(5), c.Renewed);
    }
    ImportArtifactStore::Touch(Project->File("Assets/none.txt")); // a missing file is ignored
}
} // namespace
} // namespace Quillfern::ArtifactTest
