// What a scan makes of a folder with a history: the index only hints, sidecars that can't be read stay
// untouched, copies get ids of their own, leftovers of interrupted writes are no sources. And imports
// whose source changes under them, or changes without its size and time showing it.

#include "SourceTreeTestSupport.h"

#include <fmt/format.h>

#include <filesystem>

namespace Quillfern::AssetTest
{
namespace
{
namespace fs = std::filesystem;

class ScanTruthTest : public SourceTreeTest
{
protected:
    std::string Meta(const std::string& relative) const { return (Root / (relative + ".meta")).string(); }
    std::vector<SourceListing> Sources()
    {
        std::vector<SourceListing> sources;
        AssetDatabase::ListSources(sources);
        return sources;
    }
    std::string Index() const { return ReadSource(".assets.db"); }
    Guid MetaId(const std::string& relative) { return Guid::Parse(Sidecar(relative).Get("assetId").AsString()); }
    // Loads the note, gives the reference back and pumps it away; returns its text.
    std::string ImportText(const std::string& path = NotePath)
    {
        Asset* asset = AssetDatabase::LoadByPath(path);
        if (asset == nullptr)
            return "<null>";
        const std::string text = static_cast<NoteAsset*>(asset)->text;
        AssetDatabase::ReleaseRef(asset);
        AssetDatabase::Pump();
        return text;
    }
    // A scanned and imported note with one product, both known to the index.
    void IndexNoteWithProduct(Guid& id, Guid& product)
    {
        WriteSource("Assets/a.note", "a\npart x one");
        ASSERT_TRUE(AssetDatabase::ScanProjectDirectory());
        id = AssetDatabase::FindGuidByPath(NotePath);
        ASSERT_FALSE(id.IsZero());
        EXPECT_EQ(ImportText(), "a");
        product = ProductGuid("Assets/a.note", "Parts/x");
        ASSERT_FALSE(product.IsZero());
        ASSERT_TRUE(AssetDatabase::ScanProjectDirectory());
    }
};

TEST_F(ScanTruthTest, EntriesWhoseFileIsGoneAreDroppedWithTheirProducts)
{
    WriteSource("Assets/a.note", "a");
    WriteSource("Assets/b.note", "b\npart x one");
    ASSERT_TRUE(AssetDatabase::ScanProjectDirectory());
    const Guid a = AssetDatabase::FindGuidByPath(NotePath);
    const Guid b = AssetDatabase::FindGuidByPath("project://Assets/b.note");
    EXPECT_EQ(ImportText("project://Assets/b.note"), "b");
    const Guid x = ProductGuid("Assets/b.note", "Parts/x");
    ASSERT_FALSE(x.IsZero());

    fs::remove(File("Assets/b.note"));
    fs::remove(File("Assets/b.note.meta"));
    // A new session reads the old index first; the scan has the last word.
    Restart();
    ASSERT_TRUE(AssetDatabase::ScanProjectDirectory());
    const auto sources = Sources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].assetId, a);
    EXPECT_EQ(AssetDatabase::FindPathByGuid(b), "");
    EXPECT_TRUE(AssetDatabase::FindGuidByPath("project://Assets/b.note").IsZero());
    EXPECT_TRUE(AssetDatabase::FindSourceOfProduct(x).IsZero());
    EXPECT_EQ(Index().find(b.ToString()), std::string::npos);
    EXPECT_EQ(Index().find(x.ToString()), std::string::npos);
}

TEST_F(ScanTruthTest, ASourceKeepsOneIdWhateverHappenedToItsSidecar)
{
    Guid id, x;
    ASSERT_NO_FATAL_FAILURE(IndexNoteWithProduct(id, x));

    // Deleted: the ids the index knows for the path and its products come back, whether a load or a
    // scan meets it first.
    fs::remove(File("Assets/a.note.meta"));
    Restart();
    EXPECT_EQ(ImportText(), "a");
    EXPECT_EQ(MetaId("Assets/a.note"), id);
    EXPECT_EQ(ProductGuid("Assets/a.note", "Parts/x"), x);
    fs::remove(File("Assets/a.note.meta"));
    AssetDatabase::Refresh();
    EXPECT_EQ(MetaId("Assets/a.note"), id);
    EXPECT_EQ(ProductGuid("Assets/a.note", "Parts/x"), x);
    fs::remove(File("Assets/a.note.meta"));
    Restart();
    ASSERT_TRUE(AssetDatabase::ScanProjectDirectory());
    EXPECT_EQ(MetaId("Assets/a.note"), id);
    EXPECT_EQ(ProductGuid("Assets/a.note", "Parts/x"), x);
    EXPECT_EQ(AssetDatabase::FindSourceOfProduct(x), id);
    EXPECT_EQ(ImportText(), "a");
    EXPECT_EQ(ProductGuid("Assets/a.note", "Parts/x"), x);
    ASSERT_EQ(Sources().size(), 1u);
    EXPECT_EQ(AssetDatabase::FindGuidByPath(NotePath), id);

    // Replaced by one with another id: the sidecar wins and the old id names nothing any more, so a
    // reference to it dangles here exactly as on a clean checkout.
    WriteFile(Meta("Assets/a.note"), R"({"assetId": "0000000000000007-0000000000000008"})");
    Restart();
    ASSERT_TRUE(AssetDatabase::ScanProjectDirectory());
    const auto sources = Sources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].assetId, (Guid{7, 8}));
    EXPECT_EQ(AssetDatabase::FindPathByGuid(id), "");
    EXPECT_EQ(Index().find(id.ToString()), std::string::npos);
}

TEST_F(ScanTruthTest, AnUnreadableSidecarIsReportedAndNeverOverwritten)
{
    const std::string good = fmt::format(R"({{"assetId": "0000000000000007-0000000000000008", "type": "{:016x}",)"
                                         R"( "importer": {{"settings": {{"prefix": "p:"}}}}}})",
                                         NoteAsset::StaticType()->Hash);
    struct Case
    {
        const char* Name;
        std::string Text;
        bool Readable;
    };
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + good, true},
        {"merge conflict", "<<<<<<< HEAD\n" + good + "\n=======\n{}\n>>>>>>> theirs\n", false},
        {"cut short", good.substr(0, 20), false},
        {"empty", "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        fs::remove(File(".assets.db"));
        Restart();
        WriteSource("Assets/a.note", "a");
        WriteFile(Meta("Assets/a.note"), c.Text);
        Sink->Take();
        EXPECT_EQ(AssetDatabase::ScanProjectDirectory(), c.Readable);
        const std::string error = fmt::format("AssetDatabase: sidecar '{}' isn't readable JSON. '{}' is skipped",
                                              Path::Normalize(Meta("Assets/a.note")), NotePath);
        if (c.Readable)
        {
            EXPECT_EQ(AssetDatabase::FindGuidByPath(NotePath), (Guid{7, 8}));
            EXPECT_EQ(ImportText(), "p:a");
        }
        else
        {
            EXPECT_TRUE(AssetDatabase::FindGuidByPath(NotePath).IsZero());
            EXPECT_EQ(Count(Sink->Take(), LogLevel::Error, error), 1u);
            // A load by path refuses it the same way.
            EXPECT_EQ(ImportText(), "<null>");
            EXPECT_EQ(Count(Sink->Take(), LogLevel::Error, error), 1u);
            EXPECT_EQ(ReadSource("Assets/a.note.meta"), c.Text);
        }
    }
}

TEST_F(ScanTruthTest, ASourceSkippedForItsSidecarKeepsItsIdInTheIndex)
{
    Guid id, x;
    ASSERT_NO_FATAL_FAILURE(IndexNoteWithProduct(id, x));

    // A failed merge leaves conflict markers; the scans meanwhile must not forget what the sidecar held,
    // so deleting it, as the error suggests, brings back the same ids.
    const std::string good = ReadSource("Assets/a.note.meta");
    WriteFile(Meta("Assets/a.note"), "<<<<<<< HEAD\n" + good + "=======\n{}\n>>>>>>> theirs\n");
    Restart();
    EXPECT_FALSE(AssetDatabase::ScanProjectDirectory());
    Restart();
    EXPECT_FALSE(AssetDatabase::ScanProjectDirectory());
    EXPECT_NE(Index().find(id.ToString()), std::string::npos);
    EXPECT_NE(Index().find(x.ToString()), std::string::npos);

    fs::remove(File("Assets/a.note.meta"));
    Restart();
    ASSERT_TRUE(AssetDatabase::ScanProjectDirectory());
    EXPECT_EQ(MetaId("Assets/a.note"), id);
    EXPECT_EQ(AssetDatabase::FindGuidByPath(NotePath), id);
    EXPECT_EQ(ImportText(), "a");
    EXPECT_EQ(ProductGuid("Assets/a.note", "Parts/x"), x);
}

TEST_F(ScanTruthTest, ACopyOfASourceAndItsSidecarGetsAnIdOfItsOwn)
{
    const std::string sidecar =
        R"({"assetId": "0000000000000007-0000000000000008", "products": [{"key": "Parts/x", "guid": "0000000000000009-0000000000000009"}]})";
    struct Case
    {
        const char* Name;
        const char* IndexedPath; // where the index puts the id; null: no index
        std::string Owner, Copy;
    };
    const Case cases[] = {
        {"first in path order keeps it", nullptr, "project://Assets/a.note", "project://Assets/b.note"},
        {"the index names the owner", "project://Assets/b.note", "project://Assets/b.note", "project://Assets/a.note"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        fs::remove_all(File("Assets"));
        fs::remove(File(".assets.db"));
        WriteSource("Assets/a.note", "a");
        WriteSource("Assets/b.note", "a");
        WriteFile(Meta("Assets/a.note"), sidecar);
        WriteFile(Meta("Assets/b.note"), sidecar);
        if (c.IndexedPath != nullptr)
            WriteFile(File(".assets.db"),
                      fmt::format(R"({{"version": 1, "entries": {{"0000000000000007-0000000000000008": "{}"}}}})",
                                  c.IndexedPath));
        Restart();
        Sink->Take();
        ASSERT_TRUE(AssetDatabase::ScanProjectDirectory());

        const std::string copyFile = c.Copy.substr(std::string("project://").size());
        EXPECT_EQ(AssetDatabase::FindGuidByPath(c.Owner), (Guid{7, 8}));
        const Guid fresh = AssetDatabase::FindGuidByPath(c.Copy);
        EXPECT_FALSE(fresh.IsZero());
        EXPECT_NE(fresh, (Guid{7, 8}));
        EXPECT_EQ(MetaId(copyFile), fresh);
        EXPECT_EQ(Sidecar(copyFile).Get("products").Size(), 0u);
        EXPECT_EQ(AssetDatabase::FindSourceOfProduct(Guid{9, 9}), (Guid{7, 8}));
        const std::string warning = fmt::format(
            "AssetDatabase: '{}' and '{}' share the id 0000000000000007-0000000000000008 (a copied sidecar). '{}' gets a new id",
            c.Owner, c.Copy, c.Copy);
        EXPECT_EQ(Count(Sink->Take(), LogLevel::Warn, warning), 1u);
    }
}

TEST_F(ScanTruthTest, LeftoversOfInterruptedWritesAndHiddenFilesAreNoSources)
{
    const char* skipped[] = {"Assets/.a.note.swp", "Assets/a.note~",     "Assets/#a.note#",
                             "Assets/a.note.tmp-4242-7", "Assets/.qf-4242-7.tmp", "Assets/.hidden/c.note",
                             "Assets/.meta"};
    for (const char* name : skipped)
        WriteSource(name, "x");
    WriteSource("Assets/a.note", "a");
    WriteSource("Assets/a.note.tmp-notanumber", "kept: not our pattern");
    ASSERT_TRUE(AssetDatabase::ScanProjectDirectory());
    const auto sources = Sources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].path, NotePath);
    EXPECT_EQ(sources[1].path, "project://Assets/a.note.tmp-notanumber");
    for (const char* name : skipped)
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs::exists(File(std::string(name) + ".meta")));
    }
}

TEST_F(ScanTruthTest, ANameNearTheLimitGetsItsSidecarOnce)
{
    // 250 bytes with ".note"; its sidecar's name is exactly 255 bytes, the common file system limit.
    const std::string name = "Assets/" + std::string(245, 'n') + ".note";
    WriteSource(name, "long");
    ASSERT_TRUE(AssetDatabase::ScanProjectDirectory());
    const Guid id = AssetDatabase::FindGuidByPath("project://" + name);
    ASSERT_FALSE(id.IsZero());
    EXPECT_EQ(MetaId(name), id);
    for (const auto& entry : fs::directory_iterator(File("Assets")))
        EXPECT_LT(entry.path().filename().string().size(), 256u);
    Restart();
    ASSERT_TRUE(AssetDatabase::ScanProjectDirectory());
    EXPECT_EQ(AssetDatabase::FindGuidByPath("project://" + name), id);
    EXPECT_EQ(Sources().size(), 1u);
}

TEST_F(ScanTruthTest, ASourceSavedWhileItImportsIsImportedAgain)
{
    ImportArtifactStore::SetMinImportMicros(0);
    WriteSource("Assets/a.note", "old");
    Notes.DuringImport = [this] { WriteSource("Assets/a.note", "saved meanwhile"); };
    EXPECT_EQ(ImportText(), "old");
    Notes.DuringImport = nullptr;
    EXPECT_EQ(ImportText(), "saved meanwhile");
    // From then on the artifact is good and the importer doesn't run.
    const int imports = Notes.Imports;
    EXPECT_EQ(ImportText(), "saved meanwhile");
    EXPECT_EQ(Notes.Imports, imports);
}

TEST_F(ScanTruthTest, AnEditKeepingSizeAndTimeIsSeen)
{
    ImportArtifactStore::SetMinImportMicros(0);
    WriteSource("Assets/a.note", "aaaa");
    EXPECT_EQ(ImportText(), "aaaa");
    const int imports = Notes.Imports;
    EXPECT_EQ(ImportText(), "aaaa");
    EXPECT_EQ(Notes.Imports, imports); // the artifact serves an unchanged source

    // As "cp -p" or "rsync -a" would leave it: other bytes, same size, the old time.
    const auto time = fs::last_write_time(File("Assets/a.note"));
    WriteSource("Assets/a.note", "bbbb");
    fs::last_write_time(File("Assets/a.note"), time);
    EXPECT_EQ(ImportText(), "bbbb");
    EXPECT_EQ(Notes.Imports, imports + 1);
}
} // namespace
} // namespace Quillfern::AssetTest
