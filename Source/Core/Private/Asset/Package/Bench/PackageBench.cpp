// Package reader benchmarks, each against a peer on the same input in the same run:
// - Lz4Decode: our page decoder against liblz4's LZ4_decompress_safe over the same compressed pages.
// - PackageMount: opening and validating a 100k-asset package against reading the same file and
//   hashing its guids into a std::unordered_map (counters give the time per asset).
// - PackageLookup: 10k guid lookups in the mounted index against the same lookups in that map.
#include <Quillfern/Core/PackageReader.h>
#include <Quillfern/Tools/PackageWriter.h>

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <unordered_map>

namespace
{
using namespace Quillfern;

constexpr uint32_t PageSize = 64 * 1024;
constexpr uint32_t PageCount = 32;
constexpr uint32_t AssetCount = 100000;
constexpr uint32_t LookupCount = 10000;

uint64_t Next(uint64_t& state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Content shaped like cooked assets: runs of text, repeated records with small changes, and some
// noise, so both long and short matches occur.
std::vector<uint8_t> MakePageContent(uint64_t seed)
{
    static const char* words[] = {"position", "rotation", "scale", "material", "Textures/Stone.png", "fern",
                                  "quill", "{\"name\":", "0.000000", "1.000000"};
    std::vector<uint8_t> out;
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    while (out.size() < PageSize)
    {
        const uint64_t pick = Next(state) % 10;
        if (pick < 6)
        {
            const char* word = words[Next(state) % 10];
            out.insert(out.end(), word, word + std::strlen(word));
        }
        else if (pick < 9)
        {
            for (int i = 0; i < 24; ++i)
                out.push_back(uint8_t(i * 3 + (Next(state) % 4 == 0 ? Next(state) : 0)));
        }
        else
        {
            for (int i = 0; i < 16; ++i)
                out.push_back(uint8_t(Next(state)));
        }
    }
    out.resize(PageSize);
    return out;
}

struct Lz4Pages
{
    std::vector<std::vector<uint8_t>> Compressed;
    std::vector<uint8_t> Output = std::vector<uint8_t>(PageSize);
    uint64_t RawBytes = 0;
};

const Lz4Pages& Pages()
{
    static const Lz4Pages pages = [] {
        Lz4Pages result;
        for (uint32_t p = 0; p < PageCount; ++p)
        {
            const std::vector<uint8_t> raw = MakePageContent(p);
            std::vector<uint8_t> block(size_t(LZ4_compressBound(int(raw.size()))));
            const int written = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()),
                                                     reinterpret_cast<char*>(block.data()), int(raw.size()),
                                                     int(block.size()));
            block.resize(size_t(written));
            result.Compressed.push_back(std::move(block));
            result.RawBytes += raw.size();
        }
        return result;
    }();
    return pages;
}

void Lz4Decode_Ours(benchmark::State& state)
{
    const Lz4Pages& pages = Pages();
    std::vector<uint8_t> output(PageSize);
    for (auto _ : state)
    {
        for (const std::vector<uint8_t>& block : pages.Compressed)
            if (!Lz4DecodeBlock(block.data(), block.size(), output.data(), PageSize))
                state.SkipWithError("page didn't decode");
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * pages.RawBytes));
}

void Lz4Decode_Peer(benchmark::State& state)
{
    const Lz4Pages& pages = Pages();
    std::vector<uint8_t> output(PageSize);
    for (auto _ : state)
    {
        for (const std::vector<uint8_t>& block : pages.Compressed)
            if (LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(output.data()),
                                    int(block.size()), int(PageSize)) != int(PageSize))
                state.SkipWithError("page didn't decode");
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * pages.RawBytes));
}

struct BigPackage
{
    std::string Path;
    std::vector<Guid> Guids;
    std::vector<Guid> Lookups;
    ~BigPackage() { std::filesystem::remove(Path); }
};

const BigPackage& Package()
{
    static const BigPackage package = [] {
        BigPackage result;
        result.Path = (std::filesystem::temp_directory_path() / ("qf-bench-" + std::to_string(getpid()) + ".qfpak")).string();
        PackageWriter writer;
        uint64_t state = 42;
        for (uint32_t i = 0; i < AssetCount; ++i)
        {
            PackageWriterAsset asset;
            asset.Id = {Next(state), Next(state)};
            asset.TypeHash = 0x1000 + i % 40;
            asset.Name = "Assets/Item" + std::to_string(i);
            asset.Descriptor.assign(24, uint8_t(i));
            result.Guids.push_back(asset.Id);
            writer.AddAsset(std::move(asset));
        }
        for (uint32_t i = 0; i < LookupCount; ++i)
            result.Lookups.push_back(result.Guids[Next(state) % AssetCount]);
        std::string error;
        if (!writer.WriteFile(result.Path, error))
            std::fprintf(stderr, "%s\n", error.c_str());
        return result;
    }();
    return package;
}

void PackageMount_Ours(benchmark::State& state)
{
    const BigPackage& package = Package();
    for (auto _ : state)
    {
        PackageReader reader;
        std::string error;
        if (!reader.Open(package.Path, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(reader.GetAssetCount());
    }
    state.counters["per_asset"] =
        benchmark::Counter(AssetCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void PackageMount_Peer(benchmark::State& state)
{
    const BigPackage& package = Package();
    for (auto _ : state)
    {
        // The same bytes read from disk, then the guids put in a hash map.
        std::ifstream in(package.Path, std::ios::binary);
        std::vector<char> bytes(std::filesystem::file_size(package.Path));
        in.read(bytes.data(), std::streamsize(bytes.size()));
        std::unordered_map<Guid, uint32_t, GuidHash> map;
        map.reserve(AssetCount);
        for (uint32_t i = 0; i < AssetCount; ++i)
            map.emplace(package.Guids[i], i);
        benchmark::DoNotOptimize(map.size());
    }
    state.counters["per_asset"] =
        benchmark::Counter(AssetCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void PackageLookup_Ours(benchmark::State& state)
{
    const BigPackage& package = Package();
    PackageReader reader;
    std::string error;
    if (!reader.Open(package.Path, error))
        state.SkipWithError(error.c_str());
    for (auto _ : state)
    {
        uint64_t found = 0;
        for (const Guid& guid : package.Lookups)
            found += reader.FindAsset(guid);
        benchmark::DoNotOptimize(found);
    }
    state.counters["per_lookup"] =
        benchmark::Counter(LookupCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void PackageLookup_Peer(benchmark::State& state)
{
    const BigPackage& package = Package();
    std::unordered_map<Guid, uint32_t, GuidHash> map;
    for (uint32_t i = 0; i < AssetCount; ++i)
        map.emplace(package.Guids[i], i);
    for (auto _ : state)
    {
        uint64_t found = 0;
        for (const Guid& guid : package.Lookups)
            found += map.find(guid)->second;
        benchmark::DoNotOptimize(found);
    }
    state.counters["per_lookup"] =
        benchmark::Counter(LookupCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK(Lz4Decode_Ours);
BENCHMARK(Lz4Decode_Peer);
BENCHMARK(PackageMount_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(PackageMount_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(PackageLookup_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(PackageLookup_Peer)->Unit(benchmark::kMicrosecond);
