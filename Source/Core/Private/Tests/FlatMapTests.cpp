// FlatU64Map against std::unordered_map under the same random inserts, lookups and erases: erasing
// shifts later keys of a probe run back, and every key must stay reachable through grows and wraps.
#include <Quillfern/Core/FlatMap.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace
{
using Quillfern::FlatU64Map;
using Quillfern::SortedU64Map;

uint64_t NextRandom(uint64_t& state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

void ExpectSame(const FlatU64Map<uint32_t>& map, const std::unordered_map<uint64_t, uint32_t>& model)
{
    ASSERT_EQ(map.size(), model.size());
    for (const auto& [key, value] : model)
    {
        const uint32_t* found = map.Find(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(*found, value) << key;
    }
    size_t visited = 0;
    map.ForEach([&](uint64_t key, uint32_t value) {
        ++visited;
        const auto found = model.find(key);
        ASSERT_NE(found, model.end()) << key;
        EXPECT_EQ(found->second, value);
    });
    EXPECT_EQ(visited, model.size());
}

TEST(FlatMapTests, MatchesAStandardMapUnderRandomOperations)
{
    // Small key ranges crowd the probe runs (and key 0 takes its own slot), large ones spread them.
    for (const uint64_t range : {uint64_t(40), uint64_t(5000), UINT64_MAX})
    {
        FlatU64Map<uint32_t> map;
        std::unordered_map<uint64_t, uint32_t> model;
        uint64_t state = 0x9E3779B97F4A7C15ull ^ range;
        for (uint32_t step = 0; step < 20000; ++step)
        {
            const uint64_t key = range == UINT64_MAX ? NextRandom(state) : NextRandom(state) % range;
            switch (NextRandom(state) % 4)
            {
            case 0:
            case 1: EXPECT_EQ(map.Insert(key, step), model.emplace(key, step).second); break;
            case 2: EXPECT_EQ(map.Erase(key), model.erase(key) == 1); break;
            default: map[key] = step; model[key] = step; break;
            }
            if (step % 997 == 0)
                ExpectSame(map, model);
        }
        ExpectSame(map, model);

        const FlatU64Map<uint32_t> copy(map);
        ExpectSame(copy, model);
        FlatU64Map<uint32_t> moved(std::move(map));
        ExpectSame(moved, model);
        moved.clear();
        EXPECT_TRUE(moved.empty());
        EXPECT_EQ(moved.Find(0), nullptr);
        EXPECT_TRUE(moved.Insert(7, 1));
        EXPECT_FALSE(moved.Insert(7, 2));
        EXPECT_EQ(*moved.Find(7), 1u);
    }
}

// Key 0 lives beside the table: a map holding only it has no table to probe for other keys.
TEST(FlatMapTests, OnlyKeyZeroHeldAnswersOtherKeys)
{
    FlatU64Map<uint32_t> map;
    EXPECT_TRUE(map.Insert(0, 5));
    EXPECT_EQ(map.Find(9), nullptr);
    EXPECT_FALSE(map.Contains(1));
    EXPECT_FALSE(map.Erase(9));
    EXPECT_EQ(*map.Find(0), 5u);
    EXPECT_TRUE(map.Erase(0));
    EXPECT_TRUE(map.empty());
}

// The sorted map against std::map: single inserts in any order, batches appended unsorted (a repeated
// key keeps its last value), erases, and iteration in key order; values need not be trivially copyable.
TEST(FlatMapTests, SortedMapMatchesAStandardMap)
{
    SortedU64Map<std::string> map;
    std::map<uint64_t, std::string> model;
    uint64_t state = 0x51ED2701ull;
    for (uint32_t step = 0; step < 6000; ++step)
    {
        const uint64_t key = NextRandom(state) % 300;
        const std::string value = std::to_string(step);
        switch (NextRandom(state) % 5)
        {
        case 0: EXPECT_EQ(map.emplace(key, value).second, model.emplace(key, value).second); break;
        case 1: EXPECT_EQ(map.erase(key), model.erase(key)); break;
        case 2: map[key] = value; model[key] = value; break;
        case 3:
        {
            // A batch of three, the first key repeated last.
            const uint64_t other = NextRandom(state) % 300;
            map.AppendUnsorted(key, value);
            map.AppendUnsorted(other, value + "b");
            map.AppendUnsorted(key, value + "c");
            map.Sort();
            model[key] = value;
            model[other] = value + "b";
            model[key] = value + "c";
            break;
        }
        default: EXPECT_EQ(map.count(key), model.count(key)); break;
        }
    }
    ASSERT_EQ(map.size(), model.size());
    auto expected = model.begin();
    for (const auto& [key, value] : map)
    {
        EXPECT_EQ(key, expected->first);
        EXPECT_EQ(value, expected->second);
        EXPECT_EQ(map.at(key), value);
        ++expected;
    }
    const uint64_t absent = 1000;
    EXPECT_EQ(map.find(absent), map.end());
    EXPECT_THROW(map.at(absent), std::out_of_range);
}
} // namespace
