#include "PakInspect.h"

#include <Quillfern/Core/PackageReader.h>

#include <fmt/format.h>

namespace Quillfern::Pak
{
namespace
{
const char* DocumentKindName(uint32_t kind)
{
    switch (kind)
    {
    case uint32_t(PackageDocumentKind::BootManifest):
        return "boot manifest";
    case uint32_t(PackageDocumentKind::ProjectSettings):
        return "project settings";
    case uint32_t(PackageDocumentKind::WindowIcons):
        return "window icons";
    default:
        return "unknown kind";
    }
}
} // namespace

int Inspect(const std::string& path, std::string& out)
{
    PackageReader reader;
    std::string error;
    // The same checks the player's mount applies, so "ok" here means the player accepts the file.
    if (!reader.Open(path, error) || !reader.ValidateTypeVersions(path, error))
    {
        out += error;
        out += '\n';
        return 1;
    }
    out += "ok\n";
    const PackageSuperblock& superblock = *reader.GetSuperblock();
    out += fmt::format("format {}.{}, {} bytes, {} asset(s), {} type(s), {} region(s), {} page(s)\n",
                       superblock.MajorVersion, superblock.MinorVersion, superblock.TotalSize,
                       reader.GetAssetCount(), reader.GetTypes().size(), reader.GetRegions().size(),
                       reader.GetPages().size());

    out += fmt::format("assets {}\n", reader.GetAssetCount());
    for (uint32_t i = 0; i < reader.GetAssetCount(); ++i)
    {
        const Guid guid = reader.GetAssetGuid(i);
        const std::string_view name = reader.GetAssetName(i);
        out += fmt::format("  {:016x}-{:016x}  {:016x}  {}\n", guid.A, guid.B, reader.GetAssetTypeHash(i),
                           name.empty() ? std::string_view("-") : name);
        // What the asset needs loaded first (an effect's built-in kernels, a material's shader), one line each.
        for (const PackageDependencyEdge& edge : reader.GetDependencies(i))
        {
            const Guid target = edge.Target < reader.GetAssetCount() ? reader.GetAssetGuid(edge.Target) : Guid{};
            out += fmt::format("    depends on {:016x}-{:016x}\n", target.A, target.B);
        }
    }
    const auto documents = reader.GetDocuments();
    out += fmt::format("documents {}\n", documents.size());
    for (const PackageDocumentEntry& document : documents)
        out += fmt::format("  kind {} ({}): {} bytes\n", document.Kind, DocumentKindName(document.Kind), document.Length);
    return 0;
}
} // namespace Quillfern::Pak
