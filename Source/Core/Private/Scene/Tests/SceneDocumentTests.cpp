// Scene documents: the text reader and writer, the cooked form and the conversions between them.

#include "SceneDocumentTestSupport.h"

#include <Quillfern/Core/SceneObject.h>

#include <fmt/format.h>

#include <cstring>

namespace Quillfern::Testing
{
QF_REFLECT(DocTestComponent)
{
    type.Creatable();
    QF_FIELD(speed);
    QF_FIELD(label);
    QF_FIELD(target);
}

namespace
{
std::string Hex(uint64_t value) { return fmt::format("{:016x}", value); }

template <typename T> void Put(std::vector<uint8_t>& out, T value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

// A cooked scene header without rows; the caller appends the row count and rows.
std::vector<uint8_t> CookedHeader(uint16_t version = 1)
{
    std::vector<uint8_t> out;
    Put(out, uint32_t(0x534E4651));
    Put(out, version);
    Put(out, uint16_t(0));
    Put(out, uint64_t(0x1234));
    Put(out, uint64_t(9));
    Put(out, uint32_t(2));
    out.push_back('s');
    out.push_back('1');
    return out;
}

// An object row with an empty fields string and no components, padded by extra bytes, with a byteLength
// that may lie.
void PutObjectRow(std::vector<uint8_t>& out, uint64_t id, int32_t lengthDelta = 0, uint32_t padding = 0)
{
    const uint32_t length = 8 + 1 + 8 + 8 + 4 + 4 + padding;
    Put(out, uint32_t(int64_t(length) + lengthDelta));
    Put(out, id);
    Put(out, uint8_t(0));
    Put(out, uint64_t(0));
    Put(out, SceneObject::StaticType()->Hash);
    Put(out, uint32_t(0));
    Put(out, uint32_t(0));
    out.insert(out.end(), padding, 0xAB);
}

TEST_F(SceneDocumentTest, TextHeaderDefaultsAndKinds)
{
    struct Case
    {
        const char* Name;
        const char* Text;
        bool Parses;
        DocumentKind Kind;
    };
    const Case cases[] = {
        {"only objects", R"({"objects": []})", true, DocumentKind::Scene},
        {"prefab without base", R"({"prefab": {}, "objects": []})", true, DocumentKind::Prefab},
        {"_type alone", R"({"_type": "Prefab", "objects": []})", true, DocumentKind::Scene},
        {"objects not array", R"({"objects": {}})", false, DocumentKind::Scene},
        {"bad prefab layer", R"({"prefab": {"overrides": [1]}, "objects": []})", false, DocumentKind::Scene},
        {"root array", R"([])", false, DocumentKind::Scene},
        {"broken json", R"({"objects": [)", false, DocumentKind::Scene},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        auto document = ParseText(c.Text);
        ASSERT_EQ(document != nullptr, c.Parses);
        if (!document)
            continue;
        EXPECT_EQ(document->kind, c.Kind);
        EXPECT_EQ(document->form, DocumentForm::Text);
        EXPECT_EQ(document->formatVersion, 1);
        EXPECT_EQ(document->engineHash, 0u);
        EXPECT_EQ(document->nextLocalId, 1u);
        EXPECT_TRUE(document->name.empty());
        EXPECT_TRUE(document->base.IsZero());
        EXPECT_TRUE(document->overrides.IsEmpty());
        EXPECT_TRUE(document->rows.empty());
    }
    EXPECT_EQ(ParseText(""), nullptr);
}

TEST_F(SceneDocumentTest, TextRowsAreSkippedOneByOneWithTheirMessages)
{
    const std::string so = Hex(SceneObject::StaticType()->Hash);
    const std::string text = "{\"objects\": ["
                             "{\"id\": 0, \"parent\": 0, \"type\": \"" + so + "\"},"
                             "{\"id\": 0, \"kind\": \"instance\", \"prefab\": \"0000000000000001-0000000000000002\"},"
                             "{\"id\": 3, \"type\": \"" + std::string("DD635018FF703544") + "\"},"
                             "{\"id\": 4, \"type\": \"ab\"},"
                             "{\"id\": 5, \"kind\": \"instance\", \"prefab\": \"bad\"},"
                             "{\"id\": 6, \"type\": \"" + so + "\", \"components\": ["
                             "  {\"id\": 1, \"type\": \"00000000000000ff\", \"fields\": {\"_opaque\": \"0aff\", \"_opaqueBinary\": true}},"
                             "  {\"id\": 2, \"type\": \"00000000000000ff\", \"fields\": {\"_opaque\": \"0af\"}},"
                             "  {\"id\": 3, \"type\": \"00000000000000ff\", \"fields\": {\"_opaque\": \"\"}},"
                             "  {\"id\": 4, \"type\": \"zz\"}, 7]}"
                             "]}";
    auto document = ParseText(text);
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->rows.size(), 3u);
    EXPECT_EQ(document->rows[0].kind, RowKind::Instance);
    EXPECT_EQ(document->rows[0].id, 0u);
    EXPECT_EQ(document->rows[1].id, 3u);
    EXPECT_EQ(document->rows[1].type, 0xDD635018FF703544ull);
    const DocumentRow& row = document->rows[2];
    ASSERT_EQ(row.components.size(), 3u);
    EXPECT_EQ(row.components[0].fields.opaque, 1);
    EXPECT_EQ(row.components[0].fields.opaqueBinary, 1);
    EXPECT_EQ(row.components[0].fields.opaqueBytes, (std::vector<uint8_t>{0x0A, 0xFF}));
    EXPECT_TRUE(row.components[0].fields.json.IsNull());
    EXPECT_EQ(row.components[1].fields.opaque, 0);
    EXPECT_TRUE(row.components[1].fields.json.Get("_opaque").IsString());
    EXPECT_EQ(row.components[2].fields.opaque, 1);
    EXPECT_TRUE(row.components[2].fields.opaqueBytes.empty());
    EXPECT_EQ(Logs.Take(LogLevel::Warn),
              (std::vector<std::string>{"document: malformed row 0 skipped", "document: malformed row 3 skipped",
                                        "document: malformed row 4 skipped", "preserved blob has malformed hex (row data lost)",
                                        "document row 6: malformed component entry 3 skipped",
                                        "document row 6: malformed component entry 4 skipped"}));

    // Preserved data is written back as it came.
    const std::string written = SceneSerializer::WriteDocumentJSON(*document);
    EXPECT_NE(written.find("\"_opaque\": \"0aff\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"_opaqueBinary\": true"), std::string::npos);
}

TEST_F(SceneDocumentTest, ByteOrderMarkAndLeadingWhitespaceStillReadAsText)
{
    const char* cases[] = {"\xEF\xBB\xBF{\"name\": \"a\", \"objects\": []}", "  \r\n\t{\"name\": \"a\", \"objects\": []}",
                           "\xEF\xBB\xBF \n{\"name\": \"a\", \"objects\": []}"};
    for (const char* text : cases)
    {
        SCOPED_TRACE(text);
        auto document = ParseText(text);
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(document->form, DocumentForm::Text);
        EXPECT_EQ(document->name, "a");
    }
}

// A prefab document with an object row, components (one of a type this build does not know), a local
// reference, an instance row with a layer, and loose rows of added components.
std::string RichDocumentText()
{
    const std::string so = Hex(SceneObject::StaticType()->Hash);
    const std::string comp = Hex(DocTestComponent::StaticType()->Hash);
    return "{\"_type\": \"Prefab\", \"formatVersion\": 1, \"engineHash\": \"00000000deadbeef\", \"name\": \"Tower\","
           " \"nextLocalId\": 20,"
           " \"prefab\": {\"base\": \"0000000000000011-0000000000000022\", \"overrides\": {"
           "   \"addedComponents\": [{\"owner\": {\"file\": \"0000000000000000-0000000000000000\", \"id\": 1},"
           "     \"component\": {\"id\": 15, \"type\": \"" + comp + "\", \"fields\": {\"_type\": \"DocTestComponent\", \"speed\": 4, \"label\": \"loose\"}}}],"
           "   \"removedObjects\": [{\"target\": {\"hops\": [{\"file\": \"0000000000000003-0000000000000004\", \"id\": 2}],"
           "     \"file\": \"0000000000000005-0000000000000006\", \"id\": 8}}]}},"
           " \"objects\": ["
           "  {\"id\": 1, \"parent\": 0, \"type\": \"" + so + "\", \"fields\": {\"_type\": \"SceneObject\", \"name\": \"Root\","
           "    \"_localPosition\": [1, 2, 3]}, \"components\": ["
           "    {\"id\": 2, \"type\": \"" + comp + "\", \"fields\": {\"_type\": \"DocTestComponent\", \"speed\": 2.5, \"label\": \"hi\","
           "      \"target\": {\"_handle\": true, \"pointeeType\": \"SceneObject\", \"assetId\": \"0000000000000003-51464e4c4f43414c\"}}},"
           "    {\"id\": 3, \"type\": \"0123456789abcdef\", \"fields\": {\"_type\": \"Gone\", \"power\": 9}}]},"
           "  {\"id\": 3, \"parent\": 1, \"type\": \"" + so + "\"},"
           "  {\"id\": 4, \"kind\": \"instance\", \"parent\": 1, \"prefab\": \"00000000000000aa-00000000000000bb\", \"overrides\": {"
           "    \"properties\": [{\"target\": {\"file\": \"0000000000000000-0000000000000000\", \"id\": 1}, \"path\": [\"" +
           Hex(HashName("name")) + "\"], \"t\": \"" + Hex(HashName("str")) + "\", \"v\": \"Renamed\"}],"
           "    \"addedObjects\": [{\"parent\": {\"file\": \"0000000000000000-0000000000000000\", \"id\": 1}, \"index\": 0, \"root\": 3}]}}"
           " ]}";
}

void ExpectRichDocument(const SceneDocument& document)
{
    EXPECT_EQ(document.kind, DocumentKind::Prefab);
    EXPECT_EQ(document.engineHash, 0xdeadbeefull);
    EXPECT_EQ(document.name, "Tower");
    EXPECT_EQ(document.nextLocalId, 20u);
    EXPECT_EQ(document.base, (Guid{0x11, 0x22}));
    ASSERT_EQ(document.overrides.addedComponents.size(), 1u);
    EXPECT_EQ(document.overrides.addedComponents[0].componentId, 15u);
    ASSERT_EQ(document.overrides.removedObjects.size(), 1u);
    EXPECT_EQ(TargetPathKey(document.overrides.removedObjects[0]),
              PathHash(PathHash(0, Guid{3, 4}, 2), Guid{5, 6}, 8));
    ASSERT_EQ(document.looseComponents.size(), 1u);
    EXPECT_EQ(document.looseComponents[0].id, 15u);
    ASSERT_EQ(document.rows.size(), 3u);
    const DocumentRow& root = document.rows[0];
    EXPECT_EQ(root.id, 1u);
    EXPECT_EQ(root.type, SceneObject::StaticType()->Hash);
    ASSERT_EQ(root.components.size(), 2u);
    EXPECT_EQ(root.components[0].id, 2u);
    EXPECT_EQ(root.components[1].type, 0x0123456789abcdefull);
    EXPECT_EQ(document.rows[1].parent, 1u);
    const DocumentRow& instance = document.rows[2];
    EXPECT_EQ(instance.kind, RowKind::Instance);
    EXPECT_EQ(instance.prefab, (Guid{0xaa, 0xbb}));
    ASSERT_EQ(instance.overrides.properties.size(), 1u);
    EXPECT_EQ(*static_cast<const std::string*>(instance.overrides.properties[0].value.Data()), "Renamed");
    ASSERT_EQ(instance.overrides.addedObjects.size(), 1u);
    EXPECT_EQ(instance.overrides.addedObjects[0].root, 3u);
}

TEST_F(SceneDocumentTest, TextAndCookedFormsRoundTrip)
{
    auto text = ParseText(RichDocumentText());
    ASSERT_NE(text, nullptr);
    ExpectRichDocument(*text);

    // Text -> text.
    auto again = ParseText(SceneSerializer::WriteDocumentJSON(*text));
    ASSERT_NE(again, nullptr);
    ExpectRichDocument(*again);
    EXPECT_EQ(JSON::Serialize(again->rows[0].components[0].fields.json), JSON::Serialize(text->rows[0].components[0].fields.json));

    // Text -> cooked: the unknown component keeps its JSON text as preserved data, with one warning.
    Logs.Take(LogLevel::Warn);
    const std::vector<uint8_t> cookedBytes = Bytes(SceneSerializer::WriteDocumentBinary(*text));
    ASSERT_FALSE(cookedBytes.empty());
    EXPECT_EQ(Logs.Take(LogLevel::Warn),
              std::vector<std::string>{"converting a document: component row type 0x0123456789abcdef isn't loaded (row kept verbatim, not re-encoded)"});
    auto cooked = ParseBytes(cookedBytes);
    ASSERT_NE(cooked, nullptr);
    EXPECT_EQ(cooked->form, DocumentForm::Cooked);
    ExpectRichDocument(*cooked);
    const RowFields& unknown = cooked->rows[0].components[1].fields;
    EXPECT_EQ(unknown.opaque, 1);
    EXPECT_EQ(unknown.opaqueBinary, 0);
    EXPECT_EQ(std::string(unknown.opaqueBytes.begin(), unknown.opaqueBytes.end()), R"({"_type":"Gone","power":9})");

    // Cooked -> cooked is byte for byte.
    EXPECT_EQ(Bytes(SceneSerializer::WriteDocumentBinary(*cooked)), cookedBytes);

    // Cooked -> text decodes known fields (the local reference keeps its guid) and keeps preserved data.
    const std::string backText = SceneSerializer::WriteDocumentJSON(*cooked);
    auto back = ParseText(backText);
    ASSERT_NE(back, nullptr);
    ExpectRichDocument(*back);
    const JSON::Value& fields = back->rows[0].components[0].fields.json;
    EXPECT_EQ(fields.Get("label").AsString(), "hi");
    EXPECT_EQ(fields.Get("speed").AsNumber(), 2.5);
    EXPECT_EQ(fields.Get("target").Get("assetId").AsString(), "0000000000000003-51464e4c4f43414c");
    EXPECT_EQ(back->rows[0].fields.json.Get("name").AsString(), "Root");
    EXPECT_EQ(back->rows[0].components[1].fields.opaque, 1);
    EXPECT_EQ(back->looseComponents[0].fields.json.Get("label").AsString(), "loose");
    // ...and cooks again to the same bytes.
    EXPECT_EQ(Bytes(SceneSerializer::WriteDocumentBinary(*back)), cookedBytes);
}

TEST_F(SceneDocumentTest, CookedHeaderAndVersion)
{
    SceneDocument empty;
    empty.engineHash = 0x1234;
    empty.nextLocalId = 9;
    empty.name = "s1";
    std::vector<uint8_t> expected = CookedHeader();
    Put(expected, uint32_t(0));
    EXPECT_EQ(Bytes(SceneSerializer::WriteDocumentBinary(empty)), expected);
    auto read = ParseBytes(expected);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->kind, DocumentKind::Scene);
    EXPECT_EQ(read->engineHash, 0x1234u);
    EXPECT_EQ(read->nextLocalId, 9u);
    EXPECT_EQ(read->name, "s1");

    SceneDocument prefab;
    prefab.kind = DocumentKind::Prefab;
    const std::vector<uint8_t> prefabBytes = Bytes(SceneSerializer::WriteDocumentBinary(prefab));
    ASSERT_GE(prefabBytes.size(), 8u);
    EXPECT_EQ(prefabBytes[6], 1);
    EXPECT_NE(ParseBytes(prefabBytes), nullptr);

    std::vector<uint8_t> version2 = CookedHeader(2);
    Put(version2, uint32_t(0));
    EXPECT_EQ(ParseBytes(version2), nullptr);
    EXPECT_EQ(Logs.Take(LogLevel::Error), std::vector<std::string>{"scene document: unsupported version 2"});

    const std::vector<uint8_t> shortInput{'Q', 'F', 'N', 'S', 1, 0, 0};
    EXPECT_EQ(ParseBytes(shortInput), nullptr);
    std::vector<uint8_t> wrongMagic = expected;
    wrongMagic[0] = 'X';
    EXPECT_EQ(ParseBytes(wrongMagic), nullptr);
    EXPECT_TRUE(Logs.Take(LogLevel::Error).empty());
}

TEST_F(SceneDocumentTest, CookedRowsAreReadWithinTheirOwnLength)
{
    struct Case
    {
        const char* Name;
        int32_t LengthDelta; // added to the row's true length
        uint32_t Padding;
        uint64_t Id;
        bool Accepted;
    };
    const Case cases[] = {
        {"exact", 0, 0, 5, true},
        {"longer than its content", 0, 6, 5, true},
        {"claims more than it holds", -6, 0, 5, false},
        {"id 0", 0, 0, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes = CookedHeader();
        Put(bytes, uint32_t(2));
        PutObjectRow(bytes, c.Id, c.LengthDelta, c.Padding);
        if (c.LengthDelta < 0)
            bytes.insert(bytes.end(), size_t(-c.LengthDelta), 0); // keeps the total length for the next row
        PutObjectRow(bytes, 7);
        // A shortened row leaves its tail where the next row starts: rebuild so the next row follows its
        // declared end.
        if (c.LengthDelta < 0)
        {
            bytes = CookedHeader();
            Put(bytes, uint32_t(2));
            std::vector<uint8_t> row;
            PutObjectRow(row, c.Id);
            const uint32_t shorter = uint32_t(int64_t(row.size() - 4) + c.LengthDelta);
            std::memcpy(row.data(), &shorter, 4);
            row.resize(4 + shorter);
            bytes.insert(bytes.end(), row.begin(), row.end());
            PutObjectRow(bytes, 7);
        }
        auto document = ParseBytes(bytes);
        ASSERT_NE(document, nullptr);
        ASSERT_EQ(document->rows.size(), c.Accepted ? 2u : 1u);
        EXPECT_EQ(document->rows.back().id, 7u);
        const std::vector<std::string> warnings = Logs.Take(LogLevel::Warn);
        if (c.Accepted)
            EXPECT_TRUE(warnings.empty());
        else
            EXPECT_EQ(warnings, std::vector<std::string>{"binary document: malformed row 0 skipped"});
    }

    // Cut in the middle of the last row, or a length past the end: the whole read fails silently.
    std::vector<uint8_t> bytes = CookedHeader();
    Put(bytes, uint32_t(1));
    PutObjectRow(bytes, 5);
    for (size_t cut : {size_t(3), size_t(10)})
    {
        std::vector<uint8_t> shortened(bytes.begin(), bytes.end() - cut);
        EXPECT_EQ(ParseBytes(shortened), nullptr);
    }
    EXPECT_TRUE(Logs.Take(LogLevel::Warn).empty());
}

TEST_F(SceneDocumentTest, CookedPreservedDataMarker)
{
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Body;
        uint8_t Opaque;
    };
    std::vector<uint8_t> marker;
    Put(marker, OpaqueBlobMarker);
    std::vector<uint8_t> withData = marker;
    withData.push_back(1);
    withData.push_back(0x42);
    const Case cases[] = {{"marker alone", marker, 0}, {"marker with data", withData, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        RowFields fields;
        fields.cooked = c.Body;
        NormalizeOpaqueBlob(fields, DocumentForm::Cooked);
        EXPECT_EQ(fields.opaque, c.Opaque);
        if (c.Opaque != 0)
        {
            EXPECT_EQ(fields.opaqueBinary, 1);
            EXPECT_EQ(fields.opaqueBytes, std::vector<uint8_t>{0x42});
            EXPECT_TRUE(fields.cooked.empty());
        }
    }
}
} // namespace
} // namespace Quillfern::Testing
