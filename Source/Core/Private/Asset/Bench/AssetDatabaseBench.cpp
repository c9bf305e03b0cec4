// Loading packaged assets by guid through the database (lookup, creation by type, region read,
// registration, release and the pump) against the bare region reads of the same assets.
#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/PackageReader.h>
#include <Quillfern/Core/TextAsset.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Tools/PackageWriter.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr uint64_t AssetCount = 100000;
constexpr uint64_t LoadCount = 10000;

struct Fixture
{
    std::string Path;
    std::vector<Guid> Loads;

    Fixture()
    {
        TypeRegistry::Start();
        PackageWriter writer;
        std::vector<uint8_t> payload(64, 0x5a);
        for (uint64_t i = 0; i < AssetCount; ++i)
        {
            PackageWriterAsset asset;
            asset.Id = Guid{i * 0x9E3779B97F4A7C15ull + 1, i};
            asset.TypeHash = TextAsset::StaticType()->Hash;
            asset.HasRegion = true;
            asset.Payload = payload;
            writer.AddAsset(std::move(asset));
            if (i % (AssetCount / LoadCount) == 0)
                Loads.push_back(Guid{i * 0x9E3779B97F4A7C15ull + 1, i});
        }
        Path = (std::filesystem::temp_directory_path() / ("qf-asset-bench-" + std::to_string(::getpid()) + ".qfpak")).string();
        std::string error;
        if (!writer.WriteFile(Path, error))
            std::abort();
    }
    ~Fixture() { std::filesystem::remove(Path); }
};

Fixture& Data()
{
    static Fixture fixture;
    return fixture;
}

void LoadByGuid_Ours(benchmark::State& state)
{
    Fixture& data = Data();
    AssetDatabase::Initialize();
    std::string error;
    if (!AssetDatabase::MountPackage(data.Path, error))
        state.SkipWithError(error.c_str());
    std::vector<Asset*> loaded(data.Loads.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < data.Loads.size(); ++i)
            loaded[i] = AssetDatabase::LoadProduct(data.Loads[i]);
        for (Asset* asset : loaded)
            AssetDatabase::ReleaseRef(asset);
        benchmark::DoNotOptimize(AssetDatabase::Pump());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(data.Loads.size()));
    AssetDatabase::Terminate();
}

void LoadByGuid_Peer(benchmark::State& state)
{
    Fixture& data = Data();
    PackageReader reader;
    std::string error;
    if (!reader.Open(data.Path, error))
        state.SkipWithError(error.c_str());
    for (auto _ : state)
    {
        for (const Guid& guid : data.Loads)
        {
            const uint32_t asset = reader.FindAsset(guid);
            MemoryBlock bytes;
            benchmark::DoNotOptimize(reader.ReadRegion(reader.GetIndex()[asset].RegionIndex, bytes, error));
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(data.Loads.size()));
}
} // namespace

BENCHMARK(LoadByGuid_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadByGuid_Peer)->Unit(benchmark::kMillisecond);
