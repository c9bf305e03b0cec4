// Fuzzes our SPIR-V reader: any bytes, read as words, must be refused or reflected without a fault.
#include <Quillfern/Core/SpirvReflect.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint32_t> words(size / 4);
    if (!words.empty())
        std::memcpy(words.data(), data, words.size() * 4);
    // Most inputs would fail on the magic alone; a fuzzer-chosen first word keeps it exploring the body.
    if (!words.empty() && (words[0] & 1) != 0)
        words[0] = 0x07230203;
    Quillfern::Spirv::Reflection reflection;
    std::string error;
    if (Quillfern::Spirv::Reflect(words, reflection, error))
        for (const auto& layout : reflection.structs)
            reflection.FindStruct(layout.name);
    return 0;
}
