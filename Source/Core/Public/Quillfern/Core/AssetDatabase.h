#pragma once
// AssetDatabase: the one owner of loaded assets. It keeps at most one instance per guid, counts the
// references it hands out, and destroys an instance whose count fell to zero only in the per-frame Pump
// (or at Terminate), so releasing and reloading within a frame keeps the instance. One recursive mutex
// guards everything; loaders, importers and OnLoad/OnUnload hooks may call back in on the same thread.
//
//   Asset* texture = AssetDatabase::LoadProduct(guid);  // null: nothing loads it, no reference taken
//   ...
//   AssetDatabase::ReleaseRef(texture);                 // destroyed by a later Pump when unreferenced
//
// Source-tree builds (tools) also know loose source files: each has a ".meta" sidecar beside it with its
// permanent asset id and the guids of its products, and ".assets.db" at the project root indexes them.
// Once a package is mounted every source-tree operation is refused with one ERROR naming it, and no
// sidecar, index or loose file is ever read into a load or written.

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Memory.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class Asset;
class ImportContext;
class LooseAssetSource;
struct ModuleApi;
namespace JSON
{
struct Value;
}

// One product of a source as its sidecar records it. The guid is the key's identity across imports.
struct ProductRecord
{
    std::string key;
    uint64_t typeHash = 0;
    Guid guid;
    uint8_t claimed = 0; // set while an import offers the key; never written to the sidecar
    std::string name;
};

// Product lists live under the Asset memory tag.
struct ProductRecordList : std::pmr::vector<ProductRecord>
{
    ProductRecordList() : std::pmr::vector<ProductRecord>(Memory::GetResource(MemoryTag::Asset)) {}
};

// One entry of ListProductsOfSource.
struct ProductListing
{
    std::string key;
    uint64_t typeHash = 0;
    Guid guid;
    std::string extractedPath; // normalized path of the file it was extracted to; empty when none exists
    std::string name;
};

// One source the database knows, as ListSources reports it.
struct SourceListing
{
    std::string path;
    Guid assetId;
};

class AssetDatabase
{
public:
    AssetDatabase();
    ~AssetDatabase(); // releases the containers without unloading anything (Terminate does that)
    AssetDatabase(const AssetDatabase&) = delete;
    AssetDatabase& operator=(const AssetDatabase&) = delete;

    // The adopted host database when a module adopted one, else the process's own.
    static AssetDatabase& Get();

    // Registers the core asset types, the reference resolver pair and the built-in importers, reads the
    // project index (".assets.db" at the "project" root) and scans the "engine" scope. A second call
    // does nothing. Always true.
    //
    // A tool over a source tree: PathSchemes::Register("project", root); Initialize();
    // ScanProjectDirectory(); ListSources(...); ListProductsOfSource(...); LoadByPath / LoadProduct.
    static bool Initialize();
    // Destroys every loaded asset whatever its count, closes the package and removes the registrations.
    // Harmless when never started.
    static void Terminate();
    static bool IsInitialized();

    // Validates the package and makes it the one mounted package. On failure error holds the message.
    static bool MountPackage(const std::string& path, std::string& error);
    static bool IsPackageMounted();
    // Copies the first document of that kind; false (text empty) when none is mounted or it is empty.
    static bool GetPackageDocument(uint32_t kind, std::string& text);

    // The loaded instance with one more reference, loading it first when needed; null (no reference)
    // when nothing loads the guid.
    static Asset* LoadProduct(const Guid& guid);
    // The loaded instance of a guid without taking a reference or loading anything.
    static Asset* FindLoaded(const Guid& guid);
    // Gives back one reference. Null does nothing. A release at a count of 0 is refused with one ERROR.
    static void ReleaseRef(Asset* asset);
    // Destroys the assets no longer referenced; returns how many. Once per frame.
    static uint32_t Pump();

    static Guid FindGuidByPath(const std::string& path);
    static std::string FindPathByGuid(const Guid& guid);
    // Guids of every asset of that type, ascending by (second word, first word).
    static void ListAssetsOfType(uint64_t typeHash, std::vector<Guid>& out);
    // A fresh random id, never zero.
    static Guid NewGuid();
    // True, after one ERROR, when a package is mounted: the named source-tree operation must stop.
    static bool RefuseWrite(const char* operation);

    // --- Loads by source path ---
    // The loaded instance of a source with one more reference, importing it first when needed.
    static Asset* LoadByPath(const std::string& path);
    // The source's asset id; resolves (and may create) its sidecar when the database does not know it.
    static Guid ResolveGuid(const std::string& path);

    // --- Source scans (source-tree builds; refused while a package is mounted) ---
    // Scans the engine scope, then project://Assets (creating missing sidecars), writes the project index
    // and sweeps the import artifacts of sources no scan met. Entries the scan doesn't confirm are dropped.
    // False when a source was left out because its sidecar can't be read (one ERROR each).
    static bool ScanProjectDirectory();
    // Scans again as ScanProjectDirectory does, forgetting what the scan doesn't confirm; loaded assets stay.
    static void Refresh();
    // Every known source, sorted by path.
    static void ListSources(std::vector<SourceListing>& out);
    // The directory a registered path scheme stands for; empty when the scheme is not registered.
    static std::string SchemeRootDirectory(std::string_view scheme);
    // ".assets.db", or a name longer than ".meta" that ends in it (ASCII case-insensitive).
    static bool IsIndexOrSidecarName(std::string_view name);
    static bool CanImport(std::string_view path);
    // True when the package at path holds every guid; else error names the first missing one.
    static bool CheckPackageResolves(const std::string& path, const std::vector<Guid>& guids, std::string& error);

    // --- Sidecars and the project index (no lock, no database state) ---
    // The source path with ".meta" appended, normalized (not resolved).
    static std::string SidecarPath(std::string_view sourcePath);
    static std::string FormatTypeHash(uint64_t typeHash);
    // Only exactly 16 hexadecimal digits are read; anything else leaves value unchanged.
    static void ParseTypeHash(std::string_view text, uint64_t& value);
    static void ParseTypeHash(const JSON::Value& text, uint64_t& value);
    // True when the resolved sidecar file is a JSON object; the caller checks assetId itself.
    static bool ReadSidecar(const std::string& sidecarPath, Guid& assetId, uint64_t& typeHash,
                            ProductRecordList* products);
    static void ReadSidecarProducts(const JSON::Value& sidecar, ProductRecordList& products);
    // Rewrites the sidecar, keeping what the arguments do not replace. Returns the file write's result.
    static bool WriteSidecar(const std::string& sidecarPath, const std::string& sourcePath, const Guid& assetId,
                             uint64_t typeHash, const ProductRecordList* products, const JSON::Value* settings);
    // Writes ".assets.db" at the project root from the source and product maps.
    static void WriteIndex();

    // --- Import, re-import and importer settings ---
    static bool ReimportAsset(const std::string& path);
    static bool WriteImporterSettings(const std::string& path, const JSON::Value& settings);

    // --- Source-tree editing ---
    static Guid CreateAsset(const std::string& path, uint64_t typeHash, uint32_t variant);
    // Writes the asset back to its source; false (after an ERROR) when nothing was saved.
    static bool SaveAsset(Asset* asset);
    static bool ExtractProduct(const Guid& product, const std::string& destination);
    static void ListProductsOfSource(const Guid& source, std::vector<ProductListing>& out);
    static Guid FindSourceOfProduct(const Guid& product);

    // The reference resolver's global pair.
    static bool ToGuidCallback(uint64_t handle, Guid* guid, uint64_t* typeHash);
    static uint64_t FromGuidCallback(const Guid& guid, uint64_t typeHash);
    // A stand-in handle for a reference whose asset did not load (missing, or its import failed): it
    // resolves to no object, like a stale handle, and ToGuidCallback answers it with the guid and type
    // hash it was made for, so saving the field writes the reference back as it was read. The same
    // guid and type give the same handle until Terminate. 0 for the zero guid.
    static uint64_t KeepUnloadedReference(const Guid& guid, uint64_t typeHash);

    // The asset-database slot (7) of the module service table: a separately loaded module adopts the host's.
    static void PublishToModuleApi(ModuleApi& api);
    static void AdoptFromModuleApi(const ModuleApi& api);

    // The database's private state (Source/Core/Private/Asset/AssetDatabaseState.h).
    struct Impl;
    Impl& GetState() { return *State; }

private:
    Impl* State;
};
} // namespace Quillfern
