#include "../PakInspect.h"

#include <Quillfern/Tools/PackageWriter.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace Quillfern
{
namespace
{
std::string TempPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name)).string();
}

PackageWriterAsset MakeAsset(Guid id, uint64_t typeHash, std::string name = {}, size_t payloadSize = 0)
{
    PackageWriterAsset asset;
    asset.Id = id;
    asset.TypeHash = typeHash;
    asset.Name = std::move(name);
    asset.Descriptor = {1, 2};
    asset.HasRegion = payloadSize != 0;
    asset.Payload.assign(payloadSize, 7);
    return asset;
}

TEST(PakInspect, ListsAssetsAndDocumentsOfAMountablePackage)
{
    PackageWriter writer;
    writer.AddAsset(MakeAsset({0x1, 0x20}, 0xabc, "Textures/Stone.png"));
    PackageWriterAsset dependent = MakeAsset({0x2, 0x10}, 0xdef, {}, 100);
    dependent.Dependencies.push_back({0x1, 0x20});
    writer.AddAsset(std::move(dependent));
    writer.AddDocument(1, "{\"boot\":1}");
    const std::string path = TempPath("inspect-ok.qfpak");
    std::string error;
    ASSERT_TRUE(writer.WriteFile(path, error)) << error;

    std::string report;
    EXPECT_EQ(Pak::Inspect(path, report), 0);
    // Assets come in index order: the guid's second word decides first.
    EXPECT_EQ(report, "ok\n"
                      "format 1.0, " + std::to_string(std::filesystem::file_size(path)) +
                          " bytes, 2 asset(s), 2 type(s), 1 region(s), 1 page(s)\n"
                          "assets 2\n"
                          "  0000000000000002-0000000000000010  0000000000000def  -\n"
                          "    depends on 0000000000000001-0000000000000020\n"
                          "  0000000000000001-0000000000000020  0000000000000abc  Textures/Stone.png\n"
                          "documents 1\n"
                          "  kind 1 (boot manifest): 10 bytes\n");
    std::filesystem::remove(path);
}

TEST(PakInspect, PrintsTheReadersRefusalAndFails)
{
    struct Case
    {
        const char* Name;
        std::string Path;
        std::string Expected;
    };
    PackageWriterOptions oldTypes;
    oldTypes.TypeRecordVersion = 10;
    PackageWriter writer(oldTypes);
    writer.AddAsset(MakeAsset({1, 1}, 0x42));
    const std::string stale = TempPath("inspect-stale.qfpak");
    std::string error;
    ASSERT_TRUE(writer.WriteFile(stale, error)) << error;
    const std::string tiny = TempPath("inspect-tiny.qfpak");
    std::ofstream(tiny) << "QFNP";
    const std::string missing = TempPath("inspect-missing.qfpak");

    const Case cases[] = {
        {"type at an old record version", stale,
         "'" + stale + "' has type 0x42 at record version 10 (this build reads 11)\n"},
        {"shorter than a superblock", tiny, "'" + tiny + "' is 4 bytes (smaller than a superblock)\n"},
        {"no such file", missing, "'" + missing + "' couldn't be opened for reading\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::string report;
        EXPECT_EQ(Pak::Inspect(c.Path, report), 1);
        EXPECT_EQ(report, c.Expected);
    }
    std::filesystem::remove(stale);
    std::filesystem::remove(tiny);
}
} // namespace
} // namespace Quillfern
