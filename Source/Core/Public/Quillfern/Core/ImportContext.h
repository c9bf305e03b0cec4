#pragma once
// ImportContext: the running import of one source. An importer that makes more than its main asset
// offers each further asset (a product) under a key unique within the source; the context gives the key
// a guid that stays the same from one import to the next (the source's sidecar keeps it), registers the
// instance as loaded, and on commit records every product. An import that is not committed discards
// the products it registered.
//
//   Asset* MyImporter::Import(std::string_view path, std::string_view project, const JSON::Value& settings,
//                             ImportContext& context)
//   {
//       ...
//       ImportContext::AddProduct(&context.handle, fmt::format("Sprites/{}", name), sprite, name);
//   }
//
// Everything here runs under the asset database's lock, held by the import that reaches it.

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/AssetSource.h>
#include <Quillfern/Core/Guid.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quillfern
{
class Asset;

class ImportContext
{
public:
    // A context of no database import: offers through its handle are refused (the asset destroyed).
    ImportContext();
    // Copies the path and takes over the records read from the source's sidecar.
    ImportContext(AssetDatabase& database, const Guid& sourceId, std::string sourcePath, ProductRecordList records);
    ~ImportContext();
    ImportContext(const ImportContext&) = delete;
    ImportContext& operator=(const ImportContext&) = delete;

    // Takes ownership of asset (may be null). The product's guid, or zero when the offer was refused
    // (the asset is then destroyed).
    Guid Add(std::string_view key, Asset* asset, std::string_view name);
    // Declares an existing asset identity as the product of key; nothing is loaded.
    Guid Adopt(std::string_view key, const Guid& guid);
    // The entries importers use: handle is the address of a context's handle field; a null handle
    // means no database import is running.
    static Guid AddProduct(ImportContext* const* handle, std::string_view key, Asset* asset, std::string_view name);
    static Guid AdoptProduct(ImportContext* const* handle, std::string_view key, const Guid& guid);

    // Records every product in the database's product map and queues the unreferenced offered ones for
    // unloading. Returns whether the product list changed (the sidecar needs rewriting).
    bool Commit();
    // (key, loaded instance) of every claimed product without a source file of its own; false (out
    // empty) when one of them is not loaded.
    bool CollectLoadedProducts(std::vector<std::pair<std::string_view, Asset*>>& out) const;

    AssetDatabase* database = nullptr;
    Guid sourceId;
    std::string sourcePath;
    ProductRecordList records;
    std::pmr::vector<Asset*> offered;
    // The guid each offered instance was registered under, at the same index: an uncommitted import
    // finds its instances through the loaded map and never follows a pointer that may have gone.
    std::pmr::vector<Guid> offeredGuids;
    bool changed = false;
    bool committed = false;
    bool rebuildMode = false;
    ImportContext* handle = nullptr;
};

// The source of loose files in a source-tree build: every guid the source id map knows, loaded through
// the importer path. Stateless; one process-wide instance.
class LooseAssetSource final : public IAssetSource
{
public:
    static LooseAssetSource& Instance();
    const char* Name() const override { return "loose"; }
    bool Contains(const Guid& guid) const override;
    // A new unregistered instance, or null (a product guid has no source path and gives null).
    Asset* Load(const Guid& guid) override;
};
} // namespace Quillfern
