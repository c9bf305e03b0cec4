#include "TestSupport.h"
#include "TestTypes.h"

#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/Reflection.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TypeBuilder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::Testing;

TEST(FieldAccess, SettersTakeOnlyTheirOwnValueType)
{
    Camera camera;
    const TypeInfo* type = TypeOf<Camera>();
    struct Case
    {
        const char* Name;
        const char* Field;
        Variant Value;
        bool Accepted;
    };
    Case cases[] = {
        {"enum from i64", "_backgroundType", Variant(int64_t(1)), true},
        {"enum from bool", "_backgroundType", Variant(false), false},
        {"enum from i32", "_backgroundType", Variant(int32_t(0)), false},
        {"enum from empty", "_backgroundType", Variant(), false},
        {"f32 beyond its range", "_fieldOfViewDeg", Variant(500.0f), true},
        {"f32 from f64", "_fieldOfViewDeg", Variant(10.0), false},
        {"handle of another pointee", "_targetWindow", Variant(Handle<SceneObject>(42)), false},
        {"inherited bool", "_enabledSelf", Variant(false), true},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Reflection::SetField(&camera, type, HashName(c.Field), &c.Value), c.Accepted);
    }
    EXPECT_EQ(camera._backgroundType, BackgroundType::SolidColor);
    EXPECT_EQ(camera._fieldOfViewDeg, 500.0f); // Range describes the field; setters never clamp
    EXPECT_EQ(camera._targetWindow.Value, 0u);
    EXPECT_FALSE(camera._enabledSelf);
    EXPECT_FALSE(Reflection::SetField(&camera, type, HashName("_passes"), &cases[0].Value)); // vectors have no set

    // The accessors themselves refuse silently too.
    const FieldInfo* rotation = TypeOf<SceneObject>()->FindField(HashName("_localRotation"));
    SceneObject object;
    Variant notAQuat(Vec4{1, 2, 3, 4});
    rotation->Set(&object, &notAQuat);
    rotation->Set(&object, nullptr);
    EXPECT_EQ(object._localRotation, (Quat{0, 0, 0, 1}));
}

TEST(FieldAccess, GettersCopyTheValueUnderItsTypeHash)
{
    SceneObject object;
    object.name = "Lantern";
    object._localScale = {2, 3, 4};
    Variant value;
    ASSERT_TRUE(Reflection::GetField(&object, TypeOf<SceneObject>(), HashName("name"), &value));
    EXPECT_EQ(value.As<std::string>(), "Lantern");
    ASSERT_TRUE(Reflection::GetField(&object, TypeOf<SceneObject>(), HashName("_localScale"), &value));
    EXPECT_EQ(value.As<Vec3>(), (Vec3{2, 3, 4}));
    EXPECT_FALSE(Reflection::GetField(&object, TypeOf<SceneObject>(), HashName("missing"), &value));

    Camera camera;
    camera._backgroundType = BackgroundType::SolidColor;
    ASSERT_TRUE(Reflection::GetField(&camera, TypeOf<Camera>(), HashName("_backgroundType"), &value));
    EXPECT_EQ(value.As<int64_t>(), 1);
    camera._targetWindow = Handle<Object>(0x100000005ull);
    ASSERT_TRUE(Reflection::GetField(&camera, TypeOf<Camera>(), HashName("_targetWindow"), &value));
    EXPECT_EQ(value.TypeHash, HashName("Object") ^ HandleHashSalt);

    // A nested struct comes out as a deep copy.
    Sample sample;
    sample.key.label = "deep";
    ASSERT_TRUE(Reflection::GetField(&sample, TypeOf<Sample>(), HashName("key"), &value));
    sample.key.label = "changed";
    EXPECT_EQ(value.As<Key>().label, "deep");
}

TEST(FieldAccess, IntegerBytesOfAnyWidth)
{
    uint8_t bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(Reflection::LoadIntegerBytes(bytes, 1), 0x11u);
    EXPECT_EQ(Reflection::LoadIntegerBytes(bytes, 3), 0x332211u);
    EXPECT_EQ(Reflection::LoadIntegerBytes(bytes, 12), 0x8877665544332211ull);
    Reflection::StoreIntegerBytes(bytes, 2, 0xAABBCCDD);
    EXPECT_EQ(bytes[0], 0xDD);
    EXPECT_EQ(bytes[1], 0xCC);
    EXPECT_EQ(bytes[2], 0x33);
}

TEST(FieldAccess, HexHashesParseOnlyWhenExact)
{
    EXPECT_EQ(Reflection::FormatHash(0xABCull), "0000000000000abc");
    EXPECT_EQ(Reflection::ParseHexHash("17CE5E12f0f23588"), 0x17ce5e12f0f23588ull);
    EXPECT_FALSE(Reflection::ParseHexHash("17ce5e12f0f2358").has_value());
    EXPECT_FALSE(Reflection::ParseHexHash("17ce5e12f0f23588 ").has_value());
    EXPECT_FALSE(Reflection::ParseHexHash("0x7ce5e12f0f23588").has_value());
    JsonStringStore store;
    EXPECT_EQ(Reflection::NameOrHash("name", 1, store), "name");
    EXPECT_EQ(Reflection::NameOrHash("_opaque", 2, store), "0000000000000002");
    EXPECT_EQ(Reflection::NameOrHash("", 3, store), "0000000000000003");
    EXPECT_EQ(Reflection::NameOrHash(nullptr, 4, store), "0000000000000004");
}

namespace
{
struct ScopeLog
{
    std::vector<int> Calls;
    int Id = 0;
};

bool ScopeFrom(void* userData, const Guid& guid, uint64_t, uint64_t* handle)
{
    auto* log = static_cast<ScopeLog*>(userData);
    log->Calls.push_back(log->Id);
    *handle = guid.B;
    return true;
}

uint64_t GlobalFrom(const Guid& guid, uint64_t) { return guid.A; }
} // namespace

TEST(AssetReferenceResolver, ScopesNestUpToEightAndPopInPairs)
{
    AssetReferenceResolver::Install(nullptr, &GlobalFrom);
    ScopeLog logs[10];
    for (int i = 0; i < 10; ++i)
    {
        logs[i].Id = i;
        AssetReferenceResolver::PushScope({nullptr, &ScopeFrom, &logs[i]});
    }
    EXPECT_EQ(AssetReferenceResolver::ScopeDepth(), 8u);
    EXPECT_EQ(AssetReferenceResolver::FromGuid(Guid{1, 2}, 0), 2u);
    EXPECT_EQ(logs[7].Calls.size(), 1u);

    // The two ignored pushes are popped first: the eighth scope stays innermost until its own pop.
    AssetReferenceResolver::PopScope();
    AssetReferenceResolver::PopScope();
    EXPECT_EQ(AssetReferenceResolver::ScopeDepth(), 8u);
    AssetReferenceResolver::FromGuid(Guid{1, 2}, 0);
    EXPECT_EQ(logs[7].Calls.size(), 2u);
    AssetReferenceResolver::PopScope();
    AssetReferenceResolver::FromGuid(Guid{1, 2}, 0);
    EXPECT_EQ(logs[6].Calls.size(), 1u);
    for (int i = 0; i < 7; ++i)
        AssetReferenceResolver::PopScope();
    AssetReferenceResolver::PopScope(); // one too many is harmless
    EXPECT_EQ(AssetReferenceResolver::ScopeDepth(), 0u);
    EXPECT_EQ(AssetReferenceResolver::FromGuid(Guid{5, 6}, 0), 5u);
    AssetReferenceResolver::Uninstall();
    EXPECT_EQ(AssetReferenceResolver::FromGuid(Guid{5, 6}, 0), 0u);
}

TEST(AssetReferenceResolver, TheObserverSeesEveryGuidAsked)
{
    std::vector<Guid> seen;
    AssetReferenceResolver::SetObserver(
        [](void* userData, const Guid& guid, uint64_t) { static_cast<std::vector<Guid>*>(userData)->push_back(guid); },
        &seen);
    AssetReferenceResolver::FromGuid(Guid{1, 1}, 0);
    AssetReferenceResolver::FromGuid(Guid{2, 2}, 0);
    AssetReferenceResolver::SetObserver(nullptr, nullptr);
    AssetReferenceResolver::FromGuid(Guid{3, 3}, 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], (Guid{2, 2}));

    Guid guid{9, 9};
    uint64_t typeHash = 9;
    EXPECT_FALSE(AssetReferenceResolver::ToGuid(5, &guid, &typeHash));
    EXPECT_TRUE(guid.IsZero());
    EXPECT_EQ(typeHash, 0u);
}

namespace
{
struct Counter
{
    int32_t value = 0;
};

bool AddArguments(void* object, uint64_t context, uint32_t count, void* arguments)
{
    auto* values = static_cast<const int32_t*>(arguments);
    for (uint32_t i = 0; i < count; ++i)
        static_cast<Counter*>(object)->value += values[i];
    static_cast<Counter*>(object)->value += static_cast<int32_t>(context);
    return true;
}

bool StaticMethod(void*, uint64_t, uint32_t, void*) { return true; }

const TypeInfo* CounterType()
{
    static const TypeInfo* const type = [] {
        TypeBuilder builder(HashName("MethodCounter"), sizeof(Counter), alignof(Counter));
        builder.SetName("MethodCounter");
        builder.AddMethod(HashName("Add"), "Add", 0, 0, 2, &AddArguments, 0);
        builder.AddMethod(HashName("Static"), "Static", 0, 0, 0, &StaticMethod, MethodStatic);
        return builder.Finish();
    }();
    return type;
}
} // namespace

TEST(FieldAccess, MethodsAreCalledOnlyWithTheirArgumentCount)
{
    Counter counter;
    int32_t arguments[2] = {3, 4};
    EXPECT_TRUE(Reflection::InvokeMethod(&counter, CounterType(), HashName("Add"), 10, 2, arguments));
    EXPECT_EQ(counter.value, 17);
    EXPECT_FALSE(Reflection::InvokeMethod(&counter, CounterType(), HashName("Add"), 0, 1, arguments));
    EXPECT_FALSE(Reflection::InvokeMethod(nullptr, CounterType(), HashName("Add"), 0, 2, arguments));
    EXPECT_TRUE(Reflection::InvokeMethod(nullptr, CounterType(), HashName("Static"), 0, 0, nullptr));
    EXPECT_FALSE(Reflection::InvokeMethod(&counter, CounterType(), HashName("Missing"), 0, 0, nullptr));
    EXPECT_EQ(CounterType()->FindMethod(HashName("Add"))->Owner, CounterType());
}

TEST(FieldAccess, VisitorsSelectFieldsByOption)
{
    struct Case
    {
        const char* Name;
        uint32_t Options;
        std::vector<std::string> Fields;
    };
    const Case cases[] = {
        {"own fields only", 0, {"_fieldOfViewDeg", "_nearPlane"}},
        {"base first", Reflection::VisitBaseFirst, {"_enabledSelf", "_fieldOfViewDeg", "_nearPlane"}},
        {"visible only", Reflection::VisitBaseFirst | Reflection::VisitVisibleOnly, {"_fieldOfViewDeg", "_nearPlane"}},
        {"without transient", Reflection::VisitSkipTransient, {"_fieldOfViewDeg", "_nearPlane"}},
    };
    Camera camera;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> seen;
        Reflection::VisitFieldAddresses(
            &camera, TypeOf<Camera>(),
            [](const FieldInfo& field, void*, void* userData) {
                static_cast<std::vector<std::string>*>(userData)->push_back(field.Name);
            },
            &seen, c.Options);
        ASSERT_GE(seen.size(), c.Fields.size());
        EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + c.Fields.size()), c.Fields);
        const bool sawTransient = std::find(seen.begin(), seen.end(), "_targetWindow") != seen.end();
        EXPECT_EQ(sawTransient, (c.Options & Reflection::VisitSkipTransient) == 0);
    }

    // Nested structs are walked at their own address; values come out through the getters.
    Sample sample;
    sample.key.time = 4.0f;
    float nestedTime = 0.0f;
    Reflection::VisitFieldAddresses(
        &sample, TypeOf<Sample>(),
        [](const FieldInfo& field, void* address, void* userData) {
            if (field.Owner == TypeOf<Key>() && field.Hash == HashName("time"))
                *static_cast<float*>(userData) = *static_cast<float*>(address);
        },
        &nestedTime, Reflection::VisitNested);
    EXPECT_EQ(nestedTime, 4.0f);
    int64_t background = -1;
    camera._backgroundType = BackgroundType::SolidColor;
    Reflection::VisitFieldValues(
        &camera, TypeOf<Camera>(),
        [](const FieldInfo& field, const Variant& value, void* userData) {
            if (field.Hash == HashName("_backgroundType"))
                *static_cast<int64_t*>(userData) = value.As<int64_t>();
        },
        &background, 0);
    EXPECT_EQ(background, 1);
}
