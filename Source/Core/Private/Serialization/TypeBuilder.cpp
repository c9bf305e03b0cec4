#include <Quillfern/Core/TypeBuilder.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/TypeRegistry.h>

#include "TypeStorage.h"

#include <algorithm>
#include <memory_resource>
#include <new>
#include <vector>

namespace Quillfern
{
namespace
{
// A field's attributes are counted in a byte.
constexpr size_t MaxFieldAttributes = 255;

template <typename T> T* AllocateArray(size_t count, uint64_t alignment = alignof(T))
{
    return static_cast<T*>(Memory::Allocate(sizeof(T) * count, MemoryTag::Core, alignment));
}
} // namespace

struct TypeBuilder::Record
{
    explicit Record(std::pmr::memory_resource* resource)
        : Fields(resource), FieldAttributes(resource), Methods(resource), TypeAttributes(resource)
    {
    }

    uint64_t Hash = 0;
    uint64_t Size = 0;
    uint64_t Alignment = 0;
    const TypeInfo* Base = nullptr;
    uint32_t Flags = 0;
    ConstructFunction Construct = nullptr;
    DestructFunction Destruct = nullptr;
    CreateFunction Create = nullptr;
    const char* Name = nullptr;
    std::pmr::vector<FieldInfo> Fields;
    std::pmr::vector<std::vector<Attribute>> FieldAttributes; // parallel to Fields
    std::pmr::vector<MethodInfo> Methods;
    std::pmr::vector<Attribute> TypeAttributes;
};

TypeBuilder::TypeBuilder(uint64_t hash, uint64_t size, uint64_t alignment)
{
    std::pmr::memory_resource* resource = Memory::GetResource(MemoryTag::Core);
    void* memory = Memory::Allocate(sizeof(Record), MemoryTag::Core, alignof(Record));
    State = new (memory) Record(resource);
    State->Hash = hash;
    State->Size = size;
    State->Alignment = alignment;
}

TypeBuilder::~TypeBuilder()
{
    if (State == nullptr)
        return;
    State->~Record();
    Memory::Free(State);
    State = nullptr;
}

void TypeBuilder::SetName(const char* name) { State->Name = name; }
void TypeBuilder::SetBase(const TypeInfo* base) { State->Base = base; }
void TypeBuilder::SetFlags(uint32_t flags) { State->Flags = flags; }
void TypeBuilder::SetConstruct(ConstructFunction construct) { State->Construct = construct; }
void TypeBuilder::SetDestruct(DestructFunction destruct) { State->Destruct = destruct; }
void TypeBuilder::SetCreate(CreateFunction create) { State->Create = create; }
uint32_t TypeBuilder::GetFlags() const { return State->Flags; }

uint32_t TypeBuilder::DeriveFieldFlags(uint32_t flags, const TypeInfo* type, std::span<const Attribute> attributes)
{
    for (const Attribute& attribute : attributes)
    {
        if (attribute.Hash == AttributeHash::Hidden)
            flags &= ~FieldVisible;
        else if (attribute.Hash == AttributeHash::ReadOnly)
            flags |= FieldReadOnly;
        else if (attribute.Hash == AttributeHash::Transient)
            flags |= FieldTransient;
    }
    if (type != nullptr)
    {
        flags |= type->Flags & TypeEnum;
        if ((type->Flags & TypeHandle) != 0)
            flags |= FieldHandle;
        if ((type->Flags & TypePod) != 0 && (flags & (FieldHandle | FieldNested | FieldReserved20 | FieldRaw)) == 0)
            flags |= FieldTriviallyCopyable;
    }
    return flags;
}

uint32_t TypeBuilder::DeriveElementFlags(const TypeInfo* element)
{
    if (element == nullptr)
        return 0;
    uint32_t flags = 0;
    if ((element->Flags & TypeEnum) != 0)
        flags |= FieldEnum;
    if ((element->Flags & TypeHandle) != 0)
        flags |= FieldHandle;
    if ((element->Flags & (TypeEnum | TypeHandle | TypeBuiltIn)) == 0 && (element->FieldCount != 0 || element->Base != nullptr))
        flags |= FieldNested;
    if ((element->Flags & TypePod) != 0 && (flags & (FieldHandle | FieldNested)) == 0)
        flags |= FieldTriviallyCopyable;
    return flags;
}

static std::vector<Attribute> StoredAttributes(std::span<const Attribute> attributes, const char* name)
{
    std::vector<Attribute> stored;
    for (const Attribute& attribute : attributes)
    {
        if (attribute.Hash == AttributeHash::Hidden || attribute.Hash == AttributeHash::ReadOnly ||
            attribute.Hash == AttributeHash::Transient)
            continue;
        if (stored.size() == MaxFieldAttributes)
        {
            QF_LOG_WARN("Reflection", "TypeBuilder: field '{}' has more than {} attributes. The rest are dropped",
                        name != nullptr ? name : "", MaxFieldAttributes);
            break;
        }
        stored.push_back(attribute);
    }
    return stored;
}

void TypeBuilder::AddField(uint64_t hash, const char* name, const TypeInfo* type, uint64_t size, uint64_t alignment,
                           FieldGetFunction get, FieldSetFunction set, FieldAddressFunction addressOf, uint32_t flags,
                           std::span<const Attribute> attributes)
{
    FieldInfo field;
    field.Hash = hash;
    field.Type = type;
    field.Size = size;
    field.Alignment = alignment;
    field.Get = get;
    field.Set = set;
    field.AddressOf = addressOf;
    // A value type whose registration was refused has no descriptor: the field is kept (so the class
    // still registers) but is neither serialized nor read as a nested object.
    if (type == nullptr)
        flags &= ~FieldNested;
    field.Flags = DeriveFieldFlags(flags, type, attributes);
    field.Name = name;
    State->FieldAttributes.push_back(StoredAttributes(attributes, name));
    State->Fields.push_back(field);
}

void TypeBuilder::AddVectorField(uint64_t hash, const char* name, uint64_t size, uint64_t alignment,
                                 FieldAddressFunction addressOf, uint32_t flags, const VectorOps* ops,
                                 std::span<const Attribute> attributes)
{
    FieldInfo field;
    field.Hash = hash;
    field.Size = size;
    field.Alignment = alignment;
    field.AddressOf = addressOf;
    field.Flags = DeriveFieldFlags(flags, nullptr, attributes) | FieldVector;
    field.ElementOps = ops;
    field.Name = name;
    State->FieldAttributes.push_back(StoredAttributes(attributes, name));
    State->Fields.push_back(field);
}

void TypeBuilder::AddMethod(uint64_t hash, const char* name, uint64_t opaque0, uint64_t opaque1, uint32_t argumentCount,
                            MethodInvokeFunction invoke, uint32_t flags)
{
    MethodInfo method;
    method.Hash = hash;
    method.Opaque[0] = opaque0;
    method.Opaque[1] = opaque1;
    method.ArgumentCount = static_cast<uint8_t>(std::min<uint32_t>(argumentCount, 255));
    method.Invoke = invoke;
    method.Flags = flags;
    method.Name = name;
    State->Methods.push_back(method);
}

void TypeBuilder::AddAttribute(uint64_t hash, Variant value) { State->TypeAttributes.push_back({hash, std::move(value)}); }

namespace
{
uint64_t LayoutHashOf(const TypeInfo& type)
{
    uint64_t hash = type.Size * 0x9E3779B97F4A7C15ull + type.Alignment;
    for (uint32_t i = 0; i < type.FieldCount; ++i)
    {
        const FieldInfo& field = type.Fields[i];
        hash = (hash ^ field.Hash) * FnvPrime;
        if (field.Type != nullptr)
            hash = (hash ^ field.Type->Hash) * FnvPrime;
    }
    return hash;
}

bool NameTaken(const TypeInfo* base, uint64_t hash)
{
    for (const TypeInfo* type = base; type != nullptr; type = type->Base)
        for (uint32_t i = 0; i < type->FieldCount; ++i)
            if (type->Fields[i].Hash == hash)
                return true;
    return false;
}
} // namespace

// Both serialized forms name fields by name hash, and readers look a name up in the class before its
// bases: a field reflected twice in one chain would write two values under one name and read both into
// one of them. The later registration is refused, so the first keeps its stored values.
void TypeBuilder::DropDuplicateFields()
{
    Record& record = *State;
    for (size_t i = 0; i < record.Fields.size();)
    {
        const FieldInfo& field = record.Fields[i];
        bool taken = NameTaken(record.Base, field.Hash);
        for (size_t j = 0; j < i && !taken; ++j)
            taken = record.Fields[j].Hash == field.Hash;
        if (!taken)
        {
            ++i;
            continue;
        }
        QF_LOG_ERROR("Reflection", "TypeBuilder: '{}' reflects the field '{}' a second time (in itself or a base). Field not registered",
                     record.Name != nullptr ? record.Name : "", field.Name != nullptr ? field.Name : "");
        record.Fields.erase(record.Fields.begin() + static_cast<ptrdiff_t>(i));
        record.FieldAttributes.erase(record.FieldAttributes.begin() + static_cast<ptrdiff_t>(i));
    }
}

const TypeInfo* TypeBuilder::Finish()
{
    DropDuplicateFields();
    Record& record = *State;
    auto* type = new (Memory::Allocate(sizeof(TypeInfo), MemoryTag::Core, alignof(TypeInfo))) TypeInfo();
    type->Hash = record.Hash;
    type->Size = record.Size;
    type->Alignment = record.Alignment;
    type->Base = record.Base;
    type->Construct = record.Construct;
    type->Destruct = record.Destruct;
    type->Create = record.Create;
    type->Name = record.Name;
    type->Flags = record.Flags | TypeFinished;

    try
    {
        size_t attributeTotal = 0;
        for (const auto& list : record.FieldAttributes)
            attributeTotal += list.size();
        Attribute* block = nullptr;
        if (attributeTotal != 0)
            block = AllocateArray<Attribute>(attributeTotal, 16);
        size_t attributeAt = 0;

        if (!record.Fields.empty())
        {
            FieldInfo* fields = AllocateArray<FieldInfo>(record.Fields.size());
            for (size_t i = 0; i < record.Fields.size(); ++i)
            {
                FieldInfo* field = new (&fields[i]) FieldInfo(record.Fields[i]);
                field->Owner = type;
                const auto& list = record.FieldAttributes[i];
                if (!list.empty())
                {
                    field->Attributes = &block[attributeAt];
                    field->AttributeCount = static_cast<uint8_t>(list.size());
                    for (const Attribute& attribute : list)
                        new (&block[attributeAt++]) Attribute(attribute);
                }
            }
            type->Fields = fields;
            type->FieldCount = static_cast<uint32_t>(record.Fields.size());
        }
        if (!record.Methods.empty())
        {
            MethodInfo* methods = AllocateArray<MethodInfo>(record.Methods.size());
            for (size_t i = 0; i < record.Methods.size(); ++i)
            {
                MethodInfo* method = new (&methods[i]) MethodInfo(record.Methods[i]);
                method->Owner = type;
            }
            type->Methods = methods;
            type->MethodCount = static_cast<uint32_t>(record.Methods.size());
        }
        if (!record.TypeAttributes.empty())
        {
            Attribute* attributes = AllocateArray<Attribute>(record.TypeAttributes.size(), 16);
            for (size_t i = 0; i < record.TypeAttributes.size(); ++i)
                new (&attributes[i]) Attribute(std::move(record.TypeAttributes[i]));
            type->Attributes = attributes;
            type->AttributeCount = static_cast<uint32_t>(record.TypeAttributes.size());
        }
    }
    catch (...)
    {
        Detail::FreeBuiltType(type);
        throw;
    }
    type->LayoutHash = LayoutHashOf(*type);

    const TypeInfo* registered = TypeRegistry::Register(type, __builtin_return_address(0));
    if (registered != type)
        Detail::FreeBuiltType(type);

    State->~Record();
    Memory::Free(State);
    State = nullptr;
    return registered;
}

namespace Detail
{
void FreeBuiltType(TypeInfo* type)
{
    if (type == nullptr)
        return;
    Attribute* block = nullptr;
    for (uint32_t i = 0; i < type->FieldCount; ++i)
    {
        const FieldInfo& field = type->Fields[i];
        if (field.Attributes == nullptr)
            continue;
        if (block == nullptr)
            block = const_cast<Attribute*>(field.Attributes); // the first run starts the shared block
        for (uint8_t a = 0; a < field.AttributeCount; ++a)
            const_cast<Attribute&>(field.Attributes[a]).~Attribute();
    }
    Memory::Free(block);
    Memory::Free(const_cast<FieldInfo*>(type->Fields));
    Memory::Free(const_cast<MethodInfo*>(type->Methods));
    for (uint32_t i = 0; i < type->AttributeCount; ++i)
        const_cast<Attribute&>(type->Attributes[i]).~Attribute();
    Memory::Free(const_cast<Attribute*>(type->Attributes));
    type->~TypeInfo();
    Memory::Free(type);
}
} // namespace Detail
} // namespace Quillfern
