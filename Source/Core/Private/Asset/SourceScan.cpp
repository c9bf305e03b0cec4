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

bool AssetDatabase::Impl::ScanAllScopesLocked()
{
    // The scan is the truth. What the index or an earlier scan knew only restores the id of a source
    // whose sidecar has gone and names the owner when two sidecars claim one id; an entry the scan
    // doesn't confirm is dropped, so a cook never depends on what this folder once held.
    std::unordered_map<std::string, Guid> knownIds(SourcePaths.begin(), SourcePaths.end());
    std::unordered_map<Guid, std::string, GuidHash> knownPaths(SourceIds.begin(), SourceIds.end());
    std::unordered_map<Guid, ProductEntry, GuidHash> knownProducts(Products.begin(), Products.end());
    SourcePaths.clear();
    SourceIds.clear();
    Products.clear();

    std::unordered_set<Guid, GuidHash> seen;
    std::unordered_map<Guid, std::string, GuidHash> claimed;
    ScanContext context;
    context.database = this;
    context.seen = &seen;
    context.claimed = &claimed;
    context.knownIds = &knownIds;
    context.knownPaths = &knownPaths;
    context.knownProducts = &knownProducts;
    context.scope = "engine";
    context.root = AssetDatabase::SchemeRootDirectory("engine");
    ScanScope(context, {});
    const std::string root = AssetDatabase::SchemeRootDirectory("project");
    const bool projectMounted = IsDirectoryQuiet(root);
    if (projectMounted)
    {
        context.scope = "project";
        context.root = root;
        context.createSidecars = true;
        ScanScope(context, {"Assets"});
    }

    // A source the scan doesn't cover (loaded by a path outside the scanned folders) or had to skip
    // stays known while its file exists.
    auto scanned = [&](const std::string& path) {
        if (context.skipped.count(path) != 0)
            return false;
        return path.rfind("engine://", 0) == 0 || (projectMounted && path.rfind("project://Assets/", 0) == 0);
    };
    for (const auto& [path, id] : knownIds)
    {
        if (SourcePaths.count(path) != 0 || SourceIds.count(id) != 0 || scanned(path))
            continue;
        std::error_code error;
        if (!fs::exists(PathSchemes::Resolve(path), error))
            continue;
        RecordSourceLocked(id, path);
        seen.insert(id);
        for (const auto& [product, entry] : knownProducts)
            if (entry.sourceId == id && Products.count(product) == 0)
                Products[product] = entry;
    }

    if (!projectMounted)
    {
        QF_DATABASE_LOG(Warn, "ScanAllScopesLocked", "AssetDatabase: project root isn't mounted or missing. Scan skipped");
        return context.skipped.empty();
    }
    WriteIndex();
    ImportArtifactStore::Sweep(seen);
    return context.skipped.empty();
}

void AssetDatabase::Impl::ScanScope(const char* scope, bool createSidecars, const std::vector<std::string>& subFolders,
                                    std::unordered_set<Guid, GuidHash>* seen)
{
    std::unordered_map<Guid, std::string, GuidHash> claimed;
    ScanContext context;
    context.root = AssetDatabase::SchemeRootDirectory(scope);
    context.scope = scope;
    context.createSidecars = createSidecars;
    context.database = this;
    context.seen = seen;
    context.claimed = &claimed;
    ScanScope(context, subFolders);
}

void AssetDatabase::Impl::ScanScope(ScanContext& context, const std::vector<std::string>& subFolders)
{
    if (!IsDirectoryQuiet(context.root))
        return;
    if (subFolders.empty())
    {
        ScanDirectory(context, context.root);
        return;
    }
    for (const std::string& name : subFolders)
    {
        const std::string folder = Path::Join(context.root, name);
        if (IsDirectoryQuiet(folder))
            ScanDirectory(context, folder);
    }
}

namespace
{
// Hidden files and folders (editor swap files, our own temporary files) are never sources.
bool IsSkippedName(std::string_view name)
{
    if (name.empty() || name.front() == '.')
        return true;
    // Backups ("name~") and auto-saves ("#name#") editors leave next to the file they edit.
    if (name.back() == '~' || (name.size() > 1 && name.front() == '#' && name.back() == '#'))
        return true;
    // "<name>.tmp-<pid>-<count>": what an interrupted replacing write of older builds left behind.
    const size_t mark = name.rfind(".tmp-");
    if (mark == std::string_view::npos)
        return false;
    const std::string_view tail = name.substr(mark + 5);
    const size_t dash = tail.find('-');
    auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return dash != std::string_view::npos && digits(tail.substr(0, dash)) && digits(tail.substr(dash + 1));
}

// One source file a walk found, with what its sidecar says.
struct FoundSource
{
    std::string path;
    std::string sidecar; // resolved
    Guid id;
    uint64_t typeHash = 0;
    ProductRecordList records;
    bool hasSidecar = false;
    bool dropProducts = false; // a copy's sidecar: its product ids are the original's
};
} // namespace

void AssetDatabase::Impl::ScanDirectory(ScanContext& context, const std::string& directory)
{
    std::error_code error;
    const fs::path canonicalRoot = fs::canonical(context.root, error);
    if (error)
        return;
    std::vector<FoundSource> found;
    fs::recursive_directory_iterator walk(directory, fs::directory_options::none, error);
    // The walk stops at the first error: a folder that cannot be read ends the scan of this scope
    // rather than leaving it half-known in an order nobody can predict.
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error))
    {
        const fs::directory_entry& entry = *walk;
        const std::string fileName = entry.path().filename().string();
        if (IsSkippedName(fileName))
        {
            std::error_code folderError;
            if (entry.is_directory(folderError))
                walk.disable_recursion_pending();
            continue;
        }
        std::error_code statusError;
        if (!fs::is_regular_file(entry.status(statusError)) || statusError)
            continue;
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
        FoundSource source;
        source.path = Path::Normalize(context.scope + "://" + relative);
        source.sidecar = PathSchemes::Resolve(AssetDatabase::SidecarPath(source.path));
        found.push_back(std::move(source));
    }
    // Directory order differs between machines; everything below decides in path order.
    std::sort(found.begin(), found.end(), [](const FoundSource& a, const FoundSource& b) { return a.path < b.path; });

    std::vector<FoundSource*> kept;
    kept.reserve(found.size());
    for (FoundSource& source : found)
    {
        std::error_code existsError;
        source.hasSidecar = fs::is_regular_file(source.sidecar, existsError);
        if (!source.hasSidecar)
        {
            kept.push_back(&source);
            continue;
        }
        if (!AssetDatabase::ReadSidecar(source.sidecar, source.id, source.typeHash, &source.records))
        {
            // Never overwritten: it holds the source's id, its settings and its products' ids.
            QF_DATABASE_LOG(Error, "ScanDirectory", "AssetDatabase: sidecar '{}' isn't readable JSON. '{}' is skipped",
                            source.sidecar, source.path);
            context.skipped.insert(source.path);
            continue;
        }
        kept.push_back(&source);
    }

    // Two sidecars with one id (a source copied together with its sidecar): the path the index names
    // keeps it, else the first in path order; the other gets a new id and no product ids.
    std::unordered_map<Guid, FoundSource*, GuidHash> owners;
    for (FoundSource* source : kept)
    {
        if (source->id.IsZero())
            continue;
        auto [owner, added] = owners.emplace(source->id, source);
        if (added)
            continue;
        if (context.knownPaths != nullptr)
            if (auto named = context.knownPaths->find(source->id);
                named != context.knownPaths->end() && named->second == source->path)
                std::swap(owner->second, source);
        QF_DATABASE_LOG(Warn, "ScanDirectory", "AssetDatabase: '{}' and '{}' share the id {} (a copied sidecar). '{}' gets a new id",
                        owner->second->path, source->path, source->id.ToString(), source->path);
        source->id = Guid{};
        source->records.clear();
        source->dropProducts = true;
    }

    for (FoundSource* source : kept)
    {
        if (!source->id.IsZero())
        {
            if (auto other = context.claimed->find(source->id);
                other != context.claimed->end() && other->second != source->path)
            {
                // Claimed in another scope or folder of this scan.
                QF_DATABASE_LOG(Warn, "ScanDirectory",
                                "AssetDatabase: '{}' and '{}' share the id {} (a copied sidecar). '{}' gets a new id",
                                other->second, source->path, source->id.ToString(), source->path);
                source->id = Guid{};
                source->records.clear();
                source->dropProducts = true;
            }
            else
                context.claimed->emplace(source->id, source->path);
        }
    }

    for (FoundSource* source : kept)
    {
        if (source->id.IsZero())
        {
            if (!context.createSidecars)
                continue;
            // A deleted sidecar gets back the id the index knew for the path, unless another source holds it now.
            Guid id;
            if (context.knownIds != nullptr)
                if (auto known = context.knownIds->find(source->path); known != context.knownIds->end() &&
                                                                       !known->second.IsZero() &&
                                                                       context.claimed->count(known->second) == 0)
                    id = known->second;
            source->id = id.IsZero() ? AssetDatabase::NewGuid() : id;
            context.claimed->emplace(source->id, source->path);
            IAssetImporter* importer = ImporterRegistry::FindByExtension(Path::Extension(source->path));
            if (source->typeHash == 0)
                source->typeHash = importer != nullptr ? importer->GetAssetTypeHash() : 0;
            if (!id.IsZero() && !source->hasSidecar && context.knownProducts != nullptr)
                KnownProductRecords(id, *context.knownProducts, source->records);
            const ProductRecordList none;
            const ProductRecordList* products = source->dropProducts ? &none : nullptr;
            if (!source->records.empty())
                products = &source->records;
            if (!AssetDatabase::WriteSidecar(source->sidecar, source->path, source->id, source->typeHash, products,
                                             nullptr))
                QF_DATABASE_LOG(Warn, "ScanDirectory",
                                "AssetDatabase: couldn't write sidecar '{}'. The id of '{}' lasts only until exit",
                                source->sidecar, source->path);
        }
        RecordSourceLocked(source->id, source->path);
        if (context.seen != nullptr)
            context.seen->insert(source->id);
        for (const ProductRecord& record : source->records)
            Products[record.guid] = ProductEntry{source->id, record.key, record.name};
    }
}

bool AssetDatabase::ScanProjectDirectory()
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    if (state.RefuseWriteLocked("ScanProjectDirectory"))
        return false;
    return state.ScanAllScopesLocked();
}

void AssetDatabase::Refresh()
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    // A rescan creates sidecars and rewrites the index: source-tree work a packaged build refuses.
    if (state.RefuseWriteLocked("Refresh"))
        return;
    // The scan replaces the maps itself; what they held only restores ids of sidecars deleted meanwhile.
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
