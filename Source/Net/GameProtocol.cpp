#include "Net/GameProtocol.h"

#include "Net/Inflate.h"

#include <Quillfern/Core/Log.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace GameProtocol
{
uint32_t ReadU32(std::span<const uint8_t> bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

float ReadF32(std::span<const uint8_t> bytes, size_t at)
{
    const uint32_t bits = ReadU32(bytes, at);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

CommandLine SplitCommand(std::string_view line)
{
    CommandLine out;
    const size_t bar = line.find('|');
    if (bar == std::string_view::npos)
    {
        out.channel = line;
        return out;
    }
    out.channel = line.substr(0, bar);
    const std::string_view rest = line.substr(bar + 1);
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        out.command = rest;
    else
    {
        out.command = rest.substr(0, colon);
        out.arguments = rest.substr(colon + 1);
    }
    return out;
}

bool IsKnownChannel(std::string_view channel)
{
    if (channel.size() < 2 || channel.size() > 11)
        return false;
    return channel == "auth_tcp" || channel == "auth_udp" || channel == "sys" || channel == "pl" ||
           channel == "notice" || channel == "push_notifi";
}

uint64_t ReadWornMask(std::span<const uint8_t> frame)
{
    if (frame.size() < 148)
        return 0;
    uint64_t mask = 0;
    // The first three flags sit out of order on the wire: bit 0 at 16, bit 1 at 8, bit 2 at 12.
    constexpr size_t FirstThree[3] = {16, 8, 12};
    for (uint32_t bit = 0; bit < 3; ++bit)
        if (ReadU32(frame, FirstThree[bit]) != 0)
            mask |= uint64_t(1) << bit;
    for (uint32_t bit = 3; bit <= 34; ++bit)
        if (ReadU32(frame, 20 + 4 * (bit - 3)) != 0)
            mask |= uint64_t(1) << bit;
    return mask;
}

namespace
{
// What one server frame may cost however its bundles nest: every bundle of it inflates from one shared
// allowance, so a small frame of bundles that each hold many copies of the next cannot multiply its work
// level by level. Each refusal is logged once per frame, so a bundle of thousands of broken or too deep
// bundles gives one line, not one per copy.
struct BundleWalk
{
    uint64_t allowance = uint64_t(MaxBundleDepth) * MaxBundleBytes;
    bool reportedInflate = false;
    bool reportedDepth = false;
};

void DispatchAtDepth(std::span<const uint8_t> frame, FrameSink& sink, uint32_t depth, BundleWalk& walk);

void DispatchBundle(std::span<const uint8_t> frame, FrameSink& sink, uint32_t depth, BundleWalk& walk)
{
    if (depth > MaxBundleDepth)
    {
        if (!walk.reportedDepth)
            QF_LOG_WARN("Net", "a bundle nested deeper than {} levels was dropped ({} bytes)", MaxBundleDepth,
                        frame.size());
        walk.reportedDepth = true;
        return;
    }
    std::pmr::vector<uint8_t> inflated;
    const bool decoded = Inflate::Decode(frame.subspan(1), inflated, std::min(MaxBundleBytes, walk.allowance));
    walk.allowance -= std::min<uint64_t>(walk.allowance, inflated.size());
    if (!decoded)
    {
        if (!walk.reportedInflate)
            QF_LOG_ERROR("Net", "a bundle didn't inflate ({} bytes)", frame.size());
        walk.reportedInflate = true;
        return;
    }
    const std::span<const uint8_t> bytes(inflated);
    size_t at = 0;
    while (at + 4 <= bytes.size() && !sink.Stopped())
    {
        const uint32_t length = ReadU32(bytes, at);
        if (length > bytes.size() - at - 4)
            break;
        DispatchAtDepth(bytes.subspan(at + 4, length), sink, depth, walk);
        at += 4 + size_t(length);
    }
}

void DispatchAtDepth(std::span<const uint8_t> frame, FrameSink& sink, uint32_t depth, BundleWalk& walk)
{
    if (frame.empty())
        return;
    const uint8_t type = frame[0];
    const size_t size = frame.size();
    switch (FrameType(type))
    {
    case FrameType::PlayerEvent:
        if (size >= 12)
        {
            PlayerEventFrame event;
            event.playerId = int32_t(ReadU32(frame, 4));
            event.boop = ReadU32(frame, 8) != 0;
            event.backHit = size >= 16 && ReadU32(frame, 12) != 0;
            if (size >= PlayerEventSize)
            {
                event.full = true;
                event.weight = ReadF32(frame, 20);
                event.maximumWeight = ReadF32(frame, 24);
                event.death = ReadU32(frame, 36) != 0;
            }
            sink.OnPlayerEvent(event);
            return;
        }
        break;
    case FrameType::WeatherUpdate:
        if (size >= 16)
        {
            sink.OnWeather(ReadU32(frame, 4), ReadU32(frame, 8) != 0, ReadU32(frame, 12) != 0);
            return;
        }
        break;
    case FrameType::Command:
    {
        std::string_view text(reinterpret_cast<const char*>(frame.data()) + 1, size - 1);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.remove_suffix(1);
        sink.OnCommand(text);
        return;
    }
    case FrameType::ItemEvent:
    {
        WireItemEvent event;
        if (WireItemEvent::Decode(frame, event))
        {
            const std::pmr::vector<Item> items = WireItem::DecodeList(frame.subspan(WireItem::HeaderSize));
            sink.OnItemEvent(event, items);
            return;
        }
        break;
    }
    case FrameType::Status:
        if (size >= 12)
        {
            sink.OnStatus(ReadU32(frame, 4) != 0, ReadU32(frame, 8) != 0);
            return;
        }
        break;
    case FrameType::WornItems:
        if (size >= 148)
        {
            sink.OnWornItems(int32_t(ReadU32(frame, 4)), ReadWornMask(frame));
            return;
        }
        break;
    case FrameType::Stats:
        if (size >= 44)
        {
            StatsFrame stats;
            stats.bars = frame.subspan(4, 40);
            stats.energy = ReadF32(frame, 12);
            stats.hasCapacity = size >= 48;
            stats.baseCapacity = stats.hasCapacity ? ReadU32(frame, 44) : 0;
            sink.OnStats(stats);
            return;
        }
        break;
    case FrameType::Chat:
        if (size >= 40)
        {
            ChatFrame chat;
            chat.playerId = int32_t(ReadU32(frame, 4));
            chat.channel = ReadU32(frame, 8);
            chat.name = WireText::FromUtf16(frame.subspan(12, 26));
            chat.text = std::string_view(reinterpret_cast<const char*>(frame.data()) + 40, size - 40);
            sink.OnChat(chat);
            return;
        }
        break;
    case FrameType::Bundle:
        DispatchBundle(frame, sink, depth + 1, walk);
        return;
    default:
        break;
    }
    sink.OnIgnored(type, size);
}
} // namespace

void DispatchServerFrame(std::span<const uint8_t> frame, FrameSink& sink)
{
    BundleWalk walk;
    DispatchAtDepth(frame, sink, 0, walk);
}

std::vector<uint8_t> MakeHello(std::string_view ticket, std::string_view clientVersion)
{
    std::vector<uint8_t> frame(HelloSize, 0);
    frame[0] = uint8_t(FrameType::Hello);
    std::memcpy(frame.data() + 1, ticket.data(), std::min<size_t>(ticket.size(), 499));
    std::memcpy(frame.data() + 501, clientVersion.data(), std::min<size_t>(clientVersion.size(), 19));
    return frame;
}

std::vector<uint8_t> MakeCommand(std::string_view text)
{
    std::vector<uint8_t> frame;
    frame.reserve(text.size() + 2);
    frame.push_back(uint8_t(FrameType::Command));
    frame.insert(frame.end(), text.begin(), text.end());
    frame.push_back('\n');
    return frame;
}

std::vector<uint8_t> MakeChat(std::string_view text)
{
    std::vector<uint8_t> frame(40, 0);
    frame[0] = uint8_t(FrameType::Chat);
    frame.insert(frame.end(), text.begin(), text.end());
    return frame;
}

namespace
{
void WriteU32(std::vector<uint8_t>& frame, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        frame[at + i] = uint8_t(value >> (8 * i));
}
} // namespace

std::vector<uint8_t> MakeAction(uint32_t ownId, bool boop, bool backHit)
{
    std::vector<uint8_t> frame(PlayerEventSize, 0);
    frame[0] = uint8_t(FrameType::PlayerEvent);
    WriteU32(frame, 4, ownId);
    frame[8] = boop ? 1 : 0;
    frame[12] = backHit ? 1 : 0;
    return frame;
}

std::vector<uint8_t> MakeItemUse(uint32_t ownId)
{
    std::vector<uint8_t> frame(PlayerEventSize, 0);
    frame[0] = uint8_t(FrameType::PlayerEvent);
    WriteU32(frame, 4, ownId);
    frame[28] = 1;
    return frame;
}

std::vector<uint8_t> MakeWornItemFlag()
{
    std::vector<uint8_t> frame(PlayerEventSize, 0);
    frame[0] = uint8_t(FrameType::PlayerEvent);
    frame[32] = 1;
    return frame;
}

bool DecodeHex(std::string_view text, std::vector<uint8_t>& bytes)
{
    if (text.size() % 2 != 0)
        return false;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    bytes.clear();
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2)
    {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(uint8_t(high << 4 | low));
    }
    return true;
}

bool ParseDecimal(std::string_view text, int64_t& value)
{
    if (text.empty())
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}
} // namespace GameProtocol
