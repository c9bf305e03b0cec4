#pragma once
// Helpers shared by the localization tests: tables built from CSV text, cooked bytes of a table, and the
// log running without console or file for the whole executable.

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/StringTableAsset.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern::LocalizationTest
{
// A string table created the way the asset database creates one (a registered object with a handle),
// destroyed with the holder.
class TableHolder
{
public:
    TableHolder()
        : Table(static_cast<StringTableAsset*>(TypeRegistry::CreateInstance(StringTableAsset::StaticType(), MemoryTag::Asset)))
    {
    }
    explicit TableHolder(std::string_view csv) : TableHolder()
    {
        std::string error;
        EXPECT_TRUE(Table->Parse(csv, error)) << error;
    }
    ~TableHolder() { TypeRegistry::DestroyInstance(Table); }
    TableHolder(const TableHolder&) = delete;
    TableHolder& operator=(const TableHolder&) = delete;

    StringTableAsset* operator->() const { return Table; }
    StringTableAsset& operator*() const { return *Table; }
    uint64_t Handle() const { return Table->GetHandle(); }

private:
    StringTableAsset* Table;
};

struct CookedTable
{
    std::vector<uint8_t> Record;
    std::vector<uint8_t> Payload;
};

inline CookedTable Cook(StringTableAsset& table)
{
    CookedTable cooked;
    CookedStringTable strings;
    CookedWriter record(cooked.Record, strings);
    CookedWriter payload(cooked.Payload, strings);
    EXPECT_TRUE(table.Cook(record, payload));
    return cooked;
}

// The text of every cell, row by row, for whole-grid comparisons.
inline std::vector<std::string> Grid(const StringTableAsset& table)
{
    return std::vector<std::string>(table.GetTexts().begin(), table.GetTexts().end());
}
inline std::vector<std::string> Strings(const std::pmr::vector<std::pmr::string>& list)
{
    return std::vector<std::string>(list.begin(), list.end());
}

class LogEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override { Log::Initialize(LogConfig{false, false, "", false}); }
    void TearDown() override { Log::Terminate(); }
};
} // namespace Quillfern::LocalizationTest
