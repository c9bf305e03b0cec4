#pragma once
// Reflection runtime: how a field's value is serialized (ValueKind), field access and method calls by
// hash, field visitors, and the small helpers the JSON object form and the cooked serializer share.

#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/Variant.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace Quillfern
{
// Texts the JSON writer creates (type names, hexadecimal hashes, guid texts, copied strings). Elements
// never move, so the JSON values can hold views of them: the store must outlive the document.
using JsonStringStore = std::deque<std::string>;

// Primitive codes: bool 1, i8 2, i16 3, i32 4, i64 5, u8 6, u16 7, u32 8, u64 9, f32 10, f64 11; else 0.
enum class PrimitiveCode : uint8_t
{
    None = 0,
    Bool = 1,
    I8 = 2,
    I16 = 3,
    I32 = 4,
    I64 = 5,
    U8 = 6,
    U16 = 7,
    U32 = 8,
    U64 = 9,
    F32 = 10,
    F64 = 11,
};

// Handle (0x8), Object (0x10), then by type: str, Guid, the eleven math types; then Enum (0x100), a
// primitive type, RawBytes (0x400 or 0x40), else Unsupported. A null type skips the type tests.
ValueKind ValueKindOf(const TypeInfo* type, uint32_t fieldFlags);
PrimitiveCode PrimitiveCodeOf(const TypeInfo* type);
bool IsStringType(const TypeInfo* type);
// Number of components and the component kind of a math type: 'f' f32, 'i' i32, 'b' u8; 0 when not one.
uint32_t MathComponentCount(const TypeInfo* type, char* componentKind = nullptr);
// The descriptor of one vector element.
ValueDesc DescribeElement(const FieldInfo& field);

namespace Reflection
{
// Visitor options.
inline constexpr uint32_t VisitBaseFirst = 0x1;
inline constexpr uint32_t VisitVisibleOnly = 0x2;
inline constexpr uint32_t VisitSkipReadOnly = 0x4;
inline constexpr uint32_t VisitSkipTransient = 0x8;
inline constexpr uint32_t VisitNested = 0x10; // VisitFieldAddresses only
inline constexpr uint32_t VisitIncludeRaw = 0x20;

// The first min(size, 8) bytes, zero-extended.
uint64_t LoadIntegerBytes(const void* value, uint64_t size);
// Writes the low min(size, 8) bytes.
void StoreIntegerBytes(void* value, uint64_t size, uint64_t integer);

// False (nothing done) when the object, the type or the Variant is missing or no field of the type and
// its bases has the hash.
bool GetField(const void* object, const TypeInfo* type, uint64_t fieldHash, Variant* out);
// Assigns only when the Variant holds the field's exact value type, or an i64 for an enum field.
bool SetField(void* object, const TypeInfo* type, uint64_t fieldHash, const Variant* in);
bool InvokeMethod(void* object, const TypeInfo* type, uint64_t methodHash, uint64_t context, uint32_t argumentCount,
                  void* arguments);

using FieldValueVisitor = void (*)(const FieldInfo& field, const Variant& value, void* userData);
using FieldAddressVisitor = void (*)(const FieldInfo& field, void* address, void* userData);
// Return the number of the type's own fields.
uint32_t VisitFieldValues(const void* object, const TypeInfo* type, FieldValueVisitor visitor, void* userData,
                          uint32_t options);
uint32_t VisitFieldAddresses(void* object, const TypeInfo* type, FieldAddressVisitor visitor, void* userData,
                             uint32_t options);

// 16 lowercase hexadecimal digits.
std::string FormatHash(uint64_t hash);
// Exactly 16 hexadecimal digits (either case), else nothing.
std::optional<uint64_t> ParseHexHash(std::string_view text);
// The name, or its hash as 16 hexadecimal digits (kept in the store) when the name is missing, empty or
// one of the reserved keys "_type", "_opaque", "_opaqueBinary".
std::string_view NameOrHash(const char* name, uint64_t hash, JsonStringStore& store);
bool IsReservedKey(std::string_view key);

// A handle read into a field of the given handle type, checked against the field's pointee class: the
// handle when its object is of that class (or derived from it), is not live yet, or the pointee class
// is unknown; else 0, with one WARN line naming the operation, the field, and the expected and found
// types. Keeps a small asset from landing in a field whose code reads a bigger one.
uint64_t CheckHandlePointee(uint64_t handle, const TypeInfo* handleType, const char* fieldName, uint64_t fieldHash,
                            const char* operation);
} // namespace Reflection
} // namespace Quillfern
