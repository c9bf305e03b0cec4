// Object records of the cooked form: writing and reading fields by their value kind.
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Reflection.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace Quillfern
{
namespace
{
constexpr const char* InternalPath = "Source/Core/Private/Serialization/SerializerInternal";
constexpr uint32_t HandleRecordSize = 24;


template <typename T> T Load(const uint8_t* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

template <typename T> bool Read(BinaryReader& reader, T& value)
{
    if (reader.Remaining() < sizeof(T))
        return false;
    value = Load<T>(reader.Data + reader.Cursor);
    reader.Cursor += sizeof(T);
    return true;
}

bool IsFixedSize(ValueKind kind)
{
    return kind == ValueKind::Guid || kind == ValueKind::MathPod || kind == ValueKind::Primitive ||
           kind == ValueKind::Enum || kind == ValueKind::RawBytes;
}

// What the bytes of a fixed-size value mean, recorded in the high bits of a field record's flags so that
// a field whose type changed to another of the same size (a float that became an int) is not decoded
// from bytes that mean something else. Integers and enums of one size share a class, as do the
// four-float math types; 0 means unknown (blobs written before the class was recorded).
uint32_t ValueClassOf(ValueKind kind, const TypeInfo* type)
{
    switch (kind)
    {
    case ValueKind::Primitive:
        switch (PrimitiveCodeOf(type))
        {
        case PrimitiveCode::Bool: return 2;
        case PrimitiveCode::F32:
        case PrimitiveCode::F64: return 3;
        case PrimitiveCode::None: return 0;
        default: return 1;
        }
    case ValueKind::Enum: return 1;
    case ValueKind::MathPod:
    {
        char component = 0;
        MathComponentCount(type, &component);
        return component == 'f' ? 4 : component == 'i' ? 5 : component == 'b' ? 6 : 0;
    }
    case ValueKind::Guid: return 7;
    case ValueKind::RawBytes: return 8;
    default: return 0;
    }
}

uint32_t RecordedClasses(const ValueDesc& desc)
{
    uint32_t classes = ValueClassOf(desc.Kind, desc.Type) << FieldValueClassShift;
    if (desc.Kind == ValueKind::Vector && desc.Ops != nullptr)
        classes |= ValueClassOf(ValueKindOf(desc.Ops->ElementType, desc.Ops->ElementFlags), desc.Ops->ElementType)
                   << FieldElementClassShift;
    return classes;
}

// A recorded class (when there is one) must be the reader's; an unrecorded one passes.
bool PlannedClassesMatch(uint32_t storedFlags, uint32_t own);

bool ClassesMatch(uint32_t storedFlags, const ValueDesc& desc)
{
    if ((storedFlags & (FieldValueClassMask | FieldElementClassMask)) == 0)
        return true;
    return PlannedClassesMatch(storedFlags, RecordedClasses(desc));
}

// ClassesMatch with the reader's recorded classes already worked out.
bool PlannedClassesMatch(uint32_t storedFlags, uint32_t own)
{
    const uint32_t stored = storedFlags & (FieldValueClassMask | FieldElementClassMask);
    if (stored == 0)
        return true;
    const uint32_t value = stored & FieldValueClassMask;
    const uint32_t element = stored & FieldElementClassMask;
    return (value == 0 || value == (own & FieldValueClassMask)) && (element == 0 || element == (own & FieldElementClassMask));
}

// Bytes a vector element takes at least in a blob, so that a count is checked against the bytes left
// before anything is sized by it.
uint64_t MinimumElementBytes(ValueKind kind, uint64_t elementSize)
{
    switch (kind)
    {
    case ValueKind::Handle: return HandleRecordSize;
    case ValueKind::Object: return 12; // type hash and field count
    case ValueKind::String:
    case ValueKind::Vector: return 4;
    case ValueKind::Unsupported: return 1;
    default: return elementSize > 0 ? elementSize : 1;
    }
}

// The recorded flags tell what shape of value the writer stored. A field whose shape changed since (a
// string that became a vector, a value that became a nested struct) is skipped rather than decoded
// from bytes that mean something else.
bool ShapeMatches(ValueKind kind, uint32_t storedFlags, uint32_t length, const BinaryReader& reader)
{
    const bool storedVector = (storedFlags & FieldVector) != 0;
    const bool storedHandle = (storedFlags & FieldHandle) != 0;
    const bool storedNested = (storedFlags & FieldNested) != 0;
    const bool storedFixed = (storedFlags & (FieldTriviallyCopyable | FieldEnum | FieldRaw)) != 0;
    if (storedVector != (kind == ValueKind::Vector) || storedHandle != (kind == ValueKind::Handle) ||
        storedNested != (kind == ValueKind::Object))
        return false;
    switch (kind)
    {
    case ValueKind::Handle: return length == HandleRecordSize;
    case ValueKind::String:
    {
        // A string record is exactly its u32 length and its bytes.
        if (storedFixed || length < 4 || reader.Remaining() < 4)
            return false;
        const uint32_t count = Load<uint32_t>(reader.Data + reader.Cursor);
        return uint64_t(count) + 4 == length;
    }
    default: return !IsFixedSize(kind) || storedFixed;
    }
}

// The writers store through a cursor into room grown ahead in the caller's buffer (doubling): a field
// record is written in place, its parts stored straight into the output, with one room check per record.
// An appending sink cuts the buffer to what was written when the outermost call returns; the sink of a
// whole blob leaves its scratch buffer at full size, so the next blob finds the room already there.
class CookedSink
{
public:
    explicit CookedSink(ByteBuffer& out) : CookedSink(out, out.size(), true) {}
    // Writes from offset start on; cut: out ends where the writing ended once the sink goes.
    CookedSink(ByteBuffer& out, size_t start, bool cut) : Out(out), Cut(cut)
    {
        if (Out.size() < start + MinimumRoom)
            Out.resize(std::max(Out.capacity(), start + MinimumRoom));
        Base = Out.data();
        Cursor = Base + start;
        Limit = Base + Out.size();
    }
    ~CookedSink()
    {
        if (Cut)
            Out.resize(Size());
    }
    CookedSink(const CookedSink&) = delete;
    CookedSink& operator=(const CookedSink&) = delete;

    // Room for at least count more bytes at the cursor.
    uint8_t* Reserve(size_t count)
    {
        if (static_cast<size_t>(Limit - Cursor) < count)
            Grow(count);
        return Cursor;
    }
    void Advance(uint8_t* to) { Cursor = to; }
    void Append(const void* bytes, size_t size)
    {
        uint8_t* at = Reserve(size);
        std::memcpy(at, bytes, size);
        Cursor = at + size;
    }
    size_t Size() const { return static_cast<size_t>(Cursor - Base); }
    uint8_t* At(size_t offset) { return Base + offset; }

private:
    static constexpr size_t MinimumRoom = 256;

    void Grow(size_t count)
    {
        const size_t used = Size();
        Out.resize(std::max(used + count, Out.size() * 2));
        Base = Out.data();
        Cursor = Base + used;
        Limit = Base + Out.size();
    }

    ByteBuffer& Out;
    bool Cut;
    uint8_t* Base = nullptr;
    uint8_t* Cursor = nullptr;
    uint8_t* Limit = nullptr;
};

// Stores the bytes of a value of a known small size; the common sizes become single moves.
inline void StoreValueBytes(uint8_t* to, const void* value, size_t size)
{
    switch (size)
    {
    case 0: break;
    case 1: std::memcpy(to, value, 1); break;
    case 4: std::memcpy(to, value, 4); break;
    case 8: std::memcpy(to, value, 8); break;
    case 12: std::memcpy(to, value, 12); break;
    case 16: std::memcpy(to, value, 16); break;
    default: std::memcpy(to, value, size); break;
    }
}

void AppendBytes(CookedSink& out, const void* bytes, size_t size)
{
    if (size != 0)
        out.Append(bytes, size);
}

template <typename T> void Append(CookedSink& out, const T& value) { out.Append(&value, sizeof(T)); }

bool CookedWriteValue(CookedSink& out, const ValueDesc& desc, const void* value, uint32_t depth);
bool CookedWriteObject(CookedSink& out, const void* object, const TypeInfo* type, uint32_t depth);

// The serialized fields of a type in order, without allocating for up to 64 of them.
class SerializedFieldList
{
public:
    explicit SerializedFieldList(const TypeInfo* type) : Count(CollectSerializedFields(type, Inline, InlineCount))
    {
        if (Count > InlineCount)
        {
            Many.reserve(Count);
            CollectSerializedFields(type, Many);
        }
    }
    uint32_t Size() const { return Count; }
    const FieldInfo& operator[](uint32_t index) const { return Count > InlineCount ? *Many[index] : *Inline[index]; }

private:
    static constexpr uint32_t InlineCount = 64;
    const FieldInfo* Inline[InlineCount];
    std::vector<const FieldInfo*> Many;
    uint32_t Count;
};

// What writing and reading a registered type's fields needs, worked out once per type instead of once
// per field record: the serialized fields in order with their value descriptions and recorded flags.
struct CookedFieldPlan
{
    const FieldInfo* Field = nullptr;
    uint64_t Hash = 0; // the field's name hash, beside the rest of what a record is checked against
    ValueDesc Desc;
    uint32_t RecordedFlags = 0; // the field record's flags as written
    uint32_t Classes = 0;       // RecordedClasses of Desc
    // No other field of the type or its bases has this name hash, so a record of that hash is this
    // field (FindField would find no other).
    bool UniqueHash = false;
    bool FixedSize = false; // a value of the field's exact size, copied as its bytes
    bool Bool = false;      // a bool: any byte other than 0 reads as true
    // A record carrying exactly RecordedFlags passes the shape and class checks: a fixed-size field whose
    // own record reads back with one copy.
    bool OwnRecordMatches = false;
    bool Readable = false; // has an address and is not transient
    FieldAddressFunction AddressOf = nullptr;
};

struct CookedTypePlan
{
    const TypeInfo* Type = nullptr;
    uint64_t Version = 0;
    uint32_t InUse = 0; // walks of this plan in progress (a nested object may want the slot meanwhile)
    std::vector<CookedFieldPlan> Fields;
};

constexpr uint32_t CookedPlanSlots = 32;
thread_local CookedTypePlan CookedPlans[CookedPlanSlots];

// The plan of a registered type, or null (a type built by hand and never registered, or a slot taken by
// a plan being walked): the caller then works field by field.
CookedTypePlan* CookedPlanOf(const TypeInfo* type)
{
    const uint64_t version = TypeRegistry::GetVersion();
    CookedTypePlan& plan = CookedPlans[(reinterpret_cast<uintptr_t>(type) >> 4) % CookedPlanSlots];
    if (plan.Type == type && plan.Version == version)
        return &plan;
    if (plan.InUse != 0 || TypeRegistry::Find(type->Hash) != type)
        return nullptr;
    plan.Type = nullptr;
    plan.Fields.clear();
    const SerializedFieldList fields(type);
    const uint32_t count = fields.Size();
    plan.Fields.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const FieldInfo& field = fields[i];
        CookedFieldPlan entry;
        entry.Field = &field;
        entry.Hash = field.Hash;
        entry.AddressOf = field.AddressOf;
        entry.Readable = field.AddressOf != nullptr && (field.Flags & FieldTransient) == 0;
        entry.Desc = field.DescribeValue();
        entry.Classes = RecordedClasses(entry.Desc);
        entry.RecordedFlags = (field.Flags & ~(FieldValueClassMask | FieldElementClassMask)) | entry.Classes;
        entry.FixedSize = IsFixedSize(entry.Desc.Kind);
        entry.Bool = entry.FixedSize && PrimitiveCodeOf(entry.Desc.Type) == PrimitiveCode::Bool;
        entry.OwnRecordMatches = entry.FixedSize && ShapeMatches(entry.Desc.Kind, entry.RecordedFlags, 0, BinaryReader()) &&
                                 PlannedClassesMatch(entry.RecordedFlags, entry.Classes);
        entry.UniqueHash = type->FindField(field.Hash) == &field;
        if (entry.UniqueHash)
        {
            // Transient fields are not serialized but FindField sees them too.
            uint32_t same = 0;
            for (const TypeInfo* level = type; level != nullptr; level = level->Base)
                for (uint32_t j = 0; j < level->FieldCount; ++j)
                    same += level->Fields[j].Hash == field.Hash ? 1u : 0u;
            entry.UniqueHash = same == 1;
        }
        plan.Fields.push_back(entry);
    }
    plan.Type = type;
    plan.Version = version;
    return &plan;
}

class CookedPlanWalk
{
public:
    explicit CookedPlanWalk(CookedTypePlan* plan) : Plan(plan)
    {
        if (Plan != nullptr)
            ++Plan->InUse;
    }
    ~CookedPlanWalk()
    {
        if (Plan != nullptr)
            --Plan->InUse;
    }
    CookedPlanWalk(const CookedPlanWalk&) = delete;
    CookedPlanWalk& operator=(const CookedPlanWalk&) = delete;

private:
    CookedTypePlan* Plan;
};

// One field record: name hash, flags, length and value; the length is patched once the value is written.
bool WriteFieldRecord(CookedSink& out, const FieldInfo& field, const ValueDesc& desc, uint32_t recordedFlags,
                      const void* object, uint32_t depth)
{
    void* value = field.AddressOf != nullptr ? field.AddressOf(const_cast<void*>(object)) : nullptr;
    // A fixed-size value goes out with its header in one step, its length known.
    if (value != nullptr && IsFixedSize(desc.Kind) && desc.Size <= std::numeric_limits<uint32_t>::max())
    {
        const auto length = static_cast<uint32_t>(desc.Size);
        uint8_t* at = out.Reserve(16 + size_t(length));
        std::memcpy(at, &field.Hash, 8);
        std::memcpy(at + 8, &recordedFlags, 4);
        std::memcpy(at + 12, &length, 4);
        StoreValueBytes(at + 16, value, length);
        out.Advance(at + 16 + length);
        return true;
    }
    uint8_t* at = out.Reserve(16);
    std::memcpy(at, &field.Hash, 8);
    std::memcpy(at + 8, &recordedFlags, 4);
    std::memset(at + 12, 0, 4);
    out.Advance(at + 16);
    const size_t lengthAt = out.Size() - 4;
    const size_t valueStart = out.Size();
    if (value != nullptr && !CookedWriteValue(out, desc, value, depth))
        return false;
    const size_t length = out.Size() - valueStart;
    if (length > std::numeric_limits<uint32_t>::max())
        return false;
    const auto recorded = static_cast<uint32_t>(length);
    std::memcpy(out.At(lengthAt), &recorded, sizeof(recorded));
    return true;
}
} // namespace

namespace
{
bool CookedWriteValue(CookedSink& out, const ValueDesc& desc, const void* value, uint32_t depth)
{
    switch (desc.Kind)
    {
    case ValueKind::Handle:
    {
        const uint64_t handle = Reflection::LoadIntegerBytes(value, 8);
        Guid guid;
        uint64_t typeHash = 0;
        if (!AssetReferenceResolver::ToGuid(handle, &guid, &typeHash))
        {
            guid = Guid{};
            typeHash = 0;
        }
        Append(out, typeHash);
        Append(out, guid.A);
        Append(out, guid.B);
        return true;
    }
    case ValueKind::Object: return CookedWriteObject(out, value, desc.Type, depth + 1);
    case ValueKind::String:
    {
        const auto& text = *static_cast<const std::string*>(value);
        if (text.size() > std::numeric_limits<uint32_t>::max())
            return false;
        Append(out, static_cast<uint32_t>(text.size()));
        AppendBytes(out, text.data(), text.size());
        return true;
    }
    case ValueKind::Vector:
    {
        const VectorOps* ops = desc.Ops;
        if (ops == nullptr || ops->Count == nullptr || ops->At == nullptr)
        {
            Append(out, uint32_t(0));
            return true;
        }
        const uint64_t count = ops->Count(value);
        if (count > std::numeric_limits<uint32_t>::max())
            return false;
        Append(out, static_cast<uint32_t>(count));
        const ValueDesc element{ValueKindOf(ops->ElementType, ops->ElementFlags), ops->ElementType, ops->ElementSize,
                                nullptr, desc.FieldHash, desc.FieldName};
        void* vector = const_cast<void*>(value);
        for (uint64_t i = 0; i < count; ++i)
            if (!CookedWriteValue(out, element, ops->At(vector, i), depth))
                return false;
        return true;
    }
    case ValueKind::Guid:
    case ValueKind::MathPod:
    case ValueKind::Primitive:
    case ValueKind::Enum:
    case ValueKind::RawBytes:
    {
        AppendBytes(out, value, desc.Size);
        return true;
    }
    case ValueKind::Unsupported: break;
    }
    QF_LOG_AT(LogLevel::Warn, "Serialization", InternalPath, 589, "BinaryWriteValue",
              "BinarySerializer: field hash {} has an unsupported kind. Wrote empty value", desc.FieldHash);
    return true;
}

bool CookedWriteObject(CookedSink& out, const void* object, const TypeInfo* type, uint32_t depth)
{
    if (type == nullptr)
        return false;
    if (depth > BinarySerializer::MaxDepth)
    {
        QF_LOG_AT(LogLevel::Fatal, "Serialization", InternalPath, 601, "BinaryWriteObject",
                  "BinarySerializer: exceeded max depth {} while writing", BinarySerializer::MaxDepth);
        return false;
    }
    if (CookedTypePlan* plan = CookedPlanOf(type))
    {
        const CookedPlanWalk walk(plan);
        const auto count = static_cast<uint32_t>(plan->Fields.size());
        uint8_t* head = out.Reserve(12);
        std::memcpy(head, &type->Hash, 8);
        std::memcpy(head + 8, &count, 4);
        out.Advance(head + 12);
        for (const CookedFieldPlan& entry : plan->Fields)
        {
            if (entry.FixedSize && entry.AddressOf != nullptr && entry.Desc.Size <= std::numeric_limits<uint32_t>::max())
            {
                const void* value = entry.AddressOf(const_cast<void*>(object));
                if (value != nullptr)
                {
                    // As WriteFieldRecord writes it, from what the plan already knows.
                    const auto length = static_cast<uint32_t>(entry.Desc.Size);
                    uint8_t* at = out.Reserve(16 + size_t(length));
                    std::memcpy(at, &entry.Hash, 8);
                    std::memcpy(at + 8, &entry.RecordedFlags, 4);
                    std::memcpy(at + 12, &length, 4);
                    StoreValueBytes(at + 16, value, length);
                    out.Advance(at + 16 + length);
                    continue;
                }
            }
            if (!WriteFieldRecord(out, *entry.Field, entry.Desc, entry.RecordedFlags, object, depth))
                return false;
        }
        return true;
    }

    const SerializedFieldList fields(type);
    const uint32_t count = fields.Size();

    Append(out, type->Hash);
    Append(out, count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const FieldInfo& field = fields[i];
        const ValueDesc desc = field.DescribeValue();
        const uint32_t recordedFlags = (field.Flags & ~(FieldValueClassMask | FieldElementClassMask)) | RecordedClasses(desc);
        if (!WriteFieldRecord(out, field, desc, recordedFlags, object, depth))
            return false;
    }
    return true;
}
} // namespace

bool BinaryWriteValue(ByteBuffer& out, const ValueDesc& desc, const void* value, uint32_t depth)
{
    CookedSink sink(out);
    return CookedWriteValue(sink, desc, value, depth);
}

bool BinaryWriteObject(ByteBuffer& out, const void* object, const TypeInfo* type, uint32_t depth)
{
    CookedSink sink(out);
    return CookedWriteObject(sink, object, type, depth);
}

bool BinaryWriteBlob(ByteBuffer& room, const uint8_t (&header)[BinarySerializer::HeaderSize], const void* object,
                     const TypeInfo* type, size_t& size)
{
    CookedSink sink(room, 0, false);
    sink.Append(header, sizeof(header));
    if (!CookedWriteObject(sink, object, type, 0))
        return false;
    size = sink.Size();
    return true;
}

bool BinaryReadValue(BinaryReader& reader, const ValueDesc& desc, void* target, uint32_t depth,
                     PendingHandleList& pending, uint32_t length)
{
    switch (desc.Kind)
    {
    case ValueKind::Handle:
    {
        if (reader.Remaining() < HandleRecordSize)
            return false;
        PendingHandle record;
        record.Target = static_cast<uint64_t*>(target);
        record.HandleType = desc.Type;
        record.FieldName = desc.FieldName;
        record.FieldHash = desc.FieldHash;
        Read(reader, record.TypeHash);
        Read(reader, record.AssetId.A);
        Read(reader, record.AssetId.B);
        pending.push_back(record);
        Reflection::StoreIntegerBytes(target, 8, 0); // filled in once the whole object has been read
        return true;
    }
    case ValueKind::Object: return BinaryReadObject(reader, target, desc.Type, depth + 1, pending);
    case ValueKind::String:
    {
        uint32_t count = 0;
        if (!Read(reader, count) || reader.Remaining() < count)
            return false;
        static_cast<std::string*>(target)->assign(reinterpret_cast<const char*>(reader.Data + reader.Cursor), count);
        reader.Cursor += count;
        return true;
    }
    case ValueKind::Vector:
    {
        const VectorOps* ops = desc.Ops;
        if (ops == nullptr || ops->Resize == nullptr || ops->At == nullptr)
            return true;
        uint32_t count = 0;
        const ValueKind elementKind = ValueKindOf(ops->ElementType, ops->ElementFlags);
        // A count whose elements could not fit in the bytes left is corrupt: refused before the vector is
        // sized by it, so a hostile count never allocates more than the blob can describe.
        if (!Read(reader, count) || reader.Remaining() / MinimumElementBytes(elementKind, ops->ElementSize) < count)
            return false;
        ops->Resize(target, count);
        const ValueDesc element{ValueKindOf(ops->ElementType, ops->ElementFlags), ops->ElementType, ops->ElementSize,
                                nullptr, desc.FieldHash, desc.FieldName};
        for (uint32_t i = 0; i < count; ++i)
            if (!BinaryReadValue(reader, element, ops->At(target, i), depth, pending, ops->ElementSize))
                return false;
        return true;
    }
    case ValueKind::Guid:
    case ValueKind::MathPod:
    case ValueKind::Primitive:
    case ValueKind::Enum:
    case ValueKind::RawBytes:
    {
        if (length != desc.Size)
            return true; // written by a type of another size: the field keeps its value
        if (reader.Remaining() < length)
            return false;
        if (PrimitiveCodeOf(desc.Type) == PrimitiveCode::Bool)
            *static_cast<bool*>(target) = reader.Data[reader.Cursor] != 0; // any other byte is not a bool
        else if (length != 0)
            std::memcpy(target, reader.Data + reader.Cursor, length);
        reader.Cursor += length;
        return true;
    }
    case ValueKind::Unsupported: return true;
    }
    return true;
}

bool BinaryReadObject(BinaryReader& reader, void* object, const TypeInfo* type, uint32_t depth, PendingHandleList& pending)
{
    if (type == nullptr)
        return false;
    if (depth > BinarySerializer::MaxDepth)
    {
        QF_LOG_AT(LogLevel::Fatal, "Serialization", InternalPath, 700, "BinaryReadObject",
                  "BinarySerializer: exceeded max depth {} while reading (corrupt blob?)", BinarySerializer::MaxDepth);
        reader.TooDeep = true;
        return false;
    }
    uint64_t storedType = 0;
    uint32_t fieldCount = 0;
    if (!Read(reader, storedType) || !Read(reader, fieldCount))
        return false;

    // Fields already read in this record: a repeated field would be read again over storage that the
    // first read filled, and handle fix-ups pending on that storage would point into freed memory.
    const FieldInfo* seenInline[32];
    std::vector<const FieldInfo*> seenMany;
    uint32_t seenCount = 0;
    // Records read so far that were the plan's fields in the plan's order (none of them repeats another).
    uint32_t inOrder = 0;
    bool ordered = true;
    CookedTypePlan* plan = CookedPlanOf(type);
    auto alreadyRead = [&](const FieldInfo* field) {
        for (uint32_t i = 0; i < inOrder; ++i)
            if (plan->Fields[i].Field == field)
                return true;
        for (uint32_t i = 0; i < seenCount && i < 32; ++i)
            if (seenInline[i] == field)
                return true;
        for (const FieldInfo* seen : seenMany)
            if (seen == field)
                return true;
        if (seenCount < 32)
            seenInline[seenCount] = field;
        else
            seenMany.push_back(field);
        ++seenCount;
        return false;
    };

    // A blob written by this type holds its fields in the plan's order: the record at position i is
    // checked against the plan's field i before any search.
    const CookedPlanWalk walk(plan);
    const size_t planned = plan != nullptr ? plan->Fields.size() : 0;
    for (uint32_t i = 0; i < fieldCount; ++i)
    {
        if (reader.Remaining() < 16)
            return false;
        const uint8_t* head = reader.Data + reader.Cursor;
        const auto fieldHash = Load<uint64_t>(head);
        const auto storedFlags = Load<uint32_t>(head + 8);
        const auto length = Load<uint32_t>(head + 12);
        reader.Cursor += 16;
        if (reader.Remaining() < length)
            return false;
        const uint64_t valueEnd = reader.Cursor + length;
        const CookedFieldPlan* entry =
            i < planned && plan->Fields[i].Hash == fieldHash && plan->Fields[i].UniqueHash ? &plan->Fields[i] : nullptr;
        const FieldInfo* field = entry != nullptr ? entry->Field : type->FindField(fieldHash);
        bool take = entry != nullptr ? entry->Readable
                                     : field != nullptr && field->AddressOf != nullptr && (field->Flags & FieldTransient) == 0;
        if (entry != nullptr && ordered)
        {
            ++inOrder;
        }
        else
        {
            ordered = false;
            take = take && !alreadyRead(field);
        }
        if (take && entry != nullptr && entry->OwnRecordMatches && storedFlags == entry->RecordedFlags)
        {
            // The field's own record, as this type writes it.
            void* target = field->AddressOf(object);
            if (target != nullptr && length == entry->Desc.Size && length != 0)
            {
                if (entry->Bool)
                    *static_cast<bool*>(target) = reader.Data[reader.Cursor] != 0;
                else
                    StoreValueBytes(static_cast<uint8_t*>(target), reader.Data + reader.Cursor, length);
            }
            reader.Cursor = valueEnd;
            continue;
        }
        if (take)
        {
            const ValueDesc desc = entry != nullptr ? entry->Desc : field->DescribeValue();
            const bool classesMatch = entry != nullptr ? PlannedClassesMatch(storedFlags, entry->Classes)
                                                       : ClassesMatch(storedFlags, desc);
            if (ShapeMatches(desc.Kind, storedFlags, length, reader) && classesMatch)
            {
                void* target = field->AddressOf(object);
                if (entry != nullptr && entry->FixedSize)
                {
                    // As BinaryReadValue reads it: a value of another size leaves the field as it was.
                    if (target != nullptr && length == desc.Size && length != 0)
                    {
                        if (entry->Bool)
                            *static_cast<bool*>(target) = reader.Data[reader.Cursor] != 0;
                        else
                            std::memcpy(target, reader.Data + reader.Cursor, length);
                    }
                    reader.Cursor = valueEnd;
                    continue;
                }
                const uint64_t outerLimit = reader.Limit;
                reader.Limit = valueEnd; // the value cannot reach into the fields after it
                if (target != nullptr)
                    BinaryReadValue(reader, desc, target, depth, pending, length);
                reader.Limit = outerLimit;
                if (reader.TooDeep)
                    return false;
            }
        }
        reader.Cursor = valueEnd;
    }
    return true;
}

void BinaryResolvePendingHandles(const PendingHandleList& pending)
{
    for (const PendingHandle& record : pending)
    {
        uint64_t handle = record.AssetId.IsZero() ? 0 : AssetReferenceResolver::FromGuid(record.AssetId, record.TypeHash);
        handle = Reflection::CheckHandlePointee(handle, record.HandleType, record.FieldName, record.FieldHash,
                                                "BinaryResolvePendingHandles");
        Reflection::StoreIntegerBytes(record.Target, 8, handle);
    }
}
} // namespace Quillfern
