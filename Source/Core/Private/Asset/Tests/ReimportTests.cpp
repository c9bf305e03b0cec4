#include "SourceTreeTestSupport.h"

#include <Quillfern/Core/ObjectRegistry.h>

#include <algorithm>

namespace Quillfern
{
QF_REFLECT(AssetTest::NoteAsset)
{
    type.Creatable();
    QF_FIELD(text);
}
QF_REFLECT(AssetTest::NotePart)
{
    type.Creatable();
    QF_FIELD(text);
}
} // namespace Quillfern

namespace Quillfern::AssetTest
{
namespace
{
class ReimportTest : public SourceTreeTest
{
protected:
    // Loads the note, gives the reference back and pumps it away; returns its asset id.
    Guid ImportOnce(const std::string& path = NotePath)
    {
        Asset* asset = AssetDatabase::LoadByPath(path);
        EXPECT_NE(asset, nullptr);
        if (asset == nullptr)
            return Guid{};
        const Guid id = asset->assetId;
        AssetDatabase::ReleaseRef(asset);
        AssetDatabase::Pump();
        return id;
    }
    static std::string TextOf(const Asset* asset) { return static_cast<const NoteAsset*>(asset)->text; }
};

TEST_F(ReimportTest, ProductsKeepTheirGuidsAcrossImportsAndRestarts)
{
    WriteSource("Assets/a.note", "main\npart x one\npart y two\n");
    Asset* note = AssetDatabase::LoadByPath(NotePath);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(TextOf(note), "main");
    EXPECT_FALSE(note->assetId.IsZero());
    EXPECT_EQ(note->virtualPath, NotePath);
    const Guid x = ProductGuid("Assets/a.note", "Parts/x");
    const Guid y = ProductGuid("Assets/a.note", "Parts/y");
    ASSERT_FALSE(x.IsZero());
    ASSERT_FALSE(y.IsZero());
    EXPECT_NE(x, y);
    EXPECT_EQ(AssetDatabase::FindSourceOfProduct(x), note->assetId);
    Asset* part = AssetDatabase::LoadProduct(y);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(static_cast<NotePart*>(part)->text, "two");
    EXPECT_EQ(part->virtualPath, NotePath + " : y");
    AssetDatabase::ReleaseRef(part);
    AssetDatabase::ReleaseRef(note);
    AssetDatabase::Pump();

    // A new session, a changed source: y is offered again, x no longer, z for the first time.
    Restart();
    WriteSource("Assets/a.note", "main\npart y TWO\npart z three\n");
    note = AssetDatabase::LoadByPath(NotePath);
    ASSERT_NE(note, nullptr);
    const JSON::Value& products = Sidecar("Assets/a.note").Get("products");
    ASSERT_EQ(products.Size(), 3u);
    EXPECT_EQ(products[0].Get("key").AsString(), "Parts/x"); // not offered, but its record and guid stay
    EXPECT_EQ(Guid::Parse(products[0].Get("guid").AsString()), x);
    EXPECT_EQ(Guid::Parse(products[1].Get("guid").AsString()), y);
    EXPECT_EQ(products[2].Get("key").AsString(), "Parts/z");
    part = AssetDatabase::LoadProduct(y);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(static_cast<NotePart*>(part)->text, "TWO");
    AssetDatabase::ReleaseRef(part);
    AssetDatabase::ReleaseRef(note);
    EXPECT_EQ(Count(Sink->Take(), LogLevel::Error, "AssetDatabase: importer failed for '" + NotePath + "'"), 0u);
}

TEST_F(ReimportTest, SidecarIsRewrittenOnlyWhenTheProductsChange)
{
    WriteSource("Assets/a.note", "main\npart x one\n");
    ImportOnce();
    // The database writes sidecars indented; a compact copy shows whether anything rewrote it.
    const std::string compact = JSON::Serialize(Sidecar("Assets/a.note"), false);
    WriteSource("Assets/a.note.meta", compact);

    ASSERT_TRUE(AssetDatabase::ReimportAsset(NotePath));
    EXPECT_EQ(ReadSource("Assets/a.note.meta"), compact);

    WriteSource("Assets/a.note", "main\npart x one\npart w new\n");
    ASSERT_TRUE(AssetDatabase::ReimportAsset(NotePath));
    EXPECT_NE(ReadSource("Assets/a.note.meta"), compact);
    const JSON::Value& products = Sidecar("Assets/a.note").Get("products");
    ASSERT_EQ(products.Size(), 2u);
    EXPECT_EQ(products[1].Get("key").AsString(), "Parts/w");
    EXPECT_EQ(products[1].Get("name").AsString(), "w");
}

TEST_F(ReimportTest, ReimportOfAnUnreferencedAssetLeavesNoInstanceAfterThePump)
{
    WriteSource("Assets/a.note", "before");
    Asset* note = AssetDatabase::LoadByPath(NotePath);
    ASSERT_NE(note, nullptr);
    const Guid id = note->assetId;
    AssetDatabase::ReleaseRef(note); // pending, still loaded
    WriteSource("Assets/a.note", "after");

    // The path given is the old instance's own, which the re-import destroys.
    ASSERT_TRUE(AssetDatabase::ReimportAsset(note->virtualPath));
    EXPECT_EQ(Notes.Imports, 2);
    Asset* fresh = AssetDatabase::FindLoaded(id);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(TextOf(fresh), "after");
    EXPECT_EQ(fresh->referenceCount.load(), 0);
    AssetDatabase::Pump();
    EXPECT_EQ(AssetDatabase::FindLoaded(id), nullptr);
    EXPECT_TRUE(Sink->Take().empty());
}

TEST_F(ReimportTest, AnySpellingOfThePathReimportsTheOneAsset)
{
    WriteSource("Assets/a.note", "before");
    const Guid id = ImportOnce();
    WriteSource("Assets/a.note", "after");
    ASSERT_TRUE(AssetDatabase::ReimportAsset("project://Assets/./Sub/../a.note"));
    Asset* fresh = AssetDatabase::FindLoaded(id);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(TextOf(fresh), "after");
    EXPECT_EQ(fresh->virtualPath, NotePath);
    AssetDatabase::Pump();
    EXPECT_EQ(AssetDatabase::FindLoaded(id), nullptr);
    EXPECT_TRUE(Sink->Take().empty());
}

TEST_F(ReimportTest, ReimportWhileReferencedAdoptsOnlyWhenTheClassCan)
{
    struct Case
    {
        const char* Name;
        bool Adoptable;
        bool ChangeType;
        bool Result;
        const char* Text;
        const char* Warning;
    };
    const Case cases[] = {
        {"class can't adopt", false, false, false, "before",
         "AssetDatabase: 'project://Assets/a.note' is still referenced. Close what uses it and re-import"},
        {"class adopts", true, false, true, "after", nullptr},
        {"source now imports as another type", true, true, false, "before",
         "AssetDatabase: 'project://Assets/a.note' now imports as another type. Can't re-import it while referenced"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Restart();
        NoteAsset::Adoptable = c.Adoptable;
        NoteAsset::Adoptions = 0;
        WriteSource("Assets/a.note", "before");
        Asset* note = AssetDatabase::LoadByPath(NotePath);
        ASSERT_NE(note, nullptr);
        WriteSource("Assets/a.note", "after");
        if (c.ChangeType)
            ImporterRegistry::RegisterExtension(".note", &Parts);
        Sink->Take();

        EXPECT_EQ(AssetDatabase::ReimportAsset(NotePath), c.Result);
        EXPECT_EQ(AssetDatabase::FindLoaded(note->assetId), note);
        EXPECT_EQ(TextOf(note), c.Text);
        EXPECT_EQ(note->referenceCount.load(), 1);
        EXPECT_EQ(NoteAsset::Adoptions, c.Result ? 1 : 0);
        const std::vector<Record> records = Sink->Take();
        if (c.Warning != nullptr)
        {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].Level, LogLevel::Warn);
            EXPECT_EQ(records[0].Message, c.Warning);
            EXPECT_EQ(records[0].Function, c.ChangeType ? "AdoptReimportLocked" : "ReimportAsset");
        }
        else
            EXPECT_TRUE(records.empty());
        AssetDatabase::ReleaseRef(note);
        ImporterRegistry::RegisterExtension(".note", &Notes);
    }
}

TEST_F(ReimportTest, AdoptedStateKeepsTheAssetsItRefersToLoaded)
{
    WriteSource("Assets/b.note", "bee");
    const Guid b = ImportOnce("project://Assets/b.note");
    NoteAsset::Adoptable = true;
    WriteSource("Assets/a.note", "plain");
    Asset* note = AssetDatabase::LoadByPath(NotePath);
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->heldAssets.empty());

    // The new state refers to b; the live instance must keep b loaded from now on.
    WriteSource("Assets/a.note", "with a reference\nref " + b.ToString());
    ASSERT_TRUE(AssetDatabase::ReimportAsset(NotePath));
    AssetDatabase::Pump();
    Asset* held = AssetDatabase::FindLoaded(b);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->referenceCount.load(), 1);
    ASSERT_EQ(note->heldAssets.size(), 1u);
    EXPECT_EQ(note->heldAssets[0], held->GetHandle());

    AssetDatabase::ReleaseRef(note);
    EXPECT_EQ(AssetDatabase::Pump(), 2u);
    EXPECT_EQ(AssetDatabase::FindLoaded(b), nullptr);
}

TEST_F(ReimportTest, FailedReimportsLeaveTheSidecarAndTheInstanceAlone)
{
    struct Case
    {
        const char* Name;
        bool Referenced;
        const char* Failure;
        const char* Function;
    };
    const Case cases[] = {
        {"unreferenced", false, "AssetDatabase: re-import of 'project://Assets/a.note' failed (no instance left)",
         "ReimportAsset"},
        {"referenced, adoptable", true, "AssetDatabase: re-import of 'project://Assets/a.note' failed (old instance stays)",
         "AdoptReimportLocked"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Restart();
        NoteAsset::Adoptable = true;
        WriteSource("Assets/a.note", "main\npart x one\n");
        Asset* note = AssetDatabase::LoadByPath(NotePath);
        ASSERT_NE(note, nullptr);
        const Guid id = note->assetId;
        if (!c.Referenced)
            AssetDatabase::ReleaseRef(note);
        const std::string sidecar = ReadSource("Assets/a.note.meta");
        WriteSource("Assets/a.note", "main\npart x one\npart y two\nfail\n");
        Sink->Take();

        EXPECT_FALSE(AssetDatabase::ReimportAsset(NotePath));
        EXPECT_EQ(ReadSource("Assets/a.note.meta"), sidecar);
        const std::vector<Record> records = Sink->Take();
        EXPECT_EQ(Count(records, LogLevel::Error, "AssetDatabase: importer failed for 'project://Assets/a.note'"), 1u);
        ASSERT_EQ(Count(records, LogLevel::Error, c.Failure), 1u);
        EXPECT_EQ(records.back().Function, c.Function);
        if (c.Referenced)
        {
            EXPECT_EQ(AssetDatabase::FindLoaded(id), note);
            EXPECT_EQ(TextOf(note), "main");
            AssetDatabase::ReleaseRef(note);
        }
        else
            EXPECT_EQ(AssetDatabase::FindLoaded(id), nullptr); // the old instance was discarded first
    }

    Sink->Take();
    EXPECT_FALSE(AssetDatabase::ReimportAsset("project://Assets/unknown.note"));
    EXPECT_EQ(Count(Sink->Take(), LogLevel::Error,
                    "AssetDatabase: 'project://Assets/unknown.note' isn't a database asset. Nothing to re-import"),
              1u);
}

TEST_F(ReimportTest, ImporterAskingForItsOwnSourceGetsNullAndTheImportGoesOn)
{
    WriteSource("Assets/a.note", "main\nself\n");
    Asset* note = AssetDatabase::LoadByPath(NotePath);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(TextOf(note), "main");
    EXPECT_EQ(Notes.SelfLoad, nullptr);
    EXPECT_EQ(Count(Sink->Take(), LogLevel::Error,
                    "AssetDatabase: 'project://Assets/a.note' is already being imported (an importer can't ask for its source)"),
              1u);
    AssetDatabase::ReleaseRef(note);
}

TEST_F(ReimportTest, ImporterSettingsAreWrittenToTheSidecarAndTakeEffectAtTheNextImport)
{
    WriteSource("Assets/a.note", "main");
    ImportOnce();
    EXPECT_EQ(Sidecar("Assets/a.note").Get("importer").Get("settings").Get("prefix").AsString(), "");

    JSON::Value settings(JSON::Kind::Object);
    settings.Add("prefix", JSON::Value("P:"));
    settings.Add("extra", JSON::Value(2));
    ASSERT_TRUE(AssetDatabase::WriteImporterSettings(NotePath, settings));
    const JSON::Value& written = Sidecar("Assets/a.note");
    EXPECT_EQ(written.Get("importer").Get("settings").Get("prefix").AsString(), "P:");
    EXPECT_EQ(written.Get("importer").Get("settings").Get("extra").AsNumber(), 2.0);
    EXPECT_EQ(Notes.Imports, 1); // the settings wait for the next import

    Asset* note = AssetDatabase::LoadByPath(NotePath);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(TextOf(note), "P:main");
    EXPECT_EQ(Notes.Imports, 2);
    AssetDatabase::ReleaseRef(note);
    EXPECT_TRUE(Sink->Take().empty());
}

TEST_F(ReimportTest, ChangedSettingsOutdateTheImportArtifact)
{
    ImportArtifactStore::SetMinImportMicros(0);
    WriteSource("Assets/a.note", "main\npart x one\n");
    const Guid id = ImportOnce();
    EXPECT_EQ(Notes.Imports, 1);
    ASSERT_TRUE(std::filesystem::exists(ImportArtifactStore::ArtifactPath(id)));

    // Unchanged source and settings: rebuilt from the artifact without the importer.
    Asset* note = AssetDatabase::LoadByPath(NotePath);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(TextOf(note), "main");
    EXPECT_EQ(Notes.Imports, 1);
    AssetDatabase::ReleaseRef(note);
    AssetDatabase::Pump();

    JSON::Value settings(JSON::Kind::Object);
    settings.Add("prefix", JSON::Value("new "));
    ASSERT_TRUE(AssetDatabase::WriteImporterSettings(NotePath, settings));
    note = AssetDatabase::LoadByPath(NotePath);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(TextOf(note), "new main");
    EXPECT_EQ(Notes.Imports, 2);
    AssetDatabase::ReleaseRef(note);

    // A newer importer version outdates it just the same.
    AssetDatabase::Pump();
    Notes.Version = 2;
    note = AssetDatabase::LoadByPath(NotePath);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(Notes.Imports, 3);
    AssetDatabase::ReleaseRef(note);
}

TEST_F(ReimportTest, WriteImporterSettingsRefusesWhatItCannotStore)
{
    WriteSource("Assets/a.note", "main");
    ImportOnce();
    const std::string sidecar = ReadSource("Assets/a.note.meta");
    JSON::Value array(JSON::Kind::Array);
    array.Append(JSON::Value(1));
    const JSON::Value text("prefix");
    const JSON::Value null;
    struct Case
    {
        const char* Name;
        const JSON::Value* Settings;
    };
    const Case cases[] = {{"array", &array}, {"string", &text}, {"null", &null}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(AssetDatabase::WriteImporterSettings(NotePath, *c.Settings));
        EXPECT_EQ(Count(Sink->Take(), LogLevel::Error,
                        "AssetDatabase: WriteImporterSettings needs an object for 'project://Assets/a.note'"),
                  1u);
        EXPECT_EQ(ReadSource("Assets/a.note.meta"), sidecar);
    }

    WriteSource("Assets/bare.note", "no sidecar yet");
    EXPECT_FALSE(AssetDatabase::WriteImporterSettings("project://Assets/bare.note", JSON::Value(JSON::Kind::Object)));
    EXPECT_EQ(Count(Sink->Take(), LogLevel::Error,
                    "AssetDatabase: 'project://Assets/bare.note' has no sidecar to write settings into"),
              1u);
    EXPECT_FALSE(std::filesystem::exists(File("Assets/bare.note.meta")));
}
} // namespace
} // namespace Quillfern::AssetTest
