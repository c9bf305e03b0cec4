// The XML subset writer. Whitespace inside values is written as character references, because the reader
// turns literal tabs and line ends of values into spaces; a carriage return in text is escaped because the
// reader folds literal ones into line feeds. So the output reads back to the same tree.
#include <Quillfern/Core/Xml.h>

namespace Quillfern::Xml
{
namespace
{
constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

void AppendEscaped(std::string& out, std::string_view text, bool attribute)
{
    size_t plain = 0; // start of the bytes not yet copied
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        std::string_view replacement;
        switch (c)
        {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        case '\r': replacement = "&#13;"; break;
        case '"':
            if (!attribute)
                continue;
            replacement = "&quot;";
            break;
        case '\t':
            if (!attribute)
                continue;
            replacement = "&#9;";
            break;
        case '\n':
            if (!attribute)
                continue;
            replacement = "&#10;";
            break;
        default:
            if (static_cast<uint8_t>(c) >= 32)
                continue;
            // The subset has no way to carry other control bytes.
            replacement = ReplacementCharacter;
            break;
        }
        out.append(text.data() + plain, i - plain);
        out += replacement;
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
}
} // namespace

void Write(std::string& out, const Element& element, bool indent, uint32_t depth)
{
    if (indent)
        out.append(depth, '\t');
    out += '<';
    out += element.name;
    for (const Attribute& attribute : element.attributes)
    {
        out += ' ';
        out += attribute.name;
        out += "=\"";
        AppendEscaped(out, attribute.value, true);
        out += '"';
    }
    if (!element.children.empty() || !element.text.empty())
    {
        out += '>';
        if (element.children.empty())
            AppendEscaped(out, element.text, false);
        else
        {
            if (indent)
                out += '\n';
            for (const Element& child : element.children)
                Write(out, child, indent, depth + 1);
            if (indent)
                out.append(depth, '\t');
        }
        out += "</";
        out += element.name;
        out += '>';
    }
    else
        out += "/>";
    if (indent)
        out += '\n';
}
} // namespace Quillfern::Xml
