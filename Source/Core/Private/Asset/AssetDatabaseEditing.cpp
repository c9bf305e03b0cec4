// Source-tree editing: create a new source of an asset type, save an edited asset back to its source,
// extract a product into a source file of its own, and list the products of a source. Every operation
// that writes is refused while a package is mounted.

#include "AssetDatabaseState.h"

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace Quillfern
{
namespace
{
// A failed write may leave a truncated file behind. The file did not exist before the operation, so
// it goes again: otherwise the next attempt would be refused as "already exists".
void RemovePartialFile(const std::string& absolutePath)
{
    std::error_code error;
    std::filesystem::remove(absolutePath, error);
}

bool ExistsQuietly(const std::string& absolutePath)
{
    std::error_code error;
    return std::filesystem::exists(absolutePath, error);
}

IAssetImporter* CreatingImporter(const std::string& normalizedPath, uint64_t typeHash)
{
    IAssetImporter* byExtension = ImporterRegistry::FindByExtension(Path::Extension(normalizedPath));
    if (byExtension != nullptr && byExtension->GetAssetTypeHash() == typeHash)
        return byExtension;
    return ImporterRegistry::FindByType(typeHash);
}

// Writes the first bytes of a new source: the importer's template for the variant when it has one,
// else the export of an empty draft. Returns false after logging.
bool WriteNewSource(IAssetImporter& importer, uint32_t variant, const std::string& path, const std::string& absolute)
{
    MemoryBlock bytes;
    if (importer.WriteNewFile(variant, bytes))
    {
        if (bytes.Empty() || !FileSystem::WriteBytes(absolute, bytes.Data(), bytes.Size()))
        {
            RemovePartialFile(absolute);
            QF_DATABASE_LOG(Error, "CreateAsset", "AssetDatabase: failed to write source for '{}'", path);
            return false;
        }
        return true;
    }
    Asset* draft = importer.CreateDraft();
    if (draft == nullptr)
    {
        QF_DATABASE_LOG(Error, "CreateAsset", "AssetDatabase: importer produced no draft for '{}'", path);
        return false;
    }
    const bool written = draft->Export(absolute);
    TypeRegistry::DestroyInstance(draft);
    if (!written)
    {
        RemovePartialFile(absolute);
        QF_DATABASE_LOG(Error, "CreateAsset", "AssetDatabase: failed to write '{}'", path);
        return false;
    }
    return true;
}
} // namespace

Guid AssetDatabase::CreateAsset(const std::string& path, uint64_t typeHash, uint32_t variant)
{
    Impl& state = Get().GetState();
    {
        // Only the refusal runs under the lock: the file writes need no database state, and the load
        // at the end takes the lock itself.
        std::lock_guard lock(state.Mutex);
        if (state.RefuseWriteLocked("CreateAsset"))
            return Guid{};
    }
    const std::string normalized = Path::Normalize(path);
    IAssetImporter* importer = CreatingImporter(normalized, typeHash);
    if (importer == nullptr || variant >= importer->GetVariantCount())
    {
        QF_DATABASE_LOG(Error, "CreateAsset", "AssetDatabase: type {:#x} can't create '{}'", typeHash, path);
        return Guid{};
    }
    const std::string absolute = PathSchemes::Resolve(normalized);
    if (ExistsQuietly(absolute))
    {
        QF_DATABASE_LOG(Error, "CreateAsset", "AssetDatabase: '{}' already exists", path);
        return Guid{};
    }
    const std::string directory = Path::Parent(absolute);
    if (!directory.empty() && !ExistsQuietly(directory))
    {
        FileSystem::CreateDirectories(directory);
        if (!ExistsQuietly(directory))
        {
            QF_DATABASE_LOG(Error, "CreateAsset", "AssetDatabase: couldn't create directory '{}'", directory);
            return Guid{};
        }
    }
    if (!WriteNewSource(*importer, variant, path, absolute))
        return Guid{};

    Asset* created = LoadByPath(path);
    if (created == nullptr)
    {
        // The written source stays: it is a valid file the user may fix and import again.
        QF_DATABASE_LOG(Error, "CreateAsset", "AssetDatabase: created '{}' but it failed to import", path);
        return Guid{};
    }
    const Guid id = created->assetId;
    ReleaseRef(created);
    return id;
}

namespace
{
// The body of SaveAsset; false when nothing was saved (refused, or the export failed).
bool SaveAssetLocked(AssetDatabase::Impl& state, Asset& asset)
{
    if (state.RefuseWriteLocked("SaveAsset"))
        return false;
    if (!asset.assetId.IsZero())
    {
        if (state.UnresolvedStates.count(asset.assetId) != 0)
        {
            QF_DATABASE_LOG(Error, "SaveAsset",
                            "AssetDatabase: can't save '{}'. Its type is missing (state preserved unresolved)",
                            asset.virtualPath);
            return false;
        }
        if (state.Products.count(asset.assetId) != 0)
        {
            QF_DATABASE_LOG(Error, "SaveAsset", "AssetDatabase: can't save '{}'. It's a product of another asset (no file)",
                            asset.virtualPath);
            return false;
        }
    }
    // A first save gives the asset its permanent id. It is taken back when the export fails, so a
    // failed save leaves the asset and the maps as they were.
    const bool firstSave = asset.assetId.IsZero();
    if (firstSave)
        asset.assetId = AssetDatabase::NewGuid();
    const std::string path = Path::Normalize(asset.virtualPath);
    const std::string absolute = PathSchemes::Resolve(path);
    // The sidecar and the index describe the file on disk; written after a failed export they would
    // claim a save that did not happen (and give a new asset an identity without a source).
    if (path.empty() || !asset.Export(absolute))
    {
        if (firstSave)
            asset.assetId = Guid{};
        QF_DATABASE_LOG(Error, "SaveAsset", "AssetDatabase: couldn't write '{}'. Nothing was saved", asset.virtualPath);
        return false;
    }
    const Guid id = asset.assetId;
    state.RecordSourceLocked(id, path);
    const std::string sidecar = PathSchemes::Resolve(AssetDatabase::SidecarPath(path));
    AssetDatabase::WriteSidecar(sidecar, path, id, asset.GetTypeHash(), nullptr, nullptr);
    state.WriteIndex();

    Guid readId;
    uint64_t readType = 0;
    ProductRecordList products;
    if (AssetDatabase::ReadSidecar(sidecar, readId, readType, &products) && !products.empty())
        state.RebuildProducts(path);
    return true;
}
} // namespace

bool AssetDatabase::SaveAsset(Asset* asset)
{
    if (asset == nullptr)
        return false;
    Impl& state = Get().GetState();
    std::lock_guard lock(state.Mutex);
    return SaveAssetLocked(state, *asset);
}

bool AssetDatabase::ExtractProduct(const Guid& product, const std::string& destination)
{
    Impl& state = Get().GetState();
    std::lock_guard lock(state.Mutex);
    if (state.RefuseWriteLocked("ExtractProduct"))
        return false;
    const auto found = state.Products.find(product);
    if (found == state.Products.end())
    {
        QF_DATABASE_LOG(Error, "ExtractProduct", "AssetDatabase: {} isn't a product of anything and can't be extracted",
                        product.ToString());
        return false;
    }
    // Copies: the loads below may rehash the product map.
    const Guid sourceId = found->second.sourceId;
    const std::string key = found->second.key;
    if (const std::string existing = state.ExistingSourcePathLocked(product); !existing.empty())
    {
        QF_DATABASE_LOG(Error, "ExtractProduct", "AssetDatabase: '{}' is already extracted to '{}'", key, existing);
        return false;
    }
    const std::string absolute = PathSchemes::Resolve(Path::Normalize(destination));
    if (state.SourcePaths.count(destination) != 0 || ExistsQuietly(absolute))
    {
        QF_DATABASE_LOG(Error, "ExtractProduct", "AssetDatabase: '{}' already exists. '{}' wasn't extracted", destination,
                        key);
        return false;
    }
    Asset* asset = state.LoadProductLocked(product);
    if (asset == nullptr)
    {
        QF_DATABASE_LOG(Error, "ExtractProduct", "AssetDatabase: '{}' didn't resolve and can't be extracted", key);
        return false;
    }
    const uint64_t typeHash = asset->GetTypeHash();
    // From now on the product loads from its own file only; a file no importer turns back into the
    // same type would leave the product's guid unloadable.
    IAssetImporter* importer = ImporterRegistry::FindByExtension(Path::Extension(Path::Normalize(destination)));
    if (importer == nullptr || importer->GetAssetTypeHash() != typeHash)
    {
        state.ReleaseRefLocked(asset);
        QF_DATABASE_LOG(Error, "ExtractProduct", "AssetDatabase: no importer reads '{}' as type {:#x}. '{}' wasn't extracted",
                        destination, typeHash, key);
        return false;
    }
    const std::string directory = Path::Parent(absolute);
    if (!directory.empty() && !ExistsQuietly(directory))
        FileSystem::CreateDirectories(directory);
    const bool written = asset->Export(absolute);
    state.ReleaseRefLocked(asset);
    if (!written)
    {
        RemovePartialFile(absolute);
        QF_DATABASE_LOG(Error, "ExtractProduct", "AssetDatabase: couldn't write '{}' while extracting '{}'", destination,
                        key);
        return false;
    }

    WriteSidecar(PathSchemes::Resolve(SidecarPath(destination)), destination, product, typeHash, nullptr, nullptr);
    state.RecordSourceLocked(product, destination);
    state.WriteIndex();
    // An instance nobody holds would otherwise keep answering for the guid until the pump; the next
    // load reads the extracted file instead.
    if (auto loaded = state.Loaded.find(product);
        loaded != state.Loaded.end() && loaded->second != nullptr && loaded->second->referenceCount.load() <= 0)
        state.DiscardLocked(loaded->second);
    const auto sourcePath = state.SourceIds.find(sourceId);
    QF_DATABASE_LOG(Info, "ExtractProduct", "AssetDatabase: extracted '{}' of '{}' to '{}'", key,
                    sourcePath != state.SourceIds.end() ? Path::Normalize(sourcePath->second) : std::string(),
                    destination);
    return true;
}

void AssetDatabase::ListProductsOfSource(const Guid& source, std::vector<ProductListing>& out)
{
    out.clear();
    Impl& state = Get().GetState();
    std::lock_guard lock(state.Mutex);
    const auto path = state.SourceIds.find(source);
    if (path == state.SourceIds.end())
        return;
    Guid id;
    uint64_t typeHash = 0;
    ProductRecordList records;
    if (!ReadSidecar(PathSchemes::Resolve(SidecarPath(Path::Normalize(path->second))), id, typeHash, &records))
        return;
    out.reserve(records.size());
    for (const ProductRecord& record : records)
        out.push_back({record.key, record.typeHash, record.guid, Path::Normalize(state.ExistingSourcePathLocked(record.guid)),
                       record.name});
}

Guid AssetDatabase::FindSourceOfProduct(const Guid& product)
{
    Impl& state = Get().GetState();
    std::lock_guard lock(state.Mutex);
    const auto found = state.Products.find(product);
    return found != state.Products.end() ? found->second.sourceId : Guid{};
}
} // namespace Quillfern
