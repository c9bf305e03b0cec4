#include "Net/WireRecords.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
std::vector<uint8_t> Utf16(std::initializer_list<uint16_t> units, size_t fieldBytes)
{
    std::vector<uint8_t> field(fieldBytes, 0);
    size_t at = 0;
    for (uint16_t unit : units)
    {
        field[at++] = uint8_t(unit);
        field[at++] = uint8_t(unit >> 8);
    }
    return field;
}

TEST(WireText, FixedFieldsFillAndCut)
{
    std::vector<uint8_t> field(60);
    const std::string thirty(30, 'a');
    WireText::ToUtf16(thirty, field);
    EXPECT_NE(field[58], 0);
    EXPECT_EQ(WireText::FromUtf16(field), thirty);

    WireText::ToUtf16(thirty + "b", field);
    EXPECT_EQ(WireText::FromUtf16(field), thirty);

    // U+1F600 at unit 29 needs two units and does not fit: the name ends at 29 units.
    const std::string astral = std::string(29, 'x') + "\xF0\x9F\x98\x80";
    WireText::ToUtf16(astral, field);
    EXPECT_EQ(WireText::FromUtf16(field), std::string(29, 'x'));
    EXPECT_EQ(field[58], 0);

    WireText::ToUtf16("\xC3\xA4", field);
    EXPECT_EQ(field[0], 0xE4);
    EXPECT_EQ(field[1], 0x00);
    EXPECT_EQ(field[2], 0x00);
}

TEST(WireText, BrokenSurrogatesBecomeReplacementCharacters)
{
    struct Case { const char* Name; std::vector<uint8_t> Field; std::string Expected; };
    const Case cases[] = {
        {"proper pair", Utf16({0xD83D, 0xDE00}, 8), "\xF0\x9F\x98\x80"},
        {"high before a letter", Utf16({0xD83D, 'A'}, 8), "\xEF\xBF\xBD" "A"},
        {"lone low", Utf16({'B', 0xDE00}, 8), "B\xEF\xBF\xBD"},
        {"high in the last unit", Utf16({'C', 0xD83D}, 4), "C\xEF\xBF\xBD"},
        {"two highs", Utf16({0xD800, 0xD800, 0xDC00}, 6), "\xEF\xBF\xBD\xF0\x90\x80\x80"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(WireText::FromUtf16(c.Field), c.Expected);
    }
}

TEST(WireItem, RecordsDecodeEncodeAndRoundTripInFrames)
{
    std::vector<uint8_t> records(120, 0);
    records[16] = 12;  // kind of the first item
    records[37] = 1;   // wearable u32 = 0x100
    records[56 + 24] = 5; // count of the second
    const auto items = WireItem::DecodeList(records);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, 12);
    EXPECT_TRUE(items[0].wearable);
    EXPECT_EQ(items[1].count, 5);
    EXPECT_EQ(WireItem::Decode(std::span(records).first(55)).kind, 0);

    std::vector<uint8_t> encoded(56, 0xEE);
    WireItem::Encode(items[0], encoded);
    EXPECT_EQ(encoded[36], 1);
    EXPECT_EQ(encoded[37], 0);
    EXPECT_EQ(encoded[52], 0);

    WireItemEvent event;
    event.eventType = 16;
    event.view = 0x0102;
    event.name = "Träder";
    event.id[15] = 9;
    event.position[1] = 2.5f;
    event.angles[2] = -90.0f;
    const std::vector<uint8_t> frame = WireItem::EncodeFrame(event, items);
    ASSERT_EQ(frame.size(), 112u + 2 * 56);
    EXPECT_EQ(frame[0], 9);
    WireItemEvent back;
    ASSERT_TRUE(WireItemEvent::Decode(frame, back));
    EXPECT_EQ(back.eventType, 16);
    EXPECT_EQ(back.view, 0x0102);
    EXPECT_EQ(back.name, "Träder");
    EXPECT_EQ(back.id, event.id);
    EXPECT_EQ(back.position[1], 2.5f);
    EXPECT_EQ(back.angles[2], -90.0f);
    EXPECT_EQ(WireItem::DecodeList(std::span(frame).subspan(112))[1].count, 5);
    EXPECT_FALSE(WireItemEvent::Decode(std::span(frame).first(111), back));
}

TEST(WireItem, KeyTextLooksUpTheKindKey)
{
    EXPECT_EQ(WireItem::KeyText(0), "");
    // Without a string table the lookup falls back to the key itself.
    EXPECT_EQ(WireItem::KeyText(12), "item:12");
}
} // namespace
