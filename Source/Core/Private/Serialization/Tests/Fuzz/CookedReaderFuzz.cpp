// Reads arbitrary bytes as cooked blobs of types with every field kind, then writes the result back.
// Nothing may read outside the blob, leave a handle fix-up dangling, or loop without end.
#include "HandleFuzzAssets.h"

#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstddef>
#include <cstdint>
#include <span>

using namespace Quillfern;
using namespace Quillfern::Testing;

namespace
{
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
    HandleFuzz::Install();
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
            HandleFuzz::CheckSlots(slots);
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
