// JSON::Serialize: compact or tab-indented text from a JSON::Value tree.
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>

#include <fmt/compile.h>
#include <fmt/format.h>

#include <cfloat>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quillfern::JSON
{
namespace
{
void AppendTabs(std::string& out, uint32_t count)
{
    out.append(count, '\t');
}

void WriteNumber(std::string& out, const Value& value)
{
    if (!std::isfinite(value.number))
    {
        QF_LOG_WARN("Serialization", "JsonSerialize: non-finite number written as null");
        out += "null";
        return;
    }
    // The shortest round-trip form of a double or float is at most 24 characters.
    char buffer[32];
    char* end;
    // An exact integer is written digit for digit: a 64-bit hash or id must not pass through a double.
    if (value.IsInteger())
    {
        if (value.integerKind == IntegerKind::Unsigned)
            end = fmt::format_to(buffer, FMT_COMPILE("{}"), value.integer);
        else
            end = fmt::format_to(buffer, FMT_COMPILE("{}"), static_cast<int64_t>(value.integer));
        out.append(buffer, end);
        return;
    }
    // Whole numbers below 10^15 print as their digits in the shortest form as well (negative zero
    // excepted), and integer formatting is much cheaper.
    const double magnitude = std::fabs(value.number);
    if (magnitude < 1e15 && value.number == std::trunc(value.number) && !(value.number == 0.0 && std::signbit(value.number)) &&
        (value.singlePrecision == 0 || magnitude < 16777216.0))
    {
        end = fmt::format_to(buffer, FMT_COMPILE("{}"), static_cast<int64_t>(value.number));
        out.append(buffer, end);
        return;
    }
    // A double beyond the float range has no float form (the narrowing would be undefined), so it keeps
    // its double form: written as "inf" it would not read back.
    if (value.singlePrecision != 0 && std::fabs(value.number) <= static_cast<double>(FLT_MAX))
        end = fmt::format_to(buffer, FMT_COMPILE("{}"), static_cast<float>(value.number));
    else
        end = fmt::format_to(buffer, FMT_COMPILE("{}"), value.number);
    out.append(buffer, end);
}

void WriteQuoted(std::string& out, std::string_view text)
{
    out += '"';
    WriteEscaped(out, text);
    out += '"';
}
} // namespace

void WriteEscaped(std::string& out, std::string_view text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    const char* data = text.data();
    const size_t size = text.size();
    size_t runStart = 0;
    size_t i = 0;
    while (i < size)
    {
#if defined(__SSE2__)
        // Sixteen bytes at a time past the bytes that need no escape.
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i controlMax = _mm_set1_epi8(0x1F);
        while (size - i >= 16)
        {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i isControl = _mm_cmpeq_epi8(_mm_max_epu8(bytes, controlMax), controlMax);
            const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                              isControl);
            const int mask = _mm_movemask_epi8(stop);
            if (mask != 0)
            {
                i += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
                break;
            }
            i += 16;
        }
        if (i >= size)
            break;
#endif
        const unsigned char byte = static_cast<unsigned char>(data[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
        {
            ++i;
            continue;
        }
        out.append(data + runStart, i - runStart);
        runStart = ++i;
        switch (byte)
        {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        default:
        {
            const char escape[6] = {'\\', 'u', '0', '0', Hex[byte >> 4], Hex[byte & 0xF]};
            out.append(escape, sizeof(escape));
            break;
        }
        }
    }
    out.append(data + runStart, size - runStart);
}

void SerializeValue(const Value& value, std::string& out, bool indent, uint32_t depth)
{
    const bool container = value.kind == Kind::Array || value.kind == Kind::Object;
    // The parser refuses a container at depth MaxDepth and anything deeper, so those are written as
    // null: whatever this writes must read back.
    if (depth > MaxDepth || (container && depth >= MaxDepth))
    {
        out += "null";
        return;
    }
    switch (value.kind)
    {
    case Kind::Null: out += "null"; return;
    case Kind::Boolean: out += value.boolean != 0 ? "true" : "false"; return;
    case Kind::Number: WriteNumber(out, value); return;
    case Kind::String: WriteQuoted(out, value.string); return;
    case Kind::Array:
    {
        const size_t count = value.children.size();
        if (count == 0)
        {
            out += "[]";
            return;
        }
        out += '[';
        if (indent)
            out += '\n';
        for (size_t i = 0; i < count; ++i)
        {
            if (indent)
                AppendTabs(out, depth + 1);
            SerializeValue(value.children[i], out, indent, depth + 1);
            if (i + 1 < count)
                out += ',';
            if (indent)
                out += '\n';
        }
        if (indent)
            AppendTabs(out, depth);
        out += ']';
        return;
    }
    case Kind::Object:
    {
        // A hand-built object may have lost the pairing of keys and values; only pairs are members.
        const size_t count = std::min(value.keys.size(), value.children.size());
        if (count == 0)
        {
            out += "{}";
            return;
        }
        out += '{';
        if (indent)
            out += '\n';
        for (size_t i = 0; i < count; ++i)
        {
            if (indent)
                AppendTabs(out, depth + 1);
            WriteQuoted(out, value.keys[i]);
            out += indent ? ": " : ":";
            SerializeValue(value.children[i], out, indent, depth + 1);
            if (i + 1 < count)
                out += ',';
            if (indent)
                out += '\n';
        }
        if (indent)
            AppendTabs(out, depth);
        out += '}';
        return;
    }
    }
    // A kind byte outside the enumeration (memory written by hand) has no text form.
    out += "null";
}

std::string Serialize(const Value& value, bool indent)
{
    std::string out;
    SerializeValue(value, out, indent, 0);
    return out;
}
} // namespace Quillfern::JSON
