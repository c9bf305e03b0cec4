// Batch buffer sizes (computed in 64 bits, refused past the device's largest buffer) and the
// order-preserving bounds encoding.
#include <Quillfern/VisualEffects/ParticleBufferLayout.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Quillfern;

TEST(ParticleBufferLayout, Sizes)
{
    struct Case
    {
        const char* Name;
        ParticleLayoutDesc Desc;
        uint32_t Slots;
        uint64_t Lists, Arguments, Attributes, Feed, Cost;
    };
    const Case cases[] = {
        // listsStride 4 * 3 * 64 + 64 = 832; arguments 16 + 12 = 28; attributes 4 * 64 * 8 = 2048.
        {"one output, one slot", {64, 0, 8, 1, false, false}, 1, 856, 40, 2048, 0, 832 + 24 + 2048 + 28},
        // No output still keeps one 28-byte block; four slots.
        {"no output, four slots", {64, 0, 8, 0, false, false}, 4, 856 * 4, 28 * 4 + 12, 2048 * 4, 0, 832 + 24 + 2048 + 28},
        // Strips and a parent: 4 * (300 + 24 + 102) + 64 = 1768; arguments 16 * 2 + 12 + 12 = 56.
        {"strips and parent", {100, 4, 2, 2, true, false}, 2, (1768 + 24) * 2, 56 * 2 + 12, 800 * 2, 0, 1768 + 24 + 800 + 56},
        // CPU feed: 3 * (4 * 4096 * 5 + 16).
        {"CPU feed", {4096, 0, 4, 1, false, true}, 1, 4 * 3 * 4096 + 64 + 24, 40, 4 * 4096 * 4, 3 * (4 * 4096 * 5 + 16),
         4 * 3 * 4096 + 64 + 24 + 4 * 4096 * 4 + 28},
    };
    for (const Case& c : cases)
    {
        ParticleBufferLayout layout;
        ASSERT_TRUE(ParticleBufferLayout::Compute(c.Desc, c.Slots, 0, layout)) << c.Name;
        EXPECT_EQ(layout.listsBytes, c.Lists) << c.Name;
        EXPECT_EQ(layout.argumentsBytes, c.Arguments) << c.Name;
        EXPECT_EQ(layout.attributesBytes, c.Attributes) << c.Name;
        EXPECT_EQ(layout.boundsReadbackBytes, 72u * c.Slots) << c.Name;
        EXPECT_EQ(layout.feedBytes, c.Feed) << c.Name;
        EXPECT_EQ(ParticleBufferLayout::SlotCost(c.Desc), c.Cost) << c.Name;
    }
}

TEST(ParticleBufferLayout, SizesPastThe32BitRangeAreRefusedNotWrapped)
{
    // 4 * P * A is 2^34 here: a 32-bit product would wrap to 0 and allocate nothing.
    const ParticleLayoutDesc huge{0x40000000u, 0, 4, 1, false, true};
    ParticleBufferLayout layout;
    ASSERT_TRUE(ParticleBufferLayout::Compute(huge, 1, 0, layout));
    EXPECT_EQ(layout.attributesBytes, uint64_t(1) << 34);
    EXPECT_EQ(layout.feedBytes, 3 * ((uint64_t(1) << 32) * 5 + 16));
    EXPECT_EQ(ParticleBufferLayout::SlotCost(huge), layout.listsStride + 24 + (uint64_t(1) << 34) + 28);
    // The device's largest buffer (lavapipe: 2^31 bytes) refuses it, and a small system still fits.
    EXPECT_FALSE(ParticleBufferLayout::Compute(huge, 1, uint64_t(1) << 31, layout));
    EXPECT_TRUE(ParticleBufferLayout::Compute({4096, 0, 8, 1, false, true}, 64, uint64_t(1) << 31, layout));
    // The largest inputs pass even 64 bits (4PA alone is near 2^66): refused, and the cost saturates.
    const ParticleLayoutDesc widest{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, true, true};
    EXPECT_FALSE(ParticleBufferLayout::Compute(widest, 1, 0, layout));
    EXPECT_EQ(ParticleBufferLayout::SlotCost(widest), ~uint64_t(0));
}

TEST(ParticleBufferLayout, EncodingKeepsFloatOrder)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> ordered = {-inf, -3.4028235e38f, -2.5f, -1e-30f, 0.0f, 1e-30f, 1.0f, 3.4028235e38f, inf};
    for (size_t i = 0; i + 1 < ordered.size(); ++i)
        EXPECT_LT(ParticleBufferLayout::EncodeFloat(ordered[i]), ParticleBufferLayout::EncodeFloat(ordered[i + 1]))
            << ordered[i] << " vs " << ordered[i + 1];
    for (float f : ordered)
        EXPECT_EQ(ParticleBufferLayout::DecodeFloat(ParticleBufferLayout::EncodeFloat(f)), f);
    // -0 encodes as +0 does, so a minimum of 0 never sorts below a particle at -0.
    EXPECT_EQ(ParticleBufferLayout::EncodeFloat(-0.0f), 0x80000000u);
    EXPECT_EQ(ParticleBufferLayout::EncodeFloat(0.0f), 0x80000000u);
    // No code of a finite float is the empty minimum.
    EXPECT_LT(ParticleBufferLayout::EncodeFloat(inf), ParticleBufferLayout::EmptyBoundsMin);
}

TEST(ParticleBufferLayout, FeedSlot)
{
    // Capacity 4, two words a particle: stride 4 * 4 * 3 + 16 = 64 bytes.
    const std::vector<uint32_t> alive = {2, 0};
    const std::vector<uint32_t> words = {10, 11, 12, 13, 20, 21, 22, 23};
    for (uint32_t parity : {0u, 1u})
    {
        std::vector<uint8_t> slot(64, 0xAB);
        ASSERT_TRUE(ParticleBufferLayout::WriteFeedSlot(slot, 4, 2, parity, alive, words, 9));
        std::vector<uint32_t> read(16);
        std::memcpy(read.data(), slot.data(), 64);
        // The count lands in the list the next arguments step makes current (1 - parity).
        EXPECT_EQ(read[0], parity == 1 ? 2u : 0u);
        EXPECT_EQ(read[1], parity == 0 ? 2u : 0u);
        EXPECT_EQ(read[2], 2u);
        EXPECT_EQ(read[3], 9u);
        EXPECT_EQ(read[4], 2u);
        EXPECT_EQ(read[5], 0u);
        EXPECT_EQ(std::vector<uint32_t>(read.begin() + 8, read.end()), words);
    }
    struct Case { const char* Name; size_t Alive, Words, Slot; };
    const Case refused[] = {
        {"more indices than the capacity", 5, 8, 64},
        {"too few words", 2, 7, 64},
        {"too many words", 2, 9, 64},
        {"a short slot", 2, 8, 63},
    };
    for (const Case& c : refused)
    {
        std::vector<uint8_t> slot(c.Slot, 0xAB);
        const std::vector<uint32_t> a(c.Alive, 1), w(c.Words, 1);
        EXPECT_FALSE(ParticleBufferLayout::WriteFeedSlot(slot, 4, 2, 0, a, w, 9)) << c.Name;
        EXPECT_TRUE(std::all_of(slot.begin(), slot.end(), [](uint8_t b) { return b == 0xAB; })) << c.Name;
    }
}

TEST(ParticleBufferLayout, SortSizesAndPasses)
{
    struct Case
    {
        uint32_t Capacity;
        uint32_t SortCapacity;
        uint64_t KeyBytes;
        uint32_t Passes;
    };
    const Case cases[] = {
        {1, 1, 8, 2},           {3, 4, 32, 2},           {1000, 1024, 8192, 2},
        {1025, 2048, 32768, 3}, {4096, 4096, 65536, 4},  {0x80000000u, 0x80000000u, 0x800000000ull, 23},
        {0, 0, 0, 2},           {0x80000001u, 0, 0, 2}, // past 2^31 the power of two leaves 32 bits: refused
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Capacity);
        const uint32_t sortCapacity = ParticleBufferLayout::SortCapacity(c.Capacity);
        EXPECT_EQ(sortCapacity, c.SortCapacity);
        EXPECT_EQ(ParticleBufferLayout::SortKeysBytes(sortCapacity), c.KeyBytes);
        EXPECT_EQ(ParticleBufferLayout::SortPassCount(sortCapacity), c.Passes);
    }
    // 4096 entries: block sort into half 0, then merges of 1024 (reading half 0) and 2048 (half 1, last).
    const auto pass = [](uint32_t p) { return ParticleBufferLayout::SortPassConstants(4096, p, 4, 96); };
    EXPECT_EQ(pass(1).mergeBlock, 0u);
    EXPECT_EQ(pass(1).last, 0u);
    EXPECT_EQ(pass(2).mergeBlock, 1024u);
    EXPECT_EQ(pass(2).halfSelector, 0u);
    EXPECT_EQ(pass(3).mergeBlock, 2048u);
    EXPECT_EQ(pass(3).halfSelector, 1u);
    EXPECT_EQ(pass(3).last, 1u);
    EXPECT_EQ(pass(3).orderOffset, 96u);
}
