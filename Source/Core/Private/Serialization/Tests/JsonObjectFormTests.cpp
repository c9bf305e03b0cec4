#include "TestSupport.h"
#include "TestTypes.h"

#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/JsonObjectForm.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/TypeBuilder.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace Quillfern;
using namespace Quillfern::Testing;

namespace
{
template <typename T> bool ReadText(T& object, std::string_view text)
{
    return JsonReadObjectText(&object, TypeOf<T>(), text);
}

// A struct whose type and field names collide with the reserved keys.
struct Reserved
{
    int32_t opaque = 0;
    int32_t plain = 0;
};

const TypeInfo* ReservedType()
{
    static const TypeInfo* const type = [] {
        TypeBuilder builder(HashName("_type"), sizeof(Reserved), alignof(Reserved));
        builder.SetName("_type");
        builder.AddField(HashName("_opaque"), "_opaque", TypeOf<int32_t>(), 4, 4, nullptr, nullptr,
                         [](void* object) -> void* { return &static_cast<Reserved*>(object)->opaque; }, FieldDefault, {});
        builder.AddField(HashName("plain"), "plain", TypeOf<int32_t>(), 4, 4, nullptr, nullptr,
                         [](void* object) -> void* { return &static_cast<Reserved*>(object)->plain; }, FieldDefault, {});
        return builder.Finish();
    }();
    return type;
}

int FromGuidCalls = 0;
uint64_t CountingFromGuid(const Guid& guid, uint64_t) { return ++FromGuidCalls, guid.A; }
} // namespace

TEST(JsonObjectForm, DefaultCameraIsWrittenBaseFieldsFirstWithoutTransientOnes)
{
    Camera camera;
    EXPECT_EQ(JsonWriteObjectText(&camera, TypeOf<Camera>()),
              "{\"_type\":\"Camera\",\"_enabledSelf\":true,\"_fieldOfViewDeg\":60,\"_nearPlane\":0.1,"
              "\"_farPlane\":1000,\"_priority\":0,\"_backgroundType\":\"Sky\",\"_clearColor\":[0,0,0,1],"
              "\"_cullingMask\":4294967295,\"_viewportRect\":[0,0,1,1],\"_iso\":200,\"_shutterSpeed\":0.005,"
              "\"_aperture\":16,\"_passes\":[]}");
}

TEST(JsonObjectForm, ReservedNamesAreWrittenAndReadUnderTheirHash)
{
    Reserved value{5, 6};
    const std::string text = JsonWriteObjectText(&value, ReservedType());
    EXPECT_EQ(text, "{\"_type\":\"" + Reflection::FormatHash(HashName("_type")) + "\",\"" +
                        Reflection::FormatHash(HashName("_opaque")) + "\":5,\"plain\":6}");
    Reserved back;
    ASSERT_TRUE(JsonReadObjectText(&back, ReservedType(), text));
    EXPECT_EQ(back.opaque, 5);
    EXPECT_EQ(back.plain, 6);
}

TEST(JsonObjectForm, MembersFindFieldsByNameOrHexHash)
{
    Camera camera;
    const std::string hexKey = Reflection::FormatHash(HashName("_iso"));
    ASSERT_TRUE(ReadText(camera, "{\"_type\":\"NotEvenACamera\",\"" + hexKey +
                                     "\":400,\"_priority\":3,\"_priority\":4,\"unknown\":1,\"_targetWindow\":"
                                     "{\"_handle\":true,\"pointeeType\":\"Object\",\"assetId\":\"0000000000000001-0000000000000001\"}}"));
    EXPECT_EQ(camera._iso, 400);
    EXPECT_EQ(camera._priority, 4); // a repeated key is read again: the later value wins
    EXPECT_EQ(camera._targetWindow.Value, 0u); // Transient: never read
}

TEST(JsonObjectForm, ValuesOfTheWrongShapeLeaveTheFieldUnchanged)
{
    struct Case
    {
        const char* Name;
        const char* Json;
        void (*Check)(const Sample&);
    };
    const Case cases[] = {
        {"Color32 as four numbers", "{\"color32\":[255,128.9,-1,300]}",
         [](const Sample& s) { EXPECT_EQ(s.color32, (Color32{255, 128, 255, 44})); }},
        {"Color32 with three numbers", "{\"color32\":[1,2,3]}", [](const Sample& s) { EXPECT_EQ(s.color32, Color32{}); }},
        {"vector element not a number", "{\"v3\":[1,\"x\",3]}", [](const Sample& s) { EXPECT_EQ(s.v3, (Vec3{1, 0, 3})); }},
        {"f32 nearest single", "{\"ratio\":0.1}", [](const Sample& s) { EXPECT_EQ(s.ratio, 0.1f); }},
        {"i32 truncated toward zero", "{\"count\":-2.7}", [](const Sample& s) { EXPECT_EQ(s.count, -2); }},
        {"bool from a number", "{\"flag\":1}", [](const Sample& s) { EXPECT_FALSE(s.flag); }},
        {"number from a bool", "{\"count\":true}", [](const Sample& s) { EXPECT_EQ(s.count, 0); }},
        {"string from a number", "{\"text\":5}", [](const Sample& s) { EXPECT_EQ(s.text, ""); }},
        {"u64 beyond 2^63", "{\"wide\":18446744073709549568}",
         [](const Sample& s) { EXPECT_EQ(s.wide, 18446744073709549568ull); }},
        {"i64 saturates", "{\"big\":1e300}", [](const Sample& s) { EXPECT_EQ(s.big, std::numeric_limits<int64_t>::max()); }},
        {"i32 of a huge number", "{\"count\":-1e300}", [](const Sample& s) { EXPECT_EQ(s.count, 0); }},
        {"f32 past the float range saturates", "{\"ratio\":1e300}",
         [](const Sample& s) { EXPECT_EQ(s.ratio, std::numeric_limits<float>::max()); }},
        {"f32 text rounding to the largest float", "{\"ratio\":3.4028235e+38}",
         [](const Sample& s) { EXPECT_EQ(s.ratio, std::numeric_limits<float>::max()); }},
        {"f32 text past the rounding point", "{\"ratio\":-3.40282357e+38}",
         [](const Sample& s) { EXPECT_EQ(s.ratio, -std::numeric_limits<float>::max()); }},
        {"enum by name", "{\"tint\":\"Blue\"}", [](const Sample& s) { EXPECT_EQ(s.tint, Tint::Blue); }},
        {"enum unknown name", "{\"tint\":\"Mauve\"}", [](const Sample& s) { EXPECT_EQ(s.tint, Tint::Red); }},
        {"enum number masked to a byte", "{\"tint\":513}", [](const Sample& s) { EXPECT_EQ(int(s.tint), 1); }},
        {"malformed guid", "{\"id\":\"12\"}", [](const Sample& s) { EXPECT_TRUE(s.id.IsZero()); }},
        {"raw bytes as hexadecimal", "{\"range\":\"0000803f00000040\"}",
         [](const Sample& s) {
             EXPECT_EQ(s.range.Min, 1.0f);
             EXPECT_EQ(s.range.Max, 2.0f);
         }},
        {"raw bytes of the wrong length", "{\"range\":\"0000803f\"}", [](const Sample& s) { EXPECT_EQ(s.range.Min, 0.0f); }},
        {"nested by field", "{\"key\":{\"label\":\"k\",\"time\":2}}",
         [](const Sample& s) {
             EXPECT_EQ(s.key.label, "k");
             EXPECT_EQ(s.key.time, 2.0f);
         }},
        {"vector of nested", "{\"keys\":[{\"value\":1},{},5]}",
         [](const Sample& s) {
             ASSERT_EQ(s.keys.size(), 3u);
             EXPECT_EQ(s.keys[0].value, 1.0f);
             EXPECT_EQ(s.keys[2].value, 0.0f);
         }},
        {"transient", "{\"transient\":3}", [](const Sample& s) { EXPECT_EQ(s.transient, 0.0f); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Sample sample;
        ASSERT_TRUE(ReadText(sample, c.Json));
        c.Check(sample);
    }
}

// Whatever the reader accepts, the writer writes back as text that reads to the same values: a number
// past the float range must not become an infinity the writer can only write as null.
TEST(JsonObjectForm, OverflowingFloatsReadWriteAndReadBackTheSame)
{
    Sample first;
    ASSERT_TRUE(ReadText(first, "{\"ratio\":1e300,\"v3\":[-1e300,3.5e38,1],\"color\":[1e39,0,0,-1e39],"
                                "\"key\":{\"time\":-1e300}}"));
    const std::string written = JsonWriteObjectText(&first, TypeOf<Sample>());
    Sample second;
    ASSERT_TRUE(ReadText(second, written));
    EXPECT_EQ(JsonWriteObjectText(&second, TypeOf<Sample>()), written);
    for (const auto& [read, again] : {std::pair{first.ratio, second.ratio}, std::pair{first.v3.x, second.v3.x},
                                      std::pair{first.v3.y, second.v3.y}, std::pair{first.color.r, second.color.r},
                                      std::pair{first.color.a, second.color.a}, std::pair{first.key.time, second.key.time}})
    {
        EXPECT_TRUE(std::isfinite(read));
        EXPECT_EQ(read, again);
    }
}

TEST(JsonObjectForm, EnumValuesWithoutAnEntryTravelAsNumbers)
{
    Sample sample;
    sample.tint = static_cast<Tint>(9);
    const std::string text = JsonWriteObjectText(&sample, TypeOf<Sample>());
    EXPECT_NE(text.find("\"tint\":9"), std::string::npos);
    Sample back;
    ASSERT_TRUE(ReadText(back, text));
    EXPECT_EQ(static_cast<int>(back.tint), 9);
}

TEST(JsonObjectForm, HandlesGoThroughTheResolverOnlyForNonZeroGuids)
{
    AssetReferenceResolver::Install(nullptr, &CountingFromGuid);
    FromGuidCalls = 0;
    Sample sample;
    sample.target = Handle<SceneObject>(77);
    ASSERT_TRUE(ReadText(sample, "{\"target\":{\"_handle\":true,\"pointeeType\":\"SceneObject\","
                                 "\"assetId\":\"0000000000000000-0000000000000000\"}}"));
    EXPECT_EQ(sample.target.Value, 0u);
    EXPECT_EQ(FromGuidCalls, 0);
    ASSERT_TRUE(ReadText(sample, "{\"target\":{\"_handle\":true,\"pointeeType\":\"SceneObject\","
                                 "\"assetId\":\"0000000000000009-0000000000000001\"}}"));
    EXPECT_EQ(sample.target.Value, 9u);
    EXPECT_EQ(FromGuidCalls, 1);
    ASSERT_TRUE(ReadText(sample, "{\"target\":{\"_handle\":1,\"assetId\":\"0000000000000003-0000000000000001\"}}"));
    EXPECT_EQ(sample.target.Value, 9u); // not marked as a handle: unchanged
    AssetReferenceResolver::Uninstall();

    // Unresolvable handles are written with a zero guid.
    const std::string text = JsonWriteObjectText(&sample, TypeOf<Sample>());
    EXPECT_NE(text.find("\"target\":{\"_handle\":true,\"pointeeType\":\"0000000000000000\",\"assetId\":"
                        "\"0000000000000000-0000000000000000\"}"),
              std::string::npos);
}

TEST(JsonObjectForm, DeepNestingIsCutAtTheLimit)
{
    Nest<34> deep;
    JsonStringStore store;
    JSON::Value document;
    JsonWriteObject(document, &deep, TypeOf<Nest<34>>(), store, 0);
    const JSON::Value* level = &document;
    uint32_t depth = 0;
    while (level->Find("inner") != nullptr)
    {
        level = level->Find("inner");
        ++depth;
    }
    // Objects at depths 0..32 hold their fields; the one at depth 33 is written as {}.
    EXPECT_EQ(depth, 33u);
    EXPECT_TRUE(level->IsObject());
    EXPECT_EQ(level->Size(), 0u);
    EXPECT_FALSE(JsonReadObject(&deep, TypeOf<Nest<34>>(), document, 33));
}
