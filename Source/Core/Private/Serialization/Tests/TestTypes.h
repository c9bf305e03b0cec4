#pragma once
// Reflected types used only by the tests: one of every field kind, a deep nesting chain, a concrete
// render pass and values too large for a Variant's inline buffer.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/SceneObject.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quillfern::Testing
{
enum class Tint : uint8_t
{
    Red = 0,
    Green = 1,
    Blue = 2,
};
QF_REFLECT_ENUM(Tint, Red, Green, Blue)

// A value struct held by value inside other types.
struct Key
{
    QF_REFLECTED_STRUCT(Key)
    float time = 0.0f;
    float value = 0.0f;
    std::string label;
};

// One field of every value kind.
struct Sample
{
    QF_REFLECTED_STRUCT(Sample)
    bool flag = false;
    int8_t tiny = 0;
    int16_t small = 0;
    int32_t count = 0;
    int64_t big = 0;
    uint8_t byte = 0;
    uint16_t word = 0;
    uint32_t mask = 0;
    uint64_t wide = 0;
    float ratio = 0.0f;
    double precise = 0.0;
    std::string text;
    Guid id;
    Vec2 v2;
    Vec3 v3;
    Vec4 v4;
    Vec2I i2;
    Vec3I i3;
    Vec4I i4;
    Quat rotation;
    Color color;
    Color32 color32;
    RectI rectI;
    RectF rectF;
    AttrRangeData range;
    Tint tint = Tint::Red;
    Handle<SceneObject> target;
    Key key;
    std::vector<Key> keys;
    std::vector<float> weights;
    std::vector<std::string> names;
    std::vector<Handle<SceneObject>> targets;
    std::vector<Tint> tints;
    std::vector<Vec3> points;
    float hidden = 0.0f;
    float transient = 0.0f;
};

// Flags probe: fields whose derived flags the registry tests pin.
struct FlagProbe
{
    QF_REFLECTED_STRUCT(FlagProbe)
    std::string hiddenText;
    bool hiddenFlag = false;
    float ranged = 0.0f;
    int32_t plain = 0;
    std::string text;
    Tint tint = Tint::Red;
    Handle<SceneObject> handle;
    Key nested;
    std::vector<Handle<SceneObject>> handles;
    float transient = 0.0f;
    float readOnly = 0.0f;
};

// A chain of distinct nested types, Nest<0> innermost, for the depth limits.
template <int N> struct Nest
{
    using ReflectBase = void;
    Nest<N - 1> inner;

    static const TypeInfo* StaticType()
    {
        static const TypeInfo* const registered = BuildType();
        return registered;
    }
    static const TypeInfo* BuildType()
    {
        static const std::string name = "TestNest" + std::to_string(N);
        ReflectBuilder<Nest> type(name.c_str());
        type.Constructible();
        type.template Field<&Nest::inner>("inner");
        return type.Finish();
    }
};
template <> struct Nest<0>
{
    using ReflectBase = void;
    int32_t leaf = 7;

    static const TypeInfo* StaticType()
    {
        static const TypeInfo* const registered = BuildType();
        return registered;
    }
    static const TypeInfo* BuildType()
    {
        ReflectBuilder<Nest> type("TestNest0");
        type.Constructible();
        type.Field<&Nest::leaf>("leaf");
        return type.Finish();
    }
};

// An 8-byte enum with a named value at each end of its range.
enum class Wide : int64_t
{
    Low = INT64_MIN,
    Named = 3,
    High = INT64_MAX,
};
QF_REFLECT_ENUM(Wide, Low, Named, High)

// A chain of nested structs whose innermost links hold arrays and vectors, so that the deepest
// objects the serialized forms take carry values that are containers themselves.
template <int N> struct Layer
{
    using ReflectBase = void;
    Layer<N - 1> inner;
    std::vector<Key> keys;

    static const TypeInfo* StaticType()
    {
        static const TypeInfo* const registered = BuildType();
        return registered;
    }
    static const TypeInfo* BuildType()
    {
        static const std::string name = "TestLayer" + std::to_string(N);
        ReflectBuilder<Layer> type(name.c_str());
        type.Constructible();
        type.template Field<&Layer::inner>("inner");
        type.template Field<&Layer::keys>("keys");
        return type.Finish();
    }
};
template <> struct Layer<0>
{
    using ReflectBase = void;
    Vec3 point;
    std::vector<Vec3> points;
    uint64_t id = 0;

    static const TypeInfo* StaticType()
    {
        static const TypeInfo* const registered = BuildType();
        return registered;
    }
    static const TypeInfo* BuildType()
    {
        ReflectBuilder<Layer> type("TestLayer0");
        type.Constructible();
        type.Field<&Layer::point>("point");
        type.Field<&Layer::points>("points");
        type.Field<&Layer::id>("id");
        return type.Finish();
    }
};

// Values at the edges of what each form must carry unchanged.
struct ValueTable
{
    QF_REFLECTED_STRUCT(ValueTable)
    float single = 0.0f;
    double precise = 0.0;
    int64_t big = 0;
    uint64_t hash = 0;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::vector<int64_t> signedInts;
    std::vector<uint64_t> unsignedInts;
    Wide wide = Wide::Named;
    std::vector<Wide> wides;
    Tint tint = Tint::Red;
    std::string text;
    std::vector<std::string> texts;
    Vec3 point;
    Color32 color32;
    Layer<31> deep; // its innermost link sits at the deepest level both forms take
};

// Two asset classes of different sizes and one derived from the bigger: a handle field of one class
// must never take an object of the other.
class SmallAsset : public Asset
{
    QF_REFLECTED(SmallAsset, Asset)
public:
    uint8_t tag = 0;
};

class BigAsset : public Asset
{
    QF_REFLECTED(BigAsset, Asset)
public:
    uint64_t payload[16] = {};
    uint64_t last = 0;
};

class BiggerAsset : public BigAsset
{
    QF_REFLECTED(BiggerAsset, BigAsset)
public:
    float extra = 0.0f;
};

// Handle fields of both asset classes, alone and in vectors.
struct AssetSlots
{
    QF_REFLECTED_STRUCT(AssetSlots)
    Handle<BigAsset> big;
    Handle<SmallAsset> small;
    std::vector<Handle<BigAsset>> bigs;
};

// The same field names as AssetSlots with wider handle types: what documents written before the
// field types narrowed hold.
struct LooseAssetSlots
{
    QF_REFLECTED_STRUCT(LooseAssetSlots)
    Handle<Asset> big;
    Handle<Asset> small;
    std::vector<Handle<Asset>> bigs;
};

// Larger than a Variant's inline buffer.
struct BigValue
{
    QF_REFLECTED_STRUCT(BigValue)
    uint64_t a = 1;
    uint64_t b = 2;
    uint64_t c = 3;
    uint64_t d = 4;
    uint64_t e = 5;
};

// Aligned beyond the inline buffer's 16 bytes.
struct alignas(32) OverAligned
{
    QF_REFLECTED_STRUCT(OverAligned)
    float x = 0.0f;
};

// A concrete pass, as the renderer's pass classes are.
class TestPass : public RenderPass
{
    QF_REFLECTED(TestPass, RenderPass)
public:
    TestPass()
    {
        point = PassPoint::Opaque;
        position = FrameStagePosition::Normal;
    }
    uint32_t layers = 1;
};

// A concrete behaviour declaring OnUpdate and OnLateUpdate.
class TickingBehavior : public Behavior
{
    QF_REFLECTED(TickingBehavior, Behavior)
public:
    float speed = 1.0f;
};
} // namespace Quillfern::Testing
