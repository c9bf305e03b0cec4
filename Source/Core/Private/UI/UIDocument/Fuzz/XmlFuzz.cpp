// Parse, write, parse: a tree the reader accepts is written (compact and indented) and must read back
// to the same tree; text made only of whitespace may read back empty, so blank texts compare equal. A refused
// text must leave an empty element and a non-zero code.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Xml.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace Quillfern;

namespace
{
bool IsBlank(std::string_view text)
{
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

bool SameTree(const Xml::Element& a, const Xml::Element& b)
{
    // Blank text written as it is reads back empty, but a carriage return is written as a reference and
    // comes back: blank texts compare equal to each other.
    const bool sameText = a.text == b.text || (IsBlank(a.text) && IsBlank(b.text));
    if (a.name != b.name || !sameText || a.attributes.size() != b.attributes.size() ||
        a.children.size() != b.children.size())
        return false;
    for (size_t i = 0; i < a.attributes.size(); ++i)
        if (a.attributes[i].name != b.attributes[i].name || a.attributes[i].value != b.attributes[i].value)
            return false;
    for (size_t i = 0; i < a.children.size(); ++i)
        if (!SameTree(a.children[i], b.children[i]))
            return false;
    return true;
}
} // namespace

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
