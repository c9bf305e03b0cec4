#pragma once
// Shared pieces of the asset tests: the capturing log sink and packages written by the package writer.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TextAsset.h>
#include <Quillfern/Testing/LogCapture.h>
#include <Quillfern/Tools/PackageWriter.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quillfern::AssetTest
{
using Record = Testing::CapturedLogRecord;
using CaptureSink = Testing::CapturingLogSink;

// A test asset whose cooked record is: u32 count, count guids (first word, second word), u8 fail flag.
// Each guid is resolved as the serializers resolve asset references, so the load captures it.
class HolderAsset : public Asset
{
    QF_REFLECTED(HolderAsset, Asset)
public:
    bool LoadCooked(CookedReader& record, CookedReader&) override
    {
        uint32_t count = 0;
        if (!record.Read(count))
            return false;
        for (uint32_t i = 0; i < count; ++i)
        {
            Guid guid;
            if (!record.Read(guid.A) || !record.Read(guid.B))
                return false;
            Resolved.push_back(AssetReferenceResolver::FromGuid(guid, 0));
        }
        uint8_t fail = 0;
        return record.Read(fail) && fail == 0;
    }
    void OnUnload() override { ++Unloads; }

    std::vector<uint64_t> Resolved;
    static inline int Unloads = 0;
};

inline std::vector<uint8_t> HolderRecord(const std::vector<Guid>& references, bool fail = false)
{
    std::vector<uint8_t> bytes;
    auto put = [&bytes](const void* data, size_t size) {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    };
    const uint32_t count = static_cast<uint32_t>(references.size());
    put(&count, 4);
    for (const Guid& guid : references)
    {
        put(&guid.A, 8);
        put(&guid.B, 8);
    }
    const uint8_t flag = fail ? 1 : 0;
    put(&flag, 1);
    return bytes;
}

inline PackageWriterAsset Holder(Guid id, std::string name, const std::vector<Guid>& references, bool fail = false)
{
    PackageWriterAsset asset;
    asset.Id = id;
    asset.TypeHash = HolderAsset::StaticType()->Hash;
    asset.Name = std::move(name);
    asset.Descriptor = HolderRecord(references, fail);
    return asset;
}

inline PackageWriterAsset Text(Guid id, std::string name, const std::string& content)
{
    TextAsset text;
    text.content = content;
    MemoryBlock blob = BinarySerializer::Serialize(&text, TextAsset::StaticType());
    PackageWriterAsset asset;
    asset.Id = id;
    asset.TypeHash = TextAsset::StaticType()->Hash;
    asset.Name = std::move(name);
    asset.Descriptor.assign(blob.Data(), blob.Data() + blob.Size());
    return asset;
}

// A per-process scratch file for one test's package.
inline std::string ScratchPath(const std::string& name)
{
    const auto directory = std::filesystem::temp_directory_path() / ("qf-asset-tests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    return (directory / name).string();
}

inline std::string WritePackage(const PackageWriter& writer, const std::string& name)
{
    const std::string path = ScratchPath(name);
    std::string error;
    EXPECT_TRUE(writer.WriteFile(path, error)) << error;
    return path;
}
} // namespace Quillfern::AssetTest
