#pragma once
// The asset database's private state and its lock-held helpers, shared by the files that make up the
// database. Every member whose name ends in "Locked" (and every other member here unless it says so)
// expects the database's recursive mutex to be held by its caller.
//
// Who keeps which file:
//   AssetDatabase.cpp          loaded products, references, unloading, start-up, package mount, the
//                              load by path and by guid, the refusal guard.
//   SourceScan.cpp             source scans of the engine and project scopes, Refresh, the index read at
//                              start-up, CheckPackageResolves.
//   Sidecar.cpp                sidecar and project index files, ResolveIdentityLocked, WriteIndex.
//   ImportContext.cpp          ImportContext and LooseAssetSource.
//   AssetDatabaseImport.cpp    LoadFromPath, RebuildProducts, MakeImportKey, ReimportAsset,
//                              AdoptReimportLocked, WriteImporterSettings.
//   AssetDatabaseEditing.cpp   CreateAsset, SaveAsset, ExtractProduct, ListProductsOfSource,
//                              FindSourceOfProduct.
// The import and editing files are owned by the import/reimport work; the rest by the source-tree work.
// AssetDatabase.cpp calls LoadFromPath (load by path, loose source) and RebuildProducts (product of a
// loaded source) once AssetDatabaseImport.cpp is listed in this folder's CMakeLists.txt.

#include <Quillfern/Core/AssetDatabase.h>

#include <Quillfern/Core/AssetSource.h>
#include <Quillfern/Core/ImportArtifactStore.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Quillfern
{
class IAssetImporter;

namespace AssetDatabaseDetail
{
// Every record of the database names this file, whichever unit logs it.
inline constexpr const char* DatabaseSource = "Source/Core/Private/Asset/AssetDatabase";

// The one spelling of a source path that the database keys and names assets by; every public call that
// takes a path passes it through this first.
std::string CanonicalPath(std::string_view path);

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

// A sidecar saved by an editor that writes a UTF-8 byte-order mark is still the same document.
inline std::string_view WithoutByteOrderMark(std::string_view text)
{
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}
} // namespace AssetDatabaseDetail

#define QF_DATABASE_LOG(level, function, ...)                                                                   \
    QF_LOG_AT(::Quillfern::LogLevel::level, "Asset", ::Quillfern::AssetDatabaseDetail::DatabaseSource, __LINE__, \
              function, __VA_ARGS__)

// The value of the product map.
struct ProductEntry
{
    Guid sourceId;
    std::string key;
    std::string name;
};

// The products the database knows for a source, in key order. A sidecar written again after it was
// deleted carries them, so references to the products keep resolving as references to the source do.
template <typename ProductMap>
void KnownProductRecords(const Guid& source, const ProductMap& products, ProductRecordList& out)
{
    for (const auto& [guid, entry] : products)
        if (entry.sourceId == source)
        {
            ProductRecord record;
            record.key = entry.key;
            record.guid = guid;
            record.name = entry.name;
            out.push_back(std::move(record));
        }
    std::sort(out.begin(), out.end(), [](const ProductRecord& a, const ProductRecord& b) { return a.key < b.key; });
}

// Preserved state of an asset whose type is missing: kept so a later save does not lose it.
struct UnresolvedState
{
    std::vector<uint8_t> record;
    std::vector<uint8_t> payload;
};

// The text a sidecar document's strings point into. Each parse replaces the text and the arena, so the
// document of an identity is only valid while the buffer that read it lives and is not reused.
struct SidecarBuffer
{
    std::string text;
    std::unique_ptr<Arena> arena;
    bool hasArena = false;

    // Replaces the text, builds a new arena and parses into document (null when the text is empty or
    // does not parse).
    void Parse(std::string newText, JSON::Value& document);
};

// The identity of one source as ResolveIdentityLocked read or made it.
struct SourceIdentity
{
    Guid assetId;
    uint64_t typeHash = 0;
    IAssetImporter* importer = nullptr;
    std::string absolutePath;
    JSON::Value sidecar; // views into the caller's SidecarBuffer
    bool valid = false;
};

// What ScanScope hands to ScanDirectory. The claims and the known ids span every scope of one scan.
struct ScanContext
{
    std::string root;
    std::string scope;
    bool createSidecars = false;
    AssetDatabase::Impl* database = nullptr;
    std::unordered_set<Guid, GuidHash>* seen = nullptr;
    // Ids this scan has given a source, with that source's path.
    std::unordered_map<Guid, std::string, GuidHash>* claimed = nullptr;
    // Path -> id as the index or the previous scan knew them, and the reverse.
    const std::unordered_map<std::string, Guid>* knownIds = nullptr;
    const std::unordered_map<Guid, std::string, GuidHash>* knownPaths = nullptr;
    const std::unordered_map<Guid, ProductEntry, GuidHash>* knownProducts = nullptr;
    // Sources left out because their sidecar can't be read: what the index knew of them stays, so
    // deleting the sidecar brings back their ids.
    std::unordered_set<std::string> skipped;
};

struct AssetDatabase::Impl
{
    using GuidHashFn = AssetDatabaseDetail::MixedGuidHash;

    std::pmr::memory_resource* Resource = Memory::GetResource(MemoryTag::Asset);
    std::pmr::unordered_map<Guid, Asset*, GuidHashFn> Loaded{Resource};
    std::pmr::unordered_map<uint64_t, Guid> HandleToGuid{Resource};
    // Stand-in handles of references to assets that did not load: slot index 0, which the object registry
    // never issues, and a generation counted up from 1 that never reaches the top bit.
    struct UnloadedReference
    {
        Guid Id;
        uint64_t TypeHash = 0;
    };
    std::pmr::unordered_map<uint64_t, UnloadedReference> UnloadedByHandle{Resource};
    std::pmr::map<std::tuple<uint64_t, uint64_t, uint64_t>, uint64_t> UnloadedByGuid{Resource};
    uint32_t LastUnloadedReference = 0;
    std::pmr::unordered_map<std::string, Guid> SourcePaths{Resource};
    std::pmr::unordered_map<Guid, std::string, GuidHashFn> SourceIds{Resource};
    std::pmr::unordered_map<Guid, ProductEntry, GuidHashFn> Products{Resource};
    std::pmr::vector<std::string> Importing{Resource}; // source paths whose import runs, innermost last
    std::pmr::unordered_set<Asset*> PendingUnload{Resource};
    std::pmr::unordered_map<Guid, UnresolvedState, GuidHashFn> UnresolvedStates{Resource};
    // Ids given this run to sources whose sidecar could not be written, by source path: a later
    // resolution reuses the id instead of making another one.
    std::pmr::unordered_map<std::string, Guid> UnwrittenIdentities{Resource};
    std::recursive_mutex Mutex;
    bool Initialized = false;
    PackageAssetSource Package;
    std::vector<Guid> Loading; // guids whose package load is running on the locking thread, innermost last

    Impl();

    // --- Loaded products and references (AssetDatabase.cpp) ---
    void RecordSourceLocked(const Guid& id, const std::string& path);
    Asset* RegisterLoadedLocked(Asset* asset);
    void RegisterProductLocked(Asset* asset, const Guid& guid, const std::string& displayName);
    Asset* LoadProductLocked(const Guid& guid);
    // A product of a known source: from the source's import artifact, else by importing the source.
    // Null when the guid is no such product or the source no longer yields it.
    Asset* LoadSourceProductLocked(const Guid& guid);
    Asset* LoadByPathLocked(const std::string& path);
    // The load by path of a packaged build: the package's asset that the index or the source's sidecar
    // names, or null. Nothing is imported or written.
    Asset* LoadPackagedPathLocked(const std::string& path);
    void ReleaseRefLocked(Asset* asset);
    void DiscardLocked(Asset* asset);
    uint32_t UnloadUnreferencedLocked();
    bool RefuseWriteLocked(const char* operation);
    // The path the source id map gives guid when that file exists; empty otherwise.
    std::string ExistingSourcePathLocked(const Guid& guid);
    bool IsImportingLocked(const std::string& path) const;
    static std::string ProductDisplayName(const std::string& sourcePath, std::string_view key, std::string_view name);

    // --- Start-up and scans (SourceScan.cpp) ---
    void ReadIndexLocked();
    // False when a source had to be left out (its sidecar can't be read).
    bool ScanAllScopesLocked();
    void ScanScope(const char* scope, bool createSidecars, const std::vector<std::string>& subFolders,
                   std::unordered_set<Guid, GuidHash>* seen);
    void ScanScope(ScanContext& context, const std::vector<std::string>& subFolders);
    void ScanDirectory(ScanContext& context, const std::string& directory);

    // --- Sidecars and the index (Sidecar.cpp) ---
    void ResolveIdentityLocked(SourceIdentity& out, const std::string& sourcePath, SidecarBuffer& buffer);
    void WriteIndex();

    // --- Import (AssetDatabaseImport.cpp) ---
    // A new unregistered asset with its id and virtual path set, or null.
    Asset* LoadFromPath(const std::string& sourcePath);
    void RebuildProducts(const std::string& sourcePath);
    void MakeImportKey(ImportKey& out, const SourceIdentity& identity, const std::string& sourcePath);
    bool AdoptReimportLocked(Asset* old, const std::string& sourcePath);
};
} // namespace Quillfern
