#pragma once
// Run-time descriptions of reflected types: TypeInfo (identity, size, base, lifecycle callbacks, fields,
// methods, attributes, enum entries) and FieldInfo (a field's value type, accessors into and out of a
// Variant, attributes and flags). Types and fields are identified by the FNV-1a 64 hash of their
// unqualified name, which cooked data stores: renaming a type or field changes its identity.
//
// Descriptors are built by reflect blocks (Reflect.h) through TypeBuilder, or are static records of the
// built-in value, enum and handle types, and live in the TypeRegistry for the life of the process.

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Variant.h>

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Quillfern
{
class Object;

inline constexpr uint64_t FnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t FnvPrime = 0x100000001b3ull;

// FNV-1a 64 of the bytes: the identity of types, fields, methods, attributes and enum entries.
constexpr uint64_t HashName(std::string_view name)
{
    uint64_t hash = FnvOffsetBasis;
    for (char c : name)
    {
        hash ^= static_cast<uint8_t>(c);
        hash *= FnvPrime;
    }
    return hash;
}

// XORed into the pointee's hash to name the handle type of that pointee ("HANDLE<>" as a big-endian u64).
inline constexpr uint64_t HandleHashSalt = 0x48414E444C453C3Eull;
// The handle type hash used when the pointee's descriptor cannot be obtained.
inline constexpr uint64_t UnknownHandleTypeHash = 0x55A5E76288F0E41Dull;

// Type flags.
inline constexpr uint32_t TypeComponent = 0x1;
inline constexpr uint32_t TypeAbstract = 0x4;
inline constexpr uint32_t TypePod = 0x8;
inline constexpr uint32_t TypeHandle = 0x10;
inline constexpr uint32_t TypeBuiltIn = 0x40;
inline constexpr uint32_t TypeFinished = 0x80;
inline constexpr uint32_t TypeEnum = 0x100;

// Field flags. Reflect blocks start every field at FieldDefault (FieldNestedDefault for a struct held by
// value); TypeBuilder::AddField derives the rest from the attributes and the value type.
inline constexpr uint32_t FieldDefault = 0x3;
inline constexpr uint32_t FieldVisible = 0x2;
inline constexpr uint32_t FieldReadOnly = 0x4;
inline constexpr uint32_t FieldHandle = 0x8;
inline constexpr uint32_t FieldNested = 0x10;
inline constexpr uint32_t FieldReserved20 = 0x20;
inline constexpr uint32_t FieldRaw = 0x40;
inline constexpr uint32_t FieldTransient = 0x80;
inline constexpr uint32_t FieldEnum = 0x100;
inline constexpr uint32_t FieldTriviallyCopyable = 0x400;
inline constexpr uint32_t FieldVector = 0x800;
inline constexpr uint32_t FieldNestedDefault = FieldDefault | FieldNested;

inline constexpr uint32_t MethodStatic = 0x2;

// Hashes of the attributes the engine knows.
namespace AttributeHash
{
inline constexpr uint64_t Hidden = HashName("Hidden");
inline constexpr uint64_t ReadOnly = HashName("ReadOnly");
inline constexpr uint64_t Transient = HashName("Transient");
inline constexpr uint64_t Range = HashName("Range");
inline constexpr uint64_t Header = HashName("Header");
inline constexpr uint64_t Mutability = HashName("Mutability");
inline constexpr uint64_t BehaviorTicks = HashName("BehaviorTicks");
inline constexpr uint64_t SettingsCategory = HashName("SettingsCategory");
inline constexpr uint64_t DeclaredImporter = HashName("DeclaredImporter");
static_assert(Hidden == 0x886897f2fd4edb99ull && ReadOnly == 0x8e5b4f9635fa3257ull &&
              Transient == 0x0c3ac7f9383a8cfdull && Range == 0x122e9f7824a2af12ull &&
              DeclaredImporter == 0xd90d2295b3981cbdull && BehaviorTicks == 0x40bafc91c86ca6ffull);
} // namespace AttributeHash

// The value of a Range attribute: the field is meant to be edited within Min..Max (never enforced).
struct AttrRangeData
{
    float Min = 0.0f;
    float Max = 0.0f;
};

struct Attribute
{
    uint64_t Hash = 0;
    Variant Value;
};

struct EnumEntry
{
    uint64_t Hash;
    const char* Name;
    int64_t Value;
};

// Element operations of a vector field (a standard vector of the element type).
struct VectorOps
{
    const class TypeInfo* ElementType;
    uint32_t ElementFlags;
    uint32_t ElementSize;
    uint64_t (*Count)(const void* vector);
    // New elements are value-initialised.
    void (*Resize)(void* vector, uint64_t count);
    void* (*At)(void* vector, uint64_t index);
};

// How a value is serialized.
enum class ValueKind : uint8_t
{
    Handle = 0,
    Object = 1,
    String = 2,
    Guid = 3,
    MathPod = 4,
    Primitive = 5,
    Enum = 6,
    RawBytes = 7,
    Vector = 8,
    Unsupported = 9,
};

// What the value readers and writers receive for one value.
struct ValueDesc
{
    ValueKind Kind = ValueKind::Unsupported;
    const class TypeInfo* Type = nullptr;
    uint64_t Size = 0;
    const VectorOps* Ops = nullptr;
    uint64_t FieldHash = 0; // for messages
    const char* FieldName = nullptr; // for messages; may be null
};

using ConstructFunction = void (*)(void* memory);
using DestructFunction = void (*)(void* object);
using CreateFunction = Object* (*)(uint8_t memoryTag);
// Writes the field's current value into the Variant.
using FieldGetFunction = void (*)(const void* object, Variant* out);
// Assigns when the Variant holds exactly the field's value type (an i64 for an enum), else does nothing.
using FieldSetFunction = void (*)(void* object, const Variant* in);
using FieldAddressFunction = void* (*)(void* object);
using MethodInvokeFunction = bool (*)(void* object, uint64_t context, uint32_t argumentCount, void* arguments);

struct FieldInfo
{
    uint64_t Hash = 0;
    const class TypeInfo* Owner = nullptr;
    const class TypeInfo* Type = nullptr; // null for vector fields
    uint64_t Size = 0;
    uint64_t Alignment = 0;
    FieldGetFunction Get = nullptr;
    FieldSetFunction Set = nullptr;
    FieldAddressFunction AddressOf = nullptr;
    const Attribute* Attributes = nullptr;
    uint8_t AttributeCount = 0;
    uint32_t Flags = 0;
    const VectorOps* ElementOps = nullptr;
    const char* Name = nullptr;

    ValueKind Kind() const;
    ValueDesc DescribeValue() const;
    const Attribute* FindAttribute(uint64_t hash) const;
};

struct MethodInfo
{
    uint64_t Hash = 0;
    const class TypeInfo* Owner = nullptr;
    uint64_t Opaque[2] = {0, 0}; // stored for the declaring code, read by nothing here
    uint8_t ArgumentCount = 0;
    MethodInvokeFunction Invoke = nullptr;
    uint32_t Flags = 0;
    const char* Name = nullptr;
};

class TypeInfo
{
public:
    uint64_t Hash = 0;
    uint64_t Size = 0;
    uint64_t Alignment = 0;
    const TypeInfo* Base = nullptr;
    uint16_t Index = 0;
    uint32_t Epoch = 0;
    ConstructFunction Construct = nullptr;
    DestructFunction Destruct = nullptr;
    const FieldInfo* Fields = nullptr;
    uint32_t FieldCount = 0;
    const MethodInfo* Methods = nullptr;
    uint32_t MethodCount = 0;
    const Attribute* Attributes = nullptr;
    uint32_t AttributeCount = 0;
    uint64_t LayoutHash = 0;
    uint32_t Flags = 0;
    CreateFunction Create = nullptr;
    void* Module = nullptr;
    const char* Name = nullptr;
    const EnumEntry* EnumEntries = nullptr;
    uint32_t EnumCount = 0;

    bool HasFlags(uint32_t flags) const { return (Flags & flags) == flags; }
    std::string_view GetName() const { return Name != nullptr ? std::string_view(Name) : std::string_view(); }

    // Own fields first, then the base's, its base's and so on; the first match, or null.
    const FieldInfo* FindField(uint64_t hash) const;
    const MethodInfo* FindMethod(uint64_t hash) const;
    // The type's own attributes only; bases are not searched.
    const Attribute* FindAttribute(uint64_t hash) const;

    // Compares only the low Size x 8 bits for enums of 1 to 7 bytes.
    const EnumEntry* FindEnumByValue(uint64_t value) const;
    // Exact, case-sensitive; entries without a name are skipped.
    const EnumEntry* FindEnumByName(std::string_view name) const;
    // The value masked to the low Size x 8 bits for sizes 1 to 7; unchanged otherwise.
    uint64_t MaskEnumValue(uint64_t value) const;

    // Appends the fields in serialization order (see the free function below).
    static void CollectSerializedFields(const TypeInfo* type, std::vector<const FieldInfo*>& out);
};

// Fields in serialization order: the base's first (recursively), then the type's own in registration
// order, without Transient fields. Writes up to capacity entries and returns the full count.
uint32_t CollectSerializedFields(const TypeInfo* type, const FieldInfo** out, uint32_t capacity);
void CollectSerializedFields(const TypeInfo* type, std::vector<const FieldInfo*>& out);

// A field reference cached by its user; found again only after the registry's epoch changed.
struct FieldRef
{
    uint64_t TypeHash = 0;
    uint64_t FieldHash = 0;
    const FieldInfo* Cached = nullptr;
    uint32_t Epoch = 0;

    const FieldInfo* Resolve();
};

class Object;
template <typename T> struct Handle;

namespace Detail
{
template <typename T> struct HandleTraits
{
    static constexpr bool IsHandle = false;
};
template <typename T> struct HandleTraits<Handle<T>>
{
    static constexpr bool IsHandle = true;
    using Pointee = T;
};
template <typename T> inline constexpr bool IsHandle = HandleTraits<std::remove_cv_t<T>>::IsHandle;

template <typename T>
concept ReflectedClass = requires { { T::StaticType() } -> std::same_as<const TypeInfo*>; };

// Static descriptors of handle types, registered on first use.
const TypeInfo* RegisterHandleType(TypeInfo* storage, uint64_t pointeeHash);
} // namespace Detail

// The handle type of pointee P: hash of P XOR HandleHashSalt, 8 bytes, flags built-in | handle | POD.
template <typename P> const TypeInfo* HandleTypeOf()
{
    static TypeInfo storage;
    static const TypeInfo* const type = [] {
        uint64_t pointeeHash = UnknownHandleTypeHash ^ HandleHashSalt;
        if constexpr (Detail::ReflectedClass<P>)
        {
            if (const TypeInfo* pointee = P::StaticType())
                pointeeHash = pointee->Hash;
        }
        return Detail::RegisterHandleType(&storage, pointeeHash);
    }();
    return type;
}

// The descriptor of a value type or reflected class: the built-in value types below, Handle<P>,
// reflected enumerations (QF_REFLECT_ENUM) and reflected classes and structs (QF_REFLECTED...).
template <typename T> const TypeInfo* TypeOf()
{
    using U = std::remove_cv_t<T>;
    if constexpr (Detail::IsHandle<U>)
        return HandleTypeOf<typename Detail::HandleTraits<U>::Pointee>();
    else if constexpr (std::is_enum_v<U>)
        return QfReflectEnum(static_cast<U*>(nullptr)); // found by argument-dependent lookup
    else
        return U::StaticType();
}

// The built-in value types, registered in this order by TypeRegistry::Start.
template <> const TypeInfo* TypeOf<bool>();
template <> const TypeInfo* TypeOf<int8_t>();
template <> const TypeInfo* TypeOf<int16_t>();
template <> const TypeInfo* TypeOf<int32_t>();
template <> const TypeInfo* TypeOf<int64_t>();
template <> const TypeInfo* TypeOf<uint8_t>();
template <> const TypeInfo* TypeOf<uint16_t>();
template <> const TypeInfo* TypeOf<uint32_t>();
template <> const TypeInfo* TypeOf<uint64_t>();
template <> const TypeInfo* TypeOf<float>();
template <> const TypeInfo* TypeOf<double>();
template <> const TypeInfo* TypeOf<std::string>();
template <> const TypeInfo* TypeOf<AttrRangeData>();
template <> const TypeInfo* TypeOf<Guid>();
template <> const TypeInfo* TypeOf<Vec2>();
template <> const TypeInfo* TypeOf<Vec3>();
template <> const TypeInfo* TypeOf<Vec4>();
template <> const TypeInfo* TypeOf<Vec2I>();
template <> const TypeInfo* TypeOf<Vec3I>();
template <> const TypeInfo* TypeOf<Vec4I>();
template <> const TypeInfo* TypeOf<Quat>();
template <> const TypeInfo* TypeOf<Color>();
template <> const TypeInfo* TypeOf<Color32>();
template <> const TypeInfo* TypeOf<RectI>();
template <> const TypeInfo* TypeOf<RectF>();

template <typename T> uint64_t TypeHashOf() { return TypeOf<T>()->Hash; }

// Hashes of the built-in value types (each the FNV-1a 64 of its name, AttrRangeData's included).
namespace BuiltinHash
{
inline constexpr uint64_t Bool = HashName("bool");
inline constexpr uint64_t I8 = HashName("i8");
inline constexpr uint64_t I16 = HashName("i16");
inline constexpr uint64_t I32 = HashName("i32");
inline constexpr uint64_t I64 = HashName("i64");
inline constexpr uint64_t U8 = HashName("u8");
inline constexpr uint64_t U16 = HashName("u16");
inline constexpr uint64_t U32 = HashName("u32");
inline constexpr uint64_t U64 = HashName("u64");
inline constexpr uint64_t F32 = HashName("f32");
inline constexpr uint64_t F64 = HashName("f64");
inline constexpr uint64_t Str = HashName("str");
inline constexpr uint64_t AttrRangeData = 0x0663aa65b65f4747ull;
inline constexpr uint64_t Guid = HashName("Guid");
inline constexpr uint64_t Vec2 = HashName("Vec2");
inline constexpr uint64_t Vec3 = HashName("Vec3");
inline constexpr uint64_t Vec4 = HashName("Vec4");
inline constexpr uint64_t Vec2I = HashName("Vec2I");
inline constexpr uint64_t Vec3I = HashName("Vec3I");
inline constexpr uint64_t Vec4I = HashName("Vec4I");
inline constexpr uint64_t Quat = HashName("Quat");
inline constexpr uint64_t Color = HashName("Color");
inline constexpr uint64_t Color32 = HashName("Color32");
inline constexpr uint64_t RectI = HashName("RectI");
inline constexpr uint64_t RectF = HashName("RectF");
} // namespace BuiltinHash
} // namespace Quillfern
