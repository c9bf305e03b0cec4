// Import, re-import and importer settings: the operations that turn one loose source file into assets
// in a source-tree build. A load takes the mounted package first, then a valid import artifact, and
// only then runs the importer inside an import context that keeps product guids stable.

#include "AssetDatabaseState.h"

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImportArtifactStore.h>
#include <Quillfern/Core/ImportContext.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace Quillfern
{
namespace
{
// Keeps a source on the importing stack for exactly the life of one import, whatever way it ends.
class ImportingEntry
{
public:
    ImportingEntry(std::pmr::vector<std::string>& stack, const std::string& path) : Stack(stack)
    {
        Stack.push_back(path);
    }
    ~ImportingEntry() { Stack.pop_back(); }
    ImportingEntry(const ImportingEntry&) = delete;
    ImportingEntry& operator=(const ImportingEntry&) = delete;

private:
    std::pmr::vector<std::string>& Stack;
};

const JSON::Value& ImporterSettingsOf(const JSON::Value& sidecar) { return sidecar.Get("importer").Get("settings"); }

std::string ResolvedSidecarPath(const std::string& normalizedSource)
{
    return PathSchemes::Resolve(AssetDatabase::SidecarPath(normalizedSource));
}

void DestroyAsset(Asset* asset)
{
    if (asset != nullptr)
        TypeRegistry::DestroyInstance(asset);
}
} // namespace

void AssetDatabase::Impl::MakeImportKey(ImportKey& out, const SourceIdentity& identity, const std::string& sourcePath)
{
    out.assetId = identity.assetId;
    out.sourcePath = &sourcePath;
    out.absolutePath = identity.absolutePath;
    // A missing settings member hashes as the text "null", so adding an empty settings object later
    // still changes the key.
    const std::string settingsText = JSON::Serialize(ImporterSettingsOf(identity.sidecar), false);
    out.settingsHash = FileSystem::HashBytes(settingsText.data(), settingsText.size());
    out.importerVersion = identity.importer != nullptr ? identity.importer->GetVersion() : 1;
}

Asset* AssetDatabase::Impl::LoadFromPath(const std::string& path)
{
    // Our own copy: the caller's string may live in a map entry or an asset that the import rewrites.
    const std::string sourcePath = path;
    // A source the package also holds is the package's: its cooked form is what the build ships.
    if (Package.IsMounted())
    {
        if (auto known = SourcePaths.find(sourcePath); known != SourcePaths.end() && !known->second.IsZero() &&
                                                       Package.Contains(known->second))
        {
            if (Asset* packaged = Package.Load(known->second))
                return packaged;
        }
    }

    SidecarBuffer buffer;
    SourceIdentity identity;
    ResolveIdentityLocked(identity, sourcePath, buffer);
    if (!identity.valid)
        return nullptr;
    if (IsImportingLocked(sourcePath))
    {
        QF_DATABASE_LOG(Error, "LoadFromPath",
                        "AssetDatabase: '{}' is already being imported (an importer can't ask for its source)", sourcePath);
        return nullptr;
    }
    ImportingEntry importing(Importing, sourcePath);

    if (!identity.assetId.IsZero() && Package.IsMounted() && Package.Contains(identity.assetId))
    {
        if (Asset* packaged = Package.Load(identity.assetId))
            return packaged;
    }

    const std::string normalized = Path::Normalize(sourcePath);
    const JSON::Value& settings = ImporterSettingsOf(identity.sidecar);
    ProductRecordList products;
    ReadSidecarProducts(identity.sidecar, products);
    ImportKey key;
    MakeImportKey(key, identity, sourcePath);

    if (Asset* cached = ImportArtifactStore::LoadMain(key))
    {
        cached->assetId = identity.assetId;
        cached->virtualPath = sourcePath;
        return cached;
    }

    // Stamped before the importer reads: a save while the import runs then keeps its result out of the
    // artifact instead of labelling the old import with the new file.
    const bool stamped = ImportArtifactStore::StampSource(key);
    FileAccessLog accessLog(Memory::GetResource(MemoryTag::Asset));
    ImportContext context(AssetDatabase::Get(), identity.assetId, sourcePath, std::move(products));
    const auto started = std::chrono::steady_clock::now();
    AssetReferenceCapture capture;
    AssetReferenceCapture::Begin(capture);
    Asset* asset = nullptr;
    {
        FileAccessScope scope(accessLog);
        asset = identity.importer->Import(identity.absolutePath, normalized, settings, context);
        if (asset != nullptr)
            AssetReferenceCapture::TransferTo(capture, *asset);
    }
    // With the references transferred there is nothing left to release on success; after a failure
    // this gives back everything the importer's reads resolved.
    AssetReferenceCapture::End(capture);
    if (asset == nullptr)
    {
        QF_DATABASE_LOG(Error, "LoadFromPath", "AssetDatabase: importer failed for '{}'", sourcePath);
        return nullptr; // the uncommitted context discards the products it registered
    }
    const auto finished = std::chrono::steady_clock::now();

    asset->assetId = identity.assetId;
    asset->virtualPath = sourcePath;
    if (context.Commit())
        WriteSidecar(ResolvedSidecarPath(normalized), normalized, identity.assetId, identity.typeHash, &context.records,
                     nullptr);

    std::vector<std::pair<std::string_view, Asset*>> loadedProducts;
    if (stamped && context.CollectLoadedProducts(loadedProducts))
    {
        std::vector<ArtifactProduct> artifactProducts;
        artifactProducts.reserve(loadedProducts.size());
        for (const auto& [productKey, product] : loadedProducts)
            artifactProducts.emplace_back(std::string(productKey), product);
        const int64_t micros = std::chrono::duration_cast<std::chrono::nanoseconds>(finished - started).count() / 1000;
        ImportArtifactStore::Fill(key, asset, artifactProducts, accessLog, static_cast<uint64_t>(std::max<int64_t>(micros, 0)));
    }
    return asset;
}

void AssetDatabase::Impl::RebuildProducts(const std::string& path)
{
    const std::string sourcePath = path;
    SidecarBuffer buffer;
    SourceIdentity identity;
    ResolveIdentityLocked(identity, sourcePath, buffer);
    if (!identity.valid)
        return;
    if (IsImportingLocked(sourcePath))
    {
        QF_DATABASE_LOG(Error, "RebuildProducts",
                        "AssetDatabase: '{}' is already being imported (an importer can't ask for its source)", sourcePath);
        return;
    }
    ImportingEntry importing(Importing, sourcePath);

    const std::string normalized = Path::Normalize(sourcePath);
    ProductRecordList products;
    ReadSidecarProducts(identity.sidecar, products);
    ImportContext context(AssetDatabase::Get(), identity.assetId, sourcePath, std::move(products));
    context.rebuildMode = true;

    AssetReferenceCapture capture;
    AssetReferenceCapture::Begin(capture);
    Asset* asset = identity.importer->Import(identity.absolutePath, normalized, ImporterSettingsOf(identity.sidecar), context);
    // Only the product records matter here: the main asset is never registered, so nothing it
    // resolved is kept.
    AssetReferenceCapture::End(capture);
    if (asset == nullptr)
    {
        QF_DATABASE_LOG(Error, "RebuildProducts", "AssetDatabase: importer failed for '{}'", sourcePath);
        return;
    }
    if (context.Commit())
        WriteSidecar(ResolvedSidecarPath(normalized), normalized, identity.assetId, identity.typeHash, &context.records,
                     nullptr);
    DestroyAsset(asset);
}

bool AssetDatabase::Impl::AdoptReimportLocked(Asset* old, const std::string& sourcePath)
{
    Asset* fresh = LoadFromPath(sourcePath);
    if (fresh == nullptr)
    {
        QF_DATABASE_LOG(Error, "AdoptReimportLocked", "AssetDatabase: re-import of '{}' failed (old instance stays)",
                        sourcePath);
        return false;
    }
    const bool sameType = fresh->GetTypeHash() == old->GetTypeHash();
    if (sameType)
    {
        old->AdoptReimport(*fresh);
        // The live instance now carries the fresh state, and that state refers to what the fresh
        // import holds. Swapping the lists keeps those assets loaded for as long as the live instance
        // lives; releasing them with the fresh instance would let the next pump unload what the
        // adopted state still points at. The old state's holdings go with the fresh instance instead.
        std::swap(old->heldAssets, fresh->heldAssets);
    }
    else
    {
        QF_DATABASE_LOG(Warn, "AdoptReimportLocked",
                        "AssetDatabase: '{}' now imports as another type. Can't re-import it while referenced", sourcePath);
    }
    fresh->ReleaseHeldAssets();
    DestroyAsset(fresh);
    return sameType;
}

bool AssetDatabase::ReimportAsset(const std::string& path)
{
    Impl& state = Get().GetState();
    std::lock_guard lock(state.Mutex);
    // The caller's string may be one the re-import rewrites (the virtual path of the instance it replaces).
    const std::string source = AssetDatabaseDetail::CanonicalPath(path);
    if (state.RefuseWriteLocked("ReimportAsset"))
        return false;
    const auto known = state.SourcePaths.find(source);
    if (known == state.SourcePaths.end())
    {
        QF_DATABASE_LOG(Error, "ReimportAsset", "AssetDatabase: '{}' isn't a database asset. Nothing to re-import", source);
        return false;
    }
    const Guid id = known->second;
    if (auto loaded = state.Loaded.find(id); loaded != state.Loaded.end() && loaded->second != nullptr)
    {
        Asset* old = loaded->second;
        if (old->referenceCount.load() >= 1)
        {
            if (!old->CanAdoptReimport())
            {
                QF_DATABASE_LOG(Warn, "ReimportAsset",
                                "AssetDatabase: '{}' is still referenced. Close what uses it and re-import", source);
                return false;
            }
            return state.AdoptReimportLocked(old, source);
        }
        state.DiscardLocked(old);
    }
    Asset* fresh = state.LoadFromPath(source);
    if (fresh == nullptr)
    {
        QF_DATABASE_LOG(Error, "ReimportAsset", "AssetDatabase: re-import of '{}' failed (no instance left)", source);
        return false;
    }
    // Registered and released at once: the new state is on disk (sidecar, artifact) and the instance
    // goes at the next pump unless someone loads it first.
    state.RegisterLoadedLocked(fresh);
    state.ReleaseRefLocked(fresh);
    return true;
}

bool AssetDatabase::WriteImporterSettings(const std::string& path, const JSON::Value& settings)
{
    if (!settings.IsObject())
    {
        QF_DATABASE_LOG(Error, "WriteImporterSettings", "AssetDatabase: WriteImporterSettings needs an object for '{}'",
                        path);
        return false;
    }
    Impl& state = Get().GetState();
    std::lock_guard lock(state.Mutex);
    if (state.RefuseWriteLocked("WriteImporterSettings"))
        return false;
    const std::string sidecar = PathSchemes::Resolve(SidecarPath(path));
    Guid id;
    uint64_t typeHash = 0;
    if (!ReadSidecar(sidecar, id, typeHash, nullptr))
    {
        QF_DATABASE_LOG(Error, "WriteImporterSettings", "AssetDatabase: '{}' has no sidecar to write settings into", path);
        return false;
    }
    return WriteSidecar(sidecar, path, id, typeHash, nullptr, &settings);
}
} // namespace Quillfern
