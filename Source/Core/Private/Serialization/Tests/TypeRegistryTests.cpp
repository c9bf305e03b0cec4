#include "TestSupport.h"
#include "TestTypes.h"

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/JsonObjectForm.h>
#include <Quillfern/Core/Reflection.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/SceneAsset.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TypeBuilder.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <thread>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::Testing;

// A game's own types whose names the engine already uses, registered when a test first asks for them.
namespace ClashTest
{
enum class Color : uint8_t
{
    Red = 0,
    Blue = 1,
};
QF_REFLECT_ENUM(Color, Red, Blue)

struct Palette
{
    using ReflectBase = void;
    uint8_t before = 0x11;
    Color color = Color::Blue;
    uint8_t after = 0x22;

    static const TypeInfo* StaticType()
    {
        static const TypeInfo* const registered = BuildType();
        return registered;
    }
    static const TypeInfo* BuildType()
    {
        ReflectBuilder<Palette> type("ClashTestPalette");
        type.Constructible();
        type.Field<&Palette::before>("before");
        type.Field<&Palette::color>("color");
        type.Field<&Palette::after>("after");
        return type.Finish();
    }
};

// A struct named like the built-in Vec3.
struct Vec3
{
    using ReflectBase = void;
    int32_t only = 0;

    static const TypeInfo* StaticType()
    {
        static const TypeInfo* const registered = BuildType();
        return registered;
    }
    static const TypeInfo* BuildType()
    {
        ReflectBuilder<Vec3> type("Game::Vec3");
        type.Constructible();
        type.Field<&Vec3::only>("only");
        return type.Finish();
    }
};

// A derived class that reflects a field name its base already reflects, and one of its own twice.
struct Base
{
    using ReflectBase = void;
    int32_t value = 0;

    static const TypeInfo* StaticType()
    {
        static const TypeInfo* const registered = BuildType();
        return registered;
    }
    static const TypeInfo* BuildType()
    {
        ReflectBuilder<Base> type("ClashTestBase");
        type.Constructible();
        type.Field<&Base::value>("value");
        return type.Finish();
    }
};

struct Derived : Base
{
    using ReflectBase = Base;
    int32_t own = 0;
    int32_t extra = 0;
    int32_t again = 0;

    static const TypeInfo* StaticType()
    {
        static const TypeInfo* const registered = BuildType();
        return registered;
    }
    static const TypeInfo* BuildType()
    {
        ReflectBuilder<Derived> type("ClashTestDerived");
        type.Constructible();
        type.Field<&Derived::own>("value");
        type.Field<&Derived::extra>("extra");
        type.Field<&Derived::again>("extra");
        return type.Finish();
    }
};
} // namespace ClashTest

namespace
{
// A described type with no fields under any hash and name, as a reflect block would make it.
const TypeInfo* RegisterPlain(uint64_t hash, const char* name, const TypeInfo* base = nullptr)
{
    TypeBuilder builder(hash, 8, 8);
    builder.SetName(name);
    builder.SetBase(base);
    return builder.Finish();
}
} // namespace

// A changed hash function or name would make every cooked package unreadable: these stay fixed.
TEST(TypeRegistry, HashesOfKnownNamesArePinned)
{
    struct Case
    {
        const TypeInfo* Type;
        const char* Name;
        uint64_t Hash;
    };
    const Case cases[] = {
        {TypeOf<bool>(), "bool", 0xcd2fd49bc6b014bdull},
        {TypeOf<int32_t>(), "i32", 0x2af2b3192b419145ull},
        {TypeOf<uint64_t>(), "u64", 0x4d35d3193e8d66f2ull},
        {TypeOf<float>(), "f32", 0xdd635018ff703544ull},
        {TypeOf<std::string>(), "str", 0x826e83195d0d60f0ull},
        {TypeOf<Guid>(), "Guid", 0x1aa5617e3e34ef6cull},
        {TypeOf<Vec3>(), "Vec3", 0xe4b8150818d964a2ull},
        {TypeOf<Quat>(), "Quat", 0x45307213b112067eull},
        {TypeOf<RectF>(), "RectF", 0xae76fb5497dd18d3ull},
        {TypeOf<AttrRangeData>(), "AttrRangeData", 0x0663aa65b65f4747ull},
        {TypeOf<SceneObject>(), "SceneObject", 0x17ce5e12f0f23588ull},
        {TypeOf<Component>(), "Component", 0xa6d4361f17423080ull},
        {TypeOf<Behavior>(), "Behavior", 0xf4c59c00ddcda487ull},
        {TypeOf<SceneAsset>(), "SceneAsset", 0x104e259e611b5605ull},
        {TypeOf<PrefabAsset>(), "PrefabAsset", 0xc31c42df782f8935ull},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ASSERT_NE(c.Type, nullptr);
        EXPECT_EQ(HashName(c.Name), c.Hash);
        EXPECT_EQ(c.Type->Hash, c.Hash);
        EXPECT_STREQ(c.Type->Name, c.Name);
        EXPECT_EQ(TypeRegistry::Find(c.Hash), c.Type);
    }
    EXPECT_EQ(AttributeHash::BehaviorTicks, 0x40bafc91c86ca6ffull);
    EXPECT_EQ(AttributeHash::Range, 0x122e9f7824a2af12ull);
}

TEST(TypeRegistry, BuiltinTypesTakeTheFirstIndexesInTheirOrder)
{
    EXPECT_EQ(TypeOf<bool>()->Index, 0);
    EXPECT_EQ(TypeOf<std::string>()->Index, 11);
    EXPECT_EQ(TypeOf<Guid>()->Index, 13);
    EXPECT_EQ(TypeOf<RectF>()->Index, 24);
    EXPECT_EQ(TypeOf<bool>()->Flags, TypeBuiltIn | TypePod);
    EXPECT_EQ(TypeOf<std::string>()->Flags, TypeBuiltIn);
}

TEST(TypeRegistry, HandleTypesAreThePointeeHashWithTheHandleSalt)
{
    const TypeInfo* sceneObjectHandle = TypeOf<Handle<SceneObject>>();
    EXPECT_EQ(sceneObjectHandle->Hash, 0x5F8F1056BCB709B6ull);
    EXPECT_EQ(sceneObjectHandle->Size, 8u);
    EXPECT_EQ(sceneObjectHandle->Flags, 0x58u);
    EXPECT_EQ(sceneObjectHandle->Name, nullptr);
    EXPECT_EQ(TypeRegistry::Find(0x5F8F1056BCB709B6ull), sceneObjectHandle);
    EXPECT_EQ(TypeOf<Handle<RenderPass>>()->Hash, HashName("RenderPass") ^ HandleHashSalt);
    EXPECT_EQ(TypeOf<Handle<Object>>()->Hash, HashName("Object") ^ HandleHashSalt);
    EXPECT_NE(TypeOf<Handle<Object>>(), TypeOf<Handle<RenderPass>>());
}

TEST(TypeRegistry, SameNameTwiceReturnsTheFirstDescriptor)
{
    const uint64_t hash = HashName("RegistryTestTwice");
    const TypeInfo* first = RegisterPlain(hash, "RegistryTestTwice");
    const TypeInfo* second = RegisterPlain(hash, "RegistryTestTwice");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(TypeRegistry::Find(hash), first);
    EXPECT_EQ(TypeRegistry::Find(hash)->Index, first->Index);
}

TEST(TypeRegistry, HashClashWithAnotherNameIsRefused)
{
    LogCapture log;
    const uint64_t hash = HashName("RegistryTestOwner");
    const TypeInfo* owner = RegisterPlain(hash, "RegistryTestOwner");
    const TypeInfo* intruder = RegisterPlain(hash, "RegistryTestIntruder");
    EXPECT_EQ(intruder, nullptr);
    EXPECT_EQ(TypeRegistry::Find(hash), owner);

    const std::vector<CapturedLogRecord> events = log.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Level, LogLevel::Error);
    EXPECT_EQ(events[0].Category, "Reflection");
    EXPECT_NE(events[0].Message.find("'RegistryTestIntruder'"), std::string::npos);
    EXPECT_NE(events[0].Message.find("'RegistryTestOwner'"), std::string::npos);
}

TEST(TypeRegistry, IsAFollowsTheBaseChain)
{
    struct Case
    {
        const char* Name;
        const TypeInfo* A;
        const TypeInfo* B;
        bool Expected;
    };
    const Case cases[] = {
        {"itself", TypeOf<Camera>(), TypeOf<Camera>(), true},
        {"derived is base", TypeOf<Camera>(), TypeOf<Component>(), true},
        {"derived is root", TypeOf<Camera>(), TypeOf<Object>(), true},
        {"base is not derived", TypeOf<Component>(), TypeOf<Camera>(), false},
        {"behavior is component", TypeOf<Behavior>(), TypeOf<Component>(), true},
        {"siblings", TypeOf<SceneAsset>(), TypeOf<PrefabAsset>(), false},
        {"render pass is asset", TypeOf<RenderPass>(), TypeOf<Asset>(), true},
        {"null", nullptr, TypeOf<Object>(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TypeRegistry::IsA(c.A, c.B), c.Expected);
    }
}

TEST(TypeRegistry, GrowingTheMatrixKeepsEveryAnswer)
{
    // Enough types to pass index 256 whatever this executable registered before.
    const TypeInfo* root = RegisterPlain(HashName("GrowthRoot"), "GrowthRoot");
    std::vector<std::string> names;
    std::vector<const TypeInfo*> chain{root};
    for (int i = 0; i < 300; ++i)
        names.push_back("GrowthType" + std::to_string(i));
    for (int i = 0; i < 300; ++i)
        chain.push_back(RegisterPlain(HashName(names[i]), names[i].c_str(), chain.back()));
    EXPECT_GE(chain.back()->Index, 256);
    EXPECT_TRUE(TypeRegistry::IsA(chain.back(), root));
    EXPECT_TRUE(TypeRegistry::IsA(chain[150], chain[10]));
    EXPECT_FALSE(TypeRegistry::IsA(chain[10], chain[150]));
    EXPECT_TRUE(TypeRegistry::IsA(TypeOf<Camera>(), TypeOf<Component>()));
    EXPECT_FALSE(TypeRegistry::IsA(root, TypeOf<Object>()));
}

TEST(TypeRegistry, UnregisteredIndexIsReusedWithAnEmptyRowAndColumn)
{
    const TypeInfo* base = RegisterPlain(HashName("ReuseBase"), "ReuseBase");
    const TypeInfo* derived = RegisterPlain(HashName("ReuseDerived"), "ReuseDerived", base);
    const uint16_t freedIndex = derived->Index;
    TypeRegistry::Unregister(derived->Hash);
    // Unregister leaves the descriptor to its owner; this one lives on with the test executable.
    static const TypeInfo* const unregistered = derived;
    (void)unregistered;
    EXPECT_EQ(TypeRegistry::Find(HashName("ReuseDerived")), nullptr);

    const TypeInfo* next = RegisterPlain(HashName("ReuseNext"), "ReuseNext");
    EXPECT_EQ(next->Index, freedIndex);
    EXPECT_FALSE(TypeRegistry::IsA(next, base));
    EXPECT_TRUE(TypeRegistry::IsA(next, next));
}

// Each thread remembers its recent lookups: a write made on another thread must still show in the next
// answer, and lookups running alongside registrations and removals only ever see a registered state.
TEST(TypeRegistry, LookupsSeeWritesMadeOnOtherThreads)
{
    const TypeInfo* base = RegisterPlain(HashName("CrossThreadBase"), "CrossThreadBase");
    const uint64_t derivedHash = HashName("CrossThreadDerived");
    const TypeInfo* derived = RegisterPlain(derivedHash, "CrossThreadDerived", base);
    ASSERT_EQ(TypeRegistry::Find(derivedHash), derived);
    ASSERT_TRUE(TypeRegistry::IsA(derived, base));

    // Unregister leaves descriptors to their owner; these live on with the test executable (the list is
    // never destroyed, so they stay reachable to the end).
    static auto* const removed = new std::vector<const TypeInfo*>();
    removed->push_back(derived);
    std::thread([&] { TypeRegistry::Unregister(derivedHash); }).join();
    EXPECT_EQ(TypeRegistry::Find(derivedHash), nullptr);
    EXPECT_FALSE(TypeRegistry::IsA(derived, base));

    const TypeInfo* again = nullptr;
    std::thread([&] { again = RegisterPlain(derivedHash, "CrossThreadDerived", base); }).join();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(TypeRegistry::Find(derivedHash), again);
    EXPECT_TRUE(TypeRegistry::IsA(again, base));

    // Readers against a writer that keeps adding and removing one type.
    const uint64_t churnHash = HashName("CrossThreadChurn");
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed))
            {
                if (TypeRegistry::Find(derivedHash) != again || !TypeRegistry::IsA(again, base) ||
                    TypeRegistry::IsA(base, again))
                    wrong.fetch_add(1);
                const TypeInfo* churn = TypeRegistry::Find(churnHash);
                if (churn != nullptr && churn->Hash != churnHash)
                    wrong.fetch_add(1);
            }
        });
    for (int i = 0; i < 500; ++i)
    {
        removed->push_back(RegisterPlain(churnHash, "CrossThreadChurn", base));
        TypeRegistry::Unregister(churnHash);
    }
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_EQ(TypeRegistry::Find(churnHash), nullptr);
}

namespace
{
int GetterCalls = 0;
const TypeInfo* CountingGetter()
{
    ++GetterCalls;
    return nullptr;
}
StaticRegistrarNode CountingNode;
} // namespace

TEST(TypeRegistry, AStaticRegistrarAddedTwiceRunsOncePerPass)
{
    TypeRegistry::AddStaticRegistrar(&CountingNode, &CountingGetter);
    TypeRegistry::AddStaticRegistrar(&CountingNode, &CountingGetter);
    GetterCalls = 0;
    TypeRegistry::RunStaticRegistrars();
    EXPECT_EQ(GetterCalls, 1);
    TypeRegistry::Start();
    EXPECT_EQ(GetterCalls, 2);
    // Every reflected class of the engine was reached through the list.
    EXPECT_NE(TypeRegistry::Find(HashName("Camera")), nullptr);
    EXPECT_NE(TypeRegistry::Find(HashName("UnresolvedComponent")), nullptr);
}

TEST(TypeRegistry, FieldFlagsFollowAttributesAndValueTypes)
{
    const TypeInfo* probe = TypeOf<FlagProbe>();
    struct Case
    {
        const char* Field;
        uint32_t Flags;
        uint8_t StoredAttributes;
    };
    const Case cases[] = {
        {"hiddenText", 0x1, 0},  {"hiddenFlag", 0x401, 0}, {"ranged", 0x403, 2}, {"plain", 0x403, 0},
        {"text", 0x3, 0},        {"tint", 0x503, 0},       {"handle", 0x0B, 0}, {"nested", 0x13, 0},
        {"handles", 0x803, 0},   {"transient", 0x483, 0},  {"readOnly", 0x407, 0},
    };
    ASSERT_EQ(probe->FieldCount, std::size(cases));
    for (uint32_t i = 0; i < probe->FieldCount; ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.Field);
        const FieldInfo& field = probe->Fields[i];
        EXPECT_STREQ(field.Name, c.Field);
        EXPECT_EQ(field.Flags, c.Flags);
        EXPECT_EQ(field.AttributeCount, c.StoredAttributes);
        EXPECT_EQ(field.Owner, probe);
    }
    const Attribute* range = probe->FindField(HashName("ranged"))->FindAttribute(AttributeHash::Range);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->Value.As<AttrRangeData>().Max, 1.0f);
    const VectorOps* handles = probe->FindField(HashName("handles"))->ElementOps;
    ASSERT_NE(handles, nullptr);
    EXPECT_EQ(handles->ElementFlags, FieldHandle);
    EXPECT_EQ(handles->ElementSize, 8u);
    EXPECT_EQ(TypeBuilder::DeriveElementFlags(TypeOf<Key>()), FieldNested);
    EXPECT_EQ(TypeBuilder::DeriveElementFlags(TypeOf<Tint>()), FieldEnum | FieldTriviallyCopyable);
    EXPECT_EQ(TypeBuilder::DeriveElementFlags(TypeOf<float>()), FieldTriviallyCopyable);
}

TEST(TypeRegistry, EnumLookupsStayWithinTheirEnum)
{
    const TypeInfo* passPoint = TypeOf<PassPoint>();
    EXPECT_EQ(passPoint->Flags, 0x148u);
    EXPECT_EQ(passPoint->Size, 1u);
    ASSERT_EQ(passPoint->EnumCount, 21u);
    EXPECT_EQ(passPoint->FindEnumByName("Sky")->Value, 11);
    EXPECT_STREQ(passPoint->FindEnumByValue(10)->Name, "AfterOpaque");
    EXPECT_STREQ(passPoint->FindEnumByValue(12)->Name, "BeforeTransparent");
    EXPECT_EQ(TypeOf<BackgroundType>()->FindEnumByName("Sky")->Value, 0);
    // Only the low byte of a one-byte enum counts.
    EXPECT_STREQ(TypeOf<BackgroundType>()->FindEnumByValue(0x101)->Name, "SolidColor");
    EXPECT_EQ(TypeOf<BackgroundType>()->MaskEnumValue(0x1FF), 0xFFu);
    EXPECT_EQ(TypeOf<BackgroundType>()->FindEnumByName("sky"), nullptr);
    EXPECT_EQ(TypeOf<FrameStagePosition>()->FindEnumByName("Late")->Value, 2);
}

TEST(TypeRegistry, OnlyConcreteTypesAreCreated)
{
    struct Case
    {
        const char* Name;
        bool Creatable;
    };
    const Case cases[] = {{"Object", false}, {"Component", false}, {"Behavior", false}, {"Asset", false},
                          {"RenderPass", false}, {"UnresolvedComponent", false}, {"Camera", true},
                          {"SceneObject", true}, {"SceneAsset", true}, {"PrefabAsset", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const TypeInfo* type = TypeRegistry::Find(HashName(c.Name));
        ASSERT_NE(type, nullptr);
        Object* object = TypeRegistry::CreateInstance(type, MemoryTag::Scene);
        EXPECT_EQ(object != nullptr, c.Creatable);
        if (object != nullptr)
        {
            EXPECT_EQ(object->GetType(), type);
            EXPECT_EQ(Memory::GetHeader(object)->Tag, static_cast<uint8_t>(MemoryTag::Scene));
            TypeRegistry::DestroyInstance(object);
        }
    }
    EXPECT_EQ(TypeOf<Component>()->Flags & (TypeComponent | TypeAbstract), TypeComponent | TypeAbstract);
    EXPECT_EQ(TypeOf<Camera>()->Flags & (TypeComponent | TypeAbstract), TypeComponent);
    EXPECT_EQ(TypeOf<UnresolvedComponent>()->Flags & (TypeComponent | TypeAbstract), TypeComponent);
    EXPECT_EQ(TypeOf<RenderPass>()->Flags & (TypeComponent | TypeAbstract), 0u);
}

TEST(TypeRegistry, BehaviorTicksComeFromTheClassOwnAttribute)
{
    Object* object = TypeRegistry::CreateInstance(TypeOf<TickingBehavior>(), MemoryTag::Scene);
    ASSERT_NE(object, nullptr);
    auto* behavior = static_cast<TickingBehavior*>(object);
    EXPECT_EQ(behavior->GetUpdateMask(), 5);
    EXPECT_EQ(behavior->isBehavior, 1);
    EXPECT_EQ(behavior->updateIndex, -1);
    EXPECT_TRUE(TypeRegistry::IsA(TypeOf<TickingBehavior>(), TypeOf<Behavior>()));
    EXPECT_EQ(TypeOf<TickingBehavior>()->Flags & TypeComponent, TypeComponent);
    TypeRegistry::DestroyInstance(object);
}

TEST(TypeRegistry, FieldRefIsFoundAgainAfterTypesLeave)
{
    FieldRef ref{HashName("Camera"), HashName("_nearPlane")};
    const FieldInfo* field = ref.Resolve();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field, TypeOf<Camera>()->FindField(HashName("_nearPlane")));
    FieldRef inherited{HashName("Camera"), HashName("_enabledSelf")};
    EXPECT_EQ(inherited.Resolve(), TypeOf<Component>()->Fields);
    FieldRef missing{HashName("Camera"), HashName("_nope")};
    EXPECT_EQ(missing.Resolve(), nullptr);
}

TEST(TypeRegistry, ANameTakenWithAnotherLayoutIsRefusedNeverAliased)
{
    LogCapture log;
    EXPECT_EQ(TypeOf<ClashTest::Color>(), nullptr);
    EXPECT_EQ(ClashTest::Vec3::StaticType(), nullptr);
    EXPECT_EQ(TypeRegistry::Find(HashName("Color")), TypeOf<Color>());
    EXPECT_EQ(TypeRegistry::Find(HashName("Vec3")), TypeOf<Vec3>());
    std::vector<CapturedLogRecord> records = log.Take();
    ASSERT_EQ(records.size(), 2u);
    for (const CapturedLogRecord& record : records)
    {
        EXPECT_EQ(record.Level, LogLevel::Error);
        EXPECT_EQ(record.Category, "Reflection");
    }
    EXPECT_NE(records[0].Message.find("'Color' (enum, 1 bytes)"), std::string::npos) << records[0].Message;
    EXPECT_NE(records[0].Message.find("'Color' (built-in value, 16 bytes)"), std::string::npos) << records[0].Message;
    EXPECT_NE(records[1].Message.find("'Vec3' (class, 4 bytes)"), std::string::npos) << records[1].Message;

    // A class holding the refused enum still registers; the field is left alone by both forms, never
    // read as a 16-byte colour over its neighbours.
    const TypeInfo* palette = ClashTest::Palette::StaticType();
    ASSERT_NE(palette, nullptr);
    ClashTest::Palette fromJson;
    ASSERT_TRUE(JsonReadObjectText(&fromJson, palette, R"({"after":51,"color":[1,2,3,4],"before":34})"));
    EXPECT_EQ(fromJson.before, 34);
    EXPECT_EQ(fromJson.color, ClashTest::Color::Blue);
    EXPECT_EQ(fromJson.after, 51);
    const MemoryBlock blob = BinarySerializer::Serialize(&fromJson, palette);
    ASSERT_FALSE(blob.Empty());
    ClashTest::Palette fromCooked;
    ASSERT_TRUE(BinarySerializer::Deserialize(&fromCooked, palette, std::span<const uint8_t>(blob.Data(), blob.Size())));
    EXPECT_EQ(fromCooked.before, 34);
    EXPECT_EQ(fromCooked.after, 51);

    // The same description registered again (a second module's copy) is the registered type.
    static TypeInfo copy = *TypeOf<Tint>();
    EXPECT_EQ(TypeRegistry::Register(&copy), TypeOf<Tint>());
    log.Take();
}

TEST(TypeRegistry, AFieldNameReflectedTwiceInOneChainIsRefused)
{
    LogCapture log;
    const TypeInfo* derived = ClashTest::Derived::StaticType();
    ASSERT_NE(derived, nullptr);
    ASSERT_EQ(derived->FieldCount, 1u);
    EXPECT_STREQ(derived->Fields[0].Name, "extra");
    const std::vector<CapturedLogRecord> records = log.Take();
    ASSERT_EQ(records.size(), 2u);
    for (const CapturedLogRecord& record : records)
    {
        EXPECT_EQ(record.Level, LogLevel::Error);
        EXPECT_EQ(record.Category, "Reflection");
        EXPECT_NE(record.Message.find("'ClashTestDerived'"), std::string::npos) << record.Message;
    }
    EXPECT_NE(records[0].Message.find("'value'"), std::string::npos);
    EXPECT_NE(records[1].Message.find("'extra'"), std::string::npos);

    // The base's field keeps its value through both forms; the refused one is neither written nor read.
    ClashTest::Derived source;
    source.value = 10;
    source.own = 20;
    source.extra = 30;
    source.again = 40;
    ClashTest::Derived fromJson;
    ASSERT_TRUE(JsonReadObjectText(&fromJson, derived, JsonWriteObjectText(&source, derived)));
    const MemoryBlock blob = BinarySerializer::Serialize(&source, derived);
    ClashTest::Derived fromCooked;
    ASSERT_TRUE(BinarySerializer::Deserialize(&fromCooked, derived, std::span<const uint8_t>(blob.Data(), blob.Size())));
    for (const ClashTest::Derived* read : {&fromJson, &fromCooked})
    {
        EXPECT_EQ(read->value, 10);
        EXPECT_EQ(read->own, 0);
        EXPECT_EQ(read->extra, 30);
        EXPECT_EQ(read->again, 0);
    }
}
