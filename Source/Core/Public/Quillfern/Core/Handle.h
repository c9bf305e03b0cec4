#pragma once
// Typed object handle: one u64 with the pointee class as a compile-time parameter.

#include <Quillfern/Core/Assert.h>
#include <Quillfern/Core/ObjectRegistry.h>

#include <cstdint>

namespace Quillfern
{
namespace Detail
{
[[noreturn]] void NullHandleDereference();
}

template <typename T> struct Handle
{
    uint64_t Value = 0;

    Handle() = default;
    explicit Handle(uint64_t value) : Value(value) {}
    explicit Handle(const T* object) : Value(object != nullptr ? object->GetHandle() : 0) {}

    // The live object, or null when the handle is null or its object was destroyed.
    T* Resolve() const { return static_cast<T*>(ObjectRegistry::Resolve(Value)); }
    bool IsValid() const { return Resolve() != nullptr; }
    explicit operator bool() const { return Value != 0; }

    T* operator->() const
    {
        T* object = Resolve();
        if (object == nullptr)
            Detail::NullHandleDereference();
        return object;
    }
    T& operator*() const { return *operator->(); }

    friend bool operator==(const Handle& a, const Handle& b) { return a.Value == b.Value; }
};
} // namespace Quillfern
