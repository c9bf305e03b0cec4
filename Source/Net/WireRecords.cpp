#include "Net/WireRecords.h"

#include "Net/GameProtocol.h"
#include "UI/Lang.h"

#include <Quillfern/Core/Memory.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace
{
void WireWriteU32(std::span<uint8_t> bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

void WireWriteF32(std::span<uint8_t> bytes, size_t at, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    WireWriteU32(bytes, at, bits);
}

void WireAppendUtf8(std::string& out, uint32_t codePoint)
{
    if (codePoint < 0x80)
        out += char(codePoint);
    else if (codePoint < 0x800)
    {
        out += char(0xC0 | codePoint >> 6);
        out += char(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        out += char(0xE0 | codePoint >> 12);
        out += char(0x80 | (codePoint >> 6 & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    }
    else
    {
        out += char(0xF0 | codePoint >> 18);
        out += char(0x80 | (codePoint >> 12 & 0x3F));
        out += char(0x80 | (codePoint >> 6 & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    }
}
} // namespace

namespace WireText
{
std::string FromUtf16(std::span<const uint8_t> field)
{
    constexpr uint32_t Replacement = 0xFFFD;
    std::string out;
    const size_t length = field.size();
    for (size_t i = 0; i + 1 < length; i += 2)
    {
        const uint32_t unit = uint32_t(field[i]) | uint32_t(field[i + 1]) << 8;
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit <= 0xDBFF)
        {
            // Joined only with a real low surrogate; anything else would encode a surrogate or a wrong
            // character, which is not UTF-8. The unit after a lone high half is read on its own.
            if (i + 3 < length)
            {
                const uint32_t next = uint32_t(field[i + 2]) | uint32_t(field[i + 3]) << 8;
                if (next >= 0xDC00 && next <= 0xDFFF)
                {
                    WireAppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            WireAppendUtf8(out, Replacement);
        }
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            WireAppendUtf8(out, Replacement);
        else
            WireAppendUtf8(out, unit);
    }
    return out;
}

void ToUtf16(std::string_view text, std::span<uint8_t> field)
{
    std::fill(field.begin(), field.end(), uint8_t(0));
    size_t written = 0;
    size_t i = 0;
    while (i < text.size())
    {
        const uint8_t lead = uint8_t(text[i]);
        uint32_t codePoint = lead;
        size_t length = 1;
        if (lead >= 0xF0)
        {
            codePoint = lead & 0x07;
            length = 4;
        }
        else if (lead >= 0xE0)
        {
            codePoint = lead & 0x0F;
            length = 3;
        }
        else if (lead >= 0xC0)
        {
            codePoint = lead & 0x1F;
            length = 2;
        }
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            codePoint = codePoint << 6 | (uint8_t(text[i + k]) & 0x3F);
        i += length;
        if (codePoint <= 0xFFFF)
        {
            if (written + 2 > field.size())
                return;
            field[written] = uint8_t(codePoint);
            field[written + 1] = uint8_t(codePoint >> 8);
            written += 2;
        }
        else
        {
            if (written + 4 > field.size())
                return;
            const uint32_t high = 0xD800 + ((codePoint - 0x10000) >> 10);
            const uint32_t low = 0xDC00 + (codePoint & 0x3FF);
            field[written] = uint8_t(high);
            field[written + 1] = uint8_t(high >> 8);
            field[written + 2] = uint8_t(low);
            field[written + 3] = uint8_t(low >> 8);
            written += 4;
        }
    }
}
} // namespace WireText

namespace WireItem
{
Item Decode(std::span<const uint8_t> record)
{
    Item item;
    if (record.size() < RecordSize)
        return item;
    std::memcpy(item.id.data(), record.data(), 16);
    item.kind = int32_t(GameProtocol::ReadU32(record, 16));
    item.listKind = int32_t(GameProtocol::ReadU32(record, 20));
    item.count = int32_t(GameProtocol::ReadU32(record, 24));
    item.price = GameProtocol::ReadF32(record, 28);
    item.weight = GameProtocol::ReadF32(record, 32);
    item.wearable = GameProtocol::ReadU32(record, 36) != 0;
    item.spareFlag = GameProtocol::ReadU32(record, 40) != 0;
    item.worn = GameProtocol::ReadU32(record, 44) != 0;
    item.marked = GameProtocol::ReadU32(record, 48) != 0;
    return item;
}

void Encode(const Item& item, std::span<uint8_t> out)
{
    if (out.size() < RecordSize)
        return;
    std::fill_n(out.begin(), RecordSize, uint8_t(0));
    std::memcpy(out.data(), item.id.data(), 16);
    WireWriteU32(out, 16, uint32_t(item.kind));
    WireWriteU32(out, 20, uint32_t(item.listKind));
    WireWriteU32(out, 24, uint32_t(item.count));
    WireWriteF32(out, 28, item.price);
    WireWriteF32(out, 32, item.weight);
    WireWriteU32(out, 36, item.wearable ? 1 : 0);
    WireWriteU32(out, 40, item.spareFlag ? 1 : 0);
    WireWriteU32(out, 44, item.worn ? 1 : 0);
    WireWriteU32(out, 48, item.marked ? 1 : 0);
}

std::pmr::vector<Item> DecodeList(std::span<const uint8_t> records)
{
    std::pmr::vector<Item> items(Quillfern::Memory::GetResource(Quillfern::MemoryTag::Game));
    items.reserve(records.size() / RecordSize);
    for (size_t at = 0; at + RecordSize <= records.size(); at += RecordSize)
        items.push_back(Decode(records.subspan(at, RecordSize)));
    return items;
}

std::vector<uint8_t> EncodeFrame(const WireItemEvent& event, std::span<const Item> items)
{
    std::vector<uint8_t> frame(HeaderSize + RecordSize * items.size(), 0);
    std::span<uint8_t> bytes(frame);
    bytes[0] = 9;
    WireWriteU32(bytes, 4, uint32_t(event.eventType));
    bytes[8] = uint8_t(event.view);
    bytes[9] = uint8_t(event.view >> 8);
    WireText::ToUtf16(event.name, bytes.subspan(10, 60));
    std::memcpy(bytes.data() + 72, event.id.data(), 16);
    for (int i = 0; i < 3; ++i)
    {
        WireWriteF32(bytes, 88 + 4 * i, event.position[i]);
        WireWriteF32(bytes, 100 + 4 * i, event.angles[i]);
    }
    for (size_t i = 0; i < items.size(); ++i)
        Encode(items[i], bytes.subspan(HeaderSize + RecordSize * i, RecordSize));
    return frame;
}

std::string KeyText(int32_t kind)
{
    if (kind == 0)
        return {};
    return std::string(Lang::Get(fmt::format("item:{}", kind)));
}
} // namespace WireItem

bool WireItemEvent::Decode(std::span<const uint8_t> frame, WireItemEvent& event)
{
    if (frame.size() < WireItem::HeaderSize)
        return false;
    event.eventType = int32_t(GameProtocol::ReadU32(frame, 4));
    event.view = uint16_t(frame[8] | frame[9] << 8);
    event.name = WireText::FromUtf16(frame.subspan(10, 60));
    std::memcpy(event.id.data(), frame.data() + 72, 16);
    for (int i = 0; i < 3; ++i)
    {
        event.position[i] = GameProtocol::ReadF32(frame, 88 + 4 * i);
        event.angles[i] = GameProtocol::ReadF32(frame, 100 + 4 * i);
    }
    return true;
}
