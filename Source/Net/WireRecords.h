#pragma once
// Item records as they travel inside item-event frames: a 112-byte event header, then 56-byte item
// records, little-endian, with fixed-size UTF-16LE name fields. Decoding never reads past the span it
// is given; short spans give zero values.
#include <array>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Item
{
    std::array<uint8_t, 16> id{};
    int32_t kind = 0;     // display name "item:{kind}"; 33 and 34 are coins
    int32_t listKind = 0; // how the inventory groups the list
    int32_t count = 0;
    float price = 0.0f;
    float weight = 0.0f;
    bool wearable = false;
    bool spareFlag = false; // carried unchanged
    bool worn = false;
    bool marked = false; // selected for a transfer
};

struct WireItemEvent
{
    int32_t eventType = 0;
    uint16_t view = 0; // prefab variant of a world spawn
    std::string name;
    std::array<uint8_t, 16> id{};
    float position[3] = {};
    float angles[3] = {}; // degrees

    // The header of an item-event frame (type byte first); false for a frame shorter than 112 bytes.
    static bool Decode(std::span<const uint8_t> frame, WireItemEvent& event);
};

namespace WireItem
{
inline constexpr size_t RecordSize = 56;
inline constexpr size_t HeaderSize = 112;

Item Decode(std::span<const uint8_t> record);
// Nothing when out is shorter than a record; flags are written as 0 or 1.
void Encode(const Item& item, std::span<uint8_t> out);
// One item per whole record; a partial record at the end is ignored.
std::pmr::vector<Item> DecodeList(std::span<const uint8_t> records);
// A whole item-event frame (type byte 9 first): header, then the items in order.
std::vector<uint8_t> EncodeFrame(const WireItemEvent& event, std::span<const Item> items);
// The translated name of an item kind; empty for kind 0.
std::string KeyText(int32_t kind);
} // namespace WireItem

namespace WireText
{
// A fixed UTF-16LE field to UTF-8, ending at the first zero unit. The result is always valid UTF-8: a
// surrogate that is not half of a proper pair becomes U+FFFD.
std::string FromUtf16(std::span<const uint8_t> field);
// UTF-8 into a zero-filled fixed field; stops at the first code point that does not fit whole.
void ToUtf16(std::string_view text, std::span<uint8_t> field);
} // namespace WireText
