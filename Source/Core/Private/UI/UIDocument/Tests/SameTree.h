#pragma once
// Tree equality for write-and-read-back checks. Blank text written as it is reads back empty, while a
// carriage return is written as a reference and comes back, so blank texts compare equal to each other.
#include <Quillfern/Core/Xml.h>

namespace Quillfern::XmlTesting
{
inline bool IsBlank(std::string_view text)
{
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

inline bool SameTree(const Xml::Element& a, const Xml::Element& b)
{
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
} // namespace Quillfern::XmlTesting
