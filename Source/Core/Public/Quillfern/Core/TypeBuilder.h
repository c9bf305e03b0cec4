#pragma once
// TypeBuilder collects one type's description and turns it into a registered TypeInfo with Finish.
// Reflect blocks use it through ReflectBuilder (Reflect.h); use it directly only for types whose
// accessors are written by hand. Names passed in must outlive the type (string literals do).

#include <Quillfern/Core/TypeInfo.h>

#include <cstdint>
#include <initializer_list>
#include <span>

namespace Quillfern
{
class TypeBuilder
{
public:
    TypeBuilder(uint64_t hash, uint64_t size, uint64_t alignment);
    // Releases an unfinished description (a reflect block that threw).
    ~TypeBuilder();
    TypeBuilder(const TypeBuilder&) = delete;
    TypeBuilder& operator=(const TypeBuilder&) = delete;

    void SetName(const char* name);
    void SetBase(const TypeInfo* base);
    void SetFlags(uint32_t flags);
    void SetConstruct(ConstructFunction construct);
    void SetDestruct(DestructFunction destruct);
    void SetCreate(CreateFunction create);
    uint32_t GetFlags() const;

    // flags: FieldDefault, or FieldNestedDefault for a reflected struct held by value. Hidden, ReadOnly and
    // Transient become flags; every other attribute is stored with the field.
    void AddField(uint64_t hash, const char* name, const TypeInfo* type, uint64_t size, uint64_t alignment,
                  FieldGetFunction get, FieldSetFunction set, FieldAddressFunction addressOf, uint32_t flags,
                  std::span<const Attribute> attributes);
    void AddVectorField(uint64_t hash, const char* name, uint64_t size, uint64_t alignment,
                        FieldAddressFunction addressOf, uint32_t flags, const VectorOps* ops,
                        std::span<const Attribute> attributes);
    void AddMethod(uint64_t hash, const char* name, uint64_t opaque0, uint64_t opaque1, uint32_t argumentCount,
                   MethodInvokeFunction invoke, uint32_t flags);
    void AddAttribute(uint64_t hash, Variant value);

    // Builds, registers and returns the registered descriptor (an earlier one with the same name wins);
    // null when registration was refused. The builder is empty afterwards.
    const TypeInfo* Finish();

    // The field flags AddField derives from the given start flags, attributes and value type.
    static uint32_t DeriveFieldFlags(uint32_t flags, const TypeInfo* type, std::span<const Attribute> attributes);
    // The element flags of a vector whose elements are of this type.
    static uint32_t DeriveElementFlags(const TypeInfo* elementType);

private:
    void DropDuplicateFields();

    struct Record;
    Record* State;
};
} // namespace Quillfern
