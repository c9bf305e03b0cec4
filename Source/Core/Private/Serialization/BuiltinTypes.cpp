// Static descriptors of the built-in value types, handle types and enumerations.
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/TypeRegistry.h>

#include "TypeStorage.h"

#include <string>

namespace Quillfern
{
namespace
{
TypeInfo MakeBuiltin(const char* name, uint64_t hash, uint64_t size, uint64_t alignment, uint32_t flags)
{
    TypeInfo type;
    type.Hash = hash;
    type.Size = size;
    type.Alignment = alignment;
    type.Flags = flags;
    type.Name = name;
    return type;
}

constexpr uint32_t PodFlags = TypeBuiltIn | TypePod;
} // namespace

// Each getter is guarded on its own; the first call registers the descriptor and its ValueOps.
#define QF_BUILTIN_TYPE(CppType, NameText, HashValue, Flags)                                                   \
    template <> const TypeInfo* TypeOf<CppType>()                                                               \
    {                                                                                                           \
        static TypeInfo storage = MakeBuiltin(NameText, HashValue, sizeof(CppType), alignof(CppType), Flags);   \
        static const TypeInfo* const registered = [] {                                                          \
            ValueOpsRegistry::Register(storage.Hash, Detail::ValueOpsOf<CppType>());                            \
            return TypeRegistry::Register(&storage);                                                            \
        }();                                                                                                    \
        return registered;                                                                                      \
    }

QF_BUILTIN_TYPE(bool, "bool", BuiltinHash::Bool, PodFlags)
QF_BUILTIN_TYPE(int8_t, "i8", BuiltinHash::I8, PodFlags)
QF_BUILTIN_TYPE(int16_t, "i16", BuiltinHash::I16, PodFlags)
QF_BUILTIN_TYPE(int32_t, "i32", BuiltinHash::I32, PodFlags)
QF_BUILTIN_TYPE(int64_t, "i64", BuiltinHash::I64, PodFlags)
QF_BUILTIN_TYPE(uint8_t, "u8", BuiltinHash::U8, PodFlags)
QF_BUILTIN_TYPE(uint16_t, "u16", BuiltinHash::U16, PodFlags)
QF_BUILTIN_TYPE(uint32_t, "u32", BuiltinHash::U32, PodFlags)
QF_BUILTIN_TYPE(uint64_t, "u64", BuiltinHash::U64, PodFlags)
QF_BUILTIN_TYPE(float, "f32", BuiltinHash::F32, PodFlags)
QF_BUILTIN_TYPE(double, "f64", BuiltinHash::F64, PodFlags)
QF_BUILTIN_TYPE(std::string, "str", BuiltinHash::Str, TypeBuiltIn)
QF_BUILTIN_TYPE(AttrRangeData, "AttrRangeData", BuiltinHash::AttrRangeData, PodFlags)
QF_BUILTIN_TYPE(Guid, "Guid", BuiltinHash::Guid, PodFlags)
QF_BUILTIN_TYPE(Vec2, "Vec2", BuiltinHash::Vec2, PodFlags)
QF_BUILTIN_TYPE(Vec3, "Vec3", BuiltinHash::Vec3, PodFlags)
QF_BUILTIN_TYPE(Vec4, "Vec4", BuiltinHash::Vec4, PodFlags)
QF_BUILTIN_TYPE(Vec2I, "Vec2I", BuiltinHash::Vec2I, PodFlags)
QF_BUILTIN_TYPE(Vec3I, "Vec3I", BuiltinHash::Vec3I, PodFlags)
QF_BUILTIN_TYPE(Vec4I, "Vec4I", BuiltinHash::Vec4I, PodFlags)
QF_BUILTIN_TYPE(Quat, "Quat", BuiltinHash::Quat, PodFlags)
QF_BUILTIN_TYPE(Color, "Color", BuiltinHash::Color, PodFlags)
QF_BUILTIN_TYPE(Color32, "Color32", BuiltinHash::Color32, PodFlags)
QF_BUILTIN_TYPE(RectI, "RectI", BuiltinHash::RectI, PodFlags)
QF_BUILTIN_TYPE(RectF, "RectF", BuiltinHash::RectF, PodFlags)

#undef QF_BUILTIN_TYPE

static_assert(sizeof(AttrRangeData) == 8 && alignof(AttrRangeData) == 4);
static_assert(sizeof(Guid) == 16 && sizeof(Vec3) == 12 && sizeof(Vec4) == 16 && alignof(Vec4) == 16 &&
              sizeof(Quat) == 16 && sizeof(Color) == 16 && sizeof(Color32) == 4 && sizeof(RectF) == 16);

namespace Detail
{
uint64_t HashOfType(const TypeInfo* type) { return type != nullptr ? type->Hash : 0; }

void VariantTypeMismatch()
{
    FatalAssert("Source/Core/Public/Quillfern/Core/Reflection/Variant", 168, "As", "Is<T>()",
                "Variant::As<T> called with type mismatch");
}

const TypeInfo* RegisterHandleType(TypeInfo* storage, uint64_t pointeeHash)
{
    *storage = MakeBuiltin(nullptr, pointeeHash ^ HandleHashSalt, 8, 8, TypeBuiltIn | TypeHandle | TypePod);
    return TypeRegistry::Register(storage);
}

const TypeInfo* RegisterEnumType(TypeInfo* storage, const char* name, uint64_t size, const EnumEntry* entries,
                                 uint32_t count)
{
    *storage = MakeBuiltin(name, HashName(name), size, size, TypeBuiltIn | TypePod | TypeEnum);
    storage->EnumEntries = entries;
    storage->EnumCount = count;
    return TypeRegistry::Register(storage);
}

void RegisterBuiltinTypes()
{
    TypeOf<bool>();
    TypeOf<int8_t>();
    TypeOf<int16_t>();
    TypeOf<int32_t>();
    TypeOf<int64_t>();
    TypeOf<uint8_t>();
    TypeOf<uint16_t>();
    TypeOf<uint32_t>();
    TypeOf<uint64_t>();
    TypeOf<float>();
    TypeOf<double>();
    TypeOf<std::string>();
    TypeOf<AttrRangeData>();
    TypeOf<Guid>();
    TypeOf<Vec2>();
    TypeOf<Vec3>();
    TypeOf<Vec4>();
    TypeOf<Vec2I>();
    TypeOf<Vec3I>();
    TypeOf<Vec4I>();
    TypeOf<Quat>();
    TypeOf<Color>();
    TypeOf<Color32>();
    TypeOf<RectI>();
    TypeOf<RectF>();
}
} // namespace Detail
} // namespace Quillfern
