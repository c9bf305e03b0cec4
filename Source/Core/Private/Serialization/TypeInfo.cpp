#include <Quillfern/Core/TypeInfo.h>

#include <Quillfern/Core/Reflection.h>

namespace Quillfern
{
const FieldInfo* TypeInfo::FindField(uint64_t hash) const
{
    for (const TypeInfo* type = this; type != nullptr; type = type->Base)
        for (uint32_t i = 0; i < type->FieldCount; ++i)
            if (type->Fields[i].Hash == hash)
                return &type->Fields[i];
    return nullptr;
}

const MethodInfo* TypeInfo::FindMethod(uint64_t hash) const
{
    for (const TypeInfo* type = this; type != nullptr; type = type->Base)
        for (uint32_t i = 0; i < type->MethodCount; ++i)
            if (type->Methods[i].Hash == hash)
                return &type->Methods[i];
    return nullptr;
}

const Attribute* TypeInfo::FindAttribute(uint64_t hash) const
{
    for (uint32_t i = 0; i < AttributeCount; ++i)
        if (Attributes[i].Hash == hash)
            return &Attributes[i];
    return nullptr;
}

uint64_t TypeInfo::MaskEnumValue(uint64_t value) const
{
    if (Size >= 1 && Size <= 7)
        return value & ((uint64_t(1) << (Size * 8)) - 1);
    return value;
}

const EnumEntry* TypeInfo::FindEnumByValue(uint64_t value) const
{
    const uint64_t wanted = MaskEnumValue(value);
    for (uint32_t i = 0; i < EnumCount; ++i)
        if (MaskEnumValue(static_cast<uint64_t>(EnumEntries[i].Value)) == wanted)
            return &EnumEntries[i];
    return nullptr;
}

const EnumEntry* TypeInfo::FindEnumByName(std::string_view name) const
{
    for (uint32_t i = 0; i < EnumCount; ++i)
        if (EnumEntries[i].Name != nullptr && name == EnumEntries[i].Name)
            return &EnumEntries[i];
    return nullptr;
}

const Attribute* FieldInfo::FindAttribute(uint64_t hash) const
{
    for (uint8_t i = 0; i < AttributeCount; ++i)
        if (Attributes[i].Hash == hash)
            return &Attributes[i];
    return nullptr;
}

ValueKind FieldInfo::Kind() const
{
    if ((Flags & FieldVector) != 0)
        return ValueKind::Vector;
    return ValueKindOf(Type, Flags);
}

ValueDesc FieldInfo::DescribeValue() const { return ValueDesc{Kind(), Type, Size, ElementOps, Hash, Name}; }

ValueDesc DescribeElement(const FieldInfo& field)
{
    const VectorOps* ops = field.ElementOps;
    if (ops == nullptr)
        return ValueDesc{ValueKind::Unsupported, nullptr, 0, nullptr, field.Hash, field.Name};
    return ValueDesc{ValueKindOf(ops->ElementType, ops->ElementFlags), ops->ElementType, ops->ElementSize, nullptr,
                     field.Hash, field.Name};
}

uint32_t CollectSerializedFields(const TypeInfo* type, const FieldInfo** out, uint32_t capacity)
{
    if (type == nullptr)
        return 0;
    uint32_t count = CollectSerializedFields(type->Base, out, capacity);
    for (uint32_t i = 0; i < type->FieldCount; ++i)
    {
        const FieldInfo& field = type->Fields[i];
        if ((field.Flags & FieldTransient) != 0)
            continue;
        if (count < capacity)
            out[count] = &field;
        ++count;
    }
    return count;
}

void CollectSerializedFields(const TypeInfo* type, std::vector<const FieldInfo*>& out)
{
    if (type == nullptr)
        return;
    CollectSerializedFields(type->Base, out);
    for (uint32_t i = 0; i < type->FieldCount; ++i)
        if ((type->Fields[i].Flags & FieldTransient) == 0)
            out.push_back(&type->Fields[i]);
}
void TypeInfo::CollectSerializedFields(const TypeInfo* type, std::vector<const FieldInfo*>& out)
{
    Quillfern::CollectSerializedFields(type, out);
}
} // namespace Quillfern
