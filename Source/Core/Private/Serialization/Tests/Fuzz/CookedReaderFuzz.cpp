// Reads arbitrary bytes as cooked blobs of types with every field kind, then writes the result back.
// Nothing may read outside the blob, leave a handle fix-up dangling, or loop without end.
#include "../TestTypes.h"

#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstddef>
#include <cstdint>
#include <span>

using namespace Quillfern;
using namespace Quillfern::Testing;

namespace
{
// Assets of two classes (and one derived from the bigger) that references resolve to, so that handle
// fields meet objects of their own class and of the other.
SmallAsset* Small = nullptr;
BigAsset* Big = nullptr;
BiggerAsset* Bigger = nullptr;

uint64_t FromGuid(const Guid& guid, uint64_t)
{
    switch (guid.B & 3)
    {
    case 0: return Small->GetHandle();
    case 1: return Big->GetHandle();
    case 2: return Bigger->GetHandle();
    default: return guid.A ^ guid.B;
    }
}

// A handle field holds null, a handle that names no live object, or an object of its class.
template <typename T> void CheckPointee(const Handle<T>& handle)
{
    const Object* object = ObjectRegistry::Resolve(handle.Value);
    if (object != nullptr && !TypeRegistry::IsA(object->GetType(), T::StaticType()))
        __builtin_trap();
}

void CheckSlots(const AssetSlots& slots)
{
    CheckPointee(slots.big);
    CheckPointee(slots.small);
    for (const Handle<BigAsset>& handle : slots.bigs)
        CheckPointee(handle);
}

template <typename T> void ReadAndWrite(std::span<const uint8_t> bytes, bool writeBack = true)
{
    T object;
    BinarySerializer::Deserialize(&object, TypeOf<T>(), bytes);
    if (writeBack)
    {
        const MemoryBlock again = BinarySerializer::Serialize(&object, TypeOf<T>());
        (void)again;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Log::Initialize(LogConfig{false, false, "", false});
    TypeRegistry::Start();
    Small = new SmallAsset();
    Big = new BigAsset();
    Bigger = new BiggerAsset();
    AssetReferenceResolver::Install(nullptr, &FromGuid);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    ReadAndWrite<Sample>(bytes);
    ReadAndWrite<Camera>(bytes);
    ReadAndWrite<SceneObject>(bytes);
    ReadAndWrite<Nest<34>>(bytes, false); // always deeper than a blob may nest: writing it only logs
    {
        AssetSlots slots;
        if (BinarySerializer::Deserialize(&slots, TypeOf<AssetSlots>(), bytes))
            CheckSlots(slots);
    }
    // Fields read at a cursor that is not a field boundary: the reader of a scene row does this.
    if (size > BinarySerializer::HeaderSize)
    {
        BinaryReader reader(data, size, BinarySerializer::HeaderSize);
        PendingHandleList pending;
        Sample sample;
        if (BinaryReadObject(reader, &sample, TypeOf<Sample>(), 0, pending))
            BinaryResolvePendingHandles(pending);
    }
    return 0;
}
