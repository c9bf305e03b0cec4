// Artifact validation against a peer on the same files in the same run:
// - ArtifactValidate: OpenValidated of an artifact whose source and dependency stamps match (read,
//   parse, checksum, stamp comparisons) against the same read and parse plus hashing the source and
//   the dependency, which is what every validation would cost if stamps were not kept.
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImportArtifactStore.h>
#include <Quillfern/Core/PathSchemes.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
using namespace Quillfern;

constexpr uint64_t SourceBytes = 8u << 20;
constexpr uint64_t PayloadBytes = 1u << 20;

struct Fixture
{
    Fixture()
    {
        Root = (std::filesystem::temp_directory_path() / ("qf-artifact-bench-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(Root + "/Assets");
        PathSchemes::Register("project", Root);
        std::string source(SourceBytes, '\0');
        for (uint64_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<char>((i * 2654435761u) >> 13);
        FileSystem::WriteText(Root + "/Assets/big.src", source);
        FileSystem::WriteText(Root + "/Assets/dep.txt", source.substr(0, 1u << 20));
        SourcePath = "Assets/big.src";
        Key.assetId = Guid{0x1234, 0x5678};
        Key.sourcePath = &SourcePath;
        Key.absolutePath = Root + "/Assets/big.src";
        Key.settingsHash = 1;
        Key.importerVersion = 1;

        // Written as Fill would, with the payload as the main asset's cooked bytes.
        ArtifactContents contents;
        contents.key = ImportArtifactStore::ComputeKey(FileSystem::HashBytes(source.data(), source.size()), 1, 1);
        contents.sourceSize = SourceBytes;
        contents.sourceTime = FileSystem::GetLastWriteTime(Key.absolutePath);
        contents.importerVersion = 1;
        contents.settingsHash = 1;
        contents.mainCooked = 1;
        CookedWriter dependencies(contents.Dependencies, contents.Strings);
        dependencies.Write<uint32_t>(dependencies.InternString("project://Assets/dep.txt"));
        dependencies.Write<uint64_t>(FileSystem::GetFileSize(Root + "/Assets/dep.txt"));
        dependencies.Write<int64_t>(FileSystem::GetLastWriteTime(Root + "/Assets/dep.txt"));
        dependencies.Write<uint64_t>(FileSystem::HashBytes(source.data(), 1u << 20));
        contents.dependencyCount = 1;
        contents.MainPayload.assign(PayloadBytes, 7);
        const std::vector<uint8_t> bytes = ImportArtifactStore::Serialize(contents);
        const std::string path = ImportArtifactStore::ArtifactPath(Key.assetId);
        FileSystem::CreateDirectories(std::filesystem::path(path).parent_path().string());
        FileSystem::WriteBytes(path, bytes.data(), bytes.size());
    }
    ~Fixture()
    {
        PathSchemes::Unregister("project");
        std::error_code error;
        std::filesystem::remove_all(Root, error);
    }

    std::string Root;
    std::string SourcePath;
    ImportKey Key;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void ArtifactValidate_Ours(benchmark::State& state)
{
    Fixture& fixture = Shared();
    for (auto _ : state)
    {
        OpenArtifact artifact;
        const bool valid = ImportArtifactStore::OpenValidated(fixture.Key, artifact);
        if (!valid || artifact.Stale || !artifact.Patches.empty())
            state.SkipWithError("the artifact should validate on stamps alone");
        benchmark::DoNotOptimize(valid);
    }
}

void ArtifactValidate_Peer(benchmark::State& state)
{
    Fixture& fixture = Shared();
    for (auto _ : state)
    {
        MemoryBlock artifact = FileSystem::ReadBytes(ImportArtifactStore::ArtifactPath(fixture.Key.assetId), MemoryTag::Asset);
        ArtifactView view;
        bool valid = ImportArtifactStore::Parse(artifact.Data(), artifact.Size(), view);
        MemoryBlock source = FileSystem::ReadBytes(fixture.Key.absolutePath, MemoryTag::Asset);
        MemoryBlock dependency = FileSystem::ReadBytes(fixture.Root + "/Assets/dep.txt", MemoryTag::Asset);
        const uint64_t key = ImportArtifactStore::ComputeKey(FileSystem::HashBytes(source.Data(), source.Size()), 1, 1);
        valid = valid && key == view.key && FileSystem::HashBytes(dependency.Data(), dependency.Size()) != 0;
        benchmark::DoNotOptimize(valid);
    }
}

BENCHMARK(ArtifactValidate_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(ArtifactValidate_Peer)->Unit(benchmark::kMicrosecond);
} // namespace
