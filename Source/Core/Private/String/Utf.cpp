// UTF-8 <-> UTF-16 conversion, lenient in the way the engine's text sources need: bad input becomes
// U+FFFD, never an error, so a mangled file name or clipboard text still shows up.
#include <Quillfern/Core/StringUtils.h>

#include <cstdint>

namespace Quillfern::Platform
{
namespace
{
constexpr char16_t Replacement = 0xFFFD;

void AppendUtf8(std::string& out, uint32_t codePoint)
{
    if (codePoint < 0x80)
    {
        out += static_cast<char>(codePoint);
    }
    else if (codePoint < 0x800)
    {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}
} // namespace

std::u16string Utf8ToWide(std::string_view text)
{
    std::u16string wide;
    if (text.empty())
        return wide;
    wide.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size)
    {
        const unsigned char lead = bytes[i];
        if (lead < 0x80)
        {
            wide += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        // The well-formed sequences: the lead byte fixes the length and the range of the second byte
        // (which rules out overlong forms, encoded surrogates and values above U+10FFFF); every later
        // byte is 0x80..0xBF.
        size_t length = 0;
        unsigned char secondLow = 0x80;
        unsigned char secondHigh = 0xBF;
        uint32_t codePoint = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
            codePoint = lead & 0x1F;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            codePoint = lead & 0x0F;
            if (lead == 0xE0)
                secondLow = 0xA0;
            else if (lead == 0xED)
                secondHigh = 0x9F;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            codePoint = lead & 0x07;
            if (lead == 0xF0)
                secondLow = 0x90;
            else if (lead == 0xF4)
                secondHigh = 0x8F;
        }
        else
        {
            // A continuation byte without a lead, C0, C1 or F5..FF.
            wide += Replacement;
            ++i;
            continue;
        }
        // One U+FFFD per maximal ill-formed subsequence: the bytes taken so far are replaced together
        // and the byte that broke the sequence is read again as a new start.
        size_t taken = 1;
        bool complete = true;
        for (; taken < length; ++taken)
        {
            if (i + taken >= size)
            {
                complete = false;
                break;
            }
            const unsigned char next = bytes[i + taken];
            const unsigned char low = taken == 1 ? secondLow : 0x80;
            const unsigned char high = taken == 1 ? secondHigh : 0xBF;
            if (next < low || next > high)
            {
                complete = false;
                break;
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        i += taken;
        if (!complete)
        {
            wide += Replacement;
            continue;
        }
        if (codePoint >= 0x10000)
        {
            codePoint -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (codePoint >> 10));
            wide += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
        }
        else
        {
            wide += static_cast<char16_t>(codePoint);
        }
    }
    return wide;
}

std::string WideToUtf8(std::u16string_view text)
{
    std::string utf8;
    if (text.empty())
        return utf8;
    utf8.reserve(text.size() * 3);
    const size_t size = text.size();
    for (size_t i = 0; i < size; ++i)
    {
        const uint32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
        {
            AppendUtf8(utf8, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
            ++i;
        }
        else if (unit >= 0xD800 && unit <= 0xDFFF)
        {
            AppendUtf8(utf8, Replacement);
        }
        else
        {
            AppendUtf8(utf8, unit);
        }
    }
    return utf8;
}
} // namespace Quillfern::Platform
