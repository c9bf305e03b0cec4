#include "../Frame/Tests/FakeModuleApi.h"
#include "../Frame/Tests/LogCapture.h"

#include <Quillfern/Core/Memory.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory_resource>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace Quillfern
{
namespace
{
constexpr uint8_t DebugTag = static_cast<uint8_t>(MemoryTag::Debug);

// Counter readings of one tag, compared before and after an action (other code may hold blocks of any tag).
struct TagCounters
{
    explicit TagCounters(uint8_t tag) : Bytes(Memory::GetAllocatedBytes(tag)), Count(Memory::GetAllocationCount(tag)) {}
    uint64_t Bytes;
    uint64_t Count;
};

bool IsAligned(const void* pointer, uint64_t alignment) { return reinterpret_cast<uintptr_t>(pointer) % alignment == 0; }

TEST(TaggedMemory, BlocksCarryTheirHeaderAndAlignment)
{
    struct Case
    {
        uint64_t Alignment;
        uint64_t Effective; // small alignments are raised to 16 so the header stays aligned
    };
    const Case cases[] = {{0, 16}, {1, 16}, {8, 16}, {16, 16}, {32, 32}, {64, 64}, {128, 128}, {256, 256}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Alignment);
        // Several sizes, so the raw allocation lands at different offsets from the alignment.
        for (uint64_t size : {0ull, 1ull, 24ull, 1000ull})
        {
            const TagCounters before(DebugTag);
            void* block = Memory::Allocate(size, DebugTag, c.Alignment);
            ASSERT_NE(block, nullptr);
            EXPECT_TRUE(IsAligned(block, c.Effective));
            std::memset(block, 0xAB, size); // the whole size is usable
            const Memory::BlockHeader* header = Memory::GetHeader(block);
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(header) + 16, block);
            EXPECT_EQ(header->Size, size);
            EXPECT_EQ(header->Magic, Memory::BlockMagic);
            EXPECT_EQ(header->Tag, DebugTag);
            EXPECT_LT(header->Offset, c.Effective);
            EXPECT_EQ(header->Reserved, 0);
            EXPECT_EQ(Memory::GetAllocatedBytes(DebugTag), before.Bytes + size);
            EXPECT_EQ(Memory::GetAllocationCount(DebugTag), before.Count + 1);
            Memory::Free(block);
            EXPECT_EQ(Memory::GetAllocatedBytes(DebugTag), before.Bytes);
            EXPECT_EQ(Memory::GetAllocationCount(DebugTag), before.Count);
        }
    }
}

TEST(TaggedMemory, TagsPastTheLastAreCountedAsUnknownButKeptInTheHeader)
{
    const TagCounters unknown(0);
    const uint64_t total = Memory::GetTotalAllocatedBytes();
    void* block = Memory::Allocate(48, uint8_t{20});
    EXPECT_EQ(Memory::GetHeader(block)->Tag, 20);
    EXPECT_EQ(Memory::GetAllocatedBytes(0), unknown.Bytes + 48);
    EXPECT_EQ(Memory::GetAllocationCount(0), unknown.Count + 1);
    EXPECT_EQ(Memory::GetAllocatedBytes(20), Memory::GetAllocatedBytes(0)) << "reads of tag 20 are tag 0's";
    EXPECT_EQ(Memory::GetTotalAllocatedBytes(), total + 48);
    Memory::Free(block);
    EXPECT_EQ(Memory::GetAllocatedBytes(0), unknown.Bytes);
    EXPECT_EQ(Memory::GetAllocationCount(0), unknown.Count);
    EXPECT_STREQ(Memory::GetTagName(20), "Invalid");
    EXPECT_STREQ(Memory::GetTagName(14), "Debug");
}

TEST(TaggedMemory, BadRequestsAreRefusedWithoutTouchingTheCounters)
{
    for (uint64_t alignment : {3ull, 24ull, 512ull, 4096ull})
    {
        SCOPED_TRACE(alignment);
        Testing::LogCapture log;
        const TagCounters before(DebugTag);
        EXPECT_EQ(Memory::Allocate(16, DebugTag, alignment), nullptr);
        const std::string expected = "Memory::Allocate: alignment " + std::to_string(alignment) +
                                     " isn't a power of two up to 256. Allocation refused";
        EXPECT_EQ(log.Count(LogLevel::Error, "Memory", expected), 1u);
        EXPECT_EQ(Memory::GetAllocationCount(DebugTag), before.Count);
    }
    // A size that would wrap the raw request reports like any allocator failure.
    EXPECT_THROW(Memory::Allocate(UINT64_MAX - 8, DebugTag, 16), std::bad_alloc);

    Memory::Free(nullptr);
    // A pointer that never came from Memory::Allocate: its "header" lacks the magic.
    alignas(16) static uint8_t foreign[64] = {};
    Testing::LogCapture log;
    const uint64_t total = Memory::GetTotalAllocationCount();
    Memory::Free(foreign + 32);
    EXPECT_EQ(Memory::GetTotalAllocationCount(), total);
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].Level, LogLevel::Error);
    EXPECT_EQ(log.Records()[0].Category, "Memory");
}

TEST(TaggedMemory, FormatSizePicksTheLargestUnitBelowTheValue)
{
    struct Case
    {
        uint64_t Bytes;
        const char* Text;
    };
    const Case cases[] = {{0, "0 B"},
                          {1023, "1023 B"},
                          {1024, "1.00 KB"},
                          {1536, "1.50 KB"},
                          {1048575, "1024.00 KB"},
                          {1048576, "1.00 MB"},
                          {1073741824, "1.00 GB"},
                          {5ull << 40, "5120.00 GB"}};
    for (const Case& c : cases)
        EXPECT_EQ(Memory::FormatSize(c.Bytes), c.Text) << c.Bytes;
}

bool GpuQueryAnswers(uint64_t* used, uint64_t* budget)
{
    *used = 1073741824;
    *budget = 4294967296;
    return true;
}
bool GpuQueryFails(uint64_t*, uint64_t*) { return false; }

TEST(TaggedMemory, ReportListsLiveTagsAndTheVramLineOnlyWhenTheQueryAnswers)
{
    ASSERT_EQ(Memory::GetAllocationCount(DebugTag), 0u) << "this test owns the Debug tag";
    const std::string debugLine = "  Debug       :    1.50 KB  (1 alloc(s))\n";

    void* block = Memory::Allocate(1536, MemoryTag::Debug);
    std::string report = Memory::BuildReport();
    EXPECT_EQ(report.rfind("\n================ MEMORY REPORT ================\n", 0), 0u);
    EXPECT_NE(report.find(debugLine), std::string::npos) << report;
    EXPECT_NE(report.find("-----------------------------------------------\n  TOTAL       : "), std::string::npos);
    EXPECT_EQ(report.find("VRAM"), std::string::npos);
    EXPECT_TRUE(report.ends_with("\n==============================================="));

    Memory::SetGpuMemoryQuery(&GpuQueryAnswers);
    EXPECT_NE(Memory::BuildReport().find("  VRAM        :    1.00 GB  (budget 4.00 GB)\n"), std::string::npos);
    Memory::SetGpuMemoryQuery(&GpuQueryFails);
    EXPECT_EQ(Memory::BuildReport().find("VRAM"), std::string::npos);
    Memory::SetGpuMemoryQuery(nullptr);

    {
        Testing::LogCapture log;
        Memory::LogReport();
        const std::vector<Testing::CapturedLogRecord> records = log.Records();
        ASSERT_EQ(records.size(), 1u) << "the report is one record";
        EXPECT_EQ(records[0].Level, LogLevel::Info);
        EXPECT_EQ(records[0].Category, "Memory");
        EXPECT_NE(records[0].Message.find(debugLine), std::string::npos);
    }
    Memory::Free(block);
    EXPECT_EQ(Memory::BuildReport().find("  Debug"), std::string::npos) << "a tag with no live block is left out";
}

TEST(TaggedMemory, ResourcesChargeTheirTag)
{
    std::pmr::memory_resource* scene = Memory::GetResource(MemoryTag::Scene);
    EXPECT_EQ(Memory::GetResource(uint8_t{20}), Memory::GetResource(MemoryTag::Unknown));
    EXPECT_TRUE(scene->is_equal(*Memory::GetResource(MemoryTag::Scene)));
    EXPECT_FALSE(scene->is_equal(*Memory::GetResource(MemoryTag::Asset)));
    EXPECT_FALSE(scene->is_equal(*std::pmr::new_delete_resource()));

    const TagCounters before(static_cast<uint8_t>(MemoryTag::Scene));
    {
        std::pmr::vector<uint64_t> values(scene);
        values.resize(100);
        EXPECT_GE(Memory::GetAllocatedBytes(static_cast<uint8_t>(MemoryTag::Scene)), before.Bytes + 800);
        // A resource reports failure by throwing, as containers expect.
        EXPECT_THROW(static_cast<void>(scene->allocate(8, 512)), std::bad_alloc);
    }
    EXPECT_EQ(Memory::GetAllocatedBytes(static_cast<uint8_t>(MemoryTag::Scene)), before.Bytes);
    EXPECT_EQ(Memory::GetAllocationCount(static_cast<uint8_t>(MemoryTag::Scene)), before.Count);
}

TEST(TaggedMemory, CountersStayExactUnderConcurrentUse)
{
    const uint64_t bytes = Memory::GetTotalAllocatedBytes();
    const uint64_t count = Memory::GetTotalAllocationCount();
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([thread] {
            std::vector<void*> blocks;
            for (int i = 0; i < 2000; ++i)
            {
                blocks.push_back(Memory::Allocate(16 + i % 64, static_cast<uint8_t>(thread + 1), 16u << (i % 4)));
                if (i % 3 == 0)
                {
                    Memory::Free(blocks.back());
                    blocks.pop_back();
                }
            }
            for (void* block : blocks)
                Memory::Free(block);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(Memory::GetTotalAllocatedBytes(), bytes);
    EXPECT_EQ(Memory::GetTotalAllocationCount(), count);
}

TEST(TaggedMemory, ModuleTableCarriesTheCountersAndTheResources)
{
    Testing::FakeModuleApi table;
    table.Bind();
    Memory::PublishToModuleApi(table.Api());
    Memory::PublishResourcesToModuleApi(table.Api());
    EXPECT_NE(table.Services.Services[0], nullptr);
    EXPECT_EQ(table.Services.Services[1], Memory::GetResource(MemoryTag::Unknown));
    EXPECT_EQ(table.CountFilled(), 2);

    // Adopting them back keeps the same counters and resources.
    TaggedMemoryResource* scene = Memory::GetResource(MemoryTag::Scene);
    Memory::AdoptFromModuleApi(table.Api());
    Memory::AdoptResourcesFromModuleApi(table.Api());
    EXPECT_EQ(Memory::GetResource(MemoryTag::Scene), scene);
    const uint64_t before = Memory::GetAllocationCount(DebugTag);
    void* block = Memory::Allocate(8, MemoryTag::Debug);
    EXPECT_EQ(Memory::GetAllocationCount(DebugTag), before + 1);
    Memory::Free(block);
}

TEST(MemoryBlock, OwnsOneBlockAndMovesIt)
{
    const TagCounters graphics(static_cast<uint8_t>(MemoryTag::Graphics));
    {
        MemoryBlock empty(0, MemoryTag::Graphics);
        EXPECT_EQ(empty.Data(), nullptr);
        EXPECT_EQ(empty.Size(), 0u);
        EXPECT_EQ(empty.Tag(), MemoryTag::Unknown) << "a zero-size block keeps no tag";

        MemoryBlock block(100, MemoryTag::Graphics);
        ASSERT_NE(block.Data(), nullptr);
        EXPECT_TRUE(IsAligned(block.Data(), 16));
        EXPECT_EQ(Memory::GetAllocatedBytes(static_cast<uint8_t>(MemoryTag::Graphics)), graphics.Bytes + 100);

        uint8_t* data = block.Data();
        MemoryBlock moved(std::move(block));
        EXPECT_EQ(moved.Data(), data);
        EXPECT_EQ(moved.Size(), 100u);
        EXPECT_EQ(moved.Tag(), MemoryTag::Graphics);
        EXPECT_EQ(block.Data(), nullptr);
        EXPECT_EQ(block.Size(), 0u);

        MemoryBlock other(40, MemoryTag::Graphics);
        other = std::move(moved); // frees its own 40 bytes first
        EXPECT_EQ(other.Data(), data);
        MemoryBlock& alias = other;
        other = std::move(alias); // self-move keeps the block
        EXPECT_EQ(other.Data(), data);
        EXPECT_EQ(Memory::GetAllocationCount(static_cast<uint8_t>(MemoryTag::Graphics)), graphics.Count + 1);

        other.Reset(10, MemoryTag::Audio);
        EXPECT_EQ(other.Tag(), MemoryTag::Audio);
        EXPECT_EQ(Memory::GetAllocationCount(static_cast<uint8_t>(MemoryTag::Graphics)), graphics.Count);
        other.Release();
        EXPECT_EQ(other.Data(), nullptr);
        other.Release();
    }
    EXPECT_EQ(Memory::GetAllocatedBytes(static_cast<uint8_t>(MemoryTag::Graphics)), graphics.Bytes);
}

TEST(Arena, GrowsIntoLinkedBlocksAndFoldsThemOnReset)
{
    const TagCounters before(DebugTag);
    {
        Arena arena(100, MemoryTag::Debug);
        EXPECT_EQ(arena.GetCapacity(), 100u);
        void* small = arena.Allocate(60, 8);
        ASSERT_NE(small, nullptr);

        // 150 bytes do not fit in the 40 left: a second block of at least 150 + alignment.
        void* large = arena.Allocate(150, 16);
        ASSERT_NE(large, nullptr);
        EXPECT_TRUE(IsAligned(large, 16));
        EXPECT_TRUE(arena.HasEarlierBlocks());
        EXPECT_GE(arena.GetCurrentBlockCapacity(), 150u + 16u);
        EXPECT_GE(arena.GetCapacity(), 200u) << "growth at least doubles the total";
        std::memset(large, 1, 150);
        std::memset(small, 2, 60);

        const uint64_t total = arena.GetCapacity();
        arena.Reset();
        EXPECT_FALSE(arena.HasEarlierBlocks());
        EXPECT_EQ(arena.GetCapacity(), total);
        EXPECT_EQ(arena.GetCurrentBlockCapacity(), total);
        EXPECT_EQ(arena.GetUsed(), 0u);
        EXPECT_EQ(Memory::GetAllocationCount(DebugTag), before.Count + 1) << "one block after the fold";

        // The same fill now fits without growing.
        arena.Allocate(60, 8);
        arena.Allocate(150, 16);
        EXPECT_FALSE(arena.HasEarlierBlocks());
    }
    EXPECT_EQ(Memory::GetAllocatedBytes(DebugTag), before.Bytes);
    EXPECT_EQ(Memory::GetAllocationCount(DebugTag), before.Count);
}

TEST(Arena, LongChainsAreFreedWhole)
{
    const TagCounters before(DebugTag);
    {
        Arena arena(16, MemoryTag::Debug);
        std::vector<std::pair<uint8_t*, uint64_t>> pieces;
        for (uint64_t i = 0; i < 200; ++i)
        {
            const uint64_t size = 1 + (i * 37) % 300;
            const uint64_t alignment = uint64_t{1} << (i % 9); // 1 .. 256
            auto* piece = static_cast<uint8_t*>(arena.Allocate(size, alignment));
            ASSERT_NE(piece, nullptr);
            EXPECT_TRUE(IsAligned(piece, alignment));
            std::memset(piece, static_cast<int>(i), size);
            pieces.emplace_back(piece, size);
        }
        EXPECT_TRUE(arena.HasEarlierBlocks());
        // Nothing was overwritten by a later piece.
        for (uint64_t i = 0; i < pieces.size(); ++i)
            for (uint64_t b = 0; b < pieces[i].second; ++b)
                ASSERT_EQ(pieces[i].first[b], static_cast<uint8_t>(i));
        arena.Release();
        EXPECT_EQ(Memory::GetAllocationCount(DebugTag), before.Count);
        // A released arena starts again with one block.
        EXPECT_NE(arena.Allocate(10, 8), nullptr);
        EXPECT_FALSE(arena.HasEarlierBlocks());
    }
    EXPECT_EQ(Memory::GetAllocationCount(DebugTag), before.Count);
    EXPECT_EQ(Memory::GetAllocatedBytes(DebugTag), before.Bytes);
}

TEST(Arena, BadRequestsAreRefused)
{
    Arena arena(64, MemoryTag::Debug);
    for (uint64_t alignment : {3ull, 48ull, 1024ull})
    {
        SCOPED_TRACE(alignment);
        Testing::LogCapture log;
        EXPECT_EQ(arena.Allocate(8, alignment), nullptr);
        EXPECT_EQ(log.Records().size(), 1u);
    }
    // A size whose end would wrap past the top of the address space must not "fit" the current block.
    EXPECT_THROW(arena.Allocate(UINT64_MAX - 4, 8), std::bad_alloc);
    EXPECT_EQ(arena.GetUsed(), 0u);
}
} // namespace
} // namespace Quillfern
