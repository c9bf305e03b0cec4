// JSON::Parse: recursive descent over the text, strings kept as views where they have no escapes.
#include <Quillfern/Core/StringUtils.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Memory.h>

#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quillfern::JSON
{
namespace
{
// Byte classes, looked up once per byte in the hot loops.
enum : uint8_t
{
    ClassWhitespace = 1, // tab, line feed, carriage return, space
    ClassNumber = 2,     // digits, '+', '-', '.', 'e', 'E': the bytes a number token runs over
    ClassStringStop = 4, // '"', '\\' and bytes below 0x20: where the string scan stops
};

struct ByteClasses
{
    uint8_t Table[256] = {};
    constexpr ByteClasses()
    {
        Table[static_cast<uint8_t>('\t')] |= ClassWhitespace;
        Table[static_cast<uint8_t>('\n')] |= ClassWhitespace;
        Table[static_cast<uint8_t>('\r')] |= ClassWhitespace;
        Table[static_cast<uint8_t>(' ')] |= ClassWhitespace;
        for (int c = '0'; c <= '9'; ++c)
            Table[c] |= ClassNumber;
        for (char c : {'+', '-', '.', 'e', 'E'})
            Table[static_cast<uint8_t>(c)] |= ClassNumber;
        for (int c = 0; c < 0x20; ++c)
            Table[c] |= ClassStringStop;
        Table[static_cast<uint8_t>('"')] |= ClassStringStop;
        Table[static_cast<uint8_t>('\\')] |= ClassStringStop;
    }
};
constexpr ByteClasses Classes;

inline bool Is(char byte, uint8_t cls) { return (Classes.Table[static_cast<uint8_t>(byte)] & cls) != 0; }

// Reads exactly four hexadecimal digits at from (the caller checked that they are in the text).
int32_t ReadHex4(const char* from)
{
    int32_t value = 0;
    for (int i = 0; i < 4; ++i)
    {
        const int digit = String::HexDigitValue(from[i]);
        if (digit < 0)
            return -1;
        value = (value << 4) | digit;
    }
    return value;
}

char* WriteUtf8(char* out, uint32_t codePoint)
{
    if (codePoint < 0x80)
    {
        *out++ = static_cast<char>(codePoint);
    }
    else if (codePoint < 0x800)
    {
        *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else
    {
        *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

// A list counts its elements in 30 bits; a container with more fails the parse rather than wrap.
constexpr size_t MaxElements = List<Value>::max_size();

// The parse state. Values are built in place on one stack: a container's elements (and an object's
// keys, on a second stack) sit above its own slot until it closes, then move into exactly sized arena
// storage, so each container costs one bump allocation and nothing is freed one by one.
struct JsonParser
{
    std::string_view text;
    Arena& arena;
    const char* cursor;
    const char* end;
    std::vector<Value> valueStack;
    std::vector<std::string_view> keyStack;

    JsonParser(std::string_view input, Arena& target)
        : text(input), arena(target), cursor(input.data()), end(input.data() + input.size())
    {
        valueStack.reserve(256);
        keyStack.reserve(64);
    }

    void SkipWhitespace()
    {
        while (cursor != end && Is(*cursor, ClassWhitespace))
            ++cursor;
    }

    bool ParseDocument(Value& out)
    {
        valueStack.emplace_back();
        SkipWhitespace();
        if (!ParseValue(0, 0))
            return false;
        SkipWhitespace();
        if (cursor != end)
            return false;
        out = std::move(valueStack[0]);
        return true;
    }

    // Parses into valueStack[slot]. Nested containers grow the stack, so a reference into it is only
    // taken once they are done.
    bool ParseValue(size_t slot, uint32_t depth)
    {
        SkipWhitespace();
        if (cursor == end)
            return false;
        Value& out = valueStack[slot];
        switch (*cursor)
        {
        case '"':
            out.kind = Kind::String;
            return ParseString(out.string);
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            out.kind = Kind::Number;
            return ParseNumber(out);
        case '[': return ParseArray(slot, depth);
        case '{': return ParseObject(slot, depth);
        case 't':
            out.kind = Kind::Boolean;
            out.boolean = 1;
            return ParseLiteral("true", 4);
        case 'f':
            out.kind = Kind::Boolean;
            out.boolean = 0;
            return ParseLiteral("false", 5);
        case 'n':
            out.kind = Kind::Null;
            return ParseLiteral("null", 4);
        default: return false;
        }
    }

    // The byte after the literal is left to the enclosing container or document to judge.
    bool ParseLiteral(const char* literal, size_t length)
    {
        if (static_cast<size_t>(end - cursor) < length || std::memcmp(cursor, literal, length) != 0)
            return false;
        cursor += length;
        return true;
    }

    bool ParseNumber(Value& out)
    {
        const char* start = cursor;
        const char* scan = cursor;
        const bool negative = *scan == '-';
        if (negative)
            ++scan;
        // Plain integers of up to 15 digits are exact in a double and skip the general conversion.
        uint64_t integer = 0;
        const char* digitsStart = scan;
        while (scan != end && static_cast<unsigned>(*scan - '0') < 10)
        {
            integer = integer * 10 + static_cast<unsigned>(*scan - '0');
            ++scan;
        }
        const char* digitsEnd = scan;
        while (scan != end && Is(*scan, ClassNumber))
            ++scan;
        cursor = scan;
        const ptrdiff_t digitCount = digitsEnd - digitsStart;
        if (scan == digitsEnd && digitCount != 0)
        {
            // An integer token: its exact value is kept beside the double, so 64-bit ids and hashes
            // survive. "-0" stays a floating-point zero, or it would be written back without its sign.
            if (digitCount > 15)
            {
                const std::from_chars_result exact = std::from_chars(digitsStart, digitsEnd, integer);
                if (exact.ec != std::errc() || exact.ptr != digitsEnd || (negative && integer > (uint64_t(1) << 63)))
                    return ParseGeneral(start, scan, out.number);
            }
            const double magnitude = static_cast<double>(integer);
            out.number = negative ? -magnitude : magnitude;
            if (integer != 0 || !negative)
            {
                out.integer = negative ? 0 - integer : integer;
                out.integerKind = !negative && integer > uint64_t(INT64_MAX) ? IntegerKind::Unsigned : IntegerKind::Signed;
            }
            return true;
        }
        return ParseGeneral(start, scan, out.number);
    }

    static bool ParseGeneral(const char* start, const char* stop, double& number)
    {
        const std::from_chars_result result = std::from_chars(start, stop, number, std::chars_format::general);
        if (result.ptr != stop)
            return false;
        if (result.ec == std::errc::result_out_of_range)
        {
            // Too small for a double (a negative exponent) reads as zero of its sign; too large fails.
            const char* exponent = static_cast<const char*>(std::memchr(start, 'e', static_cast<size_t>(stop - start)));
            if (exponent == nullptr)
                exponent = static_cast<const char*>(std::memchr(start, 'E', static_cast<size_t>(stop - start)));
            if (exponent == nullptr || exponent + 1 == stop || exponent[1] != '-')
                return false;
            number = *start == '-' ? -0.0 : 0.0;
            return true;
        }
        return result.ec == std::errc();
    }

    // Called at the opening quote; leaves the cursor after the closing one.
    bool ParseString(std::string_view& out)
    {
        const char* start = ++cursor;
        const char* scan = start;
        bool escaped = false;
        for (;;)
        {
#if defined(__SSE2__)
            // Sixteen bytes at a time to the next quote, backslash or control byte.
            const __m128i quote = _mm_set1_epi8('"');
            const __m128i backslash = _mm_set1_epi8('\\');
            const __m128i controlMax = _mm_set1_epi8(0x1F);
            while (end - scan >= 16)
            {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scan));
                const __m128i isControl = _mm_cmpeq_epi8(_mm_max_epu8(bytes, controlMax), controlMax);
                const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                                  isControl);
                const int mask = _mm_movemask_epi8(stop);
                if (mask != 0)
                {
                    scan += __builtin_ctz(static_cast<unsigned>(mask));
                    break;
                }
                scan += 16;
            }
#endif
            while (scan != end && !Is(*scan, ClassStringStop))
                ++scan;
            if (scan == end)
                return false;
            const char stop = *scan;
            if (stop == '"')
                break;
            if (stop != '\\')
                return false; // a raw control byte
            // The escape's own validity is checked while decoding; here it only must not be cut off.
            if (end - scan < 2)
                return false;
            escaped = true;
            scan += 2;
        }
        cursor = scan + 1;
        if (!escaped)
        {
            out = std::string_view(start, static_cast<size_t>(scan - start));
            return true;
        }
        return DecodeEscapes(std::string_view(start, static_cast<size_t>(scan - start)), out);
    }

    // Decoding never grows the text (an escape of n bytes gives at most n bytes), so the literal's
    // length is enough room.
    bool DecodeEscapes(std::string_view literal, std::string_view& out)
    {
        char* const buffer = static_cast<char*>(arena.Allocate(literal.size() > 0 ? literal.size() : 1, 1));
        if (buffer == nullptr)
            return false;
        char* write = buffer;
        const char* read = literal.data();
        const char* const stop = read + literal.size();
        while (read != stop)
        {
            const char* next = static_cast<const char*>(std::memchr(read, '\\', static_cast<size_t>(stop - read)));
            if (next == nullptr)
                next = stop;
            std::memcpy(write, read, static_cast<size_t>(next - read));
            write += next - read;
            read = next;
            if (read == stop)
                break;
            // The scan guaranteed a byte after every backslash.
            const char letter = read[1];
            read += 2;
            switch (letter)
            {
            case '"': *write++ = '"'; break;
            case '\\': *write++ = '\\'; break;
            case '/': *write++ = '/'; break;
            case 'b': *write++ = '\b'; break;
            case 'f': *write++ = '\f'; break;
            case 'n': *write++ = '\n'; break;
            case 'r': *write++ = '\r'; break;
            case 't': *write++ = '\t'; break;
            case 'u':
            {
                if (stop - read < 4)
                    return false;
                const int32_t unit = ReadHex4(read);
                if (unit < 0)
                    return false;
                read += 4;
                uint32_t codePoint = static_cast<uint32_t>(unit);
                if (unit >= 0xDC00 && unit <= 0xDFFF)
                    return false; // a low half without its high half
                if (unit >= 0xD800 && unit <= 0xDBFF)
                {
                    if (stop - read < 6 || read[0] != '\\' || read[1] != 'u')
                        return false;
                    const int32_t low = ReadHex4(read + 2);
                    if (low < 0xDC00 || low > 0xDFFF)
                        return false;
                    read += 6;
                    codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + static_cast<uint32_t>(low - 0xDC00);
                }
                write = WriteUtf8(write, codePoint);
                break;
            }
            default: return false;
            }
        }
        out = std::string_view(buffer, static_cast<size_t>(write - buffer));
        return true;
    }

    bool ParseArray(size_t slot, uint32_t depth)
    {
        if (depth >= MaxDepth)
            return false;
        ++cursor;
        SkipWhitespace();
        valueStack[slot].kind = Kind::Array;
        if (cursor != end && *cursor == ']')
        {
            ++cursor;
            return true;
        }
        const size_t base = valueStack.size();
        for (;;)
        {
            valueStack.emplace_back();
            if (!ParseValue(valueStack.size() - 1, depth + 1))
                return false;
            SkipWhitespace();
            if (cursor == end)
                return false;
            const char next = *cursor++;
            if (next == ']')
                break;
            if (next != ',')
                return false;
        }
        return TakeChildren(valueStack[slot], base);
    }

    bool ParseObject(size_t slot, uint32_t depth)
    {
        if (depth >= MaxDepth)
            return false;
        ++cursor;
        SkipWhitespace();
        valueStack[slot].kind = Kind::Object;
        if (cursor != end && *cursor == '}')
        {
            ++cursor;
            return true;
        }
        const size_t base = valueStack.size();
        const size_t keyBase = keyStack.size();
        for (;;)
        {
            SkipWhitespace();
            if (cursor == end || *cursor != '"')
                return false;
            std::string_view key;
            if (!ParseString(key))
                return false;
            SkipWhitespace();
            if (cursor == end || *cursor != ':')
                return false;
            ++cursor;
            keyStack.push_back(key);
            valueStack.emplace_back();
            if (!ParseValue(valueStack.size() - 1, depth + 1))
                return false;
            SkipWhitespace();
            if (cursor == end)
                return false;
            const char next = *cursor++;
            if (next == '}')
                break;
            if (next != ',')
                return false;
        }
        Value& out = valueStack[slot];
        const size_t keyCount = keyStack.size() - keyBase;
        if (keyCount > MaxElements)
            return false;
        auto* keys = static_cast<std::string_view*>(arena.Allocate(keyCount * sizeof(std::string_view), alignof(std::string_view)));
        if (keys == nullptr)
            return false;
        for (size_t i = 0; i < keyCount; ++i)
            new (keys + i) std::string_view(keyStack[keyBase + i]);
        keyStack.resize(keyBase);
        out.keys = List<std::string_view>::Borrow(keys, static_cast<uint32_t>(keyCount), true);
        return TakeChildren(out, base);
    }

    // The container's elements move from the stack into exactly sized arena storage: one bump
    // allocation per container, and nothing to free one by one when the tree goes.
    bool TakeChildren(Value& out, size_t base)
    {
        const size_t count = valueStack.size() - base;
        if (count > MaxElements)
            return false;
        auto* children = static_cast<Value*>(arena.Allocate(count * sizeof(Value), alignof(Value)));
        if (children == nullptr)
            return false;
        const auto first = valueStack.begin() + static_cast<ptrdiff_t>(base);
        std::uninitialized_move(first, valueStack.end(), children);
        valueStack.erase(first, valueStack.end());
        // Every element is fresh from this parser: its lists are empty or arena storage themselves.
        out.children = List<Value>::Borrow(children, static_cast<uint32_t>(count), true);
        return true;
    }
};
} // namespace

bool Parse(Value& out, std::string_view text, Arena& arena)
{
    out.Destroy();
    JsonParser parser(text, arena);
    if (parser.ParseDocument(out))
        return true;
    // The partial tree goes with the failure: the caller sees only the null value.
    out.Destroy();
    return false;
}
} // namespace Quillfern::JSON
