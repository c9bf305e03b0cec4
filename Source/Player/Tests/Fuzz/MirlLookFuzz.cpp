// MirlLook::FromJson on arbitrary text; whatever it makes must be written as text that parses as a JSON
// object and reads back to the same look, and writing that look again must give the same text. A number
// too large for a float reads as infinity and is written as the largest float, so such a look comes back
// with that float instead: the text still reads back to itself.
#include "Player/MirlLook.h"

#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Memory.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const MirlLook look = MirlLook::FromJson(text);
    const std::string written = MirlLook::ToJson(look);

    Quillfern::Arena arena(written.size() * 2 + 256, Quillfern::MemoryTag::Scene);
    Quillfern::JSON::Value root;
    if (!Quillfern::JSON::Parse(root, written, arena) || !root.IsObject())
        std::abort();
    const MirlLook again = MirlLook::FromJson(written);
    if (MirlLook::ToJson(again) != written)
        std::abort();
    // NaN never comes out of a JSON number, so a look read without overflow comes back field for field.
    if (written.find("3.4028235e+38") == std::string::npos && !(again == look))
        std::abort();
    return 0;
}
