// Mounts arbitrary bytes as the content package and loads every asset its index lists, then unloads
// them: a malformed package must be refused or loaded without reading outside the file.
#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PackageReader.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Quillfern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/qf-fuzz-asset-" + std::to_string(::getpid()) + ".qfpak";
    static const bool quiet = [] {
        Log::SetLevel(static_cast<int32_t>(LogLevel::Fatal));
        return true;
    }();
    (void)quiet;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    if (size != 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);

    AssetDatabase::Initialize();
    std::string error;
    if (AssetDatabase::MountPackage(path, error))
    {
        std::vector<Guid> guids;
        {
            PackageReader reader;
            if (reader.Open(path, error))
                for (uint32_t i = 0; i < reader.GetAssetCount(); ++i)
                    guids.push_back(reader.GetAssetGuid(i));
        }
        std::vector<Asset*> loaded;
        for (const Guid& guid : guids)
            loaded.push_back(AssetDatabase::LoadProduct(guid));
        std::string text;
        for (uint32_t kind = 0; kind < 4; ++kind)
            AssetDatabase::GetPackageDocument(kind, text);
        for (Asset* asset : loaded)
            AssetDatabase::ReleaseRef(asset);
        AssetDatabase::Pump();
    }
    AssetDatabase::Terminate();
    return 0;
}
