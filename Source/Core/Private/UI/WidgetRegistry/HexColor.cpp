#include <Quillfern/Core/HexColor.h>
#include <Quillfern/Core/StringUtils.h>

namespace Quillfern
{
bool ParseHexColor(std::string_view text, Color& out)
{
    if (!text.empty() && text[0] == '#')
        text.remove_prefix(1);
    const size_t length = text.size();
    if (length != 3 && length != 4 && length != 6 && length != 8)
        return false;
    int digits[8];
    for (size_t i = 0; i < length; ++i)
        if ((digits[i] = String::HexDigitValue(text[i])) < 0)
            return false;
    const bool wide = length >= 6;
    const size_t channels = wide ? length / 2 : length;
    float values[4] = {0, 0, 0, 1};
    for (size_t c = 0; c < channels; ++c)
        values[c] = wide ? static_cast<float>(digits[2 * c] * 16 + digits[2 * c + 1]) / 255.0f
                         : static_cast<float>(digits[c]) / 15.0f;
    out = Color{values[0], values[1], values[2], values[3]};
    return true;
}
} // namespace Quillfern
