// The XML subset reader: one pass over the text, recursing into nested elements. Lines are not counted
// while reading; an error's line is the number of line feeds before the position it is reported at, plus
// one, which is what a counter advanced on every line feed stepped over would hold there.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Xml.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quillfern::Xml
{
namespace
{
enum CharClass : uint8_t
{
    ClassNone = 0,
    ClassSpace = 1,     // tab, line feed, carriage return, space
    ClassNameStart = 2, // ASCII letter or "_"
    ClassName = 4,      // letters, digits, "_", "-", "."
    ClassValueStop = 8, // where a value scan looks closer: quotes, "<", "&" and every byte below 32
};

struct CharTable
{
    uint8_t flags[256] = {};
    constexpr CharTable()
    {
        flags['\t'] = flags['\n'] = flags['\r'] = flags[' '] = ClassSpace;
        for (int c = 'a'; c <= 'z'; ++c)
            flags[c] = ClassNameStart | ClassName;
        for (int c = 'A'; c <= 'Z'; ++c)
            flags[c] = ClassNameStart | ClassName;
        flags['_'] = ClassNameStart | ClassName;
        for (int c = '0'; c <= '9'; ++c)
            flags[c] = ClassName;
        flags['-'] = flags['.'] = ClassName;
        for (int c = 0; c < 32; ++c)
            flags[c] |= ClassValueStop;
        flags['"'] |= ClassValueStop;
        flags['\''] |= ClassValueStop;
        flags['<'] |= ClassValueStop;
        flags['&'] |= ClassValueStop;
    }
};
constexpr CharTable Chars;

inline bool IsSpace(char c) { return (Chars.flags[static_cast<uint8_t>(c)] & ClassSpace) != 0; }
inline bool IsNameStart(char c) { return (Chars.flags[static_cast<uint8_t>(c)] & ClassNameStart) != 0; }
inline bool IsNameChar(char c) { return (Chars.flags[static_cast<uint8_t>(c)] & ClassName) != 0; }
inline bool IsValueStop(char c) { return (Chars.flags[static_cast<uint8_t>(c)] & ClassValueStop) != 0; }

// The first byte from `c` on that a value scan must look at (IsValueStop), or `end`. Values run for dozens
// of bytes, so sixteen are tested at a time where the processor allows.
inline const char* FindValueStop(const char* c, const char* end)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i apostrophe = _mm_set1_epi8('\'');
    const __m128i less = _mm_set1_epi8('<');
    const __m128i ampersand = _mm_set1_epi8('&');
    const __m128i control = _mm_set1_epi8(31);
    while (end - c >= 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
        const __m128i marks = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, apostrophe)),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, less), _mm_cmpeq_epi8(bytes, ampersand)),
                         _mm_cmpeq_epi8(_mm_min_epu8(bytes, control), bytes)));
        const int found = _mm_movemask_epi8(marks);
        if (found != 0)
            return c + __builtin_ctz(static_cast<unsigned>(found));
        c += 16;
    }
#endif
    while (c != end && !IsValueStop(*c))
        ++c;
    return c;
}

enum class NameRole
{
    Element, // element and closing-tag names
    Attribute,
};

enum class DecodeMode
{
    Attribute, // whitespace becomes spaces
    Text,      // carriage returns become line feeds
};

// A run of character data: a value, or the content between comments.
struct Piece
{
    const char* begin;
    const char* end;
};

class Reader
{
public:
    Reader(std::string_view text, Arena& arena, Error& error)
        : Begin(text.data()), End(text.data() + text.size()), Pos(text.data()), Store(arena), Result(error)
    {
        AttributeScratch.reserve(16);
        ChildScratch.reserve(64);
    }

    bool ParseDocument(Element& root)
    {
        if (End - Pos >= 3 && std::memcmp(Pos, "\xEF\xBB\xBF", 3) == 0)
            Pos += 3;
        // The declaration counts only directly here and only as "<?xml" followed by whitespace; its
        // content is not examined.
        if (End - Pos >= 6 && std::memcmp(Pos, "<?xml", 5) == 0 && IsSpace(Pos[5]))
        {
            const char* close = Find(Pos + 5, "?>", 2);
            if (close == nullptr)
                return Fail(ErrorCode::Unterminated, "<?xml", Pos);
            Pos = close + 2;
        }
        if (!Miscellany())
            return false;
        if (Pos == End)
            return Fail(ErrorCode::NoRoot, {}, Pos);
        if (*Pos != '<')
            return Fail(ErrorCode::Malformed, Cut(Pos, MaxDetailBytes), Pos);
        if (!ParseElement(root, 0))
            return false;
        if (!Miscellany())
            return false;
        if (Pos != End)
            return Fail(ErrorCode::ContentAfterRoot, Cut(Pos, MaxDetailBytes), Pos);
        return true;
    }

private:
    // Only the first error is kept; later calls on the way out change nothing.
    bool Fail(ErrorCode code, std::string_view detail, const char* at)
    {
        if (Result.code != ErrorCode::Ok)
            return false;
        Result.code = code;
        Result.detail.assign(detail);
        Result.line = 1 + static_cast<uint32_t>(std::count(Begin, at, '\n'));
        return false;
    }

    std::string_view Cut(const char* from, uint32_t limit) const
    {
        return {from, std::min<size_t>(static_cast<size_t>(End - from), limit)};
    }

    const char* Find(const char* from, const char* needle, size_t length) const
    {
        if (End - from < static_cast<ptrdiff_t>(length))
            return nullptr;
        const char* last = End - length;
        while (from <= last)
        {
            const void* hit = std::memchr(from, needle[0], static_cast<size_t>(last - from) + 1);
            if (hit == nullptr)
                return nullptr;
            const char* at = static_cast<const char*>(hit);
            if (std::memcmp(at, needle, length) == 0)
                return at;
            from = at + 1;
        }
        return nullptr;
    }

    bool StartsWith(const char* at, const char* literal, size_t length) const
    {
        return End - at >= static_cast<ptrdiff_t>(length) && std::memcmp(at, literal, length) == 0;
    }

    // Hot loops work on locals: the compiler must otherwise assume a byte read may alias the members.
    void SkipSpace()
    {
        const char* p = Pos;
        const char* const end = End;
        while (p != end && IsSpace(*p))
            ++p;
        Pos = p;
    }

    bool SkipComment()
    {
        const char* open = Pos;
        const char* close = Find(Pos + 4, "-->", 3);
        if (close == nullptr)
            return Fail(ErrorCode::Unterminated, "<!--", open);
        Pos = close + 3;
        return true;
    }

    // Markup that is outside the subset wherever it stands; Pos is at a "<" followed by "!" or "?" and not
    // at a comment.
    bool RefuseMarkup()
    {
        if (StartsWith(Pos, "<!DOCTYPE", 9) || StartsWith(Pos, "<!doctype", 9))
            return Fail(ErrorCode::DocumentType, "<!DOCTYPE", Pos);
        if (StartsWith(Pos, "<![CDATA[", 9))
            return Fail(ErrorCode::CData, "<![CDATA[", Pos);
        if (Pos[1] == '?')
        {
            const char* stop = Pos + 2;
            while (stop != End && !IsSpace(*stop) && *stop != '?')
                ++stop;
            return Fail(ErrorCode::ProcessingInstruction, std::string_view(Pos, static_cast<size_t>(stop - Pos)), Pos);
        }
        return Fail(ErrorCode::DocumentType, Cut(Pos, MaxDetailBytes), Pos);
    }

    // Whitespace, comments and refused markup before and after the root; stops at anything else.
    bool Miscellany()
    {
        for (;;)
        {
            SkipSpace();
            if (Pos == End)
                return true;
            if (StartsWith(Pos, "<!--", 4))
            {
                if (!SkipComment())
                    return false;
                continue;
            }
            if (End - Pos >= 2 && Pos[0] == '<' && (Pos[1] == '!' || Pos[1] == '?'))
                return RefuseMarkup();
            return true;
        }
    }

    bool ReadName(NameRole role, std::string_view& name)
    {
        const char* start = Pos;
        if (Pos == End || !IsNameStart(*Pos))
        {
            const char* stop = Pos;
            while (stop != End && !IsSpace(*stop) && *stop != '/' && *stop != '=' && *stop != '>')
                ++stop;
            const std::string_view token(start, static_cast<size_t>(stop - start));
            if (token.empty())
                return Fail(ErrorCode::Malformed, Cut(start, MaxDetailBytes), start);
            if (token.find(':') != std::string_view::npos)
                return Fail(ErrorCode::Namespace, token, start);
            return Fail(ErrorCode::NameNotAscii, token, start);
        }
        {
            const char* p = Pos + 1;
            const char* const end = End;
            while (p != end && IsNameChar(*p))
                ++p;
            Pos = p;
        }
        if (Pos != End && *Pos == ':')
        {
            while (Pos != End && (IsNameChar(*Pos) || *Pos == ':'))
                ++Pos;
            const std::string_view qualified(start, static_cast<size_t>(Pos - start));
            // Namespace declarations of vector-icon files come through as plain attributes.
            if (role == NameRole::Attribute && qualified.size() >= 6 && qualified.substr(0, 6) == "xmlns:")
            {
                name = qualified;
                return true;
            }
            return Fail(ErrorCode::Namespace, qualified, start);
        }
        name = std::string_view(start, static_cast<size_t>(Pos - start));
        if (role == NameRole::Element && name == "xmlns")
            return Fail(ErrorCode::Namespace, name, start);
        return true;
    }

    // Reads attributes up to the end of the start tag; `empty` tells "/>" from ">". They gather in a
    // scratch list shared by the whole parse, so each element's own list is allocated once, at its size.
    bool ReadAttributes(Element& element, bool& empty)
    {
        AttributeScratch.clear();
        if (!NameSlots.empty())
            NameSlots.clear();
        if (!ReadAttributesInto(element, empty))
            return false;
        if (!AttributeScratch.empty())
            element.attributes.assign(AttributeScratch.begin(), AttributeScratch.end());
        return true;
    }

    bool ReadAttributesInto(Element& element, bool& empty)
    {
        for (;;)
        {
            if (Pos == End)
                return Fail(ErrorCode::Unterminated, element.name, Pos);
            const char* before = Pos;
            SkipSpace();
            const bool hadSpace = Pos != before;
            if (Pos == End)
                return Fail(ErrorCode::Unterminated, element.name, Pos);
            if (*Pos == '/')
            {
                if (End - Pos < 2 || Pos[1] != '>')
                    return Fail(ErrorCode::Malformed, element.name, Pos);
                Pos += 2;
                empty = true;
                return true;
            }
            if (*Pos == '>')
            {
                ++Pos;
                empty = false;
                return true;
            }
            if (!hadSpace)
                return Fail(ErrorCode::Malformed, element.name, Pos);

            // Read straight into the scratch list: a finished record copied in would be loaded whole right
            // after its halves were stored, which the processor cannot forward. On an error the list is
            // dropped anyway.
            Attribute& attribute = AttributeScratch.emplace_back();
            if (!ReadName(NameRole::Attribute, attribute.name))
                return false;
            SkipSpace();
            if (Pos == End || *Pos != '=')
                return Fail(ErrorCode::Malformed, attribute.name, Pos);
            ++Pos;
            SkipSpace();
            if (Pos == End || (*Pos != '"' && *Pos != '\''))
                return Fail(ErrorCode::Malformed, attribute.name, Pos);
            const char quote = *Pos;
            const char* open = Pos++;
            // One pass finds the closing quote and tells whether the value can stay a view of the source.
            // A "<" or the end of the text is reported before anything the decoding would find.
            bool plain = true;
            const char* c = Pos;
            const char* const end = End;
            for (;; ++c)
            {
                c = FindValueStop(c, end);
                if (c == end)
                    return Fail(ErrorCode::Unterminated, attribute.name, End);
                if (*c == quote)
                    break;
                if (*c == '<')
                    return Fail(ErrorCode::Malformed, attribute.name, c);
                plain &= *c == '"' || *c == '\'';
            }
            const char* close = c;
            const Piece piece{Pos, close};
            Pos = close + 1;
            if (plain)
                attribute.value = std::string_view(piece.begin, static_cast<size_t>(close - piece.begin));
            else if (!Decode(&piece, 1, DecodeMode::Attribute, open, attribute.value))
                return false;
            if (IsRepeated(attribute.name))
                return Fail(ErrorCode::DuplicateAttribute, attribute.name, close);
        }
    }

    // Elements have a handful of attributes, which a plain scan compares fastest. Past that an open-addressed
    // table of their positions takes over, so an element of many thousands of attributes still reads in
    // time linear in its length. The table is kept at most half full and rebuilt when it grows. `name` is
    // the last attribute of the list, compared with those before it.
    bool IsRepeated(std::string_view name)
    {
        const size_t count = AttributeScratch.size() - 1;
        if (count < LinearAttributeScan)
        {
            for (size_t i = 0; i < count; ++i)
                if (AttributeScratch[i].name == name)
                    return true;
            return false;
        }
        if (NameSlots.size() < 2 * (count + 1))
        {
            NameSlots.assign(std::bit_ceil(4 * (count + 1)), 0);
            for (size_t i = 0; i < count; ++i)
                NameSlots[FindSlot(AttributeScratch[i].name)] = static_cast<uint32_t>(i + 1);
        }
        const size_t slot = FindSlot(name);
        if (NameSlots[slot] != 0)
            return true;
        NameSlots[slot] = static_cast<uint32_t>(count + 1);
        return false;
    }

    // The slot holding `name`, or the empty slot where it belongs.
    size_t FindSlot(std::string_view name) const
    {
        const size_t mask = NameSlots.size() - 1;
        size_t slot = std::hash<std::string_view>{}(name) & mask;
        while (NameSlots[slot] != 0 && AttributeScratch[NameSlots[slot] - 1].name != name)
            slot = (slot + 1) & mask;
        return slot;
    }

    bool ParseElement(Element& element, uint32_t level)
    {
        if (level >= MaxDepth)
            return Fail(ErrorCode::TooDeep, Cut(Pos, MaxDetailBytes), Pos);
        ++Pos;
        if (!ReadName(NameRole::Element, element.name))
            return false;
        bool empty = false;
        if (!ReadAttributes(element, empty))
            return false;
        if (empty)
            return true;
        return ParseContent(element, level);
    }

    bool ParseContent(Element& element, uint32_t level)
    {
        const char* contentStart = Pos;
        // Text runs between comments; most content has none, so the first few live here.
        Piece inlinePieces[4];
        std::vector<Piece> morePieces;
        size_t pieceCount = 0;
        auto addPiece = [&](const char* begin, const char* end) {
            if (pieceCount < 4)
                inlinePieces[pieceCount] = {begin, end};
            else
            {
                if (pieceCount == 4)
                    morePieces.assign(inlinePieces, inlinePieces + 4);
                morePieces.push_back({begin, end});
            }
            ++pieceCount;
        };
        const char* runStart = Pos;
        bool significant = false;
        // Children gather on one scratch stack shared by all levels and move into the element's own list,
        // allocated once at its size, when the element closes. A child's own children have left the stack
        // by the time the child is pushed, so each open element's children stay contiguous at the top.
        std::vector<Element>& children = ChildScratch;
        const size_t firstChild = children.size();
        auto takeChildren = [&] {
            if (children.size() == firstChild)
                return;
            element.children.reserve(children.size() - firstChild);
            std::move(children.begin() + static_cast<ptrdiff_t>(firstChild), children.end(),
                      std::back_inserter(element.children));
            children.resize(firstChild);
        };
        for (;;)
        {
            const void* hit = std::memchr(Pos, '<', static_cast<size_t>(End - Pos));
            const char* less = hit != nullptr ? static_cast<const char*>(hit) : End;
            if (!significant)
            {
                for (const char* c = Pos; c != less; ++c)
                    if (!IsSpace(*c))
                    {
                        significant = true;
                        break;
                    }
            }
            Pos = less;
            if (Pos == End)
                return Fail(ErrorCode::Unterminated, element.name, End);
            if (End - Pos >= 2 && Pos[1] == '/')
            {
                const char* closeStart = Pos;
                Pos += 2;
                std::string_view closing;
                // Most closing tags repeat the open name: compare it whole before reading a name.
                const size_t length = element.name.size();
                if (static_cast<size_t>(End - Pos) > length && std::memcmp(Pos, element.name.data(), length) == 0 &&
                    !IsNameChar(Pos[length]) && Pos[length] != ':')
                {
                    closing = std::string_view(Pos, length);
                    Pos += length;
                }
                else if (!ReadName(NameRole::Element, closing))
                    return false;
                SkipSpace();
                if (Pos == End || *Pos != '>')
                    return Fail(ErrorCode::Malformed, closing, Pos);
                ++Pos;
                if (closing != element.name)
                    return Fail(ErrorCode::MismatchedClose, closing, Pos);
                const bool hasChildren = children.size() != firstChild;
                takeChildren();
                if (!significant)
                    return true;
                if (hasChildren)
                    return Fail(ErrorCode::MixedContent, element.name, Pos);
                addPiece(runStart, closeStart);
                const Piece* pieces = pieceCount <= 4 ? inlinePieces : morePieces.data();
                return Decode(pieces, pieceCount, DecodeMode::Text, contentStart, element.text);
            }
            if (StartsWith(Pos, "<!--", 4))
            {
                addPiece(runStart, Pos);
                if (!SkipComment())
                    return false;
                runStart = Pos;
                continue;
            }
            if (End - Pos >= 2 && (Pos[1] == '!' || Pos[1] == '?'))
                return RefuseMarkup();
            if (significant)
                return Fail(ErrorCode::MixedContent, element.name, Pos);
            Element child;
            if (!ParseElement(child, level + 1))
                return false;
            children.push_back(std::move(child));
            pieceCount = 0;
            morePieces.clear();
            runStart = Pos;
        }
    }

    // Writes the UTF-8 bytes of a reference's replacement at `out`; the reference's name is `name`.
    bool DecodeReference(std::string_view name, char*& out, const char* at)
    {
        switch (name.size())
        {
        case 2:
            if (name == "lt")
                return *out++ = '<', true;
            if (name == "gt")
                return *out++ = '>', true;
            break;
        case 3:
            if (name == "amp")
                return *out++ = '&', true;
            break;
        case 4:
            if (name == "apos")
                return *out++ = '\'', true;
            if (name == "quot")
                return *out++ = '"', true;
            break;
        default:
            break;
        }
        if (name.size() < 2 || name[0] != '#')
            return Fail(ErrorCode::UnsupportedReference, name, at);
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 8)
            return Fail(ErrorCode::UnsupportedReference, name, at);
        uint32_t value = 0;
        for (char c : digits)
        {
            uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<uint32_t>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                digit = static_cast<uint32_t>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                digit = static_cast<uint32_t>(c - 'A' + 10);
            else
                return Fail(ErrorCode::UnsupportedReference, name, at);
            value = value * (hex ? 16 : 10) + digit;
            if (value > 0x10FFFF)
                return Fail(ErrorCode::UnsupportedReference, name, at);
        }
        const bool isChar = value == 9 || value == 10 || value == 13 || (value >= 0x20 && value <= 0xD7FF) ||
                            (value >= 0xE000 && value <= 0xFFFD) || value >= 0x10000;
        if (!isChar)
            return Fail(ErrorCode::ForbiddenCharacter, name, at);
        if (value < 0x80)
            *out++ = static_cast<char>(value);
        else if (value < 0x800)
        {
            *out++ = static_cast<char>(0xC0 | (value >> 6));
            *out++ = static_cast<char>(0x80 | (value & 0x3F));
        }
        else if (value < 0x10000)
        {
            *out++ = static_cast<char>(0xE0 | (value >> 12));
            *out++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (value & 0x3F));
        }
        else
        {
            *out++ = static_cast<char>(0xF0 | (value >> 18));
            *out++ = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (value & 0x3F));
        }
        return true;
    }

    // Character data of a value or a text; errors are reported at `at` (the value's opening quote, or
    // where the element's content began).
    bool Decode(const Piece* pieces, size_t count, DecodeMode mode, const char* at, std::string_view& result)
    {
        bool needsWork = count > 1;
        size_t total = 0;
        for (size_t i = 0; i < count; ++i)
        {
            const Piece& piece = pieces[i];
            total += static_cast<size_t>(piece.end - piece.begin);
            for (const char* c = piece.begin; c != piece.end; ++c)
            {
                const uint8_t byte = static_cast<uint8_t>(*c);
                if (byte >= 32)
                {
                    needsWork |= byte == '&';
                    continue;
                }
                if (byte != '\t' && byte != '\n' && byte != '\r')
                    return Fail(ErrorCode::ForbiddenCharacter,
                                std::string_view(piece.begin, std::min<size_t>(static_cast<size_t>(piece.end - piece.begin),
                                                                               MaxReferenceDetailBytes)),
                                at);
                needsWork |= mode == DecodeMode::Attribute || byte == '\r';
            }
        }
        if (!needsWork)
        {
            result = count == 1 ? std::string_view(pieces[0].begin, total) : std::string_view();
            return true;
        }
        char* const block = static_cast<char*>(Store.Allocate(std::max<size_t>(total, 1), 1));
        char* out = block;
        for (size_t i = 0; i < count; ++i)
        {
            const Piece& piece = pieces[i];
            bool afterCarriageReturn = false;
            for (const char* c = piece.begin; c != piece.end; ++c)
            {
                const char byte = *c;
                if (byte == '&')
                {
                    const size_t left = static_cast<size_t>(piece.end - c);
                    const void* semicolon = std::memchr(c + 1, ';', std::min<size_t>(left - 1, MaxReferenceBytes - 1));
                    if (semicolon == nullptr)
                        return Fail(ErrorCode::UnsupportedReference,
                                    std::string_view(c, std::min<size_t>(left, MaxReferenceDetailBytes)), at);
                    const char* stop = static_cast<const char*>(semicolon);
                    if (!DecodeReference(std::string_view(c + 1, static_cast<size_t>(stop - c - 1)), out, at))
                        return false;
                    c = stop;
                    afterCarriageReturn = false;
                    continue;
                }
                if (mode == DecodeMode::Attribute)
                    *out++ = (byte == '\t' || byte == '\n' || byte == '\r') ? ' ' : byte;
                else if (byte == '\r')
                    *out++ = '\n';
                else if (!(byte == '\n' && afterCarriageReturn))
                    *out++ = byte;
                afterCarriageReturn = byte == '\r';
            }
        }
        result = std::string_view(block, static_cast<size_t>(out - block));
        return true;
    }

    static constexpr size_t LinearAttributeScan = 16;
    std::vector<Attribute> AttributeScratch;
    std::vector<uint32_t> NameSlots; // 1 + the position in AttributeScratch, 0 for free; only for long lists
    std::vector<Element> ChildScratch;
    const char* const Begin;
    const char* const End;
    const char* Pos;
    Arena& Store;
    Error& Result;
};
} // namespace

Element Parse(std::string_view text, Arena& arena, Error& error)
{
    error.code = ErrorCode::Ok;
    error.detail.clear();
    error.line = 1;
    Element root;
    Reader reader(text, arena, error);
    if (!reader.ParseDocument(root))
        return Element{};
    return root;
}

std::string_view ErrorMessage(ErrorCode code)
{
    switch (code)
    {
    case ErrorCode::Ok: return "ok";
    case ErrorCode::Malformed: return "malformed XML";
    case ErrorCode::NameNotAscii: return "name is outside the ASCII subset";
    case ErrorCode::Namespace: return "namespaces aren't in the subset";
    case ErrorCode::DocumentType: return "document type declarations aren't in the subset";
    case ErrorCode::ProcessingInstruction: return "processing instructions aren't in the subset";
    case ErrorCode::CData: return "CDATA sections aren't in the subset";
    case ErrorCode::MixedContent: return "mixed content is not in the subset (an element has text and child elements)";
    case ErrorCode::Unterminated: return "unterminated tag, comment or attribute";
    case ErrorCode::MismatchedClose: return "closing tag does not match the open element";
    case ErrorCode::DuplicateAttribute: return "attribute appears twice on one element";
    case ErrorCode::UnsupportedReference: return "entity or character reference is not in the subset";
    case ErrorCode::ForbiddenCharacter: return "character cannot appear in an XML document";
    case ErrorCode::TooDeep: return "nested past the depth limit";
    case ErrorCode::NoRoot: return "no root element";
    case ErrorCode::ContentAfterRoot: return "content after the root element";
    }
    return "malformed XML";
}

std::string FormatError(const Error& error)
{
    if (error.code == ErrorCode::Ok)
        return "ok";
    std::string text = "line ";
    text += std::to_string(error.line);
    text += ": ";
    text += ErrorMessage(error.code);
    if (!error.detail.empty())
    {
        text += ": '";
        text += error.detail;
        text += "'";
    }
    return text;
}
} // namespace Quillfern::Xml
