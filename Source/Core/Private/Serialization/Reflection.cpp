#include <Quillfern/Core/Reflection.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <fmt/format.h>

#include <cstring>

namespace Quillfern
{
PrimitiveCode PrimitiveCodeOf(const TypeInfo* type)
{
    if (type == nullptr)
        return PrimitiveCode::None;
    switch (type->Hash)
    {
    case BuiltinHash::Bool: return PrimitiveCode::Bool;
    case BuiltinHash::I8: return PrimitiveCode::I8;
    case BuiltinHash::I16: return PrimitiveCode::I16;
    case BuiltinHash::I32: return PrimitiveCode::I32;
    case BuiltinHash::I64: return PrimitiveCode::I64;
    case BuiltinHash::U8: return PrimitiveCode::U8;
    case BuiltinHash::U16: return PrimitiveCode::U16;
    case BuiltinHash::U32: return PrimitiveCode::U32;
    case BuiltinHash::U64: return PrimitiveCode::U64;
    case BuiltinHash::F32: return PrimitiveCode::F32;
    case BuiltinHash::F64: return PrimitiveCode::F64;
    default: return PrimitiveCode::None;
    }
}

bool IsStringType(const TypeInfo* type) { return type != nullptr && type->Hash == BuiltinHash::Str; }

uint32_t MathComponentCount(const TypeInfo* type, char* componentKind)
{
    char kind = 0;
    uint32_t count = 0;
    if (type != nullptr)
    {
        switch (type->Hash)
        {
        case BuiltinHash::Vec2: kind = 'f', count = 2; break;
        case BuiltinHash::Vec3: kind = 'f', count = 3; break;
        case BuiltinHash::Vec4:
        case BuiltinHash::Quat:
        case BuiltinHash::Color:
        case BuiltinHash::RectF: kind = 'f', count = 4; break;
        case BuiltinHash::Vec2I: kind = 'i', count = 2; break;
        case BuiltinHash::Vec3I: kind = 'i', count = 3; break;
        case BuiltinHash::Vec4I:
        case BuiltinHash::RectI: kind = 'i', count = 4; break;
        case BuiltinHash::Color32: kind = 'b', count = 4; break;
        default: break;
        }
    }
    if (componentKind != nullptr)
        *componentKind = kind;
    return count;
}

ValueKind ValueKindOf(const TypeInfo* type, uint32_t fieldFlags)
{
    if ((fieldFlags & FieldHandle) != 0)
        return ValueKind::Handle;
    if ((fieldFlags & FieldNested) != 0)
        return ValueKind::Object;
    if (type != nullptr)
    {
        // One switch over the built-in hashes; the serializers ask this for every field they touch.
        switch (type->Hash)
        {
        case BuiltinHash::Str: return ValueKind::String;
        case BuiltinHash::Guid: return ValueKind::Guid;
        case BuiltinHash::Vec2:
        case BuiltinHash::Vec3:
        case BuiltinHash::Vec4:
        case BuiltinHash::Vec2I:
        case BuiltinHash::Vec3I:
        case BuiltinHash::Vec4I:
        case BuiltinHash::Quat:
        case BuiltinHash::Color:
        case BuiltinHash::Color32:
        case BuiltinHash::RectI:
        case BuiltinHash::RectF: return ValueKind::MathPod;
        case BuiltinHash::Bool:
        case BuiltinHash::I8:
        case BuiltinHash::I16:
        case BuiltinHash::I32:
        case BuiltinHash::I64:
        case BuiltinHash::U8:
        case BuiltinHash::U16:
        case BuiltinHash::U32:
        case BuiltinHash::U64:
        case BuiltinHash::F32:
        case BuiltinHash::F64: return (fieldFlags & FieldEnum) != 0 ? ValueKind::Enum : ValueKind::Primitive;
        default: break;
        }
    }
    if ((fieldFlags & FieldEnum) != 0)
        return ValueKind::Enum;
    if ((fieldFlags & (FieldTriviallyCopyable | FieldRaw)) != 0)
        return ValueKind::RawBytes;
    return ValueKind::Unsupported;
}

namespace Reflection
{
uint64_t LoadIntegerBytes(const void* value, uint64_t size)
{
    uint64_t integer = 0;
    if (value != nullptr)
        std::memcpy(&integer, value, size < 8 ? size : 8); // little-endian: the low bytes
    return integer;
}

void StoreIntegerBytes(void* value, uint64_t size, uint64_t integer)
{
    if (value != nullptr)
        std::memcpy(value, &integer, size < 8 ? size : 8);
}

bool GetField(const void* object, const TypeInfo* type, uint64_t fieldHash, Variant* out)
{
    if (object == nullptr || type == nullptr || out == nullptr)
        return false;
    const FieldInfo* field = type->FindField(fieldHash);
    if (field == nullptr || field->Get == nullptr)
        return false;
    field->Get(object, out);
    return true;
}

bool SetField(void* object, const TypeInfo* type, uint64_t fieldHash, const Variant* in)
{
    if (object == nullptr || type == nullptr || in == nullptr)
        return false;
    const FieldInfo* field = type->FindField(fieldHash);
    if (field == nullptr || field->Set == nullptr || field->Type == nullptr)
        return false;
    const bool exact = in->TypeHash == field->Type->Hash;
    const bool enumFromInteger = in->TypeHash == BuiltinHash::I64 && (field->Flags & FieldEnum) != 0;
    if (!exact && !enumFromInteger)
        return false;
    field->Set(object, in);
    return true;
}

bool InvokeMethod(void* object, const TypeInfo* type, uint64_t methodHash, uint64_t context, uint32_t argumentCount,
                  void* arguments)
{
    if (type == nullptr)
        return false;
    const MethodInfo* method = type->FindMethod(methodHash);
    if (method == nullptr || method->Invoke == nullptr)
        return false;
    if (object == nullptr && (method->Flags & MethodStatic) == 0)
        return false;
    if (argumentCount != method->ArgumentCount)
        return false;
    return method->Invoke(object, context, argumentCount, arguments);
}

namespace
{
bool Selected(const FieldInfo& field, uint32_t options)
{
    if ((options & VisitVisibleOnly) != 0 && (field.Flags & FieldVisible) == 0)
        return false;
    if ((options & VisitSkipReadOnly) != 0 && (field.Flags & FieldReadOnly) != 0)
        return false;
    if ((options & VisitSkipTransient) != 0 && (field.Flags & FieldTransient) != 0)
        return false;
    if ((options & VisitIncludeRaw) == 0 && (field.Flags & FieldRaw) != 0)
        return false;
    return true;
}

// Reflected structs nest a bounded number of levels in practice; the bound keeps a malformed type
// (a struct that holds itself through a custom accessor) from recursing without end.
constexpr uint32_t MaxVisitDepth = 32;

void VisitAddresses(void* object, const TypeInfo* type, FieldAddressVisitor visitor, void* userData, uint32_t options,
                    uint32_t depth)
{
    if (type == nullptr || depth > MaxVisitDepth)
        return;
    if ((options & VisitBaseFirst) != 0)
        VisitAddresses(object, type->Base, visitor, userData, options, depth);
    for (uint32_t i = 0; i < type->FieldCount; ++i)
    {
        const FieldInfo& field = type->Fields[i];
        if (!Selected(field, options))
            continue;
        void* address = field.AddressOf != nullptr ? field.AddressOf(object) : nullptr;
        visitor(field, address, userData);
        if ((options & VisitNested) != 0 && (field.Flags & FieldNested) != 0 && address != nullptr)
            VisitAddresses(address, field.Type, visitor, userData, options, depth + 1);
    }
}

void VisitValues(const void* object, const TypeInfo* type, FieldValueVisitor visitor, void* userData, uint32_t options)
{
    if (type == nullptr)
        return;
    if ((options & VisitBaseFirst) != 0)
        VisitValues(object, type->Base, visitor, userData, options);
    for (uint32_t i = 0; i < type->FieldCount; ++i)
    {
        const FieldInfo& field = type->Fields[i];
        if (!Selected(field, options))
            continue;
        Variant value;
        if (field.Get != nullptr)
            field.Get(object, &value);
        visitor(field, value, userData);
    }
}
} // namespace

uint32_t VisitFieldValues(const void* object, const TypeInfo* type, FieldValueVisitor visitor, void* userData,
                          uint32_t options)
{
    if (object == nullptr || type == nullptr || visitor == nullptr)
        return 0;
    VisitValues(object, type, visitor, userData, options);
    return type->FieldCount;
}

uint32_t VisitFieldAddresses(void* object, const TypeInfo* type, FieldAddressVisitor visitor, void* userData,
                             uint32_t options)
{
    if (object == nullptr || type == nullptr || visitor == nullptr)
        return 0;
    VisitAddresses(object, type, visitor, userData, options, 0);
    return type->FieldCount;
}

std::string FormatHash(uint64_t hash) { return fmt::format("{:016x}", hash); }

std::optional<uint64_t> ParseHexHash(std::string_view text)
{
    if (text.size() != 16)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text)
    {
        uint64_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = uint64_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = uint64_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = uint64_t(c - 'A' + 10);
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

bool IsReservedKey(std::string_view key) { return key == "_type" || key == "_opaque" || key == "_opaqueBinary"; }

uint64_t CheckHandlePointee(uint64_t handle, const TypeInfo* handleType, const char* fieldName, uint64_t fieldHash,
                            const char* operation)
{
    if (handle == 0 || handleType == nullptr)
        return handle;
    const TypeInfo* expected = TypeRegistry::Find(handleType->Hash ^ HandleHashSalt);
    // An object that is not live yet (a loader's placeholder, an index into a reference table) cannot be
    // checked here; whoever binds it knows its type.
    const Object* object = expected != nullptr ? ObjectRegistry::Resolve(handle) : nullptr;
    if (object == nullptr)
        return handle;
    const TypeInfo* found = object->GetType();
    if (found == expected || TypeRegistry::IsA(found, expected))
        return handle;
    const std::string field = fieldName != nullptr && fieldName[0] != '\0' ? std::string(fieldName) : FormatHash(fieldHash);
    const std::string foundName = found == nullptr ? std::string("an unreflected object")
                                  : found->Name != nullptr && found->Name[0] != '\0' ? std::string(found->Name)
                                                                                   : FormatHash(found->Hash);
    QF_LOG_WARN("Serialization", "{}: handle field '{}' expects a '{}' but the reference names a '{}'. Field left null",
                operation != nullptr ? operation : "ReadHandle", field, expected->GetName(), foundName);
    return 0;
}

std::string_view NameOrHash(const char* name, uint64_t hash, JsonStringStore& store)
{
    if (name != nullptr && name[0] != '\0' && !IsReservedKey(name))
        return name;
    return store.emplace_back(FormatHash(hash));
}
} // namespace Reflection
} // namespace Quillfern
