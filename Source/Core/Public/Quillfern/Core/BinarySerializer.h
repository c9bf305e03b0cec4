#pragma once
// The cooked binary form of reflected objects: a 24-byte header and one object record of tagged fields.
// Every field carries its name hash and byte length, so a reader skips fields its type lacks and survives
// fields added or removed since the blob was written. Handles are stored as asset ids (through the
// AssetReferenceResolver) and turned back into handles only once the whole object has been read.
//
// Blob (little-endian, no padding):
//   header   u32 magic 0x51464E42 ("QFNB"), u16 version 1, u16 0, u64 engine build stamp, u32 0, u32 0
//   object   u64 type hash, u32 field count, then per field:
//            u64 name hash, u32 writer's field flags, u32 byte length L, L bytes of value
//
// Reading never trusts the blob: every value read stays inside its field's recorded length, a field
// whose recorded shape does not match the registered field is skipped, and a field repeated within one
// object record is read only once.

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/TypeInfo.h>

#include <cstdint>
#include <span>
#include <vector>

namespace Quillfern
{
using ByteBuffer = std::vector<uint8_t>;

// A field record's flags are the writer's field flags with, in their high bits, what the bytes of the
// value (and of a vector's elements) mean: 1 integer or enum, 2 bool, 3 float, 4 float components,
// 5 integer components, 6 byte components, 7 Guid, 8 raw bytes, 0 unknown. A reader whose field has
// another class skips the value, as it skips one of another size.
inline constexpr uint32_t FieldValueClassShift = 24;
inline constexpr uint32_t FieldElementClassShift = 28;
inline constexpr uint32_t FieldValueClassMask = 0xFu << FieldValueClassShift;
inline constexpr uint32_t FieldElementClassMask = 0xFu << FieldElementClassShift;

// A handle read from a blob, filled in by BinaryResolvePendingHandles.
struct PendingHandle
{
    uint64_t* Target = nullptr;
    uint64_t TypeHash = 0;
    Guid AssetId;
    // The field's handle type, whose pointee class the resolved object must be of; null skips the check.
    const TypeInfo* HandleType = nullptr;
    const char* FieldName = nullptr; // for messages
    uint64_t FieldHash = 0;
};
using PendingHandleList = std::vector<PendingHandle>;

// A cursor over blob bytes. Limit is the end of the value being read (the end of the blob at the top).
struct BinaryReader
{
    const uint8_t* Data = nullptr;
    uint64_t Size = 0;
    uint64_t Cursor = 0;
    uint64_t Limit = 0;
    // Set when nesting went past MaxDepth: the whole read fails, not just the field that nested too deep.
    bool TooDeep = false;

    BinaryReader() = default;
    BinaryReader(const uint8_t* data, uint64_t size, uint64_t cursor = 0)
        : Data(data), Size(size), Cursor(cursor < size ? cursor : size), Limit(size)
    {
    }
    uint64_t Remaining() const { return Cursor < Limit ? Limit - Cursor : 0; }
};

namespace BinarySerializer
{
inline constexpr uint32_t Magic = 0x51464E42;
inline constexpr uint16_t Version = 1;
inline constexpr uint64_t HeaderSize = 24;
inline constexpr uint32_t MaxDepth = 32;

// The engine build stamp written into every header.
uint64_t GetEngineStamp();

// The whole blob of the object; an empty block when either argument is null or writing failed.
MemoryBlock Serialize(const void* object, const TypeInfo* type);
// Reads a whole blob into the object (which the caller constructed) and resolves its handles. False for
// a bad header or a corrupt record; fields read before a failure keep their new values.
bool Deserialize(void* object, const TypeInfo* type, std::span<const uint8_t> bytes);
} // namespace BinarySerializer

// Appends one object record. Depth 0 at the top; nested records go one deeper, at most MaxDepth.
bool BinaryWriteObject(ByteBuffer& out, const void* object, const TypeInfo* type, uint32_t depth);
bool BinaryWriteValue(ByteBuffer& out, const ValueDesc& desc, const void* value, uint32_t depth);
// Reads one object record at the cursor into the object; handles go to the pending list.
bool BinaryReadObject(BinaryReader& reader, void* object, const TypeInfo* type, uint32_t depth, PendingHandleList& pending);
// length: the recorded byte length of the value (for a vector element, the element size).
bool BinaryReadValue(BinaryReader& reader, const ValueDesc& desc, void* target, uint32_t depth,
                     PendingHandleList& pending, uint32_t length);
// Turns every pending record into a handle (a zero guid gives 0 without asking the resolver).
void BinaryResolvePendingHandles(const PendingHandleList& pending);
} // namespace Quillfern
