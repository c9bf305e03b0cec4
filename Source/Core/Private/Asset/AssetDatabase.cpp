#include "AssetDatabaseState.h"

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/AssetSource.h>
#include <Quillfern/Core/ImportArtifactStore.h>
#include <Quillfern/Core/ImportContext.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Localization.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/TextAsset.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory_resource>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Quillfern
{
namespace
{
// Loads nested through references; deep enough for real content, shallow enough for any thread's stack.
constexpr size_t MaxNestedLoads = 64;

template <typename Map> void ConfigureMap(Map& map) { map.max_load_factor(1.0f); }

AssetDatabase* AdoptedDatabase = nullptr;

// Package index order: the second word first, both unsigned.
bool GuidLess(const Guid& a, const Guid& b) { return a.B != b.B ? a.B < b.B : a.A < b.A; }
} // namespace

namespace AssetDatabaseDetail
{
// One spelling per source path, so "Assets/./a.txt" and "Assets/a.txt" find the same entry instead of
// loading a second instance with the same guid: Path::Normalize, then without "." segments, empty
// segments and a ".." after a named segment. A scheme's "://" and a leading '/' stay.
std::string CanonicalPath(std::string_view path)
{
    std::string normalized = Path::Normalize(path);
    const size_t scheme = normalized.find("://");
    const size_t bodyStart = scheme != std::string::npos ? scheme + 3 : 0;
    std::string result = normalized.substr(0, bodyStart);
    const std::string_view body = std::string_view(normalized).substr(bodyStart);
    if (!body.empty() && body.front() == '/')
        result += '/';
    const size_t rootLength = result.size();
    std::vector<std::string_view> segments;
    size_t start = 0;
    while (start <= body.size())
    {
        size_t end = body.find('/', start);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view segment = body.substr(start, end - start);
        if (segment == ".." && !segments.empty() && segments.back() != "..")
            segments.pop_back();
        else if (!segment.empty() && segment != ".")
            segments.push_back(segment);
        start = end + 1;
    }
    for (size_t i = 0; i < segments.size(); ++i)
    {
        if (result.size() > rootLength)
            result += '/';
        result += segments[i];
    }
    return result;
}
} // namespace AssetDatabaseDetail

AssetDatabase::Impl::Impl()
{
    ConfigureMap(Loaded);
    ConfigureMap(HandleToGuid);
    ConfigureMap(SourcePaths);
    ConfigureMap(SourceIds);
    ConfigureMap(Products);
    ConfigureMap(PendingUnload);
    ConfigureMap(UnresolvedStates);
}

void AssetDatabase::Impl::RecordSourceLocked(const Guid& id, const std::string& path)
{
    SourcePaths[path] = id;
    SourceIds[id] = path;
}

Asset* AssetDatabase::Impl::RegisterLoadedLocked(Asset* asset)
{
    if (asset == nullptr)
        return nullptr;
    // One live instance per guid: a second one would be erased from the map by the first one's unload and
    // then never found nor destroyed. The newcomer goes; the caller gets the live one with a reference.
    if (auto live = Loaded.find(asset->assetId);
        live != Loaded.end() && live->second != nullptr && live->second != asset && !asset->assetId.IsZero())
    {
        Asset* existing = live->second;
        asset->ReleaseHeldAssets();
        TypeRegistry::DestroyInstance(asset);
        existing->referenceCount.fetch_add(1);
        PendingUnload.erase(existing);
        return existing;
    }
    Loaded[asset->assetId] = asset;
    HandleToGuid[asset->GetHandle()] = asset->assetId;
    if (!asset->virtualPath.empty())
        RecordSourceLocked(asset->assetId, asset->virtualPath);
    asset->referenceCount.fetch_add(1);
    asset->loadState = 2;
    asset->OnLoad();
    return asset;
}

void AssetDatabase::Impl::RegisterProductLocked(Asset* asset, const Guid& guid, const std::string& displayName)
{
    asset->assetId = guid;
    asset->virtualPath = displayName;
    Loaded[guid] = asset;
    HandleToGuid[asset->GetHandle()] = guid;
    asset->loadState = 2;
    asset->OnLoad();
}

std::string AssetDatabase::Impl::ExistingSourcePathLocked(const Guid& guid)
{
    auto found = SourceIds.find(guid);
    if (found == SourceIds.end())
        return {};
    std::error_code error;
    if (!std::filesystem::exists(PathSchemes::Resolve(Path::Normalize(found->second)), error))
        return {};
    return found->second;
}

bool AssetDatabase::Impl::IsImportingLocked(const std::string& path) const
{
    return std::find(Importing.begin(), Importing.end(), path) != Importing.end();
}

std::string AssetDatabase::Impl::ProductDisplayName(const std::string& sourcePath, std::string_view key,
                                                    std::string_view name)
{
    return fmt::format("{} : {}", sourcePath, name.empty() ? key : name);
}

Asset* AssetDatabase::Impl::LoadProductLocked(const Guid& guid)
{
    if (auto found = Loaded.find(guid); found != Loaded.end() && found->second != nullptr)
    {
        found->second->referenceCount.fetch_add(1);
        PendingUnload.erase(found->second);
        return found->second;
    }
    // A packaged build answers from the package alone: the source tree beside its executable (an index,
    // sidecars, loose files) is never imported from, so nothing there is written either.
    if (Package.IsMounted())
    {
        if (!Package.Contains(guid))
            return nullptr;
        // Package data may refer in a circle or nest without end; either would recurse until the stack
        // runs out, so such a reference stays unresolved instead.
        if (std::find(Loading.begin(), Loading.end(), guid) != Loading.end())
        {
            QF_DATABASE_LOG(Warn, "LoadProductLocked",
                            "AssetDatabase: {} refers back to itself while it loads (reference left unresolved)",
                            guid.ToString());
            return nullptr;
        }
        if (Loading.size() >= MaxNestedLoads)
        {
            QF_DATABASE_LOG(Error, "LoadProductLocked", "AssetDatabase: {} is nested {} loads deep (at most {}); not loaded",
                            guid.ToString(), Loading.size(), MaxNestedLoads);
            return nullptr;
        }
        Loading.push_back(guid);
        Asset* asset = Package.Load(guid);
        Loading.pop_back();
        return RegisterLoadedLocked(asset);
    }

    if (Asset* product = LoadSourceProductLocked(guid))
        return product;
    return RegisterLoadedLocked(LooseAssetSource::Instance().Load(guid));
}

Asset* AssetDatabase::Impl::LoadSourceProductLocked(const Guid& guid)
{
    auto product = Products.find(guid);
    if (product == Products.end())
        return nullptr;
    // Copied: imports below record products and may rehash the map under a reference.
    const ProductEntry entry = product->second;
    // An extracted product is its own source file now; the loose source loads it.
    if (!ExistingSourcePathLocked(guid).empty())
        return nullptr;
    auto source = SourceIds.find(entry.sourceId);
    if (source == SourceIds.end())
    {
        QF_DATABASE_LOG(Warn, "LoadProductLocked", "AssetDatabase: '{}' belongs to {} (not in the idx)", entry.key,
                        entry.sourceId.ToString());
        return nullptr;
    }
    const std::string sourcePath = source->second;
    if (IsImportingLocked(sourcePath))
    {
        QF_DATABASE_LOG(Warn, "LoadProductLocked",
                        "AssetDatabase: '{}' was asked for while '{}' is still importing (a product exists once its import returns)",
                        entry.key, sourcePath);
        return nullptr;
    }
    const std::string displayName = ProductDisplayName(sourcePath, entry.key, entry.name);

    std::error_code error;
    if (std::filesystem::exists(ImportArtifactStore::ArtifactPath(entry.sourceId), error))
    {
        SidecarBuffer buffer;
        SourceIdentity identity;
        ResolveIdentityLocked(identity, sourcePath, buffer);
        if (identity.valid && identity.assetId == entry.sourceId)
        {
            ImportKey key;
            MakeImportKey(key, identity, sourcePath);
            Asset* instance = nullptr;
            const int outcome = ImportArtifactStore::LoadProduct(key, entry.key, guid, displayName, instance);
            if (outcome == 1 && instance != nullptr)
            {
                RegisterProductLocked(instance, guid, displayName);
                instance->referenceCount.fetch_add(1);
                return instance;
            }
            if (outcome == 2)
            {
                QF_DATABASE_LOG(Warn, "LoadProductLocked", "AssetDatabase: '{}' is no longer in '{}'", entry.key, sourcePath);
                return nullptr;
            }
        }
    }

    if (Loaded.count(entry.sourceId) != 0)
        RebuildProducts(sourcePath);
    else
        ReleaseRefLocked(LoadByPathLocked(sourcePath));

    if (auto found = Loaded.find(guid); found != Loaded.end() && found->second != nullptr)
    {
        found->second->referenceCount.fetch_add(1);
        PendingUnload.erase(found->second);
        return found->second;
    }
    QF_DATABASE_LOG(Warn, "LoadProductLocked", "AssetDatabase: '{}' is no longer in '{}'", entry.key, sourcePath);
    return nullptr;
}

Asset* AssetDatabase::Impl::LoadByPathLocked(const std::string& path)
{
    if (auto id = SourcePaths.find(path); id != SourcePaths.end())
    {
        if (auto found = Loaded.find(id->second); found != Loaded.end() && found->second != nullptr)
        {
            found->second->referenceCount.fetch_add(1);
            PendingUnload.erase(found->second);
            return found->second;
        }
    }
    if (Package.IsMounted())
        return LoadPackagedPathLocked(path);
    return RegisterLoadedLocked(LoadFromPath(path));
}

Asset* AssetDatabase::Impl::LoadPackagedPathLocked(const std::string& path)
{
    // A packaged build imports nothing: the path names a packaged asset through the index or a sidecar
    // it finds, read only, or it names nothing.
    Guid id;
    if (auto known = SourcePaths.find(path); known != SourcePaths.end())
        id = known->second;
    if (id.IsZero() || !Package.Contains(id))
    {
        uint64_t typeHash = 0;
        Guid sidecarId;
        if (AssetDatabase::ReadSidecar(PathSchemes::Resolve(AssetDatabase::SidecarPath(Path::Normalize(path))), sidecarId,
                                       typeHash, nullptr))
            id = sidecarId;
    }
    if (id.IsZero() || !Package.Contains(id))
        return nullptr;
    return LoadProductLocked(id);
}

void AssetDatabase::Impl::ReleaseRefLocked(Asset* asset)
{
    if (asset == nullptr)
        return;
    // An over-release is refused rather than counted: a count left below zero would need extra
    // loads before the asset could ever reach zero again, and it would then never unload.
    int32_t count = asset->referenceCount.load();
    if (count <= 0)
    {
        asset->referenceCount.store(0);
        QF_DATABASE_LOG(Error, "ReleaseRefLocked", "AssetDatabase: '{}' released more times than it was loaded",
                        asset->virtualPath);
        return;
    }
    if (asset->referenceCount.fetch_sub(1) == 1)
        PendingUnload.insert(asset);
}

void AssetDatabase::Impl::DiscardLocked(Asset* asset)
{
    if (asset == nullptr)
        return;
    // Only the entry that is this instance: the guid may name another live one by now.
    if (auto entry = Loaded.find(asset->assetId); entry != Loaded.end() && entry->second == asset)
        Loaded.erase(entry);
    HandleToGuid.erase(asset->GetHandle());
    asset->ReleaseHeldAssets();
    // A held asset's unload hook may have released the asset again and put it back.
    PendingUnload.erase(asset);
    TypeRegistry::DestroyInstance(asset);
}

uint32_t AssetDatabase::Impl::UnloadUnreferencedLocked()
{
    uint32_t count = 0;
    while (!PendingUnload.empty())
    {
        // Releases made while this batch unloads land in the member set and form the next batch,
        // so a chain of held assets goes in one pump.
        std::pmr::unordered_set<Asset*> batch{Resource};
        batch.swap(PendingUnload);
        for (Asset* asset : batch)
        {
            if (asset == nullptr || asset->referenceCount.load() >= 1)
                continue;
            DiscardLocked(asset);
            ++count;
        }
    }
    return count;
}

bool AssetDatabase::Impl::RefuseWriteLocked(const char* operation)
{
    if (!Package.IsMounted())
        return false;
    QF_DATABASE_LOG(Error, "RefuseWriteLocked", "AssetDatabase: {} is a source-tree operation and this build reads a package",
                    operation);
    return true;
}

AssetDatabase::AssetDatabase() : State(new Impl) {}
AssetDatabase::~AssetDatabase() { delete State; }

AssetDatabase& AssetDatabase::Get()
{
    if (AdoptedDatabase != nullptr)
        return *AdoptedDatabase;
    static AssetDatabase own;
    return own;
}

namespace
{
void RegisterAssetTypes()
{
    TypeRegistry::Start();
    Asset::StaticType();
    TextAsset::StaticType();
    TypeRegistry::RunStaticRegistrars();
}
} // namespace

bool AssetDatabase::Initialize()
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    if (state.Initialized)
        return true;
    state.Initialized = true;
    RegisterAssetTypes();
    AssetReferenceResolver::Install(&AssetDatabase::ToGuidCallback, &AssetDatabase::FromGuidCallback);
    ImporterRegistry::Register(TextAsset::StaticType()->Hash, &TextAssetImporter::Instance(), {".txt"});
    AssetSource::RegisterBuiltinImporters();
    // Every id of the project is known before anything is imported; the engine scope has no index and
    // is scanned (its sidecars are read, never created).
    state.ReadIndexLocked();
    state.ScanScope("engine", false, {}, nullptr);
    return true;
}

void AssetDatabase::Terminate()
{
    // Localization holds references on string tables; they go back before the assets are destroyed,
    // and whether or not the database ever started.
    Localization::Shutdown();
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    if (!state.Initialized)
        return;
    state.UnloadUnreferencedLocked();
    // Held references are dropped first so no destroyed asset is released afterwards.
    std::vector<Asset*> remaining;
    remaining.reserve(state.Loaded.size());
    for (const auto& [guid, asset] : state.Loaded)
        if (asset != nullptr)
            remaining.push_back(asset);
    for (Asset* asset : remaining)
        asset->ReleaseHeldAssets();
    for (Asset* asset : remaining)
        TypeRegistry::DestroyInstance(asset);
    state.PendingUnload.clear();
    state.Loaded.clear();
    state.HandleToGuid.clear();
    state.UnloadedByHandle.clear();
    state.UnloadedByGuid.clear();
    state.Products.clear();
    state.Importing.clear();
    state.SourcePaths.clear();
    state.SourceIds.clear();
    state.UnresolvedStates.clear();
    state.UnwrittenIdentities.clear();
    state.Initialized = false;
    state.Package.Close();
    AssetReferenceResolver::Uninstall();
    ImporterRegistry::Unregister(&TextAssetImporter::Instance());
    AssetSource::UnregisterBuiltinImporters();
}

bool AssetDatabase::IsInitialized()
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    return state.Initialized;
}

bool AssetDatabase::MountPackage(const std::string& path, std::string& error)
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    if (state.Package.IsMounted())
    {
        error = fmt::format("'{}' is already mounted (1 package per build)", state.Package.GetPath());
        return false;
    }
    if (!state.Package.Mount(path, error))
        return false;
    QF_DATABASE_LOG(Info, "MountPackage", "AssetDatabase: mounted '{}'", path);
    return true;
}

bool AssetDatabase::IsPackageMounted()
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    return state.Package.IsMounted();
}

bool AssetDatabase::GetPackageDocument(uint32_t kind, std::string& text)
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    text.clear();
    if (!state.Package.IsMounted())
        return false;
    const std::string_view bytes = state.Package.GetReader().FindDocument(kind);
    if (bytes.empty())
        return false;
    text.assign(bytes);
    return true;
}

Asset* AssetDatabase::LoadProduct(const Guid& guid)
{
    if (guid.IsZero())
        return nullptr;
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    return state.LoadProductLocked(guid);
}

Asset* AssetDatabase::LoadByPath(const std::string& path)
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    return state.LoadByPathLocked(AssetDatabaseDetail::CanonicalPath(path));
}

Guid AssetDatabase::ResolveGuid(const std::string& spelling)
{
    const std::string path = AssetDatabaseDetail::CanonicalPath(spelling);
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    if (auto found = state.SourcePaths.find(path); found != state.SourcePaths.end())
        return found->second;
    SidecarBuffer buffer;
    SourceIdentity identity;
    state.ResolveIdentityLocked(identity, path, buffer);
    return identity.valid ? identity.assetId : Guid{};
}

Asset* AssetDatabase::FindLoaded(const Guid& guid)
{
    if (guid.IsZero())
        return nullptr;
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    auto found = state.Loaded.find(guid);
    return found != state.Loaded.end() ? found->second : nullptr;
}

void AssetDatabase::ReleaseRef(Asset* asset)
{
    if (asset == nullptr)
        return;
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    state.ReleaseRefLocked(asset);
}

uint32_t AssetDatabase::Pump()
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    return state.UnloadUnreferencedLocked();
}

Guid AssetDatabase::FindGuidByPath(const std::string& path)
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    auto found = state.SourcePaths.find(AssetDatabaseDetail::CanonicalPath(path));
    return found != state.SourcePaths.end() ? found->second : Guid{};
}

std::string AssetDatabase::FindPathByGuid(const Guid& guid)
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    auto found = state.SourceIds.find(guid);
    return found != state.SourceIds.end() ? Path::Normalize(found->second) : std::string();
}

void AssetDatabase::ListAssetsOfType(uint64_t typeHash, std::vector<Guid>& out)
{
    out.clear();
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    if (!state.Initialized)
        return;
    if (state.Package.IsMounted())
        state.Package.ListAssetsOfType(typeHash, out);
    else
    {
        // Only sources are listed, each by its importer's main type; products never are.
        for (const auto& [path, id] : state.SourcePaths)
        {
            IAssetImporter* importer = ImporterRegistry::FindByExtension(Path::Extension(Path::Normalize(path)));
            if (importer != nullptr && importer->GetAssetTypeHash() == typeHash)
                out.push_back(id);
        }
    }
    std::sort(out.begin(), out.end(), GuidLess);
}

Guid AssetDatabase::NewGuid()
{
    static std::mutex mutex;
    static std::mt19937_64 engine = [] {
        std::random_device device;
        const uint64_t high = device();
        const uint64_t low = device();
        return std::mt19937_64(((high << 32) | low) ^
                               static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    }();
    std::lock_guard lock(mutex);
    Guid guid;
    while (guid.IsZero())
    {
        guid.A = engine();
        guid.B = engine();
    }
    return guid;
}

bool AssetDatabase::RefuseWrite(const char* operation)
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    return state.RefuseWriteLocked(operation);
}

bool AssetDatabase::ToGuidCallback(uint64_t handle, Guid* guid, uint64_t* typeHash)
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    auto found = state.HandleToGuid.find(handle);
    if (found == state.HandleToGuid.end())
    {
        const auto unloaded = state.UnloadedByHandle.find(handle);
        if (unloaded == state.UnloadedByHandle.end())
            return false;
        if (guid != nullptr)
            *guid = unloaded->second.Id;
        if (typeHash != nullptr)
            *typeHash = unloaded->second.TypeHash;
        return true;
    }
    if (guid != nullptr)
        *guid = found->second;
    if (typeHash != nullptr)
    {
        auto instance = state.Loaded.find(found->second);
        *typeHash = instance != state.Loaded.end() && instance->second != nullptr ? instance->second->GetTypeHash() : 0;
    }
    return true;
}

uint64_t AssetDatabase::FromGuidCallback(const Guid& guid, uint64_t typeHash)
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    auto found = state.Loaded.find(guid);
    if (found == state.Loaded.end() || found->second == nullptr)
        return 0;
    const Asset* asset = found->second;
    // The asked type, when the reference names a registered one, must be the asset's class or a base of
    // it: a reference kept from before a field's type changed, or edited by hand, must not hand a small
    // asset to code that reads a bigger one.
    const TypeInfo* expected = typeHash != 0 ? TypeRegistry::Find(typeHash) : nullptr;
    const TypeInfo* actual = asset->GetType();
    if (expected == nullptr || actual == expected || TypeRegistry::IsA(actual, expected))
        return asset->GetHandle();
    QF_LOG_WARN("Asset", "ResolveReference: asset {} is a '{}', not the '{}' the reference asks for. Reference left null",
                guid.ToString(), actual != nullptr ? actual->GetName() : std::string_view("?"), expected->GetName());
    return 0;
}

uint64_t AssetDatabase::KeepUnloadedReference(const Guid& guid, uint64_t typeHash)
{
    if (guid.IsZero())
        return 0;
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    uint64_t& handle = state.UnloadedByGuid[{guid.A, guid.B, typeHash}];
    if (handle != 0)
        return handle;
    // The generation wraps below the top bit, which the scene writer's placeholder handles carry; a
    // process would need two billion distinct missing references to reuse one.
    state.LastUnloadedReference = state.LastUnloadedReference % 0x7fffffffu + 1;
    handle = uint64_t(state.LastUnloadedReference) << 32;
    state.UnloadedByHandle[handle] = {guid, typeHash};
    return handle;
}

void AssetDatabase::PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::AssetDatabase, &Get()); }

void AssetDatabase::AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::AssetDatabase))
        AdoptedDatabase = static_cast<AssetDatabase*>(host);
}
} // namespace Quillfern
