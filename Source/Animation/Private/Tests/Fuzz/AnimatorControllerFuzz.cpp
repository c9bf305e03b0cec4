// The animator controller readers on arbitrary bytes; the first byte picks the reader:
//   even: ".controller" text (what reads is exported and cooked, and the cooked record read back),
//   odd: a cooked controller record against a small string table.
// Nothing may read outside its input, allocate by an unchecked count, or crash on what it refuses.
#include <Quillfern/Animation/AnimatorController.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
const uint32_t ControllerFuzzOffsets[] = {0, 0, 8, 12};
const char ControllerFuzzBytes[] = "MovementBoop";
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Log::SetLevel(int32_t(LogLevel::Fatal));
    TypeRegistry::Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    AnimatorController controller;
    if (data[0] % 2 == 0)
    {
        AnimatorControllerLists lists;
        if (!AnimatorController::Read(std::string_view(reinterpret_cast<const char*>(rest), restSize), "fuzz.controller", lists))
            return 0;
        controller.Replace(std::move(lists));
        (void)controller.ToJson();
        (void)controller.FindState("Locomotion");
        std::vector<uint8_t> record;
        std::vector<uint8_t> payload;
        CookedStringTable strings;
        CookedWriter writer(record, strings);
        CookedWriter payloadWriter(payload, strings);
        controller.Cook(writer, payloadWriter);
        const CookedFlatStrings flat(strings);
        CookedReader reader(record.data(), record.size());
        flat.Attach(reader);
        CookedReader none;
        AnimatorController back;
        if (!back.LoadCooked(reader, none))
            __builtin_trap(); // what was cooked must read back
        return 0;
    }
    CookedReader reader(rest, restSize);
    reader.SetStringTable(ControllerFuzzOffsets, ControllerFuzzBytes, 3, 12);
    CookedReader none;
    if (controller.LoadCooked(reader, none))
        (void)controller.FindParameter("Boop");
    return 0;
}
