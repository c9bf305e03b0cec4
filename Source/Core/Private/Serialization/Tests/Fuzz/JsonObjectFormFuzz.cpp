// Reads arbitrary text as the JSON object form of types with every field kind, then writes it back and
// reads the written text again.
#include "HandleFuzzAssets.h"

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/JsonObjectForm.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Physics3D/PhysicsMaterial.h>
#include <Quillfern/Physics3D/PhysicsSettings.h>
#include <Quillfern/Physics3D/Rigidbody.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace Quillfern;
using namespace Quillfern::Testing;

namespace
{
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
    HandleFuzz::Install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ReadAndWrite<Sample>(text);
    ReadAndWrite<Camera>(text);
    ReadAndWrite<Rigidbody>(text);
    ReadAndWrite<PhysicsSettings>(text);
    ReadAndWrite<PhysicsMaterial>(text);
    ReadAndWrite<Nest<34>>(text);
    {
        AssetSlots slots;
        if (JsonReadObjectText(&slots, TypeOf<AssetSlots>(), text))
            HandleFuzz::CheckSlots(slots);
    }
    return 0;
}
