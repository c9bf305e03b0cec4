#pragma once
// Shared by the reflection tests: a running log with a capturing sink, the registry started once, and a
// resolver scope under which handles travel as guids.

#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

namespace Quillfern::Testing
{
using LogCapture = ScopedLogCapture;

// While alive, a handle travels as the guid {handle, 1} with the type of the object it names, and a guid
// reads back as the handle in its first half.
class HandleGuidScope
{
public:
    HandleGuidScope() { AssetReferenceResolver::PushScope({&ToGuid, &FromGuid, nullptr}); }
    ~HandleGuidScope() { AssetReferenceResolver::PopScope(); }
    HandleGuidScope(const HandleGuidScope&) = delete;
    HandleGuidScope& operator=(const HandleGuidScope&) = delete;

private:
    static bool ToGuid(void*, uint64_t handle, Guid* guid, uint64_t* typeHash)
    {
        Object* object = ObjectRegistry::Resolve(handle);
        if (object == nullptr)
            return false;
        *guid = Guid{handle, 1};
        *typeHash = object->GetType()->Hash;
        return true;
    }
    static bool FromGuid(void*, const Guid& guid, uint64_t, uint64_t* handle)
    {
        *handle = guid.A;
        return true;
    }
};
} // namespace Quillfern::Testing
