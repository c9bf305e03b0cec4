#include <Quillfern/Core/StringUtils.h>
#include <Quillfern/Core/JsonObjectForm.h>

#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Quillfern
{
namespace
{
constexpr double TwoTo63 = 9223372036854775808.0;
constexpr double TwoTo64 = 18446744073709551616.0;

// JSON numbers are doubles of any magnitude; converting one that does not fit is undefined in C++, so
// the conversions saturate (NaN becomes 0).
int64_t TruncateToInt64(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= TwoTo63)
        return std::numeric_limits<int64_t>::max();
    if (value <= -TwoTo63)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Negative numbers wrap like the signed conversion does; values past 2^63 convert as unsigned.
uint64_t TruncateToUint64(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= TwoTo64)
        return std::numeric_limits<uint64_t>::max();
    if (value >= TwoTo63)
        return static_cast<uint64_t>(value);
    return static_cast<uint64_t>(TruncateToInt64(value));
}

// A JSON number read into a float saturates at the float range, as integers saturate at theirs: the
// writer has no text for an infinity (it writes null, which reads back as nothing), so a number past
// the range reads as the largest float, whose shortest text ("3.4028235e+38") reads back as it.
float ToFloat(double value)
{
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(value, -largest, largest));
}

// An integer token's exact value; a number with a fraction or exponent truncated toward zero.
uint64_t IntegerBitsOf(const JSON::Value& json)
{
    return json.IsInteger() ? json.integer : static_cast<uint64_t>(TruncateToInt64(json.number));
}

std::string_view Keep(JsonStringStore& store, std::string text) { return store.emplace_back(std::move(text)); }

JSON::Value NumberOfPrimitive(PrimitiveCode code, const void* value)
{
    switch (code)
    {
    case PrimitiveCode::Bool: return JSON::Value(*static_cast<const bool*>(value));
    case PrimitiveCode::I8: return JSON::Value(*static_cast<const int8_t*>(value));
    case PrimitiveCode::I16: return JSON::Value(*static_cast<const int16_t*>(value));
    case PrimitiveCode::I32: return JSON::Value(*static_cast<const int32_t*>(value));
    case PrimitiveCode::I64: return JSON::Value(*static_cast<const int64_t*>(value));
    case PrimitiveCode::U8: return JSON::Value(*static_cast<const uint8_t*>(value));
    case PrimitiveCode::U16: return JSON::Value(*static_cast<const uint16_t*>(value));
    case PrimitiveCode::U32: return JSON::Value(*static_cast<const uint32_t*>(value));
    case PrimitiveCode::U64: return JSON::Value(*static_cast<const uint64_t*>(value));
    case PrimitiveCode::F32: return JSON::Value(*static_cast<const float*>(value));
    case PrimitiveCode::F64: return JSON::Value(*static_cast<const double*>(value));
    case PrimitiveCode::None: break;
    }
    return JSON::Value();
}

void StorePrimitive(PrimitiveCode code, uint64_t size, void* target, const JSON::Value& json)
{
    if (!json.IsBool() && !json.IsNumber())
        return;
    const double number = json.IsNumber() ? json.number : 0.0;
    switch (code)
    {
    case PrimitiveCode::Bool: *static_cast<bool*>(target) = json.IsBool() && json.boolean != 0; return;
    case PrimitiveCode::F32: *static_cast<float*>(target) = ToFloat(number); return;
    case PrimitiveCode::F64: *static_cast<double*>(target) = number; return;
    case PrimitiveCode::U64:
        *static_cast<uint64_t*>(target) = json.IsInteger() ? json.integer : TruncateToUint64(number);
        return;
    case PrimitiveCode::None: return;
    case PrimitiveCode::I64:
        // An unsigned token past INT64_MAX saturates as a double past it does.
        *static_cast<int64_t*>(target) = json.IsNumber() ? json.AsInt64() : 0;
        return;
    default:
        Reflection::StoreIntegerBytes(target, size, json.IsNumber() ? IntegerBitsOf(json) : 0);
        return;
    }
}

const char HexDigits[] = "0123456789abcdef";

} // namespace

void JsonWriteValue(JSON::Value& out, const ValueDesc& desc, const void* value, JsonStringStore& store, uint32_t depth)
{
    out = JSON::Value();
    if (value == nullptr)
        return;
    switch (desc.Kind)
    {
    case ValueKind::Handle:
    {
        Guid guid;
        uint64_t typeHash = 0;
        if (!AssetReferenceResolver::ToGuid(Reflection::LoadIntegerBytes(value, 8), &guid, &typeHash))
            guid = Guid{};
        const TypeInfo* pointee = typeHash != 0 ? TypeRegistry::Find(typeHash) : nullptr;
        out = JSON::Value(JSON::Kind::Object);
        out.Add("_handle", JSON::Value(true));
        if (pointee != nullptr && pointee->Name != nullptr && pointee->Name[0] != '\0')
            out.Add("pointeeType", JSON::Value(std::string_view(pointee->Name)));
        else
            out.Add("pointeeType", JSON::Value(Keep(store, Reflection::FormatHash(typeHash))));
        out.Add("assetId", JSON::Value(Keep(store, guid.ToString())));
        return;
    }
    case ValueKind::Object: JsonWriteObject(out, value, desc.Type, store, depth + 1); return;
    case ValueKind::String: out = JSON::Value(Keep(store, *static_cast<const std::string*>(value))); return;
    case ValueKind::Guid: out = JSON::Value(Keep(store, static_cast<const Guid*>(value)->ToString())); return;
    case ValueKind::MathPod:
    {
        char component = 0;
        const uint32_t count = MathComponentCount(desc.Type, &component);
        out = JSON::Value(JSON::Kind::Array);
        const auto* bytes = static_cast<const uint8_t*>(value);
        for (uint32_t i = 0; i < count; ++i)
        {
            if (component == 'f')
            {
                float f;
                std::memcpy(&f, bytes + i * 4, 4);
                out.Append(JSON::Value(f));
            }
            else if (component == 'i')
            {
                int32_t n;
                std::memcpy(&n, bytes + i * 4, 4);
                out.Append(JSON::Value(n));
            }
            else
            {
                out.Append(JSON::Value(bytes[i]));
            }
        }
        return;
    }
    case ValueKind::Primitive: out = NumberOfPrimitive(PrimitiveCodeOf(desc.Type), value); return;
    case ValueKind::Enum:
    {
        const uint64_t integer = Reflection::LoadIntegerBytes(value, desc.Size);
        const EnumEntry* entry = desc.Type != nullptr ? desc.Type->FindEnumByValue(integer) : nullptr;
        if (entry != nullptr && entry->Name != nullptr)
            out = JSON::Value(std::string_view(entry->Name));
        else if (desc.Size >= 8)
            out = JSON::Value(static_cast<int64_t>(integer)); // an 8-byte enum holding -5 is written as -5
        else
            out = JSON::Value(integer);
        return;
    }
    case ValueKind::Vector:
    {
        out = JSON::Value(JSON::Kind::Array);
        const VectorOps* ops = desc.Ops;
        if (ops == nullptr || ops->Count == nullptr || ops->At == nullptr)
            return;
        const ValueDesc element{ValueKindOf(ops->ElementType, ops->ElementFlags), ops->ElementType, ops->ElementSize,
                                nullptr, desc.FieldHash, desc.FieldName};
        void* vector = const_cast<void*>(value);
        const uint64_t count = ops->Count(vector);
        out.children.reserve(count);
        for (uint64_t i = 0; i < count; ++i)
            JsonWriteValue(out.Append(JSON::Value()), element, ops->At(vector, i), store, depth);
        return;
    }
    case ValueKind::RawBytes:
    {
        // Raw values (such as a Range's bounds) travel as their bytes in hexadecimal, so the JSON form
        // keeps them like the cooked form does.
        std::string text;
        text.reserve(desc.Size * 2);
        const auto* bytes = static_cast<const uint8_t*>(value);
        for (uint64_t i = 0; i < desc.Size; ++i)
        {
            text.push_back(HexDigits[bytes[i] >> 4]);
            text.push_back(HexDigits[bytes[i] & 15]);
        }
        out = JSON::Value(Keep(store, std::move(text)));
        return;
    }
    case ValueKind::Unsupported: return;
    }
}

void JsonWriteObject(JSON::Value& out, const void* object, const TypeInfo* type, JsonStringStore& store, uint32_t depth)
{
    out = JSON::Value(JSON::Kind::Object);
    if (depth > JsonMaxObjectDepth || type == nullptr)
        return;
    out.Add("_type", JSON::Value(Reflection::NameOrHash(type->Name, type->Hash, store)));
    std::vector<const FieldInfo*> fields;
    CollectSerializedFields(type, fields);
    out.keys.reserve(fields.size() + 1);
    out.children.reserve(fields.size() + 1);
    for (const FieldInfo* field : fields)
    {
        void* value = field->AddressOf != nullptr ? field->AddressOf(const_cast<void*>(object)) : nullptr;
        JSON::Value& member = out.Add(Reflection::NameOrHash(field->Name, field->Hash, store), JSON::Value());
        JsonWriteValue(member, field->DescribeValue(), value, store, depth);
    }
}

void JsonReadValue(const ValueDesc& desc, void* target, const JSON::Value& json, uint32_t depth)
{
    if (target == nullptr)
        return;
    switch (desc.Kind)
    {
    case ValueKind::Handle:
    {
        if (!json.IsObject())
            return;
        const JSON::Value* marker = json.Find("_handle");
        if (marker == nullptr || !marker->IsBool() || marker->boolean == 0)
            return;
        const JSON::Value& assetId = json.Get("assetId");
        const Guid guid = assetId.IsString() ? Guid::Parse(assetId.string) : Guid{};
        uint64_t typeHash = 0;
        const JSON::Value& pointee = json.Get("pointeeType");
        if (pointee.IsString() && !pointee.string.empty())
        {
            typeHash = HashName(pointee.string);
            if (TypeRegistry::Find(typeHash) == nullptr)
                if (auto parsed = Reflection::ParseHexHash(pointee.string))
                    typeHash = *parsed;
        }
        uint64_t handle = guid.IsZero() ? 0 : AssetReferenceResolver::FromGuid(guid, typeHash);
        handle = Reflection::CheckHandlePointee(handle, desc.Type, desc.FieldName, desc.FieldHash, "JsonReadValue");
        Reflection::StoreIntegerBytes(target, 8, handle);
        return;
    }
    case ValueKind::Object:
        if (json.IsObject())
            JsonReadObject(target, desc.Type, json, depth + 1);
        return;
    case ValueKind::String:
        if (json.IsString())
            static_cast<std::string*>(target)->assign(json.string);
        return;
    case ValueKind::Guid:
        if (json.IsString())
            *static_cast<Guid*>(target) = Guid::Parse(json.string);
        return;
    case ValueKind::MathPod:
    {
        char component = 0;
        const uint32_t count = MathComponentCount(desc.Type, &component);
        if (!json.IsArray() || json.Size() != count)
            return;
        auto* bytes = static_cast<uint8_t*>(target);
        for (uint32_t i = 0; i < count; ++i)
        {
            const JSON::Value& element = json.At(i);
            const double number = element.IsNumber() ? element.number : 0.0;
            if (component == 'f')
            {
                const float f = ToFloat(number);
                std::memcpy(bytes + i * 4, &f, 4);
            }
            else if (component == 'i')
            {
                const auto n = static_cast<int32_t>(TruncateToInt64(number));
                std::memcpy(bytes + i * 4, &n, 4);
            }
            else
            {
                bytes[i] = static_cast<uint8_t>(TruncateToInt64(number));
            }
        }
        return;
    }
    case ValueKind::Primitive: StorePrimitive(PrimitiveCodeOf(desc.Type), desc.Size, target, json); return;
    case ValueKind::Enum:
    {
        uint64_t value = 0;
        if (json.IsNumber())
            value = IntegerBitsOf(json);
        else if (json.IsString() && desc.Type != nullptr)
        {
            const EnumEntry* entry = desc.Type->FindEnumByName(json.string);
            if (entry == nullptr)
                return;
            value = static_cast<uint64_t>(entry->Value);
        }
        else
            return;
        if (desc.Type != nullptr)
            value = desc.Type->MaskEnumValue(value);
        Reflection::StoreIntegerBytes(target, desc.Size, value);
        return;
    }
    case ValueKind::Vector:
    {
        const VectorOps* ops = desc.Ops;
        if (!json.IsArray() || ops == nullptr || ops->Resize == nullptr || ops->At == nullptr)
            return;
        ops->Resize(target, json.Size());
        const ValueDesc element{ValueKindOf(ops->ElementType, ops->ElementFlags), ops->ElementType, ops->ElementSize,
                                nullptr, desc.FieldHash, desc.FieldName};
        for (size_t i = 0; i < json.Size(); ++i)
            JsonReadValue(element, ops->At(target, i), json.At(i), depth);
        return;
    }
    case ValueKind::RawBytes:
    {
        if (!json.IsString() || json.string.size() != desc.Size * 2)
            return;
        const std::string_view text = json.string;
        for (size_t i = 0; i < text.size(); ++i)
            if (String::HexDigitValue(text[i]) < 0)
                return;
        auto* bytes = static_cast<uint8_t*>(target);
        for (uint64_t i = 0; i < desc.Size; ++i)
            bytes[i] = static_cast<uint8_t>(String::HexDigitValue(text[2 * i]) << 4 | String::HexDigitValue(text[2 * i + 1]));
        return;
    }
    case ValueKind::Unsupported: return;
    }
}

bool JsonReadObject(void* object, const TypeInfo* type, const JSON::Value& json, uint32_t depth)
{
    if (type == nullptr || depth > JsonMaxObjectDepth)
        return false;
    for (JSON::Member member : json.Members())
    {
        if (member.key == "_type")
            continue;
        const FieldInfo* field = type->FindField(HashName(member.key));
        if (field == nullptr)
            if (auto parsed = Reflection::ParseHexHash(member.key))
                field = type->FindField(*parsed);
        if (field == nullptr || field->AddressOf == nullptr || (field->Flags & FieldTransient) != 0)
            continue;
        JsonReadValue(field->DescribeValue(), field->AddressOf(object), member.value, depth);
    }
    return true;
}

std::string JsonWriteObjectText(const void* object, const TypeInfo* type, bool indent)
{
    if (object == nullptr || type == nullptr)
        return "null";
    JsonStringStore store;
    JSON::Value document;
    JsonWriteObject(document, object, type, store, 0);
    return JSON::Serialize(document, indent);
}

bool JsonReadObjectText(void* object, const TypeInfo* type, std::string_view text)
{
    if (object == nullptr || type == nullptr)
        return false;
    Arena arena(text.size() + 64, MemoryTag::Core);
    JSON::Value document;
    if (!JSON::Parse(document, text, arena) || !document.IsObject())
        return false;
    return JsonReadObject(object, type, document, 0);
}
} // namespace Quillfern
