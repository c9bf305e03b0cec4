// Rebuilding an item list of 500 items (marks looked up, names found, three groups sorted by name, the
// rest grouped by kind, row texts formatted) against a stable sort of the same 500 names.
#include "UI/HudInventory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
constexpr int kItems = 500;

std::vector<Item> Items()
{
    std::vector<Item> items;
    for (int i = 0; i < kItems; ++i)
    {
        Item item;
        item.id[0] = uint8_t(i);
        item.id[1] = uint8_t(i >> 8);
        item.kind = 1 + (i * 37) % 200;
        item.count = 1 + i % 3;
        item.worn = i % 50 == 0;
        items.push_back(item);
    }
    return items;
}

void ItemListRebuild_Ours(benchmark::State& state)
{
    const std::vector<Item> items = Items();
    const auto noMarks = [](const HudInventory::Id&) { return false; };
    for (auto _ : state)
    {
        ItemRows rows = HudInventory::BuildRows(items, false, noMarks);
        benchmark::DoNotOptimize(rows.texts.data());
    }
}

void ItemListRebuild_Peer(benchmark::State& state)
{
    std::vector<std::string> names;
    for (const Item& item : Items())
        names.push_back(WireItem::KeyText(item.kind));
    for (auto _ : state)
    {
        std::vector<std::string> sorted = names;
        std::stable_sort(sorted.begin(), sorted.end());
        benchmark::DoNotOptimize(sorted.data());
    }
}
} // namespace

BENCHMARK(ItemListRebuild_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(ItemListRebuild_Peer)->Unit(benchmark::kMicrosecond);
