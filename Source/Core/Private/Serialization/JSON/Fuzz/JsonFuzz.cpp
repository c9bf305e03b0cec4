// Parse, write, reparse: anything the parser accepts must come back out as text the parser accepts and
// that describes the same tree.
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Memory.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Quillfern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Arena arena(size + 64, MemoryTag::Core);
    JSON::Value first;
    if (!JSON::Parse(first, text, arena))
    {
        if (!first.IsNull() || !first.children.empty() || !first.keys.empty())
            std::abort();
        return 0;
    }
    for (bool indent : {false, true})
    {
        const std::string written = JSON::Serialize(first, indent);
        JSON::Value second;
        if (!JSON::Parse(second, written, arena))
            std::abort();
        // The compact form is a fixed point: writing the reparsed tree gives the same bytes.
        if (JSON::Serialize(second) != JSON::Serialize(first))
            std::abort();
    }
    return 0;
}
