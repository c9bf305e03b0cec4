// Sidecars, the project index, source scans, the import context's product guids and the loose source.

#include "SourceTreeTestSupport.h"

#include <Quillfern/Core/ImportContext.h>

#include <fmt/format.h>

#include <functional>

namespace Quillfern::AssetTest
{
namespace
{
std::string TypeText(uint64_t hash) { return fmt::format("{:016x}", hash); }

class SidecarTest : public SourceTreeTest
{
protected:
    std::string NoteType() const { return TypeText(NoteAsset::StaticType()->Hash); }
    std::string Meta(const std::string& relative) const { return (Root / (relative + ".meta")).string(); }
};

TEST_F(SidecarTest, WritesMembersInOrderAndKeepsWhatItDoesNotReplace)
{
    WriteSource("Assets/a.note", "hello");
    WriteFile(Meta("Assets/a.note"),
              R"({"zeta": 1, "assetId": "bad", "importer": {"extra": true, "settings": {"a": 2}, "type": "t"},)"
              R"( "products": [{"key": "k"}], "alpha": "b"})");
    const Guid id{0x1111, 0x2222};

    ASSERT_TRUE(AssetDatabase::WriteSidecar(Meta("Assets/a.note"), NotePath, id, 0x1234, nullptr, nullptr));
    EXPECT_EQ(ReadSource("Assets/a.note.meta"), "{\n"
                                                "\t\"assetId\": \"0000000000001111-0000000000002222\",\n"
                                                "\t\"type\": \"0000000000001234\",\n"
                                                "\t\"importer\": {\n"
                                                "\t\t\"type\": \"0000000000001234\",\n"
                                                "\t\t\"settings\": {\n"
                                                "\t\t\t\"a\": 2\n"
                                                "\t\t},\n"
                                                "\t\t\"extra\": true\n"
                                                "\t},\n"
                                                "\t\"products\": [\n"
                                                "\t\t{\n"
                                                "\t\t\t\"key\": \"k\"\n"
                                                "\t\t}\n"
                                                "\t],\n"
                                                "\t\"zeta\": 1,\n"
                                                "\t\"alpha\": \"b\"\n"
                                                "}");

    // A full product list and new settings replace theirs; a product without a name has no "name".
    ProductRecordList products;
    products.push_back(ProductRecord{"Parts/x", 0xab, Guid{3, 4}, 1, "x"});
    products.push_back(ProductRecord{"Parts/y", 0, Guid{5, 6}, 0, ""});
    Arena arena(256, MemoryTag::Core);
    JSON::Value settings;
    ASSERT_TRUE(JSON::Parse(settings, R"({"prefix": "p"})", arena));
    ASSERT_TRUE(AssetDatabase::WriteSidecar(Meta("Assets/a.note"), NotePath, id, 0x1234, &products, &settings));
    EXPECT_EQ(ReadSource("Assets/a.note.meta"), "{\n"
                                                "\t\"assetId\": \"0000000000001111-0000000000002222\",\n"
                                                "\t\"type\": \"0000000000001234\",\n"
                                                "\t\"importer\": {\n"
                                                "\t\t\"type\": \"0000000000001234\",\n"
                                                "\t\t\"settings\": {\n"
                                                "\t\t\t\"prefix\": \"p\"\n"
                                                "\t\t},\n"
                                                "\t\t\"extra\": true\n"
                                                "\t},\n"
                                                "\t\"products\": [\n"
                                                "\t\t{\n"
                                                "\t\t\t\"key\": \"Parts/x\",\n"
                                                "\t\t\t\"type\": \"00000000000000ab\",\n"
                                                "\t\t\t\"guid\": \"0000000000000003-0000000000000004\",\n"
                                                "\t\t\t\"name\": \"x\"\n"
                                                "\t\t},\n"
                                                "\t\t{\n"
                                                "\t\t\t\"key\": \"Parts/y\",\n"
                                                "\t\t\t\"type\": \"0000000000000000\",\n"
                                                "\t\t\t\"guid\": \"0000000000000005-0000000000000006\"\n"
                                                "\t\t}\n"
                                                "\t],\n"
                                                "\t\"zeta\": 1,\n"
                                                "\t\"alpha\": \"b\"\n"
                                                "}");

    // Read back: the records come in order; the claimed flag is never stored.
    Guid readId;
    uint64_t readType = 0;
    ProductRecordList read;
    ASSERT_TRUE(AssetDatabase::ReadSidecar(Meta("Assets/a.note"), readId, readType, &read));
    EXPECT_EQ(readId, id);
    EXPECT_EQ(readType, 0x1234u);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].key, "Parts/x");
    EXPECT_EQ(read[0].claimed, 0);
    EXPECT_EQ(read[1].name, "");
}

TEST_F(SidecarTest, TypeHashTextAndProductElementsReadStrictly)
{
    struct Case
    {
        const char* Name;
        const char* TypeJson;
        uint64_t Expected;
    };
    const Case cases[] = {
        {"lower case", "\"00000000000000ab\"", 0xab},
        {"upper case", "\"ABCDEF0123456789\"", 0xabcdef0123456789ull},
        {"15 digits", "\"0000000000000ab\"", 0},
        {"17 digits", "\"00000000000000abc\"", 0},
        {"not hexadecimal", "\"00000000000000ag\"", 0},
        {"a number", "171", 0},
        {"missing", "null", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        WriteFile(Meta("Assets/t.note"),
                  fmt::format(R"({{"assetId": "0000000000000001-0000000000000002", "type": {},)"
                              R"( "products": [{{"key": "a", "guid": "0000000000000003-0000000000000004", "type": {}}},)"
                              R"( {{"guid": "0000000000000005-0000000000000006"}}, {{"key": "b", "guid": "zz"}},)"
                              R"( {{"key": "c", "guid": "0000000000000000-0000000000000000"}}]}})",
                              c.TypeJson, c.TypeJson));
        Guid id;
        uint64_t type = 99;
        ProductRecordList products;
        ASSERT_TRUE(AssetDatabase::ReadSidecar(Meta("Assets/t.note"), id, type, &products));
        EXPECT_EQ(id, (Guid{1, 2}));
        EXPECT_EQ(type, c.Expected);
        // Elements without a key or a usable guid are dropped; a bad type stays as 0.
        ASSERT_EQ(products.size(), 1u);
        EXPECT_EQ(products[0].key, "a");
        EXPECT_EQ(products[0].typeHash, c.Expected);
    }

    struct Broken
    {
        const char* Name;
        const char* Text;
    };
    const Broken broken[] = {{"empty", ""}, {"not JSON", "{"}, {"an array", "[1]"}};
    for (const Broken& b : broken)
    {
        SCOPED_TRACE(b.Name);
        WriteFile(Meta("Assets/t.note"), b.Text);
        Guid id;
        uint64_t type = 0;
        EXPECT_FALSE(AssetDatabase::ReadSidecar(Meta("Assets/t.note"), id, type, nullptr));
    }
    EXPECT_EQ(AssetDatabase::SidecarPath("project://Assets\\x.png"), "project://Assets/x.png.meta");
}

TEST_F(SidecarTest, ResolvingGivesANewSourceAStableIdentity)
{
    WriteSource("Assets/a.note", "hello");
    const Guid id = AssetDatabase::ResolveGuid(NotePath);
    ASSERT_FALSE(id.IsZero());
    EXPECT_EQ(ReadSource("Assets/a.note.meta"), fmt::format("{{\n"
                                                            "\t\"assetId\": \"{}\",\n"
                                                            "\t\"type\": \"{}\",\n"
                                                            "\t\"importer\": {{\n"
                                                            "\t\t\"type\": \"{}\",\n"
                                                            "\t\t\"settings\": {{\n"
                                                            "\t\t\t\"prefix\": \"\"\n"
                                                            "\t\t}}\n"
                                                            "\t}}\n"
                                                            "}}",
                                                            id.ToString(), NoteType(), NoteType()));
    Restart();
    EXPECT_EQ(AssetDatabase::ResolveGuid(NotePath), id);
}

TEST_F(SidecarTest, RepairsAMissingTypeAndKeepsTheId)
{
    struct Case
    {
        const char* Name;
        const char* TypeJson;
        bool Repaired;
    };
    const Case cases[] = {
        {"sixteen zeros", "\"0000000000000000\"", true},
        {"15 digits", "\"000000000000001\"", true},
        {"a number", "5", true},
        {"another well-formed type", "\"00000000000000aa\"", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Restart();
        WriteSource("Assets/a.note", "hello");
        const std::string before = fmt::format(
            R"({{"assetId": "0000000000000007-0000000000000008", "type": {}, "importer": {{"settings": {{"old": 1, "prefix": "p"}}}}, "mine": 2}})",
            c.TypeJson);
        WriteFile(Meta("Assets/a.note"), before);
        EXPECT_EQ(AssetDatabase::ResolveGuid(NotePath), (Guid{7, 8}));
        if (!c.Repaired)
        {
            EXPECT_EQ(ReadSource("Assets/a.note.meta"), before);
            continue;
        }
        const JSON::Value& sidecar = Sidecar("Assets/a.note");
        EXPECT_EQ(sidecar.Get("type").AsString(), NoteType());
        EXPECT_EQ(sidecar.Get("importer").Get("type").AsString(), NoteType());
        // Defaults first, overlaid with the old values; old keys the defaults lack follow.
        const JSON::Value& settings = sidecar.Get("importer").Get("settings");
        ASSERT_EQ(settings.Size(), 2u);
        EXPECT_EQ(settings.MemberKey(0), "prefix");
        EXPECT_EQ(settings.At(0).AsString(), "p");
        EXPECT_EQ(settings.MemberKey(1), "old");
        EXPECT_EQ(sidecar.Get("mine").AsNumber(), 2.0);
    }
}

TEST_F(SidecarTest, AZeroIdMakesANewOneAndAnUnimportableSourceIsNeverRecorded)
{
    WriteSource("Assets/a.note", "hello");
    WriteFile(Meta("Assets/a.note"),
              R"({"assetId": "0000000000000000-0000000000000000", "importer": {"settings": {"prefix": "q"}}})");
    const Guid id = AssetDatabase::ResolveGuid(NotePath);
    EXPECT_FALSE(id.IsZero());
    EXPECT_EQ(Sidecar("Assets/a.note").Get("importer").Get("settings").Get("prefix").AsString(), "q");

    WriteSource("Assets/b.zzz", "x");
    Sink->Take();
    EXPECT_TRUE(AssetDatabase::ResolveGuid("project://Assets/b.zzz").IsZero());
    EXPECT_EQ(Count(Sink->Take(), LogLevel::Error, "AssetDatabase: no importer for 'project://Assets/b.zzz'"), 1u);
    EXPECT_FALSE(std::filesystem::exists(File("Assets/b.zzz.meta")));
    EXPECT_TRUE(AssetDatabase::ResolveGuid("project://Assets/none.note").IsZero());
    EXPECT_EQ(Count(Sink->Take(), LogLevel::Error, "AssetDatabase: source 'project://Assets/none.note' doesn't exist"), 1u);
}

TEST_F(SidecarTest, AnUnwritableSidecarIsReportedOnceAndTheIdDoesNotDrift)
{
    WriteSource("Assets/a.note", "hello");
    // A directory where the sidecar belongs: no write can replace it.
    std::filesystem::create_directories(File("Assets/a.note.meta"));
    Sink->Take();
    const Guid first = AssetDatabase::ResolveGuid(NotePath);
    ASSERT_FALSE(first.IsZero());
    Asset* loaded = AssetDatabase::LoadByPath(NotePath);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->assetId, first);
    AssetDatabase::ReleaseRef(loaded);

    const auto records = Sink->Take();
    const std::string warning = fmt::format("AssetDatabase: couldn't write sidecar '{}'. The id of '{}' lasts only until exit",
                                            Path::Normalize(Meta("Assets/a.note")), NotePath);
    EXPECT_EQ(Count(records, LogLevel::Warn, warning), 1u);
}

class SourceScanTest : public SidecarTest
{
protected:
    // A minimal index with the given "entries" and "products" JSON.
    void WriteIndex(const std::string& entries, const std::string& products, const std::string& version = "1")
    {
        WriteFile(Root / ".assets.db",
                  fmt::format(R"({{"version": {}, "entries": {}, "products": {}}})", version, entries, products));
    }
};

TEST_F(SourceScanTest, IndexAndSidecarNames)
{
    struct Case
    {
        const char* Name;
        bool Expected;
    };
    const Case cases[] = {{".assets.db", true}, {".ASSETS.DB", true}, {"a.meta", true}, {"x.png.META", true},
                          {".meta", false},     {"meta", false},      {"a.metas", false}, {"assets.db", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(AssetDatabase::IsIndexOrSidecarName(c.Name), c.Expected);
    }
    EXPECT_EQ(AssetDatabase::SchemeRootDirectory("project"), Path::Normalize(Root.string()));
    EXPECT_EQ(AssetDatabase::SchemeRootDirectory("nowhere"), "");
    EXPECT_TRUE(AssetDatabase::CanImport("project://Assets/a.NOTE"));
    EXPECT_FALSE(AssetDatabase::CanImport("project://Assets/a.zzz"));
}

TEST_F(SourceScanTest, ProjectScanRecordsEveryFileAndWritesTheIndex)
{
    WriteSource("Assets/a.note", "hello");
    WriteSource("Assets/Deep/b.zzz", "x");
    WriteSource("Assets/.meta", "a hidden file is no source, whatever its name");
    WriteSource("Outside/c.note", "not under Assets");
    AssetDatabase::ScanProjectDirectory();

    const Guid a = AssetDatabase::FindGuidByPath(NotePath);
    const Guid b = AssetDatabase::FindGuidByPath("project://Assets/Deep/b.zzz");
    ASSERT_FALSE(a.IsZero());
    ASSERT_FALSE(b.IsZero());
    EXPECT_TRUE(AssetDatabase::FindGuidByPath("project://Assets/.meta").IsZero());
    EXPECT_TRUE(AssetDatabase::FindGuidByPath("project://Outside/c.note").IsZero());
    EXPECT_FALSE(std::filesystem::exists(File("Outside/c.note.meta")));
    // No importer claims ".zzz": its sidecar carries type 0.
    EXPECT_EQ(Sidecar("Assets/Deep/b.zzz").Get("type").AsString(), TypeText(0));
    EXPECT_EQ(Sidecar("Assets/a.note").Get("type").AsString(), NoteType());

    const std::string text = ReadSource(".assets.db");
    Arena arena(text.size() + 64, MemoryTag::Core);
    JSON::Value root;
    ASSERT_TRUE(JSON::Parse(root, text, arena));
    EXPECT_EQ(root.MemberKey(0), "version");
    EXPECT_EQ(root.Get("version").AsNumber(), 1.0);
    EXPECT_EQ(root.Get("entries").Get(a.ToString()).AsString(), NotePath);
    EXPECT_EQ(root.Get("entries").Size(), 2u);
    EXPECT_TRUE(root.Get("products").IsObject());

    // The next session knows every id from the index before anything is scanned.
    std::filesystem::remove(File("Assets/a.note.meta"));
    Restart();
    EXPECT_EQ(AssetDatabase::FindGuidByPath(NotePath), a);
    EXPECT_EQ(AssetDatabase::FindPathByGuid(b), "project://Assets/Deep/b.zzz");
}

TEST_F(SourceScanTest, IndexEntriesAreReadOnlyWhenWellFormed)
{
    const std::string good = "0000000000000001-0000000000000002";
    const std::string product = R"({"0000000000000009-0000000000000009": {"source": "0000000000000001-0000000000000002", "key": "k", "name": "n"},)"
                                R"( "0000000000000008-0000000000000008": {"source": "0000000000000001-0000000000000002"},)"
                                R"( "0000000000000007-0000000000000007": {"source": "0000000000000000-0000000000000000", "key": "k"}})";
    const std::string entries = fmt::format(R"({{"{}": "project://Assets\\x.note", "zz": "project://y", "{}": 5}})", good,
                                            "0000000000000003-0000000000000004");
    struct Case
    {
        const char* Name;
        std::string Entries;
        std::string Version;
        bool Read;
    };
    // The version is not looked at: an index of any version, or none, is read the same way.
    const Case cases[] = {
        {"object", entries, "1", true},
        {"another version", entries, "7", true},
        {"no version", entries, "null", true},
        {"array", "[]", "1", false},
        {"missing", "null", "1", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        WriteIndex(c.Entries, product, c.Version);
        Restart();
        EXPECT_EQ(AssetDatabase::FindPathByGuid(Guid{1, 2}), c.Read ? "project://Assets/x.note" : "");
        EXPECT_EQ(AssetDatabase::FindGuidByPath("project://Assets/x.note"), c.Read ? (Guid{1, 2}) : Guid{});
        EXPECT_TRUE(AssetDatabase::FindPathByGuid(Guid{3, 4}).empty());
        EXPECT_EQ(AssetDatabase::FindSourceOfProduct(Guid{9, 9}), c.Read ? (Guid{1, 2}) : Guid{});
        EXPECT_TRUE(AssetDatabase::FindSourceOfProduct(Guid{8, 8}).IsZero());
        EXPECT_TRUE(AssetDatabase::FindSourceOfProduct(Guid{7, 7}).IsZero());
    }
}

TEST_F(SourceScanTest, EngineScopeReadsSidecarsButNeverCreatesThem)
{
    const auto engine = Root / "Engine";
    WriteFile(engine / "known.note", "k");
    WriteFile(engine / "known.note.meta", R"({"assetId": "0000000000000005-0000000000000006", "type": "0000000000000001"})");
    WriteFile(engine / "unknown.note", "u");
    PathSchemes::Register("engine", Path::Normalize(engine.string()));
    Restart();
    AssetDatabase::ScanProjectDirectory();
    PathSchemes::Unregister("engine");
    EXPECT_EQ(AssetDatabase::FindGuidByPath("engine://known.note"), (Guid{5, 6}));
    EXPECT_TRUE(AssetDatabase::FindGuidByPath("engine://unknown.note").IsZero());
    EXPECT_FALSE(std::filesystem::exists(engine / "unknown.note.meta"));
    // Engine sources never enter the project index.
    EXPECT_EQ(ReadSource(".assets.db").find("engine://"), std::string::npos);
}

TEST_F(SourceScanTest, RescansKeepIdentitiesAndAMovedSourceKeepsItsInstance)
{
    WriteSource("Assets/a.note", "hello");
    AssetDatabase::ScanProjectDirectory();
    const Guid id = AssetDatabase::FindGuidByPath(NotePath);
    ASSERT_FALSE(id.IsZero());
    Asset* loaded = AssetDatabase::LoadProduct(id);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(static_cast<NoteAsset*>(loaded)->text, "hello");

    AssetDatabase::Refresh();
    EXPECT_EQ(AssetDatabase::FindGuidByPath(NotePath), id);

    // Moved together with its sidecar: same id, and the loaded instance follows the new path.
    std::filesystem::create_directories(File("Assets/Moved"));
    std::filesystem::rename(File("Assets/a.note"), File("Assets/Moved/a.note"));
    std::filesystem::rename(File("Assets/a.note.meta"), File("Assets/Moved/a.note.meta"));
    AssetDatabase::Refresh();
    EXPECT_EQ(AssetDatabase::FindGuidByPath("project://Assets/Moved/a.note"), id);
    EXPECT_TRUE(AssetDatabase::FindGuidByPath(NotePath).IsZero());
    EXPECT_EQ(loaded->virtualPath, "project://Assets/Moved/a.note");
    EXPECT_EQ(AssetDatabase::LoadProduct(id), loaded);
    AssetDatabase::ReleaseRef(loaded);
    AssetDatabase::ReleaseRef(loaded);
}

TEST_F(SourceScanTest, EverySpellingOfAPathLoadsTheOneInstance)
{
    WriteSource("Assets/a.note", "hello");
    std::filesystem::create_directories(File("Assets/Sub"));
    // A folder link reaches the same source and sidecar under a path no spelling rule can join: the guid
    // already has a live instance, so that one is handed out.
    std::filesystem::create_directory_symlink(File("Assets"), File("Linked"));
    const char* const spellings[] = {"project://Assets/./a.note", "project://Assets//a.note",
                                     "project://Assets/Sub/../a.note", "project://./Assets/a.note",
                                     "project://Linked/a.note"};
    for (const char* spelling : spellings)
    {
        SCOPED_TRACE(spelling);
        Asset* first = AssetDatabase::LoadByPath(NotePath);
        ASSERT_NE(first, nullptr);
        const Guid id = first->assetId;
        Asset* second = AssetDatabase::LoadByPath(spelling);
        EXPECT_EQ(second, first);
        EXPECT_EQ(first->virtualPath, NotePath);
        if (std::string_view(spelling).find("Linked") == std::string_view::npos)
        {
            EXPECT_EQ(AssetDatabase::FindGuidByPath(spelling), id);
            EXPECT_EQ(AssetDatabase::ResolveGuid(spelling), id);
        }

        // Releasing one load leaves the asset loaded and findable for the other.
        AssetDatabase::ReleaseRef(first);
        EXPECT_EQ(AssetDatabase::Pump(), 0u);
        EXPECT_EQ(AssetDatabase::FindLoaded(id), second);
        EXPECT_EQ(AssetDatabase::LoadByPath(NotePath), second);
        AssetDatabase::ReleaseRef(second);
        AssetDatabase::ReleaseRef(second);
        EXPECT_EQ(AssetDatabase::Pump(), 1u);
        EXPECT_EQ(AssetDatabase::FindLoaded(id), nullptr);
    }
    // Nothing is left for Terminate: the sanitizer build reports any instance that leaked.
}

TEST_F(SourceScanTest, ProductGuidsStayTheSameAcrossImportsAndSessions)
{
    WriteSource("Assets/a.note", "main\npart x first\npart y second");
    AssetDatabase::ScanProjectDirectory();
    Asset* main = AssetDatabase::LoadByPath(NotePath);
    ASSERT_NE(main, nullptr);
    AssetDatabase::ReleaseRef(main);
    const Guid x = ProductGuid("Assets/a.note", "Parts/x");
    const Guid y = ProductGuid("Assets/a.note", "Parts/y");
    ASSERT_FALSE(x.IsZero());
    ASSERT_FALSE(y.IsZero());
    EXPECT_NE(x, y);
    AssetDatabase::Pump();

    // A new session: the scan reads the products from the sidecar, the index lists them, and loading a
    // product by guid imports its source again under the same guids.
    Restart();
    AssetDatabase::ScanProjectDirectory();
    EXPECT_NE(ReadSource(".assets.db").find(x.ToString()), std::string::npos);
    EXPECT_EQ(AssetDatabase::FindSourceOfProduct(x), AssetDatabase::FindGuidByPath(NotePath));
    Asset* product = AssetDatabase::LoadProduct(y);
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(static_cast<NotePart*>(product)->text, "second");
    EXPECT_EQ(product->virtualPath, NotePath + " : y");
    EXPECT_EQ(ProductGuid("Assets/a.note", "Parts/x"), x);
    EXPECT_EQ(ProductGuid("Assets/a.note", "Parts/y"), y);
    AssetDatabase::ReleaseRef(product);
    // The loose source answers for sources only: a product guid has no file of its own.
    EXPECT_TRUE(LooseAssetSource::Instance().Contains(AssetDatabase::FindGuidByPath(NotePath)));
    EXPECT_FALSE(LooseAssetSource::Instance().Contains(y));
    EXPECT_EQ(LooseAssetSource::Instance().Load(y), nullptr);
}

TEST_F(SourceScanTest, ImportContextKeepsGuidsAndRefusesBadOffers)
{
    WriteSource("Assets/a.note", "main");
    const Guid source = AssetDatabase::ResolveGuid(NotePath);
    auto part = [](const char* text) {
        auto* asset = static_cast<NotePart*>(TypeRegistry::CreateInstance(NotePart::StaticType(), MemoryTag::Asset));
        asset->text = text;
        return asset;
    };
    ProductRecordList records;
    records.push_back(ProductRecord{"Parts/x", 0x1, Guid{40, 41}, 0, "old"});
    Sink->Take();
    {
        ImportContext context(AssetDatabase::Get(), source, NotePath, std::move(records));
        // A recorded key keeps its guid whatever type and name it is offered with now.
        EXPECT_EQ(ImportContext::AddProduct(&context.handle, "Parts/x", part("x"), "new"), (Guid{40, 41}));
        EXPECT_TRUE(context.changed);
        EXPECT_EQ(context.records[0].typeHash, NotePart::StaticType()->Hash);
        EXPECT_EQ(context.records[0].name, "new");
        EXPECT_TRUE(ImportContext::AddProduct(&context.handle, "Parts/x", part("again"), "new").IsZero());
        EXPECT_TRUE(ImportContext::AddProduct(&context.handle, "", part("nokey"), "").IsZero());
        EXPECT_TRUE(ImportContext::AddProduct(&context.handle, "Parts/z", nullptr, "").IsZero());
        const Guid fresh = context.Add("Parts/w", part("w"), "");
        EXPECT_FALSE(fresh.IsZero());
        ASSERT_NE(AssetDatabase::FindLoaded(fresh), nullptr);
        EXPECT_EQ(AssetDatabase::FindLoaded(Guid{40, 41})->virtualPath, NotePath + " : new");
        // Not committed: the registered products leave with the context.
    }
    EXPECT_EQ(AssetDatabase::FindLoaded(Guid{40, 41}), nullptr);
    const auto logged = Sink->Take();
    EXPECT_EQ(Count(logged, LogLevel::Error,
                    "AssetDatabase: '" + NotePath + "' added 'Parts/x' twice (product keys should be unique per source)"),
              1u);
    EXPECT_EQ(Count(logged, LogLevel::Error, "AssetDatabase: '" + NotePath + "' offered a product with no key"), 1u);

    // Outside a database import an offer is destroyed without a word.
    ImportContext detached;
    EXPECT_TRUE(ImportContext::AddProduct(&detached.handle, "Parts/x", part("x"), "").IsZero());
    EXPECT_TRUE(Sink->Take().empty());
}

TEST_F(SourceScanTest, CheckPackageResolvesNamesTheFirstMissingGuid)
{
    PackageWriter writer;
    writer.AddAsset(Text(Guid{1, 1}, "a", "x"));
    const std::string path = WritePackage(writer, "resolves.qfpak");
    std::string error;
    EXPECT_TRUE(AssetDatabase::CheckPackageResolves(path, {}, error));
    EXPECT_TRUE(AssetDatabase::CheckPackageResolves(path, {Guid{1, 1}}, error));
    EXPECT_FALSE(AssetDatabase::CheckPackageResolves(path, {Guid{1, 1}, Guid{2, 2}, Guid{3, 3}}, error));
    EXPECT_EQ(error, "the package doesn't resolve " + (Guid{2, 2}).ToString() + " (cooked into it)");
    error.clear();
    EXPECT_FALSE(AssetDatabase::CheckPackageResolves((Root / "missing.qfpak").string(), {}, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(SourceScanTest, AMountedPackageRefusesTheSourceTreeAndNeverWritesSidecars)
{
    // A player's directory: a package, an index that claims sources and products, and source files
    // without sidecars.
    WriteSource("Assets/a.note", "main\npart x first");
    WriteIndex(R"({"0000000000000001-0000000000000002": "project://Assets/a.note"})",
               R"({"0000000000000009-0000000000000009": {"source": "0000000000000001-0000000000000002", "key": "Parts/x"}})");
    Restart();
    PackageWriter writer;
    writer.AddAsset(Text(Guid{1, 1}, "a", "x"));
    std::string error;
    ASSERT_TRUE(AssetDatabase::MountPackage(WritePackage(writer, "player.qfpak"), error)) << error;
    const std::string index = ReadSource(".assets.db");
    Sink->Take();

    struct Case
    {
        const char* Operation;
        std::function<void()> Run;
    };
    const Case cases[] = {
        {"ScanProjectDirectory", [] { AssetDatabase::ScanProjectDirectory(); }},
        {"Refresh", [] { AssetDatabase::Refresh(); }},
        {"WriteIndex", [] { AssetDatabase::WriteIndex(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Operation);
        c.Run();
        const auto records = Sink->Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, LogLevel::Error);
        EXPECT_EQ(records[0].Function, "RefuseWriteLocked");
        EXPECT_EQ(records[0].Message,
                  fmt::format("AssetDatabase: {} is a source-tree operation and this build reads a package", c.Operation));
    }

    // Loads by product guid, by source guid and by path find nothing outside the package and write nothing.
    EXPECT_EQ(AssetDatabase::LoadProduct(Guid{9, 9}), nullptr);
    EXPECT_EQ(AssetDatabase::LoadProduct(Guid{1, 2}), nullptr);
    EXPECT_EQ(AssetDatabase::LoadByPath(NotePath), nullptr);
    WriteSource("Assets/b.note", "other");
    EXPECT_EQ(AssetDatabase::ResolveGuid("project://Assets/b.note"), Guid{});
    EXPECT_FALSE(std::filesystem::exists(File("Assets/a.note.meta")));
    EXPECT_FALSE(std::filesystem::exists(File("Assets/b.note.meta")));
    EXPECT_EQ(Notes.Imports, 0);
    EXPECT_EQ(ReadSource(".assets.db"), index);
    // A complete sidecar found there is read, never imported from nor rewritten: it names a packaged
    // asset or nothing.
    const std::string packagedSidecar = R"({"assetId": "0000000000000001-0000000000000001", "type": "0000000000000001"})";
    const std::string looseSidecar =
        R"({"assetId": "0000000000000004-0000000000000004", "type": "0000000000000001", "products": []})";
    WriteSource("Assets/c.note", "main\npart y new");
    WriteSource("Assets/c.note.meta", packagedSidecar);
    WriteSource("Assets/d.note", "main\npart y new");
    WriteSource("Assets/d.note.meta", looseSidecar);
    Asset* packaged = AssetDatabase::LoadByPath("project://Assets/c.note");
    ASSERT_NE(packaged, nullptr);
    EXPECT_EQ(packaged->assetId, (Guid{1, 1}));
    EXPECT_EQ(AssetDatabase::LoadProduct(Guid{1, 1}), packaged);
    EXPECT_EQ(AssetDatabase::LoadByPath("project://Assets/d.note"), nullptr);
    EXPECT_EQ(ReadSource("Assets/c.note.meta"), packagedSidecar);
    EXPECT_EQ(ReadSource("Assets/d.note.meta"), looseSidecar);
    EXPECT_EQ(Notes.Imports, 0);
    AssetDatabase::ReleaseRef(packaged);
    AssetDatabase::ReleaseRef(packaged);
}
} // namespace
} // namespace Quillfern::AssetTest
