// Every reflected engine type survives both serialized forms with non-default values in every field.
#include "TestSupport.h"
#include "TestTypes.h"

#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/JsonObjectForm.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneAsset.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::Testing;

namespace
{
struct Destroy
{
    void operator()(Object* object) const { TypeRegistry::DestroyInstance(object); }
};
using Instance = std::unique_ptr<Object, Destroy>;

Instance Create(const TypeInfo* type) { return Instance(TypeRegistry::CreateInstance(type, MemoryTag::Scene)); }

std::vector<uint8_t> Cooked(const Object* object)
{
    const MemoryBlock block = BinarySerializer::Serialize(object, object->GetType());
    return std::vector<uint8_t>(block.Data(), block.Data() + block.Size());
}

// The first link of the chain, where the deepest values the forms take begin.
template <int N> Layer<1>& LinkOne(Layer<N>& layer)
{
    if constexpr (N == 1)
        return layer;
    else
        return LinkOne(layer.inner);
}
} // namespace

TEST(RoundTrip, EngineTypesSurviveTheJsonAndCookedForms)
{
    TestPass passA;
    TestPass passB;
    const uint64_t passHandles[] = {passA.GetHandle(), passB.GetHandle()};

    struct Case
    {
        const TypeInfo* Type;
        void (*Change)(Object* object, const uint64_t* passes);
    };
    const Case cases[] = {
        {TypeOf<Camera>(),
         [](Object* object, const uint64_t* passes) {
             auto& camera = *static_cast<Camera*>(object);
             camera._enabledSelf = false;
             camera._fieldOfViewDeg = 75.5f;
             camera._nearPlane = 0.25f;
             camera._farPlane = 250.0f;
             camera._priority = -3;
             camera._backgroundType = BackgroundType::SolidColor;
             camera._clearColor = {0.1f, 0.2f, 0.3f, 0.4f};
             camera._cullingMask = 0x00F0F00Fu;
             camera._viewportRect = {0.5f, 0.25f, 0.5f, 0.75f};
             camera._iso = 800;
             camera._shutterSpeed = 1.0f / 60.0f;
             camera._aperture = 2.8f;
             camera._passes.push_back(Handle<RenderPass>(passes[1]));
             camera._passes.push_back(Handle<RenderPass>(passes[0]));
         }},
        {TypeOf<SceneObject>(),
         [](Object* object, const uint64_t*) {
             auto& node = *static_cast<SceneObject*>(object);
             node.name = "Lantern \"north\" \\ 2";
             node._activeSelf = false;
             node._localPosition = {1.5f, -2.0f, 1e-7f};
             node._localRotation = {0.0f, 0.70710677f, 0.0f, 0.70710677f};
             node._localScale = {2.0f, 2.0f, -1.0f};
         }},
        {TypeOf<SceneAsset>(),
         [](Object* object, const uint64_t*) {
             auto& asset = *static_cast<SceneAsset*>(object);
             asset.assetId = Guid{0x0123456789abcdefull, 0xfedcba9876543210ull};
             asset.virtualPath = "Scenes/Harbor.scene";
         }},
        {TypeOf<PrefabAsset>(),
         [](Object* object, const uint64_t*) {
             auto& asset = *static_cast<PrefabAsset*>(object);
             asset.assetId = Guid{7, 8};
             asset.virtualPath = "Prefabs/Crate.prefab";
         }},
        {TypeOf<TestPass>(), // a RenderPass, as the renderer's concrete passes are
         [](Object* object, const uint64_t*) {
             auto& pass = *static_cast<TestPass*>(object);
             pass.point = PassPoint::Present;
             pass.position = FrameStagePosition::Late;
             pass.assetId = Guid{1, 1};
             pass.layers = 6;
         }},
        {TypeOf<TickingBehavior>(), // a Behavior
         [](Object* object, const uint64_t*) {
             auto& behavior = *static_cast<TickingBehavior*>(object);
             behavior._enabledSelf = false;
             behavior.speed = 3.5f;
         }},
    };

    HandleGuidScope scope;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Type->GetName());
        Instance original = Create(c.Type);
        ASSERT_NE(original, nullptr);
        const std::vector<uint8_t> defaultBlob = Cooked(original.get());
        c.Change(original.get(), passHandles);
        const std::vector<uint8_t> blob = Cooked(original.get());
        ASSERT_FALSE(blob.empty());
        EXPECT_NE(blob, defaultBlob);
        const std::string text = JsonWriteObjectText(original.get(), c.Type);

        Instance fromJson = Create(c.Type);
        ASSERT_TRUE(JsonReadObjectText(fromJson.get(), c.Type, text));
        EXPECT_EQ(Cooked(fromJson.get()), blob);
        EXPECT_EQ(JsonWriteObjectText(fromJson.get(), c.Type), text);

        Instance fromCooked = Create(c.Type);
        ASSERT_TRUE(BinarySerializer::Deserialize(fromCooked.get(), c.Type, blob));
        EXPECT_EQ(Cooked(fromCooked.get()), blob);
        EXPECT_EQ(JsonWriteObjectText(fromCooked.get(), c.Type), text);
    }
}

TEST(RoundTrip, TransientFieldsKeepTheirRunTimeValue)
{
    Camera source;
    source._targetWindow = Handle<Object>(source.GetHandle());
    const MemoryBlock blob = BinarySerializer::Serialize(&source, TypeOf<Camera>());
    Camera target;
    target._targetWindow = Handle<Object>(0x200000001ull);
    ASSERT_TRUE(BinarySerializer::Deserialize(&target, TypeOf<Camera>(), std::span<const uint8_t>(blob.Data(), blob.Size())));
    EXPECT_EQ(target._targetWindow.Value, 0x200000001ull);
    ASSERT_TRUE(JsonReadObjectText(&target, TypeOf<Camera>(), JsonWriteObjectText(&source, TypeOf<Camera>())));
    EXPECT_EQ(target._targetWindow.Value, 0x200000001ull);
}

TEST(RoundTrip, CameraCreatedByHashHasItsDefaults)
{
    Instance object = Create(TypeRegistry::Find(HashName("Camera")));
    ASSERT_NE(object, nullptr);
    const auto& camera = *static_cast<const Camera*>(object.get());
    EXPECT_TRUE(camera._enabledSelf);
    EXPECT_EQ(camera._fieldOfViewDeg, 60.0f);
    EXPECT_EQ(camera._nearPlane, 0.1f);
    EXPECT_EQ(camera._farPlane, 1000.0f);
    EXPECT_EQ(camera._backgroundType, BackgroundType::Sky);
    EXPECT_EQ(camera._clearColor, (Color{0, 0, 0, 1}));
    EXPECT_EQ(camera._cullingMask, 0xFFFFFFFFu);
    EXPECT_EQ(camera._viewportRect, (RectF{0, 0, 1, 1}));
    EXPECT_EQ(camera._iso, 200);
    EXPECT_EQ(camera._shutterSpeed, 0.005f);
    EXPECT_EQ(camera._aperture, 16.0f);
    EXPECT_EQ(camera._targetWindow.Value, 0u);
    EXPECT_TRUE(camera._passes.empty());
    EXPECT_EQ(camera._passes.get_allocator().resource(), Memory::GetResource(MemoryTag::Scene));

    // The destruct callback runs the destructor only: the memory stays the caller's to free.
    const TypeInfo* type = TypeOf<Camera>();
    void* memory = Memory::Allocate(type->Size, MemoryTag::Scene, type->Alignment);
    type->Construct(memory);
    const uint64_t handle = static_cast<Camera*>(memory)->GetHandle();
    EXPECT_EQ(ObjectRegistry::Resolve(handle), memory);
    type->Destruct(memory);
    EXPECT_EQ(ObjectRegistry::Resolve(handle), nullptr);
    EXPECT_EQ(Memory::GetHeader(memory)->Magic, Memory::BlockMagic);
    Memory::Free(memory);
}

TEST(RoundTrip, EdgeValuesSurviveTheJsonAndCookedFormsUnchanged)
{
    constexpr float floatMax = std::numeric_limits<float>::max();
    constexpr double doubleMax = std::numeric_limits<double>::max();
    ValueTable original;
    original.single = floatMax;
    original.precise = -doubleMax;
    original.big = std::numeric_limits<int64_t>::min();
    original.hash = 0xcbf29ce484222325ull;
    original.floats = {floatMax,
                       -floatMax,
                       std::nextafter(floatMax, 0.0f),
                       std::numeric_limits<float>::min(),
                       std::numeric_limits<float>::denorm_min(),
                       -std::numeric_limits<float>::denorm_min(),
                       -0.0f,
                       0.1f,
                       1.0f / 3.0f,
                       16777216.0f,
                       16777218.0f,
                       1e-38f};
    original.doubles = {doubleMax,
                        std::numeric_limits<double>::min(),
                        std::numeric_limits<double>::denorm_min(),
                        -0.0,
                        0.1,
                        1.0 / 3.0,
                        9007199254740994.0,
                        1e308};
    original.signedInts = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), -1, 0,
                           9007199254740993, -9007199254740993};
    original.unsignedInts = {std::numeric_limits<uint64_t>::max(), 0xcbf29ce484222325ull, 1ull << 63, 9007199254740993ull, 0};
    original.wide = static_cast<Wide>(-5); // no entry: travels as a number
    original.wides = {Wide::Low, Wide::High, static_cast<Wide>(-5), static_cast<Wide>(std::numeric_limits<int64_t>::max() - 1)};
    original.tint = static_cast<Tint>(200);
    original.text = std::string("nul \0 inside, \"quoted\", \\ and \x01 and \xc3\xa9", 38);
    original.texts = {"", std::string(1, '\0'), std::string("tab\there\0", 9)};
    original.point = {floatMax, -0.0f, std::numeric_limits<float>::denorm_min()};
    original.color32 = {255, 0, 128, 1};
    Layer<1>& second = LinkOne(original.deep);
    second.keys = {Key{1.5f, -floatMax, "deep"}, Key{}};
    second.inner.point = {1.0f, 2.0f, 3.0f};
    second.inner.points = {{floatMax, 0.1f, -0.0f}, {}};
    second.inner.id = 0xFFFFFFFFFFFFFFFFull;

    const std::vector<uint8_t> blob = [&] {
        const MemoryBlock block = BinarySerializer::Serialize(&original, TypeOf<ValueTable>());
        return std::vector<uint8_t>(block.Data(), block.Data() + block.Size());
    }();
    ASSERT_FALSE(blob.empty());
    const std::string text = JsonWriteObjectText(&original, TypeOf<ValueTable>());
    EXPECT_NE(text.find("\"hash\":14695981039346656037"), std::string::npos) << "64-bit integers are written exactly";
    EXPECT_NE(text.find("\"wide\":-5"), std::string::npos);
    EXPECT_NE(text.find("\"single\":3.4028235e+38"), std::string::npos) << "floats in their shortest exact form";

    ValueTable fromJson;
    ASSERT_TRUE(JsonReadObjectText(&fromJson, TypeOf<ValueTable>(), text));
    ValueTable fromCooked;
    ASSERT_TRUE(BinarySerializer::Deserialize(&fromCooked, TypeOf<ValueTable>(), blob));
    for (const ValueTable* read : {&fromJson, &fromCooked})
    {
        SCOPED_TRACE(read == &fromJson ? "JSON object form" : "cooked form");
        EXPECT_EQ(read->single, floatMax);
        EXPECT_EQ(read->hash, 0xcbf29ce484222325ull);
        EXPECT_EQ(read->big, std::numeric_limits<int64_t>::min());
        EXPECT_EQ(static_cast<int64_t>(read->wide), -5);
        EXPECT_EQ(read->text, original.text);
        EXPECT_EQ(read->unsignedInts, original.unsignedInts);
        EXPECT_EQ(read->signedInts, original.signedInts);
        // Every other value, bit for bit: the cooked form holds the bytes of every field.
        const MemoryBlock again = BinarySerializer::Serialize(read, TypeOf<ValueTable>());
        EXPECT_EQ(std::vector<uint8_t>(again.Data(), again.Data() + again.Size()), blob);
        EXPECT_EQ(JsonWriteObjectText(read, TypeOf<ValueTable>()), text);
    }
}
