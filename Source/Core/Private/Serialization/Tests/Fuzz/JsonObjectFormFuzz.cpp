// Reads arbitrary text as the JSON object form of types with every field kind, then writes it back and
// reads the written text again.
#include "../TestTypes.h"

#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/JsonObjectForm.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

template <typename T> void ReadAndWrite(std::string_view text)
{
    T object;
    if (!JsonReadObjectText(&object, TypeOf<T>(), text))
        return;
    const std::string written = JsonWriteObjectText(&object, TypeOf<T>());
    T again;
    if (!JsonReadObjectText(&again, TypeOf<T>(), written))
        __builtin_trap(); // the writer's own text must read back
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
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ReadAndWrite<Sample>(text);
    ReadAndWrite<Camera>(text);
    ReadAndWrite<Nest<34>>(text);
    {
        AssetSlots slots;
        if (JsonReadObjectText(&slots, TypeOf<AssetSlots>(), text))
            CheckSlots(slots);
    }
    return 0;
}
