#pragma once
// Package entries for the scene tests: assets cooked by their own Cook, as the content cook does, and
// scratch file paths under one temporary directory per test process.
#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/TextAsset.h>
#include <Quillfern/Tools/PackageWriter.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quillfern::Testing
{
// The record of an asset cooked on its own; payload bytes, when the asset writes any, go to payload.
inline std::vector<uint8_t> CookRecord(Asset& asset, std::vector<uint8_t>* payload = nullptr)
{
    std::vector<uint8_t> record;
    std::vector<uint8_t> region;
    CookedStringTable strings;
    CookedWriter recordWriter(record, strings);
    CookedWriter payloadWriter(region, strings);
    EXPECT_TRUE(asset.Cook(recordWriter, payloadWriter));
    if (payload != nullptr)
        *payload = std::move(region);
    return record;
}

// A package entry of the asset as its own Cook writes it, with its payload in the entry's region.
inline PackageWriterAsset CookedEntry(Asset& asset, const Guid& id, uint64_t typeHash, const std::string& name)
{
    PackageWriterAsset entry;
    entry.Id = id;
    entry.TypeHash = typeHash;
    entry.Name = name;
    entry.Descriptor = CookRecord(asset, &entry.Payload);
    entry.HasRegion = true;
    return entry;
}

// A text asset: a guid that resolves to something that is neither a scene nor a prefab.
inline PackageWriterAsset TextEntry(const Guid& id, const std::string& name, const std::string& content)
{
    TextAsset text;
    text.content = content;
    const MemoryBlock blob = BinarySerializer::Serialize(&text, TextAsset::StaticType());
    PackageWriterAsset entry;
    entry.Id = id;
    entry.TypeHash = TextAsset::StaticType()->Hash;
    entry.Name = name;
    entry.Descriptor.assign(blob.Data(), blob.Data() + blob.Size());
    return entry;
}

// A path in this process's scratch directory for the named test area.
inline std::string ScratchPath(const std::string& area, const std::string& name)
{
    const auto directory = std::filesystem::temp_directory_path() / (area + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    return (directory / name).string();
}
} // namespace Quillfern::Testing
