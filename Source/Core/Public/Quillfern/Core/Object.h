#pragma once
// Base of every engine object. Each object owns a 64-bit generational handle issued by the
// ObjectRegistry; other code keeps the handle and resolves it at each use.

#include <cstdint>

namespace Quillfern
{
class TypeInfo;

class Object
{
public:
    Object();
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    virtual const TypeInfo* GetType() const;

    // The reflected root type "Object": no base, no fields, not creatable.
    using ReflectBase = void;
    static const TypeInfo* StaticType();
    static const TypeInfo* BuildType();

    uint64_t GetHandle() const { return handle; }

    // Unbinds the object from its slot without invalidating the handle; the slot stays reserved.
    bool DetachHandle();
    // Moves the object onto a given, currently empty slot (restoring saved handles).
    bool BindHandle(uint64_t newHandle);

protected:
    uint64_t handle = 0;
};
} // namespace Quillfern
