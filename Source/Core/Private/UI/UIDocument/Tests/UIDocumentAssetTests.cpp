// UI documents over a small source tree: import with sheets, templates and asset paths, the cooked record
// and its refusals, instantiation into a context, the content hash and in-place re-import.
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/ImageFile.h>
#include <Quillfern/Core/ImportContext.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/StyleSheetAsset.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/UIDocumentAsset.h>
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

const char* const kDocFont = QF_CONTENT_DIR "/Assets/Fonts/Inter-Regular.otf";
const std::string kUiDir = "project://Assets/UI/";
const std::string kFontPath = "project://Assets/Fonts/Inter-Regular.otf";

// Test widget kinds: "pic" (asset paths, a boolean checked by validate, one class of its own), "bare"
// (nothing declared), "boxw" (separate content and text elements) and "broken" (its factory makes nothing).
const std::string_view kPicFonts[] = {"FontAsset"};
const std::string_view kPicClasses[] = {"pic-root"};
const UI::WidgetAttributeDesc kPicAttributes[] = {
    {"src", UI::AttributeKind::AssetPath, nullptr, 0, kPicFonts, 1, {}},
    {"any", UI::AttributeKind::AssetPath, nullptr, 0, nullptr, 0, {}},
    {"fill", UI::AttributeKind::Boolean, nullptr, 0, nullptr, 0, {}},
    {"text", UI::AttributeKind::String, nullptr, 0, nullptr, 0, {}},
};
const UI::WidgetAttributeDesc kBoxAttributes[] = {{"text", UI::AttributeKind::String, nullptr, 0, nullptr, 0, {}}};

UI::WidgetParts PicFactory(UI::Context& context, UI::ElementHandle parent, const UI::WidgetArgs& args)
{
    const UI::ElementHandle root = context.CreateElement();
    context.AppendChild(parent, root);
    if (Asset* asset = args.GetReference("src"))
        context.SetUserData(root, asset->GetHandle());
    return {root, {}, {}};
}

UI::WidgetParts BoxFactory(UI::Context& context, UI::ElementHandle parent, const UI::WidgetArgs&)
{
    const UI::ElementHandle root = context.CreateElement();
    context.AppendChild(parent, root);
    const UI::ElementHandle label = context.CreateElement();
    context.AppendChild(root, label);
    const UI::ElementHandle content = context.CreateElement();
    context.AppendChild(root, content);
    return {root, content, label};
}

UI::WidgetParts BrokenFactory(UI::Context&, UI::ElementHandle, const UI::WidgetArgs&) { return {}; }

bool PicValidate(const UI::WidgetArgEntry* entries, uint32_t count, uint32_t children, std::string& error)
{
    for (uint32_t i = 0; i < count; ++i)
        if (entries[i].name == "fill" && entries[i].value == "true" && children == 0)
        {
            error = "a filled pic needs a child";
            return false;
        }
    return true;
}

const int kDocOwner = 0;

void RegisterDocKinds()
{
    UI::WidgetDesc pic;
    pic.tag = "pic";
    pic.factory = &PicFactory;
    pic.attributes = kPicAttributes;
    pic.attributeCount = 4;
    pic.classes = kPicClasses;
    pic.classCount = 1;
    pic.validate = &PicValidate;
    WidgetRegistry::Register(pic, &kDocOwner);
    UI::WidgetDesc bare;
    bare.tag = "bare";
    bare.factory = &PicFactory;
    WidgetRegistry::Register(bare, &kDocOwner);
    UI::WidgetDesc box;
    box.tag = "boxw";
    box.factory = &BoxFactory;
    box.attributes = kBoxAttributes;
    box.attributeCount = 1;
    WidgetRegistry::Register(box, &kDocOwner);
    UI::WidgetDesc broken;
    broken.tag = "broken";
    broken.factory = &BrokenFactory;
    WidgetRegistry::Register(broken, &kDocOwner);
}

std::string Ui(std::string_view body) { return fmt::format("<ui version=\"1\">{}</ui>", body); }

std::vector<std::string> Lines(const std::vector<Testing::CapturedLogRecord>& records, LogLevel level)
{
    std::vector<std::string> lines;
    for (const Testing::CapturedLogRecord& record : records)
        if (record.Level == level && record.Category == "UI")
            lines.push_back(record.Message);
    return lines;
}

struct CookedDoc
{
    std::vector<uint8_t> record;
    std::vector<uint8_t> text;
    std::vector<Guid> references;
};

bool CookDoc(UIDocumentAsset& document, CookedDoc& out)
{
    CookedStringTable strings;
    CookedWriter record(out.record, strings, &out.references);
    CookedWriter text(out.text, strings);
    return document.Cook(record, text);
}

bool LoadDoc(UIDocumentAsset& document, const std::vector<uint8_t>& record, const std::vector<uint8_t>& text)
{
    CookedReader recordReader(record.data(), record.size());
    // An empty section is still a present one: the reader gets bytes to point at.
    static const uint8_t present = 0;
    CookedReader textReader(text.empty() ? &present : text.data(), text.size());
    return document.LoadCooked(recordReader, textReader);
}

void PutU32(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
}

void PutId(std::vector<uint8_t>& bytes, const Guid& id)
{
    for (uint64_t word : {id.A, id.B})
        for (int i = 0; i < 8; ++i)
            bytes.push_back(uint8_t(word >> (8 * i)));
}

UIDocumentAsset* NewDoc()
{
    return static_cast<UIDocumentAsset*>(TypeRegistry::CreateInstance(UIDocumentAsset::StaticType(), MemoryTag::Asset));
}

class UIDocumentAssetTest : public ::testing::Test
{
protected:
    fs::path root;
    std::vector<UIDocumentAsset*> made;

    void SetUp() override
    {
        root = fs::temp_directory_path() / fmt::format("qf-uidoc-{}-{}", ::getpid(),
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "Assets" / "Fonts");
        fs::create_directories(root / "Assets" / "UI");
        fs::copy_file(kDocFont, root / "Assets" / "Fonts" / "Inter-Regular.otf");
        Write("UI/S.qfss", ".s { color: #ff0000; }");
        PathSchemes::Register("project", root.string());
        AssetDatabase::Initialize();
        RegisterDocKinds();
    }
    void TearDown() override
    {
        for (UIDocumentAsset* document : made)
            TypeRegistry::DestroyInstance(document);
        WidgetRegistry::UnregisterOwner(&kDocOwner);
        AssetDatabase::Terminate();
        PathSchemes::Unregister("project");
        // Text keys declare the localization settings on first use.
        Settings::Terminate();
        fs::remove_all(root);
    }
    // Writes a file under Assets/.
    void Write(const std::string& relative, std::string_view text)
    {
        const fs::path path = root / "Assets" / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    UIDocumentAsset* Import(const std::string& name)
    {
        AssetDatabase::ScanProjectDirectory();
        return dynamic_cast<UIDocumentAsset*>(AssetDatabase::LoadByPath(kUiDir + name));
    }
    // A document built from text and never imported; templates are linked by hand.
    UIDocumentAsset& Built(std::string_view text)
    {
        UIDocumentAsset* document = NewDoc();
        made.push_back(document);
        std::string error;
        EXPECT_TRUE(document->BuildFromText(text, error)) << error;
        return *document;
    }
    static void Link(UIDocumentAsset& document, std::string_view name, const UIDocumentAsset& target)
    {
        for (UIDocumentTemplate& entry : document.templates)
            if (entry.name == name)
                entry.handle = target.GetHandle();
    }
};

struct Context800
{
    UI::Context context;
    Context800()
    {
        UI::ContextSettings settings;
        settings.viewportWidth = 800;
        settings.viewportHeight = 600;
        UI::Context::Create(context, settings, nullptr, nullptr);
    }
    ~Context800() { UI::Context::Destroy(context); }
    const UI::ElementNode& Node(UI::ElementHandle handle) const { return *context.GetElement(handle); }
};

TEST_F(UIDocumentAssetTest, ImportRefusesEachProblemWithOneLine)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // under Assets/UI
        std::vector<std::string> errors;                         // in order; the last names A.qfxml
    };
    const std::string a = kUiDir + "A.qfxml";
    const std::string b = kUiDir + "B.qfxml";
    const std::string inst = "<template name='t' src='project://Assets/UI/T.qfxml'/>";
    auto rejected = [](const std::string& path, const std::string& message) {
        return fmt::format("UIDocumentAsset: '{}' rejected -> {}", path, message);
    };
    const Case cases[] = {
        {"R1",
         {{"A.qfxml", Ui("<sheet src='" + kFontPath + "'/><panel/>")}},
         {rejected(a, "<sheet>: uses '" + kFontPath + "' (not a style document)")}},
        {"R2",
         {{"A.qfxml", Ui("<sheet src='project://Assets/UI/No.qfss'/><panel/>")}},
         {rejected(a, "<sheet>: uses 'project://Assets/UI/No.qfss' (didn't load)")}},
        {"R3 self",
         {{"A.qfxml", Ui("<template name='me' src='project://Assets/UI/A.qfxml'/><panel/>")}},
         {rejected(a, "<template>: 'me' closes a cycle: " + a + " -> " + a)}},
        {"R3 self through dot segments and doubled separators",
         {{"A.qfxml", Ui("<template name='me' src='project://Assets/UI/./x/..//A.qfxml'/><panel/>")}},
         {rejected(a, "<template>: 'me' closes a cycle: " + a + " -> " + a)}},
        {"R3 through another document",
         {{"A.qfxml", Ui("<template name='b' src='project://Assets/UI/B.qfxml'/><panel/>")},
          {"B.qfxml", Ui("<template name='a' src='project://Assets/UI/A.qfxml'/><panel/>")}},
         {rejected(b, "<template>: 'a' closes a cycle: " + a + " -> " + b + " -> " + a),
          rejected(a, "<template>: 'b' uses 'project://Assets/UI/B.qfxml' (didn't load)")}},
        {"R4",
         {{"A.qfxml", Ui("<template name='s' src='project://Assets/UI/S.qfss'/><panel/>")}},
         {rejected(a, "<template>: 's' uses 'project://Assets/UI/S.qfss' (not a layout document)")}},
        {"R5",
         {{"A.qfxml", Ui("<template name='n' src='project://Assets/UI/None.qfxml'/><panel/>")}},
         {rejected(a, "<template>: 'n' uses 'project://Assets/UI/None.qfxml' (didn't load)")}},
        {"R6",
         {{"T.qfxml", Ui("<pic class='c d'/>")}, {"A.qfxml", Ui(inst + "<instance template='t' class='a b'/>")}},
         {rejected(a, "<instance>: 't' composes to 5 style classes, the cap is 4 (the template contributes 3)")}},
        {"R7",
         {{"T.qfxml", Ui("<panel id='p'/>")},
          {"A.qfxml", Ui(inst + "<instance template='t' id='i'><attribute-overrides element-id='nope' text-key='k'/></instance>")}},
         {rejected(a, "<instance template=\"t\" id=\"i\">: overriding 'nope': the template composes in no element "
                      "with that id")}},
        {"R8",
         {{"T.qfxml", Ui("<panel id='p'/>")},
          {"A.qfxml", Ui(inst + "<instance template='t'><attribute-overrides element-id='p' x='1'/></instance>")}},
         {rejected(a, "<instance template=\"t\">: overriding 'p': <panel> has no attribute 'x'")}},
        {"R9",
         {{"T.qfxml", Ui("<pic id='p'/>")},
          {"A.qfxml", Ui(inst + "<instance template='t'><attribute-overrides element-id='p' fill='yes'/></instance>")}},
         {rejected(a, "<instance template=\"t\">: overriding 'p': attribute 'fill' wants a boolean ('true' or "
                      "'false'), not 'yes'")}},
        {"R10",
         {{"T.qfxml", Ui("<pic id='p'/>")},
          {"A.qfxml", Ui(inst + "<instance template='t'><attribute-overrides element-id='p' fill='true'/></instance>")}},
         {rejected(a, "<instance template=\"t\">: overriding 'p': a filled pic needs a child")}},
        {"R11",
         {{"T.qfxml", Ui("<pic id='p'/>")},
          {"A.qfxml", Ui(inst + "<instance template='t'><attribute-overrides element-id='p'>Hi</attribute-overrides></instance>")}},
         {rejected(a, "<instance template=\"t\">: overriding 'p': <pic> is a widget and can't have text content")}},
        {"R12",
         {{"T.qfxml", Ui("<bare id='p'/>")},
          {"A.qfxml", Ui(inst + "<instance template='t'><attribute-overrides element-id='p' text-key='k'/></instance>")}},
         {rejected(a, "<instance template=\"t\">: overriding 'p': <bare> has no text for 'text-key'")}},
        {"R13",
         {{"A.qfxml", Ui("<panel><pic src='project://Assets/Fonts/None.otf'/></panel>")}},
         {rejected(a, "<pic>: uses 'project://Assets/Fonts/None.otf' (didn't load)")}},
        {"R14",
         {{"A.qfxml", Ui("<panel><pic any='project://Assets/UI/S.qfss'/><pic src='project://Assets/UI/S.qfss'/></panel>")}},
         {rejected(a, "<pic>: uses 'project://Assets/UI/S.qfss' (not a FontAsset)")}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const auto& [name, text] : c.files)
            Write("UI/" + name, text);
        Testing::ScopedLogCapture capture;
        EXPECT_EQ(Import("A.qfxml"), nullptr);
        EXPECT_EQ(Lines(capture.Take(), LogLevel::Error), c.errors);
        for (const auto& [name, text] : c.files)
        {
            fs::remove(root / "Assets" / "UI" / name);
            fs::remove(root / "Assets" / "UI" / (name + ".meta"));
        }
        AssetDatabase::Pump();
    }
    // Four classes in all are accepted.
    Write("UI/T.qfxml", Ui("<pic class='c d'/>"));
    Write("UI/A.qfxml", Ui(inst + "<instance template='t' class='a'/>"));
    Asset* accepted = Import("A.qfxml");
    EXPECT_NE(accepted, nullptr);
    AssetDatabase::ReleaseRef(accepted);
}

TEST_F(UIDocumentAssetTest, OverrideOfAnElementDeeperThanSixteenTemplatesAddressesNothing)
{
    for (int i = 0; i < 17; ++i)
        Write(fmt::format("UI/T{}.qfxml", i),
              Ui(fmt::format("<template name='n' src='project://Assets/UI/T{}.qfxml'/><instance template='n'/>", i + 1)));
    Write("UI/T17.qfxml", Ui("<panel id='deep'/>"));
    Write("UI/A.qfxml", Ui("<template name='t' src='project://Assets/UI/T0.qfxml'/>"
                           "<instance template='t'><attribute-overrides element-id='deep' text-key='k'/></instance>"));
    Testing::ScopedLogCapture capture;
    EXPECT_EQ(Import("A.qfxml"), nullptr);
    const std::vector<std::string> errors = Lines(capture.Take(), LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("overriding 'deep': the template composes in no element with that id"), std::string::npos);
}

TEST_F(UIDocumentAssetTest, ImportResolvesEachPathOnceAndCooksToWhatLoadsBack)
{
    Write("UI/T.qfxml", Ui("<pic id='p'/>"));
    const std::string font = kFontPath;
    Write("UI/A.qfxml",
          Ui("<sheet src='project://Assets/UI/S.qfss'/><template name='t' src='project://Assets/UI/T.qfxml'/>"
             "<panel style='font-family: \"" + font + "\"'>"
             "<pic src='" + font + "'/><pic any='" + font + "'/>"
             "<instance template='t'><attribute-overrides element-id='p' any='project://Assets/UI/S.qfss'/></instance>"
             "</panel>"));
    auto* document = Import("A.qfxml");
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->references.size(), 2u);
    EXPECT_EQ(std::string_view(document->references[0].path), font);
    EXPECT_EQ(document->references[1].path, "project://Assets/UI/S.qfss");
    ASSERT_NE(document->sheets[0].handle, 0u);
    ASSERT_NE(document->templates[0].handle, 0u);

    CookedDoc cooked;
    ASSERT_TRUE(CookDoc(*document, cooked));
    EXPECT_EQ(cooked.record.size(), 12u + 16u * 4u);
    EXPECT_EQ(std::string(cooked.text.begin(), cooked.text.end()), document->WriteText());
    EXPECT_EQ(cooked.references.size(), 4u);

    UIDocumentAsset* loaded = NewDoc();
    made.push_back(loaded);
    ASSERT_TRUE(LoadDoc(*loaded, cooked.record, cooked.text));
    EXPECT_EQ(loaded->sheets[0].handle, document->sheets[0].handle);
    EXPECT_EQ(loaded->templates[0].handle, document->templates[0].handle);
    ASSERT_EQ(loaded->references.size(), 2u);
    EXPECT_EQ(loaded->references[0].handle, document->references[0].handle);
    EXPECT_EQ(loaded->references[1].path, "project://Assets/UI/S.qfss");
    // Cooking what was loaded gives the same bytes again.
    CookedDoc again;
    ASSERT_TRUE(CookDoc(*loaded, again));
    EXPECT_EQ(again.record, cooked.record);
    EXPECT_EQ(again.text, cooked.text);
    loaded->ReleaseReferences();
    AssetDatabase::ReleaseRef(document);
}

// An ".atlas" source: a style sheet as its main asset and two further sheets as products, one named
// "save" and one without a name under the key "close".
class AtlasImporter final : public IAssetImporter
{
public:
    uint64_t GetAssetTypeHash() const override { return HashName("StyleSheetAsset"); }
    Asset* ImportPath(std::string_view) override { return Sheet(); }
    Asset* Import(std::string_view, std::string_view, const JSON::Value&, ImportContext& context) override
    {
        ImportContext* handle = &context;
        ImportContext::AddProduct(&handle, "Sprites/save", Sheet(), "save");
        ImportContext::AddProduct(&handle, "close", Sheet(), "");
        return Sheet();
    }

private:
    static Asset* Sheet()
    {
        auto* sheet = static_cast<StyleSheetAsset*>(TypeRegistry::CreateInstance(StyleSheetAsset::StaticType(), MemoryTag::Asset));
        sheet->source = ".a { color: #000000; }";
        return sheet;
    }
};

TEST_F(UIDocumentAssetTest, HashPathsNameProductsOfTheirSource)
{
    AtlasImporter atlas;
    ImporterRegistry::Register(HashName("AtlasTestAsset"), &atlas, {".atlas"});
    Write("UI/Icons.atlas", "atlas");
    Write("UI/A.qfxml", Ui("<panel><pic any='project://Assets/UI/Icons.atlas#save'/>"
                           "<pic any='project://Assets/UI/Icons.atlas#close'/>"
                           "<pic any='project://Assets/UI/Icons.atlas#missing'/></panel>"));
    Testing::ScopedLogCapture capture;
    EXPECT_EQ(Import("A.qfxml"), nullptr);
    EXPECT_EQ(Lines(capture.Take(), LogLevel::Error),
              std::vector<std::string>{"UIDocumentAsset: 'project://Assets/UI/A.qfxml' rejected -> <pic>: uses "
                                       "'project://Assets/UI/Icons.atlas#missing' (didn't load)"});
    Write("UI/A.qfxml", Ui("<panel><pic any='project://Assets/UI/Icons.atlas#save'/>"
                           "<pic any='project://Assets/UI/Icons.atlas#close'/></panel>"));
    auto* document = Import("A.qfxml");
    ASSERT_NE(document, nullptr);
    std::vector<ProductListing> products;
    AssetDatabase::ListProductsOfSource(AssetDatabase::FindGuidByPath("project://Assets/UI/Icons.atlas"), products);
    ASSERT_EQ(document->references.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        auto* asset = dynamic_cast<Asset*>(ObjectRegistry::Resolve(document->references[i].handle));
        ASSERT_NE(asset, nullptr);
        const std::string_view wanted = i == 0 ? "Sprites/save" : "close";
        bool matched = false;
        for (const ProductListing& product : products)
            matched |= product.key == wanted && product.guid == asset->assetId;
        EXPECT_TRUE(matched) << wanted;
    }
    AssetDatabase::ReleaseRef(document);
    AssetDatabase::Terminate();
    ImporterRegistry::Unregister(&atlas);
}

TEST_F(UIDocumentAssetTest, CookedRecordRefusals)
{
    Write("UI/T.qfxml", Ui("<panel/>"));
    AssetDatabase::ScanProjectDirectory();
    const Guid sheet = AssetDatabase::ResolveGuid("project://Assets/UI/S.qfss");
    const Guid font = AssetDatabase::ResolveGuid(kFontPath);
    const Guid layout = AssetDatabase::ResolveGuid(kUiDir + "T.qfxml");
    const std::string oneSheet = Ui("<sheet src='project://Assets/UI/S.qfss'/><panel/>");
    const std::string twoSheets = Ui("<sheet src='project://Assets/UI/S.qfss'/><sheet src='project://Assets/UI/S2.qfss'/><panel/>");
    const std::string oneTemplate = Ui("<template name='t' src='project://Assets/UI/T.qfxml'/><panel/>");
    const std::string twoUses = Ui("<panel><pic any='" + kFontPath + "'/><pic src='" + kFontPath + "'/></panel>");
    auto record = [](std::vector<uint32_t> counts, std::vector<std::pair<size_t, Guid>> ids) {
        // counts[0] then ids with slot 0, counts[1] then ids with slot 1, ...
        std::vector<uint8_t> bytes;
        for (size_t slot = 0; slot < counts.size(); ++slot)
        {
            PutU32(bytes, counts[slot]);
            for (const auto& [at, id] : ids)
                if (at == slot)
                    PutId(bytes, id);
        }
        return bytes;
    };
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<uint8_t> record;
        std::string message; // empty: loads
    };
    const Case cases[] = {
        {"no declarations, no record", Ui("<panel/>"), {}, ""},
        {"record ends inside the sheets", twoSheets, record({2}, {{0, sheet}}),
         "<sheet>: the cooked record ends inside its reference list"},
        {"sheet count", oneSheet, record({2}, {{0, sheet}}), "<sheet>: the cooked record has 2 of them, the document declares 1"},
        {"template names a sheet", oneTemplate, record({0, 1}, {{1, sheet}}),
         "<template>: uses 'project://Assets/UI/T.qfxml' (not a UIDocumentAsset)"},
        {"sheet names a document", oneSheet, record({1}, {{0, layout}}),
         "<sheet>: uses 'project://Assets/UI/S.qfss' (not a StyleSheetAsset)"},
        {"sheet id not in the package", oneSheet, record({1}, {{0, Guid{7, 7}}}),
         "<sheet>: uses 'project://Assets/UI/S.qfss' (not in the package)"},
        {"reference count", twoUses, record({0, 0, 0}, {}), "the cooked record has 0 asset reference(s), the document has 1"},
        {"one shared id refused by the font-only use", twoUses, record({0, 0, 1}, {{2, sheet}}),
         "<pic>: uses '" + kFontPath + "' (not in the package)"},
        {"shared id that fits both", twoUses, record({0, 0, 1}, {{2, font}}), ""},
        {"empty text", "", record({0, 0, 0}, {}), "?"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UIDocumentAsset* document = NewDoc();
        made.push_back(document);
        document->virtualPath = "project://Assets/UI/C.qfxml";
        Testing::ScopedLogCapture capture;
        const bool loaded = LoadDoc(*document, c.record, std::vector<uint8_t>(c.text.begin(), c.text.end()));
        const std::vector<std::string> errors = Lines(capture.Take(), LogLevel::Error);
        EXPECT_EQ(loaded, c.message.empty());
        if (c.message == "?")
        {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_TRUE(errors[0].starts_with("UIDocumentAsset: cooked 'project://Assets/UI/C.qfxml' rejected -> "));
            continue;
        }
        if (!c.message.empty())
        {
            EXPECT_EQ(errors, std::vector<std::string>{fmt::format("UIDocumentAsset: cooked '{}' rejected -> {}",
                                                                   document->virtualPath, c.message)});
            EXPECT_FALSE(document->model.tag.empty());
            EXPECT_TRUE(document->references.empty());
            for (const UIDocumentSheet& entry : document->sheets)
                EXPECT_EQ(entry.handle, 0u);
            for (const UIDocumentTemplate& entry : document->templates)
                EXPECT_EQ(entry.handle, 0u);
        }
        document->ReleaseReferences();
    }
    // Nothing is left held: every asset loaded on the way is released and goes at the next pump.
    AssetDatabase::Pump();
    EXPECT_EQ(AssetDatabase::FindLoaded(sheet), nullptr);
    EXPECT_EQ(AssetDatabase::FindLoaded(font), nullptr);
    // An absent text section loads nothing and says nothing.
    UIDocumentAsset* absent = NewDoc();
    made.push_back(absent);
    CookedReader none;
    CookedReader recordReader;
    Testing::ScopedLogCapture capture;
    EXPECT_FALSE(absent->LoadCooked(recordReader, none));
    EXPECT_TRUE(Lines(capture.Take(), LogLevel::Error).empty());
}

TEST_F(UIDocumentAssetTest, CookRefusesWhatWasNeverResolved)
{
    struct Case
    {
        std::string text;
        std::string line; // empty: cooks to three zero counts
    };
    const std::string path = "project://Assets/UI/U.qfxml";
    const Case cases[] = {
        {Ui("<panel/>"), ""},
        {Ui("<sheet src='project://Assets/UI/S.qfss'/><panel/>"),
         "UIDocumentAsset: '" + path + "' can't cook <sheet src=\"project://Assets/UI/S.qfss\">: it was never resolved"},
        {Ui("<template name='t' src='project://Assets/UI/T.qfxml'/><panel/>"),
         "UIDocumentAsset: '" + path + "' can't cook <template name=\"t\">: it was never resolved"},
        // Without its references the record would cook and then never load.
        {Ui("<pic src='" + kFontPath + "'/>"),
         "UIDocumentAsset: '" + path + "' can't cook '" + kFontPath + "': it was never resolved"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        UIDocumentAsset& document = Built(c.text);
        document.virtualPath = path;
        CookedDoc cooked;
        Testing::ScopedLogCapture capture;
        EXPECT_EQ(CookDoc(document, cooked), c.line.empty());
        const std::vector<std::string> errors = Lines(capture.Take(), LogLevel::Error);
        if (c.line.empty())
        {
            EXPECT_EQ(cooked.record, std::vector<uint8_t>(12, 0));
            EXPECT_TRUE(errors.empty());
        }
        else
            EXPECT_EQ(errors, std::vector<std::string>{c.line});
    }
    UIDocumentAsset empty;
    CookedDoc cooked;
    EXPECT_FALSE(CookDoc(empty, cooked));
}

TEST_F(UIDocumentAssetTest, InstancesComposeIdsClassesStylesAndOverrides)
{
    UIDocumentAsset& inner = Built(Ui("<panel id='c' class='root' style='width: 10px; height: 5px'>"
                                      "<pic id='label' text='T' fill='false'/><panel id='note'>note</panel></panel>"));
    UIDocumentAsset& middle = Built(Ui("<template name='in' src='x'/>"
                                       "<instance template='in' id='b' class='mid' style='width: 20px'>"
                                       "<attribute-overrides element-id='label' fill='true' text='inner'/>"
                                       "<attribute-overrides element-id='note' text-key='k.inner'>in</attribute-overrides>"
                                       "</instance>"));
    Link(middle, "in", inner);
    struct Case
    {
        const char* outerId; // attribute text of the outer instance's id, or empty
        const char* innerId;
        const char* expected;
    };
    const Case cases[] = {{"a", "b", "a"}, {"", "b", "b"}, {"", "", "c"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        UIDocumentAsset& middleCase =
            Built(Ui(fmt::format("<template name='in' src='x'/><instance template='in'{} class='mid' style='width: 20px'>"
                                 "<attribute-overrides element-id='label' fill='true' text='inner'/>"
                                 "<attribute-overrides element-id='note' text-key='k.inner'>in</attribute-overrides>"
                                 "</instance>",
                                 *c.innerId ? fmt::format(" id='{}'", c.innerId) : "")));
        Link(middleCase, "in", inner);
        UIDocumentAsset& outer =
            Built(Ui(fmt::format("<template name='m' src='y'/><instance template='m'{} class='out' style='width: 30px'>"
                                 "<attribute-overrides element-id='label' text='outer'/>"
                                 "<attribute-overrides element-id='note' text-key='k.outer'>out</attribute-overrides>"
                                 "</instance>",
                                 *c.outerId ? fmt::format(" id='{}'", c.outerId) : "")));
        Link(outer, "m", middleCase);
        Context800 ui;
        std::vector<InstantiatedElement> names;
        const UI::ElementHandle root = outer.InstantiateWithNames(ui.context, ui.context.GetRoot(), {}, names);
        ASSERT_TRUE(ui.context.IsValid(root));
        const UI::ElementNode& node = ui.Node(root);
        EXPECT_EQ(node.idHash, UI::StyleHash(c.expected));
        ASSERT_EQ(node.classCount, 3u);
        EXPECT_EQ(node.classHashes[0], UI::StyleHash("root"));
        EXPECT_EQ(node.classHashes[1], UI::StyleHash("mid"));
        EXPECT_EQ(node.classHashes[2], UI::StyleHash("out"));
        // Root's own style first, then the inner instance's, the outer one's last.
        EXPECT_EQ(ui.context.GetStyle(root).width.value, 30.0f);
        EXPECT_EQ(ui.context.GetStyle(root).height.value, 5.0f);
        // Names: the template's nodes, then the instances from innermost out, all with the root for those.
        ASSERT_EQ(names.size(), 5u);
        EXPECT_EQ(names[0].node, &inner.model);
        EXPECT_EQ(names[1].node, &inner.model.children[0]);
        EXPECT_EQ(names[3].node, &middleCase.model);
        EXPECT_EQ(names[3].handle, root);
        EXPECT_EQ(names[4].node, &outer.model);
        EXPECT_EQ(names[4].document, &outer);
        // Note: text and text key from the outermost instance.
        const UI::ElementHandle note = names[2].handle;
        EXPECT_EQ(ui.context.GetLocalizationKey(note), "k.outer");
    }
    (void)middle;
}

TEST_F(UIDocumentAssetTest, OverrideAttributesTakeTheInnermostValue)
{
    // The attribute both instances set reaches the factory with the inner instance's value.
    static std::string seen;
    static const UI::WidgetAttributeDesc attributes[] = {{"v", UI::AttributeKind::String, nullptr, 0, nullptr, 0, {}}};
    UI::WidgetDesc probe;
    probe.tag = "probe";
    probe.attributes = attributes;
    probe.attributeCount = 1;
    probe.factory = [](UI::Context& context, UI::ElementHandle parent, const UI::WidgetArgs& args) -> UI::WidgetParts {
        seen = std::string(args.Get("v", "?"));
        const UI::ElementHandle root = context.CreateElement();
        context.AppendChild(parent, root);
        return {root, {}, {}};
    };
    WidgetRegistry::Register(probe, &kDocOwner);
    UIDocumentAsset& inner = Built(Ui("<probe id='x' v='own'/>"));
    UIDocumentAsset& middle = Built(Ui("<template name='i' src='x'/><instance template='i'>"
                                       "<attribute-overrides element-id='x' v='inner'/></instance>"));
    UIDocumentAsset& outer = Built(Ui("<template name='m' src='x'/><instance template='m'>"
                                      "<attribute-overrides element-id='x' v='outer'/></instance>"));
    Link(middle, "i", inner);
    Link(outer, "m", middle);
    Context800 ui;
    ASSERT_TRUE(ui.context.IsValid(outer.Instantiate(ui.context, ui.context.GetRoot(), {})));
    EXPECT_EQ(seen, "inner");
}

TEST_F(UIDocumentAssetTest, InstantiationWarningsAndDefaults)
{
    UIDocumentAsset& self = Built(Ui("<template name='me' src='x'/><panel><instance template='me'/><panel id='after'/></panel>"));
    Link(self, "me", self);
    UIDocumentAsset& unresolved = Built(Ui("<template name='gone' src='x'/><panel><instance template='gone'/></panel>"));
    UIDocumentAsset& broken = Built(Ui("<panel><broken><panel/></broken><panel id='after'/></panel>"));
    std::vector<UIDocumentAsset*> chain;
    for (int i = 0; i < 17; ++i)
        chain.push_back(&Built(Ui("<template name='n' src='x'/><instance template='n'/>")));
    UIDocumentAsset& bottom = Built(Ui("<panel id='bottom'/>"));
    for (int i = 0; i < 17; ++i)
        Link(*chain[size_t(i)], "n", i + 1 < 17 ? *chain[size_t(i) + 1] : bottom);
    UIDocumentAsset& top = Built(Ui("<template name='n' src='x'/><panel><instance template='n'/></panel>"));
    Link(top, "n", *chain[0]);
    struct Case
    {
        UIDocumentAsset* document;
        std::string warning;
        uint32_t elements; // made in the context
    };
    const Case cases[] = {
        {&self, "UIDocument: <instance template=\"me\"> reaches a document already expanding, or nests past 16 (ignored)", 2},
        {&unresolved, "UIDocument: <instance template=\"gone\"> didn't resolve to a document (ignored)", 1},
        {&broken, "UIDocument: the factory for <broken> returned no element (subtree dropped)", 2},
        {&top, "UIDocument: <instance template=\"n\"> reaches a document already expanding, or nests past 16 (ignored)", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.warning);
        Context800 ui;
        Testing::ScopedLogCapture capture;
        const UI::ElementHandle root = c.document->Instantiate(ui.context, ui.context.GetRoot(), {});
        EXPECT_TRUE(ui.context.IsValid(root));
        EXPECT_EQ(Lines(capture.Take(), LogLevel::Warn), std::vector<std::string>{c.warning});
        EXPECT_EQ(ui.context.GetElementCount(), c.elements);
    }

    // Defaults fill what the root's style leaves unset; no style anywhere leaves a child's untouched.
    UIDocumentAsset& plain = Built(Ui("<panel style='font-size: 20px'><boxw text='fallback' text-key='missing.key'>"
                                      "<panel id='inside'/></boxw></panel>"));
    Context800 ui;
    UI::TextDefaults defaults;
    defaults.font = 77;
    defaults.fontSizePx = 13;
    defaults.textColor = Color{0.5f, 0.25f, 0, 1};
    std::vector<InstantiatedElement> names;
    const UI::ElementHandle root = plain.InstantiateWithNames(ui.context, ui.context.GetRoot(), defaults, names);
    const UI::Style& style = ui.context.GetStyle(root);
    EXPECT_EQ(style.fontFamily, 77u);
    EXPECT_EQ(style.fontSize.value, 20.0f);
    EXPECT_EQ(style.color.g, 0.25f);
    ASSERT_EQ(names.size(), 3u);
    const UI::ElementHandle box = names[1].handle;
    EXPECT_EQ(ui.context.GetStyle(box).fontFamily, UI::kInheritFont);
    // The key and fallback land on the text element, children on the content element.
    const UI::ElementNode& boxNode = ui.Node(box);
    const UI::ElementHandle label = ui.context.HandleFromIndex(boxNode.firstChild);
    EXPECT_EQ(ui.context.GetLocalizationKey(label), "missing.key");
    EXPECT_EQ(ui.context.GetText(label), "fallback");
    EXPECT_EQ(ui.Node(names[2].handle).parent, ui.Node(label).nextSibling);

    // A bad inline style is reported and skipped.
    UIDocumentAsset& badStyle = Built(Ui("<panel style='color: red } .x { color: blue'/>"));
    Testing::ScopedLogCapture capture;
    badStyle.Instantiate(ui.context, ui.context.GetRoot(), {});
    EXPECT_EQ(Lines(capture.Take(), LogLevel::Warn),
              std::vector<std::string>{"UIDocument: inline style isn't a single declaration list, ignored: 'color: red "
                                       "} .x { color: blue'"});
    UIDocumentAsset empty;
    EXPECT_EQ(empty.Instantiate(ui.context, ui.context.GetRoot(), {}), UI::ElementHandle{});
}

TEST_F(UIDocumentAssetTest, ImportedDocumentInstantiatesWithSheetsAndFontsOnce)
{
    Write("UI/T.qfxml", Ui("<pic id='p' src='" + kFontPath + "'/>"));
    Write("UI/A.qfxml", Ui("<sheet src='project://Assets/UI/S.qfss'/><template name='t' src='project://Assets/UI/T.qfxml'/>"
                           "<panel><instance template='t'/><instance template='t'/></panel>"));
    auto* document = Import("A.qfxml");
    ASSERT_NE(document, nullptr);
    Context800 ui;
    const size_t before = ui.context.GetLoadedSheets().size();
    std::vector<InstantiatedElement> names;
    document->InstantiateWithNames(ui.context, ui.context.GetRoot(), {}, names);
    document->Instantiate(ui.context, ui.context.GetRoot(), {});
    EXPECT_EQ(ui.context.GetLoadedSheets().size(), before + 1);
    // The template's path resolves to the font the template imported.
    auto* font = dynamic_cast<Asset*>(ObjectRegistry::Resolve(ui.Node(names[1].handle).userData));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->virtualPath, kFontPath);
    AssetDatabase::ReleaseRef(document);
}

TEST_F(UIDocumentAssetTest, ContentHashFollowsRevisions)
{
    Write("UI/T.qfxml", Ui("<panel/>"));
    Write("UI/A.qfxml", Ui("<sheet src='project://Assets/UI/S.qfss'/><template name='t' src='project://Assets/UI/T.qfxml'/>"
                           "<instance template='t'/>"));
    auto* document = Import("A.qfxml");
    ASSERT_NE(document, nullptr);
    const uint64_t first = document->ContentHash();
    Context800 ui;
    document->Instantiate(ui.context, ui.context.GetRoot(), {});
    EXPECT_EQ(document->ContentHash(), first);

    // An unchanged re-import keeps everything; a changed template raises its revision and the hash.
    ASSERT_TRUE(AssetDatabase::ReimportAsset(kUiDir + "A.qfxml"));
    EXPECT_EQ(document->revision, 0u);
    EXPECT_EQ(document->ContentHash(), first);
    Write("UI/T.qfxml", Ui("<panel id='changed'/>"));
    ASSERT_TRUE(AssetDatabase::ReimportAsset(kUiDir + "T.qfxml"));
    EXPECT_EQ(document->FindTemplate("t")->revision, 1u);
    EXPECT_EQ(document->FindTemplate("t")->model.id, "changed");
    const uint64_t second = document->ContentHash();
    EXPECT_NE(second, first);

    AssetDatabase::ReleaseRef(document);
}

TEST_F(UIDocumentAssetTest, ContentHashFollowsAReferencedTextureReimport)
{
    const std::vector<uint8_t> red = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    const std::string png = (root / "Assets" / "UI" / "Tile.png").string();
    ASSERT_TRUE(ImageFile::WritePng(png, 2, 2, red));
    Write("UI/A.qfxml", Ui("<panel><pic any='project://Assets/UI/Tile.png'/></panel>"));
    auto* document = Import("A.qfxml");
    ASSERT_NE(document, nullptr);
    auto* texture = dynamic_cast<TextureAsset*>(ObjectRegistry::Resolve(document->references[0].handle));
    ASSERT_NE(texture, nullptr);
    const uint64_t first = document->ContentHash();
    // The same pixels again change nothing; new pixels are taken over in place.
    ASSERT_TRUE(AssetDatabase::ReimportAsset("project://Assets/UI/Tile.png"));
    EXPECT_EQ(texture->revision, 0u);
    EXPECT_EQ(document->ContentHash(), first);
    // New sampling settings over the same pixels are taken over as well.
    JSON::Value settings(JSON::Kind::Object);
    settings.Add("filter", JSON::Value("point"));
    ASSERT_TRUE(AssetDatabase::WriteImporterSettings("project://Assets/UI/Tile.png", settings));
    ASSERT_TRUE(AssetDatabase::ReimportAsset("project://Assets/UI/Tile.png"));
    EXPECT_EQ(texture->importSettings.filter, 0);
    EXPECT_EQ(texture->revision, 1u);
    EXPECT_NE(document->ContentHash(), first);
    std::vector<uint8_t> blue = red;
    blue[0] = 0;
    blue[2] = 255;
    ASSERT_TRUE(ImageFile::WritePng(png, 2, 2, blue));
    ASSERT_TRUE(AssetDatabase::ReimportAsset("project://Assets/UI/Tile.png"));
    EXPECT_EQ(ObjectRegistry::Resolve(document->references[0].handle), texture);
    EXPECT_EQ(texture->revision, 2u);
    EXPECT_EQ(texture->payload[2], 255);
    EXPECT_NE(document->ContentHash(), first);
    // A source that no longer decodes leaves the live texture as it was.
    const uint64_t second = document->ContentHash();
    std::ofstream(png, std::ios::binary | std::ios::trunc) << "not a png";
    EXPECT_FALSE(AssetDatabase::ReimportAsset("project://Assets/UI/Tile.png"));
    EXPECT_EQ(ObjectRegistry::Resolve(document->references[0].handle), texture);
    EXPECT_EQ(texture->revision, 2u);
    EXPECT_EQ(texture->payload[0], 0);
    EXPECT_EQ(texture->payload[2], 255);
    EXPECT_EQ(document->ContentHash(), second);
    AssetDatabase::ReleaseRef(document);
}
// A live re-import runs with only the re-imported document on the import stack: a template that is already
// loaded and leads back to it closes a cycle just the same.
TEST_F(UIDocumentAssetTest, LiveReimportRefusesATemplateLeadingBackToIt)
{
    Write("UI/B.qfxml", Ui("<panel id='b'/>"));
    Write("UI/A.qfxml", Ui("<template name='b' src='project://Assets/UI/B.qfxml'/><instance template='b'/>"));
    auto* a = Import("A.qfxml");
    ASSERT_NE(a, nullptr);
    UIDocumentAsset* b = a->FindTemplate("b");
    ASSERT_NE(b, nullptr);
    Write("UI/B.qfxml", Ui("<template name='a' src='project://Assets/UI/./A.qfxml'/><instance template='a'/>"));
    Testing::ScopedLogCapture capture;
    EXPECT_FALSE(AssetDatabase::ReimportAsset(kUiDir + "B.qfxml"));
    EXPECT_EQ(Lines(capture.Take(), LogLevel::Error),
              std::vector<std::string>{fmt::format("UIDocumentAsset: '{}B.qfxml' rejected -> <template>: 'a' closes a "
                                                   "cycle: {}B.qfxml -> {}A.qfxml",
                                                   kUiDir, kUiDir, kUiDir)});
    // The live template keeps its content, and A is held by nothing but this test.
    EXPECT_EQ(a->FindTemplate("b"), b);
    EXPECT_EQ(b->revision, 0u);
    EXPECT_EQ(b->model.id, "b");
    EXPECT_EQ(a->referenceCount.load(), 1);
    AssetDatabase::ReleaseRef(a);
}
} // namespace

TEST_F(UIDocumentAssetTest, AnExpansionPastTheBudgetIsRefusedWholeBeforeAnythingIsMade)
{
    const std::string fourInstances =
        "<panel><instance template='n'/><instance template='n'/><instance template='n'/><instance template='n'/></panel>";
    // Levels k = 0..9, the last a lone panel: k has 1 + 4 x (k + 1's count) nodes, 349525 at the top.
    std::vector<UIDocumentAsset*> chain;
    for (int level = 0; level < 10; ++level)
        chain.push_back(&Built(level == 9 ? Ui("<panel/>")
                                          : Ui("<template name='n' src='project://Assets/UI/N.qfxml'/>" + fourInstances)));
    for (int level = 0; level < 9; ++level)
        Link(*chain[level], "n", *chain[level + 1]);
    chain[0]->virtualPath = "project://Assets/UI/Top.qfxml";
    EXPECT_EQ(chain[0]->CountExpandedElements(), 349525u);
    EXPECT_EQ(chain[2]->CountExpandedElements(), 21845u);

    Context800 ui;
    std::vector<InstantiatedElement> names;
    Testing::ScopedLogCapture capture;
    EXPECT_EQ(chain[0]->InstantiateWithNames(ui.context, ui.context.GetRoot(), {}, names).index, UI::NoIndex);
    EXPECT_EQ(ui.context.GetElementCount(), 0u);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(Lines(capture.Take(), LogLevel::Warn),
              std::vector<std::string>{"UIDocument: 'project://Assets/UI/Top.qfxml' expands to 349525 elements, past "
                                       "the budget of 65536 (not built)"});

    // Within the budget the same shape builds every element it counted.
    EXPECT_TRUE(ui.context.IsValid(chain[2]->Instantiate(ui.context, ui.context.GetRoot(), {})));
    EXPECT_EQ(ui.context.GetElementCount(), 21845u);

    // A widget makes several elements of one node: 25,601 nodes of which 25,500 make three each pass the count
    // of nodes, and are stopped while building, leaving nothing behind.
    std::string parts = "<panel>", instances;
    for (int i = 0; i < 255; ++i)
        parts += "<boxw/>";
    for (int i = 0; i < 100; ++i)
        instances += "<instance template='n'/>";
    UIDocumentAsset& wide = Built(Ui("<template name='n' src='project://Assets/UI/N.qfxml'/><panel>" + instances +
                                     "</panel>"));
    Link(wide, "n", Built(Ui(parts + "</panel>")));
    wide.virtualPath = "project://Assets/UI/Wide.qfxml";
    EXPECT_EQ(wide.CountExpandedElements(), 25601u);
    Context800 other;
    EXPECT_EQ(wide.InstantiateWithNames(other.context, other.context.GetRoot(), {}, names).index, UI::NoIndex);
    EXPECT_EQ(other.context.GetElementCount(), 0u);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(Lines(capture.Take(), LogLevel::Warn),
              std::vector<std::string>{"UIDocument: 'project://Assets/UI/Wide.qfxml' makes more than 65536 elements "
                                       "with its widgets' parts, past the budget (not built)"});
}

TEST_F(UIDocumentAssetTest, ContentHashDigestsEachTemplateDocumentOnceAndStillFollowsTheDeepestRevision)
{
    // Sixteen documents, each declaring the next under four names: 4^15 paths, sixteen documents.
    std::vector<UIDocumentAsset*> chain;
    const std::string declarations = "<template name='a' src='project://Assets/UI/N.qfxml'/>"
                                     "<template name='b' src='project://Assets/UI/N.qfxml'/>"
                                     "<template name='c' src='project://Assets/UI/N.qfxml'/>"
                                     "<template name='d' src='project://Assets/UI/N.qfxml'/>";
    for (int level = 0; level < 16; ++level)
        chain.push_back(&Built(Ui((level == 15 ? std::string() : declarations) + "<panel/>")));
    for (int level = 0; level < 15; ++level)
        for (const char* name : {"a", "b", "c", "d"})
            Link(*chain[level], name, *chain[level + 1]);
    const uint64_t first = chain[0]->ContentHash();
    EXPECT_EQ(chain[0]->ContentHash(), first);
    ++chain[15]->revision;
    const uint64_t second = chain[0]->ContentHash();
    EXPECT_NE(second, first);
    ++chain[7]->revision;
    EXPECT_NE(chain[0]->ContentHash(), second);
}
