#include <Quillfern/Core/AssetDatabase.h>

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/AssetSource.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/TextAsset.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <chrono>
#include <memory_resource>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Quillfern
{
namespace
{
constexpr const char* DatabaseSource = "Source/Core/Private/Asset/AssetDatabase";

#define QF_DATABASE_LOG(level, function, ...) \
    QF_LOG_AT(::Quillfern::LogLevel::level, "Asset", DatabaseSource, __LINE__, function, __VA_ARGS__)

// Loads nested through references; deep enough for real content, shallow enough for any thread's stack.
constexpr size_t MaxNestedLoads = 64;

// Guids in packages are often sequential or patterned; both words are mixed fully so such sets spread
// over the buckets instead of colliding.
struct MixedGuidHash
{
    size_t operator()(const Guid& guid) const noexcept
    {
        uint64_t x = guid.A ^ ((guid.B << 31) | (guid.B >> 33)) ^ (guid.B * 0x9E3779B97F4A7C15ull);
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        x ^= x >> 31;
        return static_cast<size_t>(x);
    }
};

template <typename Map> void ConfigureMap(Map& map) { map.max_load_factor(1.0f); }

AssetDatabase* AdoptedDatabase = nullptr;

// Package index order: the second word first, both unsigned.
bool GuidLess(const Guid& a, const Guid& b) { return a.B != b.B ? a.B < b.B : a.A < b.A; }
} // namespace

struct AssetDatabase::Impl
{
    std::pmr::memory_resource* Resource = Memory::GetResource(MemoryTag::Asset);
    std::pmr::unordered_map<Guid, Asset*, MixedGuidHash> Loaded{Resource};
    std::pmr::unordered_map<uint64_t, Guid> HandleToGuid{Resource};
    std::pmr::unordered_map<std::string, Guid> SourcePaths{Resource};
    std::pmr::unordered_map<Guid, std::string, MixedGuidHash> SourceIds{Resource};
    std::pmr::unordered_set<Asset*> PendingUnload{Resource};
    std::recursive_mutex Mutex;
    bool Initialized = false;
    PackageAssetSource Package;
    std::vector<Guid> Loading; // guids whose package load is running on the locking thread, innermost last

    Impl()
    {
        ConfigureMap(Loaded);
        ConfigureMap(HandleToGuid);
        ConfigureMap(SourcePaths);
        ConfigureMap(SourceIds);
        ConfigureMap(PendingUnload);
    }

    void RecordSourceLocked(const Guid& id, const std::string& path)
    {
        SourcePaths[path] = id;
        SourceIds[id] = path;
    }

    Asset* RegisterLoadedLocked(Asset* asset)
    {
        if (asset == nullptr)
            return nullptr;
        Loaded[asset->assetId] = asset;
        HandleToGuid[asset->GetHandle()] = asset->assetId;
        if (!asset->virtualPath.empty())
            RecordSourceLocked(asset->assetId, asset->virtualPath);
        asset->referenceCount.fetch_add(1);
        asset->loadState = 2;
        asset->OnLoad();
        return asset;
    }

    Asset* LoadProductLocked(const Guid& guid)
    {
        if (auto found = Loaded.find(guid); found != Loaded.end() && found->second != nullptr)
        {
            found->second->referenceCount.fetch_add(1);
            PendingUnload.erase(found->second);
            return found->second;
        }
        // The player's build has no source tree: the mounted package is the only other answer.
        if (!Package.Contains(guid))
            return nullptr;
        // Package data may refer in a circle or nest without end; either would recurse until the stack
        // runs out, so such a reference stays unresolved instead.
        if (std::find(Loading.begin(), Loading.end(), guid) != Loading.end())
        {
            QF_DATABASE_LOG(Warn, "LoadProductLocked", "AssetDatabase: {} refers back to itself while it loads (reference left unresolved)",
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

    void ReleaseRefLocked(Asset* asset)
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

    void DestroyLocked(Asset* asset)
    {
        Loaded.erase(asset->assetId);
        HandleToGuid.erase(asset->GetHandle());
        asset->ReleaseHeldAssets();
        // A held asset's unload hook may have released the asset again and put it back.
        PendingUnload.erase(asset);
        TypeRegistry::DestroyInstance(asset);
    }

    uint32_t UnloadUnreferencedLocked()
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
                DestroyLocked(asset);
                ++count;
            }
        }
        return count;
    }
};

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
    return true;
}

void AssetDatabase::Terminate()
{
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
    state.SourcePaths.clear();
    state.SourceIds.clear();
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
    auto found = state.SourcePaths.find(path);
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
    state.Package.ListAssetsOfType(typeHash, out);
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
    if (!state.Package.IsMounted())
        return false;
    QF_DATABASE_LOG(Error, "RefuseWriteLocked", "AssetDatabase: {} is a source-tree operation and this build reads a package",
                    operation);
    return true;
}

bool AssetDatabase::ToGuidCallback(uint64_t handle, Guid* guid, uint64_t* typeHash)
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    auto found = state.HandleToGuid.find(handle);
    if (found == state.HandleToGuid.end())
        return false;
    if (guid != nullptr)
        *guid = found->second;
    if (typeHash != nullptr)
    {
        auto instance = state.Loaded.find(found->second);
        *typeHash = instance != state.Loaded.end() && instance->second != nullptr ? instance->second->GetTypeHash() : 0;
    }
    return true;
}

uint64_t AssetDatabase::FromGuidCallback(const Guid& guid, uint64_t)
{
    Impl& state = *Get().State;
    std::lock_guard lock(state.Mutex);
    auto found = state.Loaded.find(guid);
    return found != state.Loaded.end() && found->second != nullptr ? found->second->GetHandle() : 0;
}

void AssetDatabase::PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::AssetDatabase, &Get()); }

void AssetDatabase::AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::AssetDatabase))
        AdoptedDatabase = static_cast<AssetDatabase*>(host);
}
} // namespace Quillfern
