// JSON::Serialize: compact or tab-indented text from a JSON::Value tree.
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quillfern::JSON
{
namespace
{
// The output is written through a cursor into room reserved ahead in the string: each token asks for its
// largest size once and is stored without further checks; the string is cut to what was written at
// the end. The room grows by doubling, so the text is moved a logarithmic number of times. Room the
// string already holds is taken a stretch at a time, so a short text written into a large reservation
// touches only what it uses.
class JsonTextSink
{
public:
    explicit JsonTextSink(std::string& out) : Out(out), Start(out.size())
    {
        Out.resize(Start + 256);
        Cursor = Out.data() + Start;
        Limit = Out.data() + Out.size();
    }
    ~JsonTextSink() { Out.resize(static_cast<size_t>(Cursor - Out.data())); }
    JsonTextSink(const JsonTextSink&) = delete;
    JsonTextSink& operator=(const JsonTextSink&) = delete;

    // Room for at least count more bytes at the cursor. Kept inline: every token asks.
    [[gnu::always_inline]] char* Reserve(size_t count)
    {
        if (static_cast<size_t>(Limit - Cursor) < count)
            Grow(count);
        return Cursor;
    }
    void Advance(char* to) { Cursor = to; }
    void Put(char c)
    {
        Reserve(1);
        *Cursor++ = c;
    }
    template <size_t N> void Put(const char (&literal)[N])
    {
        char* at = Reserve(N - 1);
        std::memcpy(at, literal, N - 1);
        Cursor = at + (N - 1);
    }
    void PutBytes(const char* data, size_t size)
    {
        char* at = Reserve(size);
        if (size != 0)
            std::memcpy(at, data, size);
        Cursor = at + size;
    }
    void PutTabs(uint32_t count)
    {
        char* at = Reserve(count);
        std::memset(at, '\t', count);
        Cursor = at + count;
    }

private:
    [[gnu::noinline]] void Grow(size_t count)
    {
        const size_t used = static_cast<size_t>(Cursor - Out.data());
        size_t size = std::max(used + count, Out.size() * 2);
        if (used + count <= Out.capacity())
        {
            // Within the reservation the text never moves, and the room is taken a stretch at a time:
            // resizing fills it with zeros, and a stretch that is still in the cache when the text
            // overwrites it costs a fraction of zeros written out to memory and read back.
            size = std::min(Out.capacity(), std::max(used + count, Out.size() + ReservedStretch));
        }
        Out.resize(size);
        Cursor = Out.data() + used;
        Limit = Out.data() + Out.size();
    }

    static constexpr size_t ReservedStretch = 16 * 1024;

    std::string& Out;
    size_t Start;
    char* Cursor = nullptr;
    char* Limit = nullptr;
};

// Two decimal digits of every number below 100.
constexpr char DigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                              "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                              "8081828384858687888990919293949596979899";

// The decimal digits of value, ending at end; returns where they start.
// Eight digits at a time split off with one 64-bit division; the pairs within them come from 32-bit
// arithmetic, which is cheaper, and the two halves of a group do not wait for each other.
char* WriteDigitsBackward(char* end, uint64_t value)
{
    while (value >= 100000000)
    {
        const auto group = static_cast<uint32_t>(value % 100000000);
        value /= 100000000;
        const uint32_t high = group / 10000;
        const uint32_t low = group % 10000;
        end -= 8;
        std::memcpy(end, DigitPairs + (high / 100) * 2, 2);
        std::memcpy(end + 2, DigitPairs + (high % 100) * 2, 2);
        std::memcpy(end + 4, DigitPairs + (low / 100) * 2, 2);
        std::memcpy(end + 6, DigitPairs + (low % 100) * 2, 2);
    }
    auto rest = static_cast<uint32_t>(value);
    while (rest >= 100)
    {
        end -= 2;
        std::memcpy(end, DigitPairs + (rest % 100) * 2, 2);
        rest /= 100;
    }
    if (rest >= 10)
    {
        end -= 2;
        std::memcpy(end, DigitPairs + rest * 2, 2);
        return end;
    }
    *--end = static_cast<char>('0' + rest);
    return end;
}

// A finite value in the text the "{}" format gives it: the shortest digits that read back to the value,
// from the same digit generator the format uses (Dragonbox), laid out by the same rules. Fixed notation
// for decimal exponents from -4 to 15, else one digit, the rest after a point, and "e" with a sign and at
// least two exponent digits. Writes at most 26 bytes.
template <typename T> char* WriteShortest(char* at, T value)
{
    if (std::signbit(value))
    {
        *at++ = '-';
        value = -value;
    }
    const auto decimal = fmt::detail::dragonbox::to_decimal(value);
    char buffer[24];
    char* const end = buffer + sizeof(buffer);
    const char* digits = WriteDigitsBackward(end, decimal.significand);
    const int count = static_cast<int>(end - digits);
    const int exponent = decimal.exponent;
    const int leading = exponent + count - 1; // the exponent of the first digit
    if (leading < -4 || leading >= 16)
    {
        *at++ = digits[0];
        if (count > 1)
        {
            *at++ = '.';
            std::memcpy(at, digits + 1, static_cast<size_t>(count - 1));
            at += count - 1;
        }
        *at++ = 'e';
        int power = leading;
        if (power < 0)
        {
            *at++ = '-';
            power = -power;
        }
        else
            *at++ = '+';
        if (power >= 100)
        {
            if (power >= 1000)
                *at++ = static_cast<char>('0' + power / 1000);
            *at++ = static_cast<char>('0' + (power / 100) % 10);
            power %= 100;
        }
        std::memcpy(at, DigitPairs + power * 2, 2);
        return at + 2;
    }
    if (exponent >= 0)
    {
        // 1234e5: the digits and the zeros (at most 15 in all, the first digit's exponent being below 16).
        std::memcpy(at, digits, static_cast<size_t>(count));
        at += count;
        std::memset(at, '0', static_cast<size_t>(exponent));
        return at + exponent;
    }
    const int whole = exponent + count; // digits before the point
    if (whole > 0)
    {
        std::memcpy(at, digits, static_cast<size_t>(whole));
        at += whole;
        *at++ = '.';
        std::memcpy(at, digits + whole, static_cast<size_t>(count - whole));
        return at + (count - whole);
    }
    *at++ = '0';
    *at++ = '.';
    std::memset(at, '0', static_cast<size_t>(-whole));
    at += -whole;
    std::memcpy(at, digits, static_cast<size_t>(count));
    return at + count;
}

// An integer's digits, with a '-' in front of a negative one.
char* WriteInteger(char* at, int64_t value)
{
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0)
    {
        *at++ = '-';
        magnitude = 0 - magnitude;
    }
    char buffer[24];
    char* const end = buffer + sizeof(buffer);
    const char* digits = WriteDigitsBackward(end, magnitude);
    const auto count = static_cast<size_t>(end - digits);
    std::memcpy(at, digits, count);
    return at + count;
}

char* WriteUnsigned(char* at, uint64_t value)
{
    char buffer[24];
    char* const end = buffer + sizeof(buffer);
    const char* digits = WriteDigitsBackward(end, value);
    const auto count = static_cast<size_t>(end - digits);
    std::memcpy(at, digits, count);
    return at + count;
}

void WriteNumber(JsonTextSink& out, const Value& value)
{
    if (!std::isfinite(value.number))
    {
        QF_LOG_WARN("Serialization", "JsonSerialize: non-finite number written as null");
        out.Put("null");
        return;
    }
    // The shortest round-trip form of a double or float is at most 26 characters, an integer's 20.
    char* at = out.Reserve(32);
    // An exact integer is written digit for digit: a 64-bit hash or id must not pass through a double.
    if (value.IsInteger())
    {
        if (value.integerKind == IntegerKind::Unsigned)
            out.Advance(WriteUnsigned(at, value.integer));
        else
            out.Advance(WriteInteger(at, static_cast<int64_t>(value.integer)));
        return;
    }
    // Whole numbers below 10^15 print as their digits in the shortest form as well (negative zero
    // excepted), and integer formatting is much cheaper.
    const double magnitude = std::fabs(value.number);
    if (magnitude < 1e15 && value.number == std::trunc(value.number) && !(value.number == 0.0 && std::signbit(value.number)) &&
        (value.singlePrecision == 0 || magnitude < 16777216.0))
    {
        out.Advance(WriteInteger(at, static_cast<int64_t>(value.number)));
        return;
    }
    // A double beyond the float range has no float form (the narrowing would be undefined), so it keeps
    // its double form: written as "inf" it would not read back.
    if (value.singlePrecision != 0 && magnitude <= static_cast<double>(FLT_MAX))
        out.Advance(WriteShortest(at, static_cast<float>(value.number)));
    else
        out.Advance(WriteShortest(at, value.number));
}

// Bytes of text from offset on that need no escape.
size_t JsonPlainRun(const char* data, size_t size, size_t offset)
{
    size_t i = offset;
#if defined(__SSE2__)
    // Sixteen bytes at a time.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i controlMax = _mm_set1_epi8(0x1F);
    while (size - i >= 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i isControl = _mm_cmpeq_epi8(_mm_max_epu8(bytes, controlMax), controlMax);
        const __m128i stop =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), isControl);
        const int mask = _mm_movemask_epi8(stop);
        if (mask != 0)
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) - offset;
        i += 16;
    }
#endif
    while (i < size)
    {
        const unsigned char byte = static_cast<unsigned char>(data[i]);
        if (byte < 0x20 || byte == '"' || byte == '\\')
            break;
        ++i;
    }
    return i - offset;
}

// The escape of one byte that needs one; returns its length.
size_t JsonEscapeByte(unsigned char byte, char* to)
{
    static constexpr char Hex[] = "0123456789abcdef";
    char letter = 0;
    switch (byte)
    {
    case '"': letter = '"'; break;
    case '\\': letter = '\\'; break;
    case 0x08: letter = 'b'; break;
    case 0x09: letter = 't'; break;
    case 0x0A: letter = 'n'; break;
    case 0x0C: letter = 'f'; break;
    case 0x0D: letter = 'r'; break;
    default:
    {
        const char escape[6] = {'\\', 'u', '0', '0', Hex[byte >> 4], Hex[byte & 0xF]};
        std::memcpy(to, escape, sizeof(escape));
        return sizeof(escape);
    }
    }
    to[0] = '\\';
    to[1] = letter;
    return 2;
}

// A double quote, the escaped bytes, a double quote.
void WriteQuoted(JsonTextSink& out, std::string_view text)
{
    const char* data = text.data();
    const size_t size = text.size();
    // Room for the quotes and the text unescaped; each escape asks for its own.
    char* at = out.Reserve(size + 2);
    *at++ = '"';
    size_t i = 0;
    while (true)
    {
        const size_t run = JsonPlainRun(data, size, i);
        if (run != 0)
            std::memcpy(at, data + i, run);
        at += run;
        i += run;
        if (i >= size)
            break;
        out.Advance(at);
        // The escape takes at most 6 bytes where the text had 1; the rest and the closing quote follow.
        at = out.Reserve(6 + (size - i - 1) + 1);
        at += JsonEscapeByte(static_cast<unsigned char>(data[i]), at);
        ++i;
    }
    *at++ = '"';
    out.Advance(at);
}

// The tree is walked depth first and its nodes are large, and a parsed tree keeps each container's lists
// where the parser closed it, not where the walk goes next: waiting for one list after another would
// cost a trip to memory per container. So a container asks for the lines of its children's lists all at
// once on entry (and, in a long container, for those a stretch ahead of the walk): the trips overlap, and
// by the time the walk reaches a child its lists have arrived.
constexpr size_t PrefetchAhead = 16;       // children of a long container asked for ahead of the walk
constexpr size_t PrefetchListBytes = 1024; // of one list; the rest streams in behind the walk

inline void PrefetchBytes(const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    const size_t capped = std::min(size, PrefetchListBytes);
    for (size_t offset = 0; offset < capped; offset += 64)
        __builtin_prefetch(bytes + offset);
}

inline void PrefetchJsonNode(const Value& node)
{
    if (node.kind == Kind::String)
        __builtin_prefetch(node.string.data());
    else if (node.kind == Kind::Array || node.kind == Kind::Object)
    {
        PrefetchBytes(node.children.data(), node.children.size() * sizeof(Value));
        PrefetchBytes(node.keys.data(), node.keys.size() * sizeof(std::string_view));
    }
}

inline void PrefetchChildren(const Value& container, size_t count)
{
    const Value* children = container.children.data();
    const size_t first = std::min(count, PrefetchAhead);
    for (size_t i = 0; i < first; ++i)
        PrefetchJsonNode(children[i]);
}

void WriteJsonNode(JsonTextSink& out, const Value& value, bool indent, uint32_t depth)
{
    const bool container = value.kind == Kind::Array || value.kind == Kind::Object;
    // The parser refuses a container at depth MaxDepth and anything deeper, so those are written as
    // null: whatever this writes must read back.
    if (depth > MaxDepth || (container && depth >= MaxDepth))
    {
        out.Put("null");
        return;
    }
    switch (value.kind)
    {
    case Kind::Null: out.Put("null"); return;
    case Kind::Boolean:
        if (value.boolean != 0)
            out.Put("true");
        else
            out.Put("false");
        return;
    case Kind::Number: WriteNumber(out, value); return;
    case Kind::String: WriteQuoted(out, value.string); return;
    case Kind::Array:
    {
        const size_t count = value.children.size();
        if (count == 0)
        {
            out.Put("[]");
            return;
        }
        out.Put('[');
        if (indent)
            out.Put('\n');
        PrefetchChildren(value, count);
        for (size_t i = 0; i < count; ++i)
        {
            if (i + PrefetchAhead < count)
                PrefetchJsonNode(value.children[i + PrefetchAhead]);
            if (indent)
                out.PutTabs(depth + 1);
            WriteJsonNode(out, value.children[i], indent, depth + 1);
            if (i + 1 < count)
                out.Put(',');
            if (indent)
                out.Put('\n');
        }
        if (indent)
            out.PutTabs(depth);
        out.Put(']');
        return;
    }
    case Kind::Object:
    {
        // A hand-built object may have lost the pairing of keys and values; only pairs are members.
        const size_t count = std::min(value.keys.size(), value.children.size());
        if (count == 0)
        {
            out.Put("{}");
            return;
        }
        out.Put('{');
        if (indent)
            out.Put('\n');
        PrefetchChildren(value, count);
        for (size_t i = 0; i < count; ++i)
        {
            if (i + PrefetchAhead < count)
                PrefetchJsonNode(value.children[i + PrefetchAhead]);
            if (i + 1 < count)
                __builtin_prefetch(value.keys[i + 1].data());
            if (indent)
                out.PutTabs(depth + 1);
            WriteQuoted(out, value.keys[i]);
            if (indent)
                out.Put(": ");
            else
                out.Put(':');
            WriteJsonNode(out, value.children[i], indent, depth + 1);
            if (i + 1 < count)
                out.Put(',');
            if (indent)
                out.Put('\n');
        }
        if (indent)
            out.PutTabs(depth);
        out.Put('}');
        return;
    }
    }
    // A kind byte outside the enumeration (memory written by hand) has no text form.
    out.Put("null");
}
} // namespace

void WriteEscaped(std::string& out, std::string_view text)
{
    const char* data = text.data();
    const size_t size = text.size();
    size_t i = 0;
    while (i < size)
    {
        const size_t run = JsonPlainRun(data, size, i);
        out.append(data + i, run);
        i += run;
        if (i >= size)
            break;
        char escape[6];
        out.append(escape, JsonEscapeByte(static_cast<unsigned char>(data[i]), escape));
        ++i;
    }
}

void SerializeValue(const Value& value, std::string& out, bool indent, uint32_t depth)
{
    JsonTextSink sink(out);
    WriteJsonNode(sink, value, indent, depth);
}

std::string Serialize(const Value& value, bool indent)
{
    // Documents written on one thread tend to be alike in size. Starting from the size of the last one, a
    // large document is written into one block instead of a string grown step by step, each step a fresh
    // block (fresh pages for the system to hand over) that the text is copied into. A much smaller
    // document gives the room it did not use back.
    thread_local size_t lastSize = 0;
    std::string out;
    out.reserve(lastSize + lastSize / 16);
    SerializeValue(value, out, indent, 0);
    lastSize = out.size();
    if (out.capacity() > 2 * out.size() + 4096)
        out.shrink_to_fit();
    return out;
}
} // namespace Quillfern::JSON
