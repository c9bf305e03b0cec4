#pragma once
// Assets of two classes (and one derived from the bigger) that the fuzz targets' references resolve to,
// so that handle fields meet objects of their own class and of the other, and the check that a handle
// field never ends up holding an object of another class.
#include "../TestTypes.h"

#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstdint>

namespace Quillfern::Testing::HandleFuzz
{
inline SmallAsset* Small = nullptr;
inline BigAsset* Big = nullptr;
inline BiggerAsset* Bigger = nullptr;

inline uint64_t FromGuid(const Guid& guid, uint64_t)
{
    switch (guid.B & 3)
    {
    case 0: return Small->GetHandle();
    case 1: return Big->GetHandle();
    case 2: return Bigger->GetHandle();
    default: return guid.A ^ guid.B;
    }
}

// Creates the assets and answers every reference with one of them (or with a handle of nothing).
inline void Install()
{
    Small = new SmallAsset();
    Big = new BigAsset();
    Bigger = new BiggerAsset();
    AssetReferenceResolver::Install(nullptr, &FromGuid);
}

// A handle field holds null, a handle that names no live object, or an object of its class.
template <typename T> void CheckPointee(const Handle<T>& handle)
{
    const Object* object = ObjectRegistry::Resolve(handle.Value);
    if (object != nullptr && !TypeRegistry::IsA(object->GetType(), T::StaticType()))
        __builtin_trap();
}

inline void CheckSlots(const AssetSlots& slots)
{
    CheckPointee(slots.big);
    CheckPointee(slots.small);
    for (const Handle<BigAsset>& handle : slots.bigs)
        CheckPointee(handle);
}
} // namespace Quillfern::Testing::HandleFuzz
