#include "SourceTreeTestSupport.h"

#include <fmt/format.h>

#include <functional>

namespace Quillfern::AssetTest
{
namespace
{
class EditingTest : public SourceTreeTest
{
protected:
    NoteAsset* NewNote(const std::string& virtualPath, const std::string& text)
    {
        auto* note = static_cast<NoteAsset*>(TypeRegistry::CreateInstance(NoteAsset::StaticType(), MemoryTag::Asset));
        note->virtualPath = virtualPath;
        note->text = text;
        return note;
    }
    const JSON::Value& Index()
    {
        SidecarTexts.push_back(ReadFile(Root / ".assets.db"));
        Arenas.push_back(std::make_unique<Arena>(SidecarTexts.back().size() + 64, MemoryTag::Core));
        Documents.push_back(std::make_unique<JSON::Value>());
        JSON::Parse(*Documents.back(), SidecarTexts.back(), *Arenas.back());
        return *Documents.back();
    }
    // Imports the note with two parts and returns the guid of part x.
    Guid ImportWithParts()
    {
        WriteSource("Assets/a.note", "main\npart x one\npart y two\n");
        Asset* note = AssetDatabase::LoadByPath("project://Assets/a.note");
        EXPECT_NE(note, nullptr);
        AssetDatabase::ReleaseRef(note);
        AssetDatabase::Pump();
        Sink->Take();
        return ProductGuid("Assets/a.note", "Parts/x");
    }
};

TEST_F(EditingTest, CreateAssetWritesTheNewSourceAndImportsIt)
{
    struct Case
    {
        const char* Name;
        const char* Path;
        uint32_t Variant;
        const char* Content;
        const TypeInfo* Imported;
    };
    const Case cases[] = {
        {"template of variant 0", "project://Assets/New/t.note", 0, "fresh note", NoteAsset::StaticType()},
        {"draft export of variant 1", "project://Assets/d.note", 1, "draft note", NoteAsset::StaticType()},
        // The requested type picks the importer that writes; the extension picks the one that imports.
        {"extension of another type", "project://Assets/n.part", 0, "fresh note", NotePart::StaticType()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const Guid id = AssetDatabase::CreateAsset(c.Path, NoteAsset::StaticType()->Hash, c.Variant);
        ASSERT_FALSE(id.IsZero());
        const std::string relative = std::string(c.Path).substr(std::string("project://").size());
        EXPECT_EQ(ReadSource(relative), c.Content);
        EXPECT_EQ(Guid::Parse(Sidecar(relative).Get("assetId").AsString()), id);
        EXPECT_EQ(AssetDatabase::FindGuidByPath(c.Path), id);
        Asset* created = AssetDatabase::FindLoaded(id);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->GetType(), c.Imported);
        EXPECT_EQ(created->referenceCount.load(), 0); // its reference was given back at once
    }
    EXPECT_TRUE(Sink->Take().empty());
}

TEST_F(EditingTest, CreateAssetFailuresSayWhyAndLeaveNoHalfWrittenFile)
{
    const uint64_t note = NoteAsset::StaticType()->Hash;
    WriteSource("Assets/taken.note", "keep me");
    WriteSource("Assets/file", "not a directory");
    struct Case
    {
        const char* Name;
        const char* Path;
        uint64_t Type;
        uint32_t Variant;
        bool DraftAvailable, EmptyTemplate, FailExport;
        std::string Message;
        bool SourceStays; // a source that was written but did not import stays on disk
    };
    const Case cases[] = {
        {"no importer makes the type", "project://Assets/u.note", 0x1234, 0, true, false, false,
         "AssetDatabase: type 0x1234 can't create 'project://Assets/u.note'", false},
        {"variant past the importer's count", "project://Assets/v.note", note, 2, true, false, false,
         fmt::format("AssetDatabase: type {:#x} can't create 'project://Assets/v.note'", note), false},
        {"file exists", "project://Assets/taken.note", note, 0, true, false, false,
         "AssetDatabase: 'project://Assets/taken.note' already exists", true},
        {"directory can't be made", "project://Assets/file/sub/x.note", note, 0, true, false, false,
         "AssetDatabase: couldn't create directory '" + (Root / "Assets/file/sub").string() + "'", false},
        {"empty template", "project://Assets/e.note", note, 0, true, true, false,
         "AssetDatabase: failed to write source for 'project://Assets/e.note'", false},
        {"no draft", "project://Assets/n.note", note, 1, false, false, false,
         "AssetDatabase: importer produced no draft for 'project://Assets/n.note'", false},
        {"draft export fails", "project://Assets/f.note", note, 1, true, false, true,
         "AssetDatabase: failed to write 'project://Assets/f.note'", false},
        {"written but nothing imports it", "project://Assets/x.bin", note, 0, true, false, false,
         "AssetDatabase: created 'project://Assets/x.bin' but it failed to import", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Notes.DraftAvailable = c.DraftAvailable;
        Notes.EmptyTemplate = c.EmptyTemplate;
        NoteAsset::FailExport = c.FailExport;
        EXPECT_TRUE(AssetDatabase::CreateAsset(c.Path, c.Type, c.Variant).IsZero());
        EXPECT_EQ(Count(Sink->Take(), LogLevel::Error, c.Message), 1u);
        const std::string relative = std::string(c.Path).substr(std::string("project://").size());
        EXPECT_EQ(std::filesystem::exists(File(relative)), c.SourceStays);
    }
    EXPECT_EQ(ReadSource("Assets/taken.note"), "keep me");
}

TEST_F(EditingTest, SavingANewAssetGivesItAnIdSidecarAndIndexEntry)
{
    NoteAsset* note = NewNote("project://Assets/Saved/new.note", "saved text");
    std::filesystem::create_directories(File("Assets/Saved"));
    EXPECT_TRUE(AssetDatabase::SaveAsset(note));
    ASSERT_FALSE(note->assetId.IsZero());
    EXPECT_EQ(ReadSource("Assets/Saved/new.note"), "saved text");
    EXPECT_EQ(Guid::Parse(Sidecar("Assets/Saved/new.note").Get("assetId").AsString()), note->assetId);
    EXPECT_EQ(Index().Get("entries").Get(note->assetId.ToString()).AsString(), "project://Assets/Saved/new.note");
    EXPECT_EQ(AssetDatabase::FindPathByGuid(note->assetId), "project://Assets/Saved/new.note");

    // A second save keeps the id.
    const Guid id = note->assetId;
    note->text = "edited";
    EXPECT_TRUE(AssetDatabase::SaveAsset(note));
    EXPECT_EQ(note->assetId, id);
    EXPECT_EQ(ReadSource("Assets/Saved/new.note"), "edited");
    EXPECT_TRUE(Sink->Take().empty());
    TypeRegistry::DestroyInstance(note);
    EXPECT_FALSE(AssetDatabase::SaveAsset(nullptr));
}

TEST_F(EditingTest, FailedExportSavesNothing)
{
    NoteAsset::FailExport = true;
    NoteAsset* fresh = NewNote("project://Assets/new.note", "unsaved");
    EXPECT_FALSE(AssetDatabase::SaveAsset(fresh));
    EXPECT_TRUE(fresh->assetId.IsZero());
    EXPECT_FALSE(std::filesystem::exists(File("Assets/new.note.meta")));
    EXPECT_FALSE(std::filesystem::exists(File(".assets.db")));
    EXPECT_TRUE(AssetDatabase::FindGuidByPath("project://Assets/new.note").IsZero());
    std::vector<Record> records = Sink->Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, LogLevel::Error);
    EXPECT_EQ(records[0].Message, "AssetDatabase: couldn't write 'project://Assets/new.note'. Nothing was saved");
    TypeRegistry::DestroyInstance(fresh);

    // A source that already has a sidecar keeps it as it was.
    NoteAsset::FailExport = false;
    WriteSource("Assets/a.note", "main");
    Asset* loaded = AssetDatabase::LoadByPath("project://Assets/a.note");
    ASSERT_NE(loaded, nullptr);
    const std::string sidecar = ReadSource("Assets/a.note.meta");
    NoteAsset::FailExport = true;
    EXPECT_FALSE(AssetDatabase::SaveAsset(loaded));
    EXPECT_EQ(ReadSource("Assets/a.note.meta"), sidecar);
    EXPECT_FALSE(std::filesystem::exists(File(".assets.db")));
    EXPECT_EQ(Count(Sink->Take(), LogLevel::Error, "AssetDatabase: couldn't write 'project://Assets/a.note'. Nothing was saved"),
              1u);
    AssetDatabase::ReleaseRef(loaded);
}

TEST_F(EditingTest, SavingASourceWithProductsRefreshesThem)
{
    const Guid x = ImportWithParts();
    Asset* loaded = AssetDatabase::LoadByPath("project://Assets/a.note");
    ASSERT_NE(loaded, nullptr);
    static_cast<NoteAsset*>(loaded)->text = "main\npart x one\npart z three";
    AssetDatabase::SaveAsset(loaded);
    EXPECT_EQ(ProductGuid("Assets/a.note", "Parts/x"), x);
    const Guid z = ProductGuid("Assets/a.note", "Parts/z");
    ASSERT_FALSE(z.IsZero());
    EXPECT_EQ(AssetDatabase::FindSourceOfProduct(z), loaded->assetId);
    EXPECT_FALSE(ProductGuid("Assets/a.note", "Parts/y").IsZero()); // no longer offered, still recorded
    AssetDatabase::ReleaseRef(loaded);
    EXPECT_TRUE(Sink->Take().empty());
}

TEST_F(EditingTest, SavingAProductIsRefused)
{
    const Guid x = ImportWithParts();
    Asset* part = AssetDatabase::LoadProduct(x);
    ASSERT_NE(part, nullptr);
    EXPECT_FALSE(AssetDatabase::SaveAsset(part));
    EXPECT_EQ(Count(Sink->Take(), LogLevel::Error,
                    "AssetDatabase: can't save 'project://Assets/a.note : x'. It's a product of another asset (no file)"),
              1u);
    EXPECT_FALSE(std::filesystem::exists(File(".assets.db")));
    EXPECT_EQ(ReadSource("Assets/a.note"), "main\npart x one\npart y two\n");
    AssetDatabase::ReleaseRef(part);
}

TEST_F(EditingTest, ExtractedProductLoadsFromItsOwnFile)
{
    const Guid x = ImportWithParts();
    const Guid source = AssetDatabase::FindGuidByPath("project://Assets/a.note");
    ASSERT_TRUE(AssetDatabase::ExtractProduct(x, "project://Assets/Parts/x.part"));
    EXPECT_EQ(ReadSource("Assets/Parts/x.part"), "one");
    EXPECT_EQ(Guid::Parse(Sidecar("Assets/Parts/x.part").Get("assetId").AsString()), x);
    EXPECT_EQ(Index().Get("entries").Get(x.ToString()).AsString(), "project://Assets/Parts/x.part");
    EXPECT_EQ(Count(Sink->Take(), LogLevel::Info,
                    "AssetDatabase: extracted 'Parts/x' of 'project://Assets/a.note' to 'project://Assets/Parts/x.part'"),
              1u);
    EXPECT_EQ(AssetDatabase::FindSourceOfProduct(x), source);

    std::vector<ProductListing> listing;
    AssetDatabase::ListProductsOfSource(source, listing);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0].key, "Parts/x");
    EXPECT_EQ(listing[0].guid, x);
    EXPECT_EQ(listing[0].typeHash, NotePart::StaticType()->Hash);
    EXPECT_EQ(listing[0].name, "x");
    EXPECT_EQ(listing[0].extractedPath, "project://Assets/Parts/x.part");
    EXPECT_EQ(listing[1].extractedPath, "");

    // The guid now answers from the file, through the part importer.
    const int partImports = Parts.Imports;
    Asset* part = AssetDatabase::LoadProduct(x);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(Parts.Imports, partImports + 1);
    EXPECT_EQ(static_cast<NotePart*>(part)->text, "one");
    AssetDatabase::ReleaseRef(part);
    AssetDatabase::Pump();

    EXPECT_FALSE(AssetDatabase::ExtractProduct(x, "project://Assets/Parts/again.part"));
    EXPECT_EQ(Count(Sink->Take(), LogLevel::Error,
                    "AssetDatabase: 'Parts/x' is already extracted to 'project://Assets/Parts/x.part'"),
              1u);
    // With its file gone the product can be extracted again, elsewhere.
    std::filesystem::remove(File("Assets/Parts/x.part"));
    EXPECT_TRUE(AssetDatabase::ExtractProduct(x, "project://Assets/Parts/again.part"));
    EXPECT_EQ(ReadSource("Assets/Parts/again.part"), "one");
}

TEST_F(EditingTest, ExtractionRefusals)
{
    const Guid x = ImportWithParts();
    WriteSource("Assets/b.note", "bee");
    Asset* b = AssetDatabase::LoadByPath("project://Assets/b.note");
    ASSERT_NE(b, nullptr);
    AssetDatabase::ReleaseRef(b);
    std::filesystem::remove(File("Assets/b.note")); // known to the database, gone from disk
    WriteSource("Assets/taken.part", "taken");
    struct Case
    {
        const char* Name;
        Guid Product;
        const char* Destination;
        std::string Message;
    };
    const Guid stranger{42, 43};
    const Case cases[] = {
        {"not a product", stranger, "project://Assets/s.part",
         "AssetDatabase: " + stranger.ToString() + " isn't a product of anything and can't be extracted"},
        {"destination file exists", x, "project://Assets/taken.part",
         "AssetDatabase: 'project://Assets/taken.part' already exists. 'Parts/x' wasn't extracted"},
        {"destination is a known source", x, "project://Assets/b.note",
         "AssetDatabase: 'project://Assets/b.note' already exists. 'Parts/x' wasn't extracted"},
        {"no importer reads the destination back", x, "project://Assets/x.txt",
         fmt::format("AssetDatabase: no importer reads 'project://Assets/x.txt' as type {:#x}. 'Parts/x' wasn't extracted",
                     NotePart::StaticType()->Hash)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(AssetDatabase::ExtractProduct(c.Product, c.Destination));
        EXPECT_EQ(Count(Sink->Take(), LogLevel::Error, c.Message), 1u);
    }
    EXPECT_EQ(ReadSource("Assets/taken.part"), "taken");
    EXPECT_FALSE(std::filesystem::exists(File("Assets/x.txt")));
    EXPECT_FALSE(std::filesystem::exists(File(".assets.db")));
}

TEST_F(EditingTest, ListingProductsNeedsAKnownSourceWithASidecar)
{
    ImportWithParts();
    const Guid source = AssetDatabase::FindGuidByPath("project://Assets/a.note");
    std::vector<ProductListing> listing{ProductListing{}};
    AssetDatabase::ListProductsOfSource(Guid{9, 9}, listing);
    EXPECT_TRUE(listing.empty());
    std::filesystem::remove(File("Assets/a.note.meta"));
    AssetDatabase::ListProductsOfSource(source, listing);
    EXPECT_TRUE(listing.empty());
    EXPECT_TRUE(AssetDatabase::FindSourceOfProduct(Guid{9, 9}).IsZero());
}

TEST_F(EditingTest, EveryWritingOperationIsRefusedWhileAPackageIsMounted)
{
    WriteSource("Assets/a.note", "main");
    PackageWriter writer;
    writer.AddAsset(Text(Guid{7, 1}, "Texts/hello.txt", "hello"));
    std::string error;
    ASSERT_TRUE(AssetDatabase::MountPackage(WritePackage(writer, "editing-refusals.qfpak"), error)) << error;
    Sink->Take();
    NoteAsset* note = NewNote("project://Assets/n.note", "never written");

    struct Case
    {
        const char* Operation;
        std::function<bool()> Run; // true when the call reported failure
    };
    const Case cases[] = {
        {"CreateAsset", [] { return AssetDatabase::CreateAsset("project://Assets/c.note", NoteAsset::StaticType()->Hash, 0).IsZero(); }},
        {"SaveAsset", [note] { AssetDatabase::SaveAsset(note); return note->assetId.IsZero(); }},
        {"ExtractProduct", [] { return !AssetDatabase::ExtractProduct(Guid{7, 1}, "project://Assets/e.part"); }},
        {"ReimportAsset", [] { return !AssetDatabase::ReimportAsset("project://Assets/a.note"); }},
        {"WriteImporterSettings",
         [] { return !AssetDatabase::WriteImporterSettings("project://Assets/a.note", JSON::Value(JSON::Kind::Object)); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Operation);
        EXPECT_TRUE(c.Run());
        const std::vector<Record> records = Sink->Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, LogLevel::Error);
        EXPECT_EQ(records[0].Function, "RefuseWriteLocked");
        EXPECT_EQ(records[0].Message,
                  fmt::format("AssetDatabase: {} is a source-tree operation and this build reads a package", c.Operation));
    }
    for (const char* written : {"Assets/c.note", "Assets/n.note", "Assets/e.part", "Assets/a.note.meta", ".assets.db"})
        EXPECT_FALSE(std::filesystem::exists(File(written))) << written;
    TypeRegistry::DestroyInstance(note);
}
} // namespace
} // namespace Quillfern::AssetTest
