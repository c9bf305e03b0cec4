#pragma once
// AssetDatabase: the one owner of loaded assets. It keeps at most one instance per guid, counts the
// references it hands out, and destroys an instance whose count fell to zero only in the per-frame Pump
// (or at Terminate), so releasing and reloading within a frame keeps the instance. One recursive mutex
// guards everything; loaders, importers and OnLoad/OnUnload hooks may call back in on the same thread.
//
//   Asset* texture = AssetDatabase::LoadProduct(guid);  // null: nothing loads it, no reference taken
//   ...
//   AssetDatabase::ReleaseRef(texture);                 // destroyed by a later Pump when unreferenced

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/ImporterRegistry.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quillfern
{
class Asset;
struct ModuleApi;

class AssetDatabase
{
public:
    AssetDatabase();
    ~AssetDatabase(); // releases the containers without unloading anything (Terminate does that)
    AssetDatabase(const AssetDatabase&) = delete;
    AssetDatabase& operator=(const AssetDatabase&) = delete;

    // The adopted host database when a module adopted one, else the process's own.
    static AssetDatabase& Get();

    // Registers the core asset types, the reference resolver pair and the built-in importers. A second
    // call does nothing. Always true.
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

    // The reference resolver's global pair.
    static bool ToGuidCallback(uint64_t handle, Guid* guid, uint64_t* typeHash);
    static uint64_t FromGuidCallback(const Guid& guid, uint64_t typeHash);

    // The asset-database slot (7) of the module service table: a separately loaded module adopts the host's.
    static void PublishToModuleApi(ModuleApi& api);
    static void AdoptFromModuleApi(const ModuleApi& api);

private:
    struct Impl; // Source/Core/Private/Asset/AssetDatabase.cpp
    Impl* State;
};
} // namespace Quillfern
