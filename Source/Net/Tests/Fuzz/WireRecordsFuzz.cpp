// WireItemEvent::Decode, WireItem::DecodeList and WireText over arbitrary frames: names always come back
// as valid UTF-8, and a decoded event encodes and decodes to the same header.
#include "Net/WireRecords.h"

#include <cstdlib>

namespace
{
bool FuzzValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size())
    {
        const uint8_t lead = uint8_t(text[i]);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
        {
            if ((uint8_t(text[i + k]) & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (uint8_t(text[i + k]) & 0x3F);
        }
        const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> frame(data, size);
    if (!FuzzValidUtf8(WireText::FromUtf16(frame)))
        std::abort();
    WireItemEvent event;
    if (!WireItemEvent::Decode(frame, event))
        return 0;
    if (!FuzzValidUtf8(event.name))
        std::abort();
    const auto items = WireItem::DecodeList(frame.subspan(WireItem::HeaderSize));
    const std::vector<uint8_t> encoded = WireItem::EncodeFrame(event, std::vector<Item>(items.begin(), items.end()));
    WireItemEvent back;
    if (!WireItemEvent::Decode(encoded, back) || back.eventType != event.eventType || back.view != event.view ||
        back.id != event.id || back.name.size() > event.name.size())
        std::abort();
    return 0;
}
