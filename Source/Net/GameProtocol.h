#pragma once
// The game server's wire format: stream frames ([u32 length][payload], type byte first), the text
// command language ("channel|command:arguments") and the datagram types. Server frames are decoded
// into calls on a FrameSink, one per message; bundles (raw DEFLATE batches of frames) are expanded in
// place, nested at most MaxBundleDepth deep. All integers little-endian, floats IEEE single.
//
//   struct Printer : GameProtocol::FrameSink { void OnCommand(std::string_view text) override { ... } };
//   Printer printer;
//   GameProtocol::DispatchServerFrame(payload, printer);
#include "Net/WireRecords.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace GameProtocol
{
enum class FrameType : uint8_t
{
    Ping = 0,
    Hello = 2,
    PlayerEvent = 4,
    WeatherUpdate = 5,
    PainterLoaded = 6,
    WorldLoaded = 7,
    Command = 8,
    ItemEvent = 9,
    Status = 10,
    WornItems = 12,
    Stats = 13,
    Chat = 14,
    Bundle = 16,
};

enum class DatagramType : uint8_t
{
    KeepAlive = 0,
    Hello = 2,
    Input = 5,
    RemoteStates = 6,
    Correction = 7,
};

inline constexpr uint32_t MaxFrameLength = 4194304;
inline constexpr uint64_t MaxBundleBytes = 16777216;
// A bundle inside a bundle is handled up to this depth (the outermost is 1); deeper ones are dropped
// with one WARN each, so a crafted frame cannot recurse without bound.
inline constexpr uint32_t MaxBundleDepth = 4;
inline constexpr size_t HelloSize = 521;
inline constexpr size_t PlayerEventSize = 48;
inline constexpr size_t CorrectionSize = 155;
inline constexpr size_t RemoteStateRecordSize = 27;

struct CommandLine
{
    std::string_view channel;
    std::string_view command;
    std::string_view arguments;
};
// Splits at the first '|' and the first ':' after it; a line without '|' is all channel.
CommandLine SplitCommand(std::string_view line);
// Channels the client acts on: "auth_tcp", "auth_udp", "sys", "pl", "notice", "push_notifi".
bool IsKnownChannel(std::string_view channel);

struct PlayerEventFrame
{
    int32_t playerId = 0;
    bool boop = false;
    bool backHit = false;
    bool full = false; // the 48-byte form: weight, maximum and death are read
    float weight = 0.0f;
    float maximumWeight = 0.0f;
    bool death = false;
};

struct StatsFrame
{
    std::span<const uint8_t> bars; // the 40 bytes from offset 4
    float energy = 0.0f;           // bar 2 value
    bool hasCapacity = false;
    uint32_t baseCapacity = 0; // tens of weight units
};

struct ChatFrame
{
    int32_t playerId = 0;
    uint32_t channel = 0;
    std::string name;
    std::string_view text;
};

// Receives decoded server frames. Every slot does nothing by default. Stopped lets the receiver end a
// bundle's walk part way (the client stops when a frame ended its connection).
class FrameSink
{
public:
    virtual ~FrameSink() = default;
    virtual void OnPlayerEvent(const PlayerEventFrame&) {}
    virtual void OnWeather(uint32_t /*hour*/, bool /*rain*/, bool /*third*/) {}
    virtual void OnCommand(std::string_view /*text*/) {}
    virtual void OnItemEvent(const WireItemEvent&, std::span<const Item>) {}
    virtual void OnStatus(bool /*signedInElsewhere*/, bool /*entered*/) {}
    virtual void OnWornItems(int32_t /*playerId*/, uint64_t /*mask*/) {}
    virtual void OnStats(const StatsFrame&) {}
    virtual void OnChat(const ChatFrame&) {}
    // A frame of no type the client reads, or shorter than its type's minimum.
    virtual void OnIgnored(uint8_t /*type*/, size_t /*length*/) {}
    virtual bool Stopped() const { return false; }
};

// Decodes one server frame payload (empty frames are ignored) and calls the sink; bundles are inflated
// and their records dispatched in order. All bundles of one frame together inflate to at most
// MaxBundleDepth * MaxBundleBytes. Logs ERROR "a bundle didn't inflate ({} bytes)" and WARN for a bundle
// nested too deep (category "Net"), each at most once per frame.
void DispatchServerFrame(std::span<const uint8_t> frame, FrameSink& sink);

// The 35-bit worn-items mask of a WornItems frame (at least 148 bytes).
uint64_t ReadWornMask(std::span<const uint8_t> frame);

// Client frames.
std::vector<uint8_t> MakeHello(std::string_view ticket, std::string_view clientVersion);
std::vector<uint8_t> MakeCommand(std::string_view text);
std::vector<uint8_t> MakeChat(std::string_view text);
std::vector<uint8_t> MakeAction(uint32_t ownId, bool boop, bool backHit);
std::vector<uint8_t> MakeItemUse(uint32_t ownId);
std::vector<uint8_t> MakeWornItemFlag();

// Hexadecimal text (two digits a byte, either case) into bytes; false for odd lengths or other characters.
bool DecodeHex(std::string_view text, std::vector<uint8_t>& bytes);
// A decimal integer (optional '-'), the whole text; false otherwise.
bool ParseDecimal(std::string_view text, int64_t& value);

uint32_t ReadU32(std::span<const uint8_t> bytes, size_t at);
float ReadF32(std::span<const uint8_t> bytes, size_t at);
} // namespace GameProtocol
