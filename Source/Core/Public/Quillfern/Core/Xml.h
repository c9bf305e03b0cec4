#pragma once
// The XML subset read and written for UI documents (.qfxml) and vector-icon files: UTF-8 elements,
// attributes, text and comments, the five predefined entities and character references. Everything else
// (namespaces, document types, processing instructions, CDATA, mixed content, nesting past 32 levels) is
// refused with a fixed code, a short detail and the line.
//
//   Arena arena(text.size() + 64, MemoryTag::Asset);
//   Xml::Error error;
//   Xml::Element root = Xml::Parse(text, arena, error);
//   if (error.code != Xml::ErrorCode::Ok) report(Xml::FormatError(error));
//
// Names are views of the source text; values and text are views of it when nothing had to be decoded,
// else of the arena. Both must outlive the tree. Decoding never takes more than the text's length in total.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class Arena;
}

namespace Quillfern::Xml
{
enum class ErrorCode : uint8_t
{
    Ok = 0,
    Malformed = 1,
    NameNotAscii = 2,
    Namespace = 3,
    DocumentType = 4,
    ProcessingInstruction = 5,
    CData = 6,
    MixedContent = 7,
    Unterminated = 8,
    MismatchedClose = 9,
    DuplicateAttribute = 10,
    UnsupportedReference = 11,
    ForbiddenCharacter = 12,
    TooDeep = 13,
    NoRoot = 14,
    ContentAfterRoot = 15,
};

inline constexpr uint32_t MaxDepth = 32;          // the root is level 0; level 32 is refused
inline constexpr uint32_t MaxDetailBytes = 24;    // details cut from the text
inline constexpr uint32_t MaxReferenceDetailBytes = 12; // details of references and forbidden characters
inline constexpr uint32_t MaxReferenceBytes = 13; // from "&" to ";" inclusive

struct Attribute
{
    std::string_view name;
    std::string_view value;
};

// One element; the result of a parse is the root element itself. `text` is empty when the element has
// children, when its content is only whitespace and comments, and for an empty element.
struct Element
{
    std::string_view name;
    std::vector<Attribute> attributes;
    std::vector<Element> children;
    std::string_view text;
};

struct Error
{
    ErrorCode code = ErrorCode::Ok;
    std::string detail;
    uint32_t line = 1;
};

// Resets the error to {Ok, "", 1}; on failure returns an empty element and leaves the first error found.
Element Parse(std::string_view text, Arena& arena, Error& error);

// "ok", or "line N: message" with ": 'detail'" when the detail is not empty.
std::string FormatError(const Error& error);
// The fixed message of a code; codes above 15 read as "malformed XML".
std::string_view ErrorMessage(ErrorCode code);

// Appends the element and its subtree; with `indent`, each element starts on its own line after `depth`
// tabs. Escapes so that the output reads back to the same tree (whitespace-only text reads back empty).
void Write(std::string& out, const Element& element, bool indent, uint32_t depth);
} // namespace Quillfern::Xml
