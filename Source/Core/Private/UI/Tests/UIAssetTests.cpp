// Style-sheet and font assets over a small source tree: validation, import with the fonts a sheet names,
// the importer settings of fonts, both cooked records and their refusals, and in-place re-import.
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/AssetSource.h>
#include <Quillfern/Core/FontAsset.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/StyleSheetAsset.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIPanelSettings.h>
#include <Quillfern/Testing/LogCapture.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Quillfern;

namespace
{
namespace fs = std::filesystem;

const char* const kInterRegular = QF_CONTENT_DIR "/Assets/Fonts/Inter-Regular.otf";

std::vector<Testing::CapturedLogRecord> Of(std::vector<Testing::CapturedLogRecord> records, LogLevel level)
{
    std::erase_if(records, [level](const auto& r) { return r.Level != level || r.Category != "UI"; });
    return records;
}

template <typename T> T* NewAsset() { return static_cast<T*>(TypeRegistry::CreateInstance(T::StaticType(), MemoryTag::Asset)); }

struct Cooked
{
    std::vector<uint8_t> record;
    std::vector<uint8_t> payload;
    std::vector<Guid> references;
};

template <typename T> bool CookInto(T& asset, Cooked& out)
{
    CookedStringTable strings;
    CookedWriter record(out.record, strings, &out.references);
    CookedWriter payload(out.payload, strings);
    return asset.Cook(record, payload);
}

template <typename T> bool LoadFrom(T& asset, const std::vector<uint8_t>& record, const std::vector<uint8_t>& payload)
{
    CookedReader recordReader(record.data(), record.size());
    CookedReader payloadReader(payload.data(), payload.size());
    return asset.LoadCooked(recordReader, payloadReader);
}

void Put(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
}

class UIAssetTest : public ::testing::Test
{
protected:
    fs::path root;

    void SetUp() override
    {
        root = fs::temp_directory_path() / fmt::format("qf-uiasset-{}-{}", ::getpid(),
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "Assets" / "Fonts");
        fs::copy_file(kInterRegular, root / "Assets" / "Fonts" / "Inter-Regular.otf");
        PathSchemes::Register("project", root.string());
        AssetDatabase::Initialize();
    }
    void TearDown() override
    {
        AssetDatabase::Terminate();
        PathSchemes::Unregister("project");
        fs::remove_all(root);
    }
    std::string Write(const std::string& relative, std::string_view text)
    {
        const fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
};

TEST(StyleSheetValidate, RefusalsAndTheTemplate)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* error; // null: accepted
    };
    const Case cases[] = {
        {"comment only", "/* nothing here */",
         "<stylesheet>: parsed no rules (a style document needs at least one 'selector { ... }' block)"},
        {"seven shadows", ".a { box-shadow: 1px 1px red, 2px 2px red, 3px 3px red, 4px 4px red, 5px 5px red, 6px 6px red, 7px 7px red; }",
         "<stylesheet>: 'box-shadow: 1px 1px red, 2px 2px red, 3px 3px red, 4px 4px red, 5px 5px red, 6px 6px red, 7px 7px red' lists 7 shadows, the cap is 6"},
        {"seven pieces, one blank", ".a { box-shadow: 1px 1px red, 2px 2px red, , 4px 4px red, 5px 5px red, 6px 6px red, 7px 7px red; }", nullptr},
        {"template", nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StyleSheetAsset asset;
        std::string error;
        const std::string_view text = c.text != nullptr ? std::string_view(c.text) : StyleSheetImporter::TemplateText();
        EXPECT_EQ(asset.Validate(text, error), c.error == nullptr);
        if (c.error != nullptr)
        {
            EXPECT_EQ(error, c.error);
            EXPECT_TRUE(asset.source.empty());
        }
        else
            EXPECT_EQ(asset.source, text);
    }
    EXPECT_EQ(StyleSheetImporter::TemplateText().size(), 219u);
    StyleSheetImporter& importer = StyleSheetImporter::Instance();
    EXPECT_EQ(importer.GetVersion(), 2u);
    EXPECT_EQ(importer.GetMenuPath(), "UI/Style Sheet");
    EXPECT_EQ(importer.GetDefaultFileName(), "New Style Sheet.qfss");
    EXPECT_TRUE(importer.IsUserCreatable());
    EXPECT_EQ(FontAssetImporter::Instance().GetVersion(), 4u);
    EXPECT_EQ(FontAssetImporter::Instance().GetAssetTypeHash(), 0x36542B4B0C95EC60ull);
}

TEST_F(UIAssetTest, SheetImportListsEachFontPathOnceAndCooksThem)
{
    const std::string path = Write("Assets/UI/A.qfss",
                                   ".a { font-family: \"project://Assets/Fonts/Inter-Regular.otf\"; }\n"
                                   ".b { font-family: Body; }\n"
                                   ".c { font-family: url(project://Assets/Fonts/Inter-Regular.otf); }\n"
                                   ".d { font-family: project://Assets/Fonts/Missing.otf; }\n");
    AssetDatabase::ScanProjectDirectory();
    Testing::ScopedLogCapture capture;
    Asset* loaded = AssetDatabase::LoadByPath("project://Assets/UI/A.qfss");
    ASSERT_NE(loaded, nullptr);
    auto* sheet = dynamic_cast<StyleSheetAsset*>(loaded);
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->fonts.size(), 1u);
    EXPECT_EQ(sheet->fonts[0].name, "project://Assets/Fonts/Inter-Regular.otf");
    const auto warnings = Of(capture.Take(), LogLevel::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].Message, fmt::format("StyleSheetAsset: '{}' uses font '{}' (not a loadable font, skipped)",
                                               path, "project://Assets/Fonts/Missing.otf"));

    // Fault: the missing font is still named by the source, so the cooked count could not match it and
    // the sheet cooked into a package where it never loaded. Cooking now refuses it as never resolved.
    Cooked cooked;
    EXPECT_FALSE(CookInto(*sheet, cooked));
    const auto errors = Of(capture.Take(), LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Message, fmt::format("StyleSheetAsset: '{}' can't cook font '{}' (never resolved)",
                                             sheet->virtualPath, "project://Assets/Fonts/Missing.otf"));
    AssetDatabase::ReleaseRef(loaded);

    // Without the missing font the sheet cooks its one font as a dependency and loads back.
    Write("Assets/UI/F.qfss", ".a { font-family: \"project://Assets/Fonts/Inter-Regular.otf\"; }\n"
                              ".c { font-family: url(project://Assets/Fonts/Inter-Regular.otf); }\n");
    AssetDatabase::ScanProjectDirectory();
    Asset* good = AssetDatabase::LoadByPath("project://Assets/UI/F.qfss");
    auto* goodSheet = dynamic_cast<StyleSheetAsset*>(good);
    ASSERT_NE(goodSheet, nullptr);
    Cooked goodCooked;
    ASSERT_TRUE(CookInto(*goodSheet, goodCooked));
    ASSERT_EQ(goodCooked.references.size(), 1u);
    EXPECT_EQ(goodCooked.references[0], AssetDatabase::FindGuidByPath("project://Assets/Fonts/Inter-Regular.otf"));
    uint32_t n = 0;
    std::memcpy(&n, goodCooked.record.data(), 4);
    EXPECT_EQ(n, 1u);
    auto* back = NewAsset<StyleSheetAsset>();
    EXPECT_TRUE(LoadFrom(*back, goodCooked.record, goodCooked.payload));
    EXPECT_EQ(back->source, goodSheet->source);
    back->OnUnload();
    TypeRegistry::DestroyInstance(back);
    AssetDatabase::ReleaseRef(good);
}

TEST_F(UIAssetTest, SheetRecordRoundTripsAndRefusesBadCounts)
{
    Write("Assets/UI/B.qfss", ".a { font-family: project://Assets/Fonts/Inter-Regular.otf; color: red; }\n"
                              ".b { font-family: 'project://Assets/Fonts/Inter-Regular.otf'; }\n");
    AssetDatabase::ScanProjectDirectory();
    Asset* loaded = AssetDatabase::LoadByPath("project://Assets/UI/B.qfss");
    auto* sheet = dynamic_cast<StyleSheetAsset*>(loaded);
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->fonts.size(), 1u);
    Cooked cooked;
    ASSERT_TRUE(CookInto(*sheet, cooked));

    auto* back = NewAsset<StyleSheetAsset>();
    ASSERT_TRUE(LoadFrom(*back, cooked.record, cooked.payload));
    EXPECT_EQ(back->source, sheet->source);
    ASSERT_EQ(back->fonts.size(), 1u);
    EXPECT_EQ(back->fonts[0].font, sheet->fonts[0].font);
    auto* font = dynamic_cast<Asset*>(ObjectRegistry::Resolve(back->fonts[0].font));
    ASSERT_NE(font, nullptr);
    const int32_t held = font->referenceCount.load();
    back->OnUnload();
    EXPECT_EQ(font->referenceCount.load(), held - 1);
    EXPECT_TRUE(back->fonts.empty());

    // An empty source cooks as N = 0 alone and loads back as an empty sheet.
    StyleSheetAsset empty;
    Cooked emptyCooked;
    ASSERT_TRUE(CookInto(empty, emptyCooked));
    EXPECT_EQ(emptyCooked.record, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_TRUE(LoadFrom(*back, emptyCooked.record, emptyCooked.payload));
    EXPECT_TRUE(back->source.empty());

    struct Case
    {
        const char* name;
        std::vector<uint8_t> record;
    };
    std::vector<uint8_t> huge;
    Put(huge, 0x10000001u); // 16 x N wraps to 16 in 32 bits
    huge.resize(huge.size() + 16, 0);
    const Case cases[] = {{"short count", {1, 0}}, {"count past the end", huge}, {"empty", {}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(LoadFrom(*back, c.record, {}));
        EXPECT_TRUE(back->fonts.empty());
    }
    TypeRegistry::DestroyInstance(back);
    AssetDatabase::ReleaseRef(loaded);
}

TEST_F(UIAssetTest, SheetMessagesForMissingFilesUnresolvedFontsAndFontsNotInThePackage)
{
    Testing::ScopedLogCapture capture;
    const std::string missing = (root / "Assets/UI/Missing.qfss").string();
    EXPECT_EQ(StyleSheetImporter::Instance().ImportPath(missing), nullptr);
    const std::string empty = Write("Assets/UI/Empty.qfss", "");
    EXPECT_EQ(StyleSheetImporter::Instance().ImportPath(empty), nullptr);

    StyleSheetAsset unresolved;
    unresolved.virtualPath = "project://Assets/UI/U.qfss";
    unresolved.fonts.push_back({"project://Assets/Fonts/Gone.otf", 0});
    Cooked cooked;
    EXPECT_FALSE(CookInto(unresolved, cooked));

    std::vector<uint8_t> record;
    Put(record, 1);
    const Guid absent{0x1234, 0x5678};
    record.insert(record.end(), reinterpret_cast<const uint8_t*>(&absent), reinterpret_cast<const uint8_t*>(&absent) + 16);
    const std::string_view text = ".a { font-family: project://Assets/Fonts/Gone.otf; }";
    record.insert(record.end(), text.begin(), text.end());
    StyleSheetAsset loaded;
    loaded.virtualPath = "project://Assets/UI/L.qfss";
    EXPECT_FALSE(LoadFrom(loaded, record, {}));
    EXPECT_TRUE(loaded.fonts.empty());

    const auto errors = Of(capture.Take(), LogLevel::Error);
    std::vector<std::string> messages;
    for (const auto& e : errors)
        messages.push_back(e.Message);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            fmt::format("StyleSheetAsset: '{}' unreadable/empty", missing),
                            fmt::format("StyleSheetAsset: '{}' unreadable/empty", empty),
                            "StyleSheetAsset: 'project://Assets/UI/U.qfss' can't cook font 'project://Assets/Fonts/Gone.otf' (never resolved)",
                            "StyleSheetAsset: cooked 'project://Assets/UI/L.qfss' uses font 'project://Assets/Fonts/Gone.otf' (not in the package)",
                        }));
}

TEST(StyleSheetAdopt, RevisionGrowsOnlyWhenTheContentChanges)
{
    StyleSheetAsset live;
    live.source = ".a { color: red; }";
    StyleSheetAsset same;
    same.source = live.source;
    live.AdoptReimport(same);
    EXPECT_EQ(live.revision, 0u);
    StyleSheetAsset changed;
    changed.source = ".a { color: blue; }";
    live.AdoptReimport(changed);
    EXPECT_EQ(live.revision, 1u);
    EXPECT_EQ(live.source, ".a { color: blue; }");
    EXPECT_EQ(changed.source, ".a { color: red; }");
}

// Fault: any non-empty bytes imported as a font and failed only once text was drawn. FreeType now opens
// the file at import; what it refuses gives no asset.
TEST_F(UIAssetTest, FontImportRefusesWhatFreeTypeCannotOpen)
{
    const std::string garbage = Write("Assets/Fonts/Bad.ttf", "this is not a font at all");
    const std::string empty = Write("Assets/Fonts/Empty.otf", "");
    FontAssetImporter& importer = FontAssetImporter::Instance();
    Testing::ScopedLogCapture capture;
    EXPECT_EQ(importer.ImportPath(garbage), nullptr);
    EXPECT_EQ(importer.ImportPath(empty), nullptr);
    const auto errors = Of(capture.Take(), LogLevel::Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].Message, fmt::format("FontAsset: '{}' rejected by FreeType", garbage));
    EXPECT_EQ(errors[1].Message, fmt::format("FontAsset: '{}' unreadable", empty));
    Asset* good = importer.ImportPath((root / "Assets/Fonts/Inter-Regular.otf").string());
    ASSERT_NE(good, nullptr);
    EXPECT_FALSE(static_cast<FontAsset*>(good)->fontBytes.empty());
    TypeRegistry::DestroyInstance(good);
}

TEST_F(UIAssetTest, FontSettingsReadIdListsAndTheBoldSpacingFlag)
{
    const std::string font = (root / "Assets/Fonts/Inter-Regular.otf").string();
    const Guid a = Guid::Parse("5d280fd701b66993-da09822ec0a9b52b");
    const Guid b{7, 9};
    const std::string json = fmt::format(R"({{"faces": ["not an id", 5], "fallbacks": ["{0}", "{1}", "{0}"],
                                             "syntheticBoldSpacing": "Regular"}})",
                                         a.ToString(), b.ToString());
    Arena arena(4096, MemoryTag::Asset);
    JSON::Value settings;
    ASSERT_TRUE(JSON::Parse(settings, json, arena));
    Testing::ScopedLogCapture capture;
    auto* asset = static_cast<FontAsset*>(FontAssetImporter::Instance().ImportWithSettings(font, "", settings));
    ASSERT_NE(asset, nullptr);
    EXPECT_TRUE(asset->faces.empty());
    EXPECT_EQ(asset->fallbacks, (std::pmr::vector<Guid>{a, b}));
    EXPECT_EQ(asset->syntheticBoldSpacing, 0);
    const auto warnings = Of(capture.Take(), LogLevel::Warn);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].Message, fmt::format("'{}': face 0 isn't an asset id (skipped)", font));
    EXPECT_EQ(warnings[1].Message, fmt::format("'{}': face 1 isn't an asset id (skipped)", font));
    TypeRegistry::DestroyInstance(asset);

    JSON::Value regular;
    ASSERT_TRUE(JSON::Parse(regular, R"({"syntheticBoldSpacing": "regular"})", arena));
    asset = static_cast<FontAsset*>(FontAssetImporter::Instance().ImportWithSettings(font, "", regular));
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->syntheticBoldSpacing, 1);
    TypeRegistry::DestroyInstance(asset);

    JSON::Value defaults(JSON::Kind::Object);
    FontAssetImporter::Instance().FillDefaultSettings(font, defaults);
    EXPECT_EQ(JSON::Serialize(defaults), R"({"faces":[],"fallbacks":[]})");
}

TEST(FontCooked, RecordRoundTripsAndRefusesMalformedOnes)
{
    FontAsset font;
    font.fontBytes = {1, 2, 3};
    font.faces = {Guid{1, 2}};
    font.fallbacks = {Guid{3, 4}, Guid{}};
    font.syntheticBoldSpacing = 1;
    Cooked cooked;
    ASSERT_TRUE(CookInto(font, cooked));
    EXPECT_EQ(cooked.record.size(), 4u + 16u + 4u + 32u + 1u);
    EXPECT_EQ(cooked.references, (std::vector<Guid>{Guid{1, 2}, Guid{3, 4}}));
    EXPECT_EQ(cooked.payload, (std::vector<uint8_t>{1, 2, 3}));
    FontAsset back;
    ASSERT_TRUE(LoadFrom(back, cooked.record, cooked.payload));
    EXPECT_EQ(back.faces, font.faces);
    EXPECT_EQ(back.fallbacks, font.fallbacks);
    EXPECT_EQ(back.syntheticBoldSpacing, 1);
    EXPECT_EQ(back.fontBytes, font.fontBytes);

    FontAsset nothing;
    Cooked none;
    EXPECT_FALSE(CookInto(nothing, none));

    std::vector<uint8_t> flagTwo = cooked.record;
    flagTwo.back() = 2;
    std::vector<uint8_t> huge;
    Put(huge, 0x10000001u); // 16 x N wraps to 16 in 32 bits
    huge.resize(huge.size() + 16 + 5, 0);
    std::vector<uint8_t> noFlag(cooked.record.begin(), cooked.record.end() - 1);
    struct Case
    {
        const char* name;
        std::vector<uint8_t> record;
        std::vector<uint8_t> payload;
    };
    const Case cases[] = {{"flag byte 2", flagTwo, {1}},
                          {"face count past the end", huge, {1}},
                          {"no flag byte", noFlag, {1}},
                          {"empty payload", cooked.record, {}},
                          {"empty record", {}, {1}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FontAsset target;
        EXPECT_FALSE(LoadFrom(target, c.record, c.payload));
    }
}

TEST_F(UIAssetTest, HeldFacesLoadOnceAndAWrongTypeWarnsOnce)
{
    Write("Assets/UI/Not a font.qfss", ".a { color: red; }");
    AssetDatabase::ScanProjectDirectory();
    const Guid sheet = AssetDatabase::FindGuidByPath("project://Assets/UI/Not a font.qfss");
    const Guid regular = AssetDatabase::FindGuidByPath("project://Assets/Fonts/Inter-Regular.otf");
    ASSERT_FALSE(sheet.IsZero());
    ASSERT_FALSE(regular.IsZero());
    FontAsset font;
    font.virtualPath = "project://Assets/Fonts/X.otf";
    font.faces = {sheet, regular};
    Testing::ScopedLogCapture capture;
    EXPECT_EQ(font.GetFace(0), nullptr);
    EXPECT_EQ(font.GetFace(0), nullptr);
    EXPECT_EQ(font.GetFace(5), nullptr);
    FontAsset* face = font.GetFace(1);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(font.GetFace(1), face);
    const auto warnings = Of(capture.Take(), LogLevel::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].Message, fmt::format("font 'project://Assets/Fonts/X.otf' has face {} (not a loadable font, skipped)",
                                               sheet.ToString()));
    const int32_t references = face->referenceCount.load();
    font.OnUnload();
    EXPECT_EQ(face->referenceCount.load(), references - 1);
}

TEST_F(UIAssetTest, ReimportingAReferencedFontKeepsTheObject)
{
    AssetDatabase::ScanProjectDirectory();
    const std::string path = "project://Assets/Fonts/Inter-Regular.otf";
    auto* font = dynamic_cast<FontAsset*>(AssetDatabase::LoadByPath(path));
    ASSERT_NE(font, nullptr);
    ASSERT_TRUE(AssetDatabase::ReimportAsset(path)); // identical: nothing changes
    EXPECT_EQ(font->revision, 0u);
    fs::copy_file(fs::path(QF_CONTENT_DIR) / "Assets/Fonts/Inter-Bold.otf", root / "Assets/Fonts/Inter-Regular.otf",
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(AssetDatabase::ReimportAsset(path));
    EXPECT_EQ(AssetDatabase::LoadByPath(path), font);
    EXPECT_EQ(font->revision, 1u);
    EXPECT_EQ(font->fontBytes.size(), fs::file_size(fs::path(QF_CONTENT_DIR) / "Assets/Fonts/Inter-Bold.otf"));
    AssetDatabase::ReleaseRef(font);
    AssetDatabase::ReleaseRef(font);
}

TEST(FontAdopt, ChangedContentBumpsTheRevision)
{
    FontAsset live;
    live.fontBytes = {1, 2};
    FontAsset same;
    same.fontBytes = {1, 2};
    live.AdoptReimport(same);
    EXPECT_EQ(live.revision, 0u);
    FontAsset changed;
    changed.fontBytes = {3};
    changed.syntheticBoldSpacing = 1;
    live.AdoptReimport(changed);
    EXPECT_EQ(live.revision, 1u);
    EXPECT_EQ(live.fontBytes, (std::pmr::vector<uint8_t>{3}));
    EXPECT_EQ(live.syntheticBoldSpacing, 1);
}

// A sheet a context uses is edited on disk and re-imported in place: the same asset takes the new text and
// fonts, a context that adds the text again resolves the new values, and an edit the importer refuses
// leaves the live sheet as it was.
TEST_F(UIAssetTest, ReimportingAUsedSheetTakesTheNewTextAndKeepsItOnRefusal)
{
    const std::string path = "project://Assets/UI/S.qfss";
    const char* const withFont =
        ".a { font-family: \"project://Assets/Fonts/Inter-Regular.otf\"; background-color: #ff0000; }\n";
    Write("Assets/UI/S.qfss", withFont);
    AssetDatabase::ScanProjectDirectory();
    auto* sheet = dynamic_cast<StyleSheetAsset*>(AssetDatabase::LoadByPath(path));
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->fonts.size(), 1u);
    UI::Context context;
    UI::Context::Create(context, UI::ContextSettings{}, nullptr, nullptr);
    context.AddStyleSheet(1, sheet->source);
    const UI::ElementHandle e = context.CreateElement();
    context.AppendChild(context.GetRoot(), e);
    context.AddClass(e, UI::StyleHash("a"));
    EXPECT_EQ(context.GetComputedStyle(e).background.color, (Color{1, 0, 0, 1}));

    Write("Assets/UI/S.qfss", ".a { background-color: #00ff00; }\n");
    ASSERT_TRUE(AssetDatabase::ReimportAsset(path));
    EXPECT_EQ(AssetDatabase::LoadByPath(path), sheet);
    AssetDatabase::ReleaseRef(sheet);
    EXPECT_EQ(sheet->revision, 1u);
    EXPECT_TRUE(sheet->fonts.empty());
    AssetDatabase::Pump(); // the fresh instance leaves with the old text and releases its font
    context.ClearStyleSheets();
    context.AddStyleSheet(1, sheet->source);
    EXPECT_EQ(context.GetComputedStyle(e).background.color, (Color{0, 1, 0, 1}));

    Write("Assets/UI/S.qfss", withFont);
    ASSERT_TRUE(AssetDatabase::ReimportAsset(path));
    EXPECT_EQ(sheet->revision, 2u);
    ASSERT_EQ(sheet->fonts.size(), 1u);
    Write("Assets/UI/S.qfss", "/* nothing but a comment */");
    Testing::ScopedLogCapture capture;
    EXPECT_FALSE(AssetDatabase::ReimportAsset(path));
    EXPECT_EQ(sheet->source, withFont);
    EXPECT_EQ(sheet->revision, 2u);
    EXPECT_EQ(sheet->fonts.size(), 1u);
    const auto errors = Of(capture.Take(), LogLevel::Error);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].Message, fmt::format("StyleSheetAsset: '{}' rejected -> <stylesheet>: parsed no rules (a style "
                                             "document needs at least one 'selector {{ ... }}' block)",
                                             (root / "Assets/UI/S.qfss").string()));
    UI::Context::Destroy(context);
    AssetDatabase::ReleaseRef(sheet);
}

// A referenced font whose file is replaced by bytes FreeType refuses: the re-import fails with the
// importer's error and the live font keeps its bytes and revision.
TEST_F(UIAssetTest, ReimportingAGarbledFontKeepsTheLiveOne)
{
    AssetDatabase::ScanProjectDirectory();
    const std::string path = "project://Assets/Fonts/Inter-Regular.otf";
    auto* font = dynamic_cast<FontAsset*>(AssetDatabase::LoadByPath(path));
    ASSERT_NE(font, nullptr);
    const std::pmr::vector<uint8_t> bytes = font->fontBytes;
    const std::string file = Write("Assets/Fonts/Inter-Regular.otf", "not a font at all");
    Testing::ScopedLogCapture capture;
    EXPECT_FALSE(AssetDatabase::ReimportAsset(path));
    const auto errors = Of(capture.Take(), LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Message, fmt::format("FontAsset: '{}' rejected by FreeType", file));
    EXPECT_EQ(font->fontBytes, bytes);
    EXPECT_EQ(font->revision, 0u);
    AssetDatabase::ReleaseRef(font);
}

// Cooking what was loaded from a cooked record gives the same bytes again, for both assets.
TEST_F(UIAssetTest, CookLoadCookGivesTheSameBytes)
{
    Write("Assets/UI/S.qfss", ".a { font-family: \"project://Assets/Fonts/Inter-Regular.otf\"; color: red; }\n");
    AssetDatabase::ScanProjectDirectory();
    auto* sheet = dynamic_cast<StyleSheetAsset*>(AssetDatabase::LoadByPath("project://Assets/UI/S.qfss"));
    ASSERT_NE(sheet, nullptr);
    Cooked first;
    ASSERT_TRUE(CookInto(*sheet, first));
    auto* back = NewAsset<StyleSheetAsset>();
    ASSERT_TRUE(LoadFrom(*back, first.record, first.payload));
    Cooked second;
    ASSERT_TRUE(CookInto(*back, second));
    EXPECT_EQ(second.record, first.record);
    EXPECT_EQ(second.payload, first.payload);
    back->OnUnload();
    TypeRegistry::DestroyInstance(back);
    AssetDatabase::ReleaseRef(sheet);

    FontAsset font;
    font.fontBytes = {1, 2, 3};
    font.faces.push_back(Guid{1, 2});
    font.fallbacks.push_back(Guid{3, 4});
    font.syntheticBoldSpacing = 1;
    Cooked fontFirst;
    ASSERT_TRUE(CookInto(font, fontFirst));
    FontAsset fontBack;
    ASSERT_TRUE(LoadFrom(fontBack, fontFirst.record, fontFirst.payload));
    Cooked fontSecond;
    ASSERT_TRUE(CookInto(fontBack, fontSecond));
    EXPECT_EQ(fontSecond.record, fontFirst.record);
    EXPECT_EQ(fontSecond.payload, fontFirst.payload);
}

TEST(UIImporters, RegisteredForTheirExtensions)
{
    AssetSource::RegisterBuiltinImporters();
    EXPECT_EQ(ImporterRegistry::FindByExtension(".otf"), &FontAssetImporter::Instance());
    EXPECT_EQ(ImporterRegistry::FindByExtension(".ttf"), &FontAssetImporter::Instance());
    EXPECT_EQ(ImporterRegistry::FindByExtension(".qfss"), &StyleSheetImporter::Instance());
    EXPECT_EQ(ImporterRegistry::FindByExtension(".qfpanel"), &UIPanelSettingsImporter::Instance());
    EXPECT_EQ(ImporterRegistry::FindByType(UIPanelSettings::StaticType()->Hash), &UIPanelSettingsImporter::Instance());
    AssetSource::UnregisterBuiltinImporters();
    EXPECT_EQ(ImporterRegistry::FindByExtension(".qfpanel"), nullptr);
}
} // namespace
