// Source scans: the project index read at start-up, and the walks of the "engine" and "project" scopes
// that record every source file and the products its sidecar lists. The engine scope only reads
// sidecars; the project scope (its "Assets" folder) gives a file without one a new identity.

#include "AssetDatabaseState.h"

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImportArtifactStore.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/PackageReader.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

namespace Quillfern
{
namespace
{
namespace fs = std::filesystem;

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] + 32) : a[i];
        const char y = (b[i] >= 'A' && b[i] <= 'Z') ? char(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

bool IsDirectoryQuiet(const std::string& path)
{
    std::error_code error;
    return !path.empty() && fs::is_directory(path, error);
}
} // namespace

bool AssetDatabase::IsIndexOrSidecarName(std::string_view name)
{
    if (EqualsIgnoringCase(name, ".assets.db"))
        return true;
    return name.size() > 5 && EqualsIgnoringCase(name.substr(name.size() - 5), ".meta");
}

std::string AssetDatabase::SchemeRootDirectory(std::string_view scheme)
{
    std::string probe(scheme);
    probe += "://_";
    const std::string resolved = PathSchemes::Resolve(Path::Normalize(probe));
    if (resolved.find("://") != std::string::npos)
        return {};
    return Path::Normalize(Path::Parent(resolved));
}

bool AssetDatabase::CanImport(std::string_view path)
{
    return ImporterRegistry::FindByExtension(Path::Extension(path)) != nullptr;
}

bool AssetDatabase::CheckPackageResolves(const std::string& path, const std::vector<Guid>& guids, std::string& error)
{
    PackageReader reader;
    if (!reader.Open(path, error))
        return false;
    for (const Guid& guid : guids)
    {
        if (!reader.Contains(guid))
        {
            error = fmt::format("the package doesn't resolve {} (cooked into it)", guid.ToString());
            reader.Reset();
            return false;
        }
    }
    reader.Reset();
    return true;
}

void AssetDatabase::Impl::ReadIndexLocked()
{
    const std::string path = PathSchemes::Resolve(Path::Normalize("project://.assets.db"));
    if (path.find("://") != std::string::npos)
        return;
    std::string text;
    if (!FileSystem::TryReadText(path, text) || text.empty())
        return;
    Arena arena(text.size() + 64, MemoryTag::Core);
    JSON::Value root;
    if (!JSON::Parse(root, text, arena) || !root.IsObject())
        return;
    const JSON::Value& entries = root.Get("entries");
    if (!entries.IsObject())
        return;
    for (JSON::Member member : entries.Members())
    {
        const Guid id = Guid::Parse(member.key);
        if (id.IsZero() || !member.value.IsString())
            continue;
        RecordSourceLocked(id, Path::Normalize(member.value.string));
    }
    const JSON::Value& products = root.Get("products");
    for (JSON::Member member : products.Members())
    {
        const Guid product = Guid::Parse(member.key);
        const Guid source = Guid::Parse(member.value.Get("source").AsString());
        const std::string_view key = member.value.Get("key").AsString();
        if (product.IsZero() || source.IsZero() || key.empty())
            continue;
        Products[product] = ProductEntry{source, std::string(key), std::string(member.value.Get("name").AsString())};
    }
}

void AssetDatabase::Impl::ScanAllScopesLocked()
{
    std::unordered_set<Guid, GuidHash> seen;
    ScanScope("engine", false, {}, &seen);
    const std::string root = AssetDatabase::SchemeRootDirectory("project");
    if (!IsDirectoryQuiet(root))
    {
        QF_DATABASE_LOG(Warn, "ScanAllScopesLocked", "AssetDatabase: project root isn't mounted or missing. Scan skipped");
        return;
    }
    ScanScope("project", true, {"Assets"}, &seen);
    WriteIndex();
    ImportArtifactStore::Sweep(seen);
}

void AssetDatabase::Impl::ScanScope(const char* scope, bool createSidecars, const std::vector<std::string>& subFolders,
                                    std::unordered_set<Guid, GuidHash>* seen)
{
    const std::string root = AssetDatabase::SchemeRootDirectory(scope);
    if (!IsDirectoryQuiet(root))
        return;
    ScanContext context{root, scope, createSidecars, this, seen};
    if (subFolders.empty())
    {
        ScanDirectory(context, root);
        return;
    }
    for (const std::string& name : subFolders)
    {
        const std::string folder = Path::Join(root, name);
        if (IsDirectoryQuiet(folder))
            ScanDirectory(context, folder);
    }
}

void AssetDatabase::Impl::ScanDirectory(ScanContext& context, const std::string& directory)
{
    std::error_code error;
    const fs::path canonicalRoot = fs::canonical(context.root, error);
    if (error)
        return;
    fs::recursive_directory_iterator walk(directory, fs::directory_options::none, error);
    // The walk stops at the first error: a folder that cannot be read ends the scan of this scope
    // rather than leaving it half-known in an order nobody can predict.
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error))
    {
        const fs::directory_entry& entry = *walk;
        std::error_code statusError;
        if (!fs::is_regular_file(entry.status(statusError)) || statusError)
            continue;
        const std::string fileName = entry.path().filename().string();
        if (AssetDatabase::IsIndexOrSidecarName(fileName))
            continue;
        std::error_code relativeError;
        const fs::path canonicalFile = fs::canonical(entry.path(), relativeError);
        if (relativeError)
            continue;
        std::string relative = canonicalFile.lexically_relative(canonicalRoot).generic_string();
        // A file reached through a link that leaves the scope has no path inside it.
        if (relative.empty() || relative == ".." || relative.rfind("../", 0) == 0)
            continue;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        const std::string path = Path::Normalize(context.scope + "://" + relative);

        const std::string sidecar = PathSchemes::Resolve(AssetDatabase::SidecarPath(path));
        Guid id;
        uint64_t typeHash = 0;
        ProductRecordList records;
        std::error_code existsError;
        const bool read = fs::exists(sidecar, existsError) && AssetDatabase::ReadSidecar(sidecar, id, typeHash, &records);
        if (!read || id.IsZero())
        {
            if (!context.createSidecars)
                continue;
            id = AssetDatabase::NewGuid();
            IAssetImporter* importer = ImporterRegistry::FindByExtension(Path::Extension(path));
            typeHash = importer != nullptr ? importer->GetAssetTypeHash() : 0;
            if (!AssetDatabase::WriteSidecar(sidecar, path, id, typeHash, nullptr, nullptr))
                QF_DATABASE_LOG(Warn, "ScanDirectory",
                                "AssetDatabase: couldn't write sidecar '{}'. The id of '{}' lasts only until exit",
                                sidecar, path);
        }
        RecordSourceLocked(id, path);
        if (context.seen != nullptr)
            context.seen->insert(id);
        for (const ProductRecord& record : records)
            Products[record.guid] = ProductEntry{id, record.key, record.name};
    }
}

void AssetDatabase::ScanProjectDirectory()
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    if (state.RefuseWriteLocked("ScanProjectDirectory"))
        return;
    state.ScanAllScopesLocked();
}

void AssetDatabase::Refresh()
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    // A rescan creates sidecars and rewrites the index: source-tree work a packaged build refuses.
    if (state.RefuseWriteLocked("Refresh"))
        return;
    state.SourcePaths.clear();
    state.SourceIds.clear();
    state.Products.clear();
    state.ScanAllScopesLocked();
    // A source moved between scans keeps its loaded instance, which takes the new path.
    for (auto& [guid, asset] : state.Loaded)
    {
        if (asset == nullptr || state.Products.count(guid) != 0)
            continue;
        auto source = state.SourceIds.find(guid);
        if (source != state.SourceIds.end() && source->second != asset->virtualPath)
            asset->virtualPath = source->second;
    }
}

void AssetDatabase::ListSources(std::vector<SourceListing>& out)
{
    out.clear();
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    out.reserve(state.SourceIds.size());
    for (const auto& [id, path] : state.SourceIds)
        out.push_back(SourceListing{path, id});
    std::sort(out.begin(), out.end(),
              [](const SourceListing& a, const SourceListing& b) { return a.path < b.path; });
}
} // namespace Quillfern
