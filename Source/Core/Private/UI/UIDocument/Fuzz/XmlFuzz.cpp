// Parse, write, parse: a tree the reader accepts is written (compact and indented) and must read back
// to the same tree (blank texts compare equal, see SameTree.h). A refused text must leave an empty
// element and a non-zero code.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Xml.h>

#include "../Tests/SameTree.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace Quillfern;

using XmlTesting::SameTree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Arena arena(size + 64, MemoryTag::Asset);
    Xml::Error error;
    const Xml::Element first = Xml::Parse(text, arena, error);
    if (error.code != Xml::ErrorCode::Ok)
    {
        if (!first.name.empty() || !first.children.empty() || !first.attributes.empty() || !first.text.empty())
            std::abort();
        if (Xml::FormatError(error).empty())
            std::abort();
        return 0;
    }
    for (bool indent : {false, true})
    {
        std::string written;
        Xml::Write(written, first, indent, 0);
        Arena again(written.size() + 64, MemoryTag::Asset);
        Xml::Error secondError;
        const Xml::Element second = Xml::Parse(written, again, secondError);
        if (secondError.code != Xml::ErrorCode::Ok || !SameTree(first, second))
            std::abort();
    }
    return 0;
}
