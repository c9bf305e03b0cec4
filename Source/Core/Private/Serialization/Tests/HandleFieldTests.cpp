// Handle fields take only objects of their pointee class (or a class derived from it), in both forms.
#include "TestSupport.h"
#include "TestTypes.h"

#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/JsonObjectForm.h>
#include <Quillfern/Core/ObjectRegistry.h>

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::Testing;

namespace
{
bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::span<const uint8_t> View(const MemoryBlock& block) { return std::span<const uint8_t>(block.Data(), block.Size()); }
} // namespace

TEST(HandleFields, AnObjectOfAnotherClassLeavesTheFieldNullWithOneWarning)
{
    SmallAsset small;
    BigAsset big;
    BiggerAsset bigger;
    // Written while the fields still took any asset: the references now name objects of the wrong class.
    LooseAssetSlots old;
    old.big = Handle<Asset>(small.GetHandle());
    old.small = Handle<Asset>(big.GetHandle());
    old.bigs = {Handle<Asset>(bigger.GetHandle()), Handle<Asset>(small.GetHandle()), Handle<Asset>(big.GetHandle())};

    HandleGuidScope scope;
    const std::string text = JsonWriteObjectText(&old, TypeOf<LooseAssetSlots>());
    const MemoryBlock blob = BinarySerializer::Serialize(&old, TypeOf<LooseAssetSlots>());
    ASSERT_FALSE(blob.Empty());

    struct Case
    {
        const char* Name;
        bool Json;
        const char* Operation;
    };
    const Case cases[] = {{"JSON object form", true, "JsonReadValue"}, {"cooked form", false, "BinaryResolvePendingHandles"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        LogCapture log;
        AssetSlots slots;
        if (c.Json)
            ASSERT_TRUE(JsonReadObjectText(&slots, TypeOf<AssetSlots>(), text));
        else
            ASSERT_TRUE(BinarySerializer::Deserialize(&slots, TypeOf<AssetSlots>(), View(blob)));
        EXPECT_EQ(slots.big.Value, 0u);
        EXPECT_EQ(slots.small.Value, 0u);
        ASSERT_EQ(slots.bigs.size(), 3u);
        EXPECT_EQ(slots.bigs[0].Value, bigger.GetHandle()); // derived from the field's class: taken
        EXPECT_EQ(slots.bigs[1].Value, 0u);
        EXPECT_EQ(slots.bigs[2].Value, big.GetHandle());

        const std::vector<CapturedLogRecord> records = log.Take();
        ASSERT_EQ(records.size(), 3u);
        const char* expected[][3] = {{"'big'", "'BigAsset'", "'SmallAsset'"},
                                     {"'small'", "'SmallAsset'", "'BigAsset'"},
                                     {"'bigs'", "'BigAsset'", "'SmallAsset'"}};
        for (size_t i = 0; i < records.size(); ++i)
        {
            EXPECT_EQ(records[i].Level, LogLevel::Warn);
            EXPECT_EQ(records[i].Category, "Serialization");
            EXPECT_EQ(records[i].Message.rfind(c.Operation, 0), 0u) << records[i].Message;
            for (const char* part : expected[i])
                EXPECT_TRUE(Contains(records[i].Message, part)) << records[i].Message;
        }
    }

    // References of the right classes pass untouched, and with no message.
    AssetSlots right;
    right.big = Handle<BigAsset>(&bigger);
    right.small = Handle<SmallAsset>(&small);
    right.bigs = {Handle<BigAsset>(&big)};
    LogCapture log;
    AssetSlots fromJson;
    ASSERT_TRUE(JsonReadObjectText(&fromJson, TypeOf<AssetSlots>(), JsonWriteObjectText(&right, TypeOf<AssetSlots>())));
    AssetSlots fromCooked;
    const MemoryBlock rightBlob = BinarySerializer::Serialize(&right, TypeOf<AssetSlots>());
    ASSERT_TRUE(BinarySerializer::Deserialize(&fromCooked, TypeOf<AssetSlots>(), View(rightBlob)));
    for (const AssetSlots* read : {&fromJson, &fromCooked})
    {
        EXPECT_EQ(read->big.Value, bigger.GetHandle());
        EXPECT_EQ(read->small.Value, small.GetHandle());
        ASSERT_EQ(read->bigs.size(), 1u);
        EXPECT_EQ(read->bigs[0].Value, big.GetHandle());
    }
    EXPECT_TRUE(log.Take().empty());
}
