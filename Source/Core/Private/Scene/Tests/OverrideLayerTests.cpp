// Override layers: path keys, the text and cooked forms, and the value codecs.

#include "SceneDocumentTestSupport.h"

#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/OverrideLayer.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace Quillfern::Testing
{
namespace
{
class OverrideLayerTest : public SceneDocumentTest
{
protected:
    // Parses the layer text into layer, keeping the JSON alive in the fixture.
    bool ParseLayer(std::string_view text, OverrideLayer& layer)
    {
        Texts.emplace_back(text);
        Arenas.push_back(std::make_unique<Arena>(text.size() + 64, MemoryTag::Core));
        JSON::Value value;
        EXPECT_TRUE(JSON::Parse(value, Texts.back(), *Arenas.back()));
        return ParseOverrideLayerJSON(value, layer, Document);
    }
    std::deque<std::string> Texts;
    std::vector<std::unique_ptr<Arena>> Arenas;
    SceneDocument Document;
};

template <typename T> T ValueOf(const PropertyOp& op)
{
    T out{};
    std::memcpy(static_cast<void*>(&out), op.value.Data(), sizeof(T));
    return out;
}

TEST_F(OverrideLayerTest, PathHashMatchesKnownKeysAndSeparatesHops)
{
    EXPECT_EQ(PathHash(0, Guid{}, 1), 0x62d778cdf54cd8e4ull);
    TargetPath plain;
    plain.file = Guid{5, 6};
    plain.id = 9;
    TargetPath nested = plain;
    nested.hops.push_back(PathSegment{Guid{1, 2}, 3});
    EXPECT_EQ(TargetPathKey(plain), PathHash(0, Guid{5, 6}, 9));
    EXPECT_NE(TargetPathKey(plain), TargetPathKey(nested));
    EXPECT_EQ(TargetPathKey(nested), PathHash(PathHash(0, Guid{1, 2}, 3), Guid{5, 6}, 9));
}

// Paths are written into saved documents, so every key must stay the plain byte-wise fold whatever was
// hashed before it: pairs that share a seed, a file or half a file, asked in turns and again, and on
// threads hashing at once (a loaded scene composes on a job while the main thread composes too).
TEST_F(OverrideLayerTest, PathHashIsTheSameWhateverCameBefore)
{
    auto reference = [](uint64_t seed, const Guid& file, uint64_t id) {
        uint64_t h = seed == 0 ? 0xcbf29ce484222325ull : seed;
        for (uint64_t word : {file.A, file.B, id})
            for (int i = 0; i < 8; ++i)
                h = (h ^ ((word >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
        return h == 0 ? 1 : h;
    };
    const uint64_t seeds[] = {0, 1, 4, 0x62d778cdf54cd8e4ull, ~0ull};
    const Guid files[] = {Guid{},           Guid{5, 6}, Guid{5, 7}, Guid{9, 6}, Guid{1ull << 17, 6}, Guid{4, 0},
                          Guid{0xff00000000000001ull, 0x0000ff0000000000ull}};
    const uint64_t ids[] = {0, 1, 77, ~0ull};
    for (int round = 0; round < 2; ++round)
        for (uint64_t id : ids)
            for (const Guid& file : files)
                for (uint64_t seed : seeds)
                {
                    SCOPED_TRACE(::testing::Message() << seed << " " << file.A << ":" << file.B << " " << id);
                    ASSERT_EQ(PathHash(seed, file, id), reference(seed, file, id));
                }

    // Each thread walks the pairs from its own starting point, so neighbouring threads ask for different
    // pairs at the same moment.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (size_t start = 0; start < 4; ++start)
        threads.emplace_back([&, start] {
            for (int round = 0; round < 20000; ++round)
                for (size_t i = 0; i < std::size(files); ++i)
                {
                    const Guid& file = files[(start + i) % std::size(files)];
                    const uint64_t seed = seeds[(start + round + i) % std::size(seeds)];
                    const uint64_t id = uint64_t(round);
                    if (PathHash(seed, file, id) != reference(seed, file, id))
                        ++wrong;
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(OverrideLayerTest, EmptyLayerForms)
{
    OverrideLayer empty;
    JSON::Value text;
    WriteOverrideLayerJSON(text, empty, Document);
    EXPECT_EQ(JSON::Serialize(text), "{}");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(WriteOverrideLayerBinary(bytes, empty, Document));
    std::vector<uint8_t> expected(24, 0);
    expected[0] = 20;
    EXPECT_EQ(bytes, expected);

    OverrideLayer fromNull;
    EXPECT_TRUE(ParseOverrideLayerJSON(JSON::Value(), fromNull, Document));
    EXPECT_TRUE(fromNull.IsEmpty());
    OverrideLayer rejected;
    EXPECT_FALSE(ParseLayer("[]", rejected));
    EXPECT_FALSE(ParseLayer("3", rejected));
}

constexpr std::string_view FullLayer = R"({
 "properties": [
  {"target": {"hops": [{"file": "0000000000000001-0000000000000002", "id": 7}], "file": "0000000000000000-0000000000000000", "id": 3},
   "path": ["00000000000000aa", "00000000000000BB"], "t": "dd635018ff703544", "v": 2.5},
  {"target": {"file": "0000000000000000-0000000000000000", "id": 4}, "path": ["0000000000000001"],
   "t": "%STR%", "v": "hello"},
  {"target": {"file": "0000000000000000-0000000000000000", "id": 4}, "path": ["0000000000000002"],
   "handle": {"guid": "0000000000000005-51464e4c4f43414c", "pointee": "1234567890abcdef"}},
  {"target": {"file": "0000000000000000-0000000000000000", "id": 4}, "path": ["0000000000000003"],
   "t": "%COLOR32%", "v": [300, -5, 12.7, 0]},
  {"target": {"file": "0000000000000000-0000000000000000", "id": 4}, "path": ["0000000000000004"],
   "t": "%VEC3%", "v": [1, "x", 3]}
 ],
 "addedObjects": [{"parent": {"file": "0000000000000000-0000000000000000", "id": 1}, "index": 2, "root": 10}],
 "removedObjects": [{"target": {"file": "0000000000000000-0000000000000000", "id": 5}}],
 "addedComponents": [{"owner": {"file": "0000000000000000-0000000000000000", "id": 1},
   "component": {"id": 11, "type": "00000000000000ff", "fields": {"_opaque": "0aff", "_opaqueBinary": true}}}],
 "removedComponents": [{"target": {"file": "0000000000000000-0000000000000000", "id": 6}}]
})";

std::string WithHashes(std::string_view text)
{
    std::string out(text);
    auto replace = [&](std::string_view key, std::string_view name) {
        const std::string hex = fmt::format("{:016x}", HashName(name));
        out.replace(out.find(key), key.size(), hex);
    };
    replace("%STR%", "str");
    replace("%COLOR32%", "Color32");
    replace("%VEC3%", "Vec3");
    return out;
}

void ExpectFullLayer(const OverrideLayer& layer, const SceneDocument& document)
{
    ASSERT_EQ(layer.properties.size(), 5u);
    const PropertyOp& f = layer.properties[0];
    ASSERT_EQ(f.target.hops.size(), 1u);
    EXPECT_EQ(f.target.hops[0].file, (Guid{1, 2}));
    EXPECT_EQ(f.target.hops[0].id, 7u);
    EXPECT_EQ(f.target.id, 3u);
    EXPECT_EQ(std::vector<uint64_t>(f.path.begin(), f.path.end()), (std::vector<uint64_t>{0xaa, 0xbb}));
    EXPECT_EQ(f.value.TypeHash, 0xdd635018ff703544ull);
    EXPECT_EQ(ValueOf<float>(f), 2.5f);
    EXPECT_EQ(*static_cast<const std::string*>(layer.properties[1].value.Data()), "hello");
    const PropertyOp& ref = layer.properties[2];
    EXPECT_EQ(ref.isReference, 1);
    EXPECT_EQ(ref.refGuid, (Guid{5, LocalReferenceMarker}));
    EXPECT_EQ(ref.refPointee, 0x1234567890abcdefull);
    const Color32 c = ValueOf<Color32>(layer.properties[3]);
    EXPECT_EQ((std::vector<int>{c.r, c.g, c.b, c.a}), (std::vector<int>{255, 0, 12, 0}));
    const Vec3 v = ValueOf<Vec3>(layer.properties[4]);
    EXPECT_EQ((std::vector<float>{v.x, v.y, v.z}), (std::vector<float>{1, 0, 3}));
    ASSERT_EQ(layer.addedObjects.size(), 1u);
    EXPECT_EQ(layer.addedObjects[0].index, 2u);
    EXPECT_EQ(layer.addedObjects[0].root, 10u);
    ASSERT_EQ(layer.removedObjects.size(), 1u);
    EXPECT_EQ(layer.removedObjects[0].id, 5u);
    ASSERT_EQ(layer.addedComponents.size(), 1u);
    EXPECT_EQ(layer.addedComponents[0].componentId, 11u);
    ASSERT_EQ(layer.removedComponents.size(), 1u);
    EXPECT_EQ(layer.removedComponents[0].id, 6u);
    ASSERT_FALSE(document.looseComponents.empty());
    EXPECT_EQ(document.looseComponents.back().id, 11u);
    EXPECT_EQ(document.looseComponents.back().type, 0xffu);
}

TEST_F(OverrideLayerTest, TextAndCookedFormsRoundTrip)
{
    OverrideLayer layer;
    ASSERT_TRUE(ParseLayer(WithHashes(FullLayer), layer));
    ExpectFullLayer(layer, Document);
    {
        // A copy owns its strings: destroying it leaves the source's values intact.
        OverrideLayer copy = layer;
        EXPECT_EQ(*static_cast<const std::string*>(copy.properties[1].value.Data()), "hello");
    }
    ExpectFullLayer(layer, Document);

    // Text again: the same ops come back.
    JSON::Value text;
    WriteOverrideLayerJSON(text, layer, Document);
    SceneDocument textDocument;
    OverrideLayer fromText;
    const std::string written = JSON::Serialize(text);
    Arena arena(written.size() + 64, MemoryTag::Core);
    JSON::Value reparsed;
    ASSERT_TRUE(JSON::Parse(reparsed, written, arena));
    ASSERT_TRUE(ParseOverrideLayerJSON(reparsed, fromText, textDocument));
    ExpectFullLayer(fromText, textDocument);

    // The loose row's "_opaque" object reads as the preserved bytes themselves, as in a plain component row.
    const std::vector<uint8_t> preserved{0x0a, 0xff};
    for (const SceneDocument* read : {&Document, &textDocument})
    {
        EXPECT_EQ(read->looseComponents.back().fields.opaque, 1);
        EXPECT_EQ(read->looseComponents.back().fields.opaqueBinary, 1);
        EXPECT_EQ(read->looseComponents.back().fields.opaqueBytes, preserved);
    }

    // Cooked: the same bytes travel, not a new blob wrapped around the old one.
    std::vector<uint8_t> bytes{0xEE};
    ASSERT_TRUE(WriteOverrideLayerBinary(bytes, layer, Document));
    bytes.push_back(0x77);
    SceneDocument cookedDocument;
    cookedDocument.form = DocumentForm::Cooked;
    OverrideLayer fromCooked;
    DocumentByteReader reader{bytes.data(), bytes.size(), 1};
    ASSERT_TRUE(ReadOverrideLayerBinary(reader, fromCooked, cookedDocument));
    EXPECT_EQ(reader.Position, bytes.size() - 1);
    ExpectFullLayer(fromCooked, cookedDocument);
    EXPECT_EQ(cookedDocument.looseComponents.back().fields.opaque, 1);
    EXPECT_EQ(cookedDocument.looseComponents.back().fields.opaqueBytes, preserved);
    std::vector<uint8_t> again;
    ASSERT_TRUE(WriteOverrideLayerBinary(again, fromCooked, cookedDocument));
    EXPECT_EQ(again, std::vector<uint8_t>(bytes.begin() + 1, bytes.end() - 1));
    Logs.Take(LogLevel::Warn);
}

TEST_F(OverrideLayerTest, TextReaderSkipsBadOpsWithTheirMessages)
{
    const std::string f32 = fmt::format("{:016x}", HashName("f32"));
    const std::string upper = "DD635018FF703544";
    struct Case
    {
        const char* Name;
        std::string Text;
        size_t Properties;
        const char* Warning;
    };
    const std::string target = R"("target": {"file": "0000000000000000-0000000000000000", "id": 1})";
    const Case cases[] = {
        {"empty path", "{\"properties\": [{" + target + ", \"path\": [], \"t\": \"" + f32 + "\", \"v\": 1}]}", 0,
         "override layer: malformed field path skipped"},
        {"target id 0", R"({"properties": [{"target": {"id": 0}, "path": ["0000000000000001"]}]})", 0,
         "override layer: malformed property target skipped"},
        {"upper-case t", "{\"properties\": [{" + target + ", \"path\": [\"0000000000000001\"], \"t\": \"" + upper + "\", \"v\": 1}]}",
         1, nullptr},
        {"15-digit t", "{\"properties\": [{" + target + ", \"path\": [\"0000000000000001\"], \"t\": \"" + f32.substr(1) + "\", \"v\": 1}]}",
         0, "override layer: undecodable value skipped"},
        {"Vec3 of two", "{\"properties\": [{" + target + ", \"path\": [\"0000000000000001\"], \"t\": \"" +
                            fmt::format("{:016x}", HashName("Vec3")) + "\", \"v\": [1, 2]}]}",
         0, "override layer: undecodable value skipped"},
        {"empty handle", "{\"properties\": [{" + target + ", \"path\": [\"0000000000000001\"], \"handle\": {}}]}", 1, nullptr},
        {"added object root 0", R"({"addedObjects": [{"parent": {"id": 1}, "index": 0, "root": 0}]})", 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        OverrideLayer layer;
        ASSERT_TRUE(ParseLayer(c.Text, layer));
        EXPECT_EQ(layer.properties.size(), c.Properties);
        EXPECT_TRUE(layer.addedObjects.empty());
        const std::vector<std::string> warnings = Logs.Take(LogLevel::Warn);
        if (c.Warning != nullptr)
            EXPECT_EQ(warnings, std::vector<std::string>{c.Warning});
        else
            EXPECT_TRUE(warnings.empty());
    }
}

TEST_F(OverrideLayerTest, UnsupportedValuesAndMissingLooseRows)
{
    // A value type outside the codec table (a float range, say).
    const uint64_t rangeHash = HashName("FloatRange");
    ValueOpsRegistry::Register(rangeHash, Detail::ValueOpsOf<Vec2>());
    OverrideLayer layer;
    PropertyOp op;
    op.target.id = 1;
    op.path.push_back(1);
    new (op.value.AllocateStorage(sizeof(Vec2), alignof(Vec2))) Vec2{1.0f, 2.0f};
    op.value.TypeHash = rangeHash;
    layer.properties.push_back(op);
    AddedComponentOp added;
    added.owner.id = 1;
    added.componentId = 7;
    layer.addedComponents.push_back(added);

    JSON::Value text;
    WriteOverrideLayerJSON(text, layer, Document);
    EXPECT_EQ(JSON::Serialize(text), "{}");
    EXPECT_EQ(Logs.Take(LogLevel::Warn), (std::vector<std::string>{"override value has an unsupported type. Op dropped",
                                                                     "added-component op references missing row 7. Op dropped"}));

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(WriteOverrideLayerBinary(bytes, layer, Document));
    SceneDocument cooked;
    cooked.form = DocumentForm::Cooked;
    OverrideLayer read;
    DocumentByteReader reader{bytes.data(), bytes.size(), 0};
    ASSERT_TRUE(ReadOverrideLayerBinary(reader, read, cooked));
    ASSERT_EQ(read.properties.size(), 1u);
    EXPECT_EQ(read.properties[0].value.TypeHash, HashName("str"));
    EXPECT_TRUE(static_cast<const std::string*>(read.properties[0].value.Data())->empty());
    ASSERT_EQ(cooked.looseComponents.size(), 1u);
    EXPECT_EQ(cooked.looseComponents[0].type, 0u);
    EXPECT_TRUE(cooked.looseComponents[0].fields.cooked.empty());
}

TEST_F(OverrideLayerTest, CookedReaderFailsWholeLayerButEndsAfterTheBlock)
{
    auto put = [](std::vector<uint8_t>& out, auto value) {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        out.insert(out.end(), p, p + sizeof(value));
    };
    // One property op: no hops, zero file, id 1, one path entry, value op i32 with size 8.
    std::vector<uint8_t> body;
    put(body, uint32_t(1));
    put(body, uint8_t(0));
    put(body, uint64_t(0));
    put(body, uint64_t(0));
    put(body, uint64_t(1));
    put(body, uint8_t(1));
    put(body, uint64_t(42));
    put(body, uint8_t(0));
    put(body, HashName("i32"));
    put(body, uint32_t(8));
    put(body, uint64_t(5));
    for (int i = 0; i < 4; ++i)
        put(body, uint32_t(0));
    std::vector<uint8_t> bytes;
    put(bytes, uint32_t(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    bytes.push_back(0x99);

    OverrideLayer layer;
    DocumentByteReader reader{bytes.data(), bytes.size(), 0};
    EXPECT_FALSE(ReadOverrideLayerBinary(reader, layer, Document));
    EXPECT_EQ(reader.Position, bytes.size() - 1);

    // A block claiming more than remains fails at once.
    std::vector<uint8_t> shortBlock;
    put(shortBlock, uint32_t(100));
    DocumentByteReader shortReader{shortBlock.data(), shortBlock.size(), 0};
    EXPECT_FALSE(ReadOverrideLayerBinary(shortReader, layer, Document));

    // Sections may not run past the block's own length into the bytes that follow it.
    std::vector<uint8_t> truncated;
    put(truncated, uint32_t(8));
    for (int i = 0; i < 5; ++i)
        put(truncated, uint32_t(0));
    DocumentByteReader truncatedReader{truncated.data(), truncated.size(), 0};
    EXPECT_FALSE(ReadOverrideLayerBinary(truncatedReader, layer, Document));
    EXPECT_EQ(truncatedReader.Position, 12u);
}
} // namespace
} // namespace Quillfern::Testing
