// Whole-file reads: ours (one exact allocation, positional reads straight into it) against the usual
// standard-library idiom (an ifstream sized by seeking, read into a vector).
#include <Quillfern/Core/FileSystem.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Quillfern;

namespace
{
const std::string& FileOfSize(int64_t size)
{
    static std::string paths[2];
    std::string& path = paths[size > 65536 ? 1 : 0];
    if (path.empty())
    {
        path = (std::filesystem::temp_directory_path() /
                ("qf-fsbench-" + std::to_string(::getpid()) + "-" + std::to_string(size)))
                   .string();
        std::string bytes(static_cast<size_t>(size), '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 131 + 7);
        std::ofstream(path, std::ios::binary) << bytes;
    }
    return path;
}

void FileReadBytes_Ours(benchmark::State& state)
{
    const std::string& path = FileOfSize(state.range(0));
    for (auto _ : state)
    {
        MemoryBlock block = FileSystem::ReadBytes(path, MemoryTag::Asset);
        benchmark::DoNotOptimize(block.Data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void FileReadBytes_Peer(benchmark::State& state)
{
    const std::string& path = FileOfSize(state.range(0));
    for (auto _ : state)
    {
        std::ifstream stream(path, std::ios::binary | std::ios::ate);
        std::vector<char> bytes(static_cast<size_t>(stream.tellg()));
        stream.seekg(0);
        stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(FileReadBytes_Ours)->Arg(4096)->Arg(8 << 20);
BENCHMARK(FileReadBytes_Peer)->Arg(4096)->Arg(8 << 20);

struct Cleanup
{
    ~Cleanup()
    {
        for (int64_t size : {4096, 8 << 20})
            std::filesystem::remove(FileOfSize(size));
    }
} cleanup;
} // namespace
