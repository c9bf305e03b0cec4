// The import context: reconciles the products an importer offers with the records of the source's
// sidecar, so each product key keeps its guid from one import to the next. And the loose asset source,
// which answers a guid with the import of the source file the database knows it by.

#include "AssetDatabaseState.h"

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/ImportContext.h>
#include <Quillfern/Core/TypeRegistry.h>

namespace Quillfern
{
namespace
{
void DestroyOffer(Asset* asset)
{
    if (asset != nullptr)
        TypeRegistry::DestroyInstance(asset);
}
} // namespace

ImportContext::ImportContext()
    : offered(Memory::GetResource(MemoryTag::Asset)), offeredGuids(Memory::GetResource(MemoryTag::Asset))
{
}

ImportContext::ImportContext(AssetDatabase& owner, const Guid& source, std::string path, ProductRecordList taken)
    : database(&owner), sourceId(source), sourcePath(std::move(path)), offered(Memory::GetResource(MemoryTag::Asset)),
      offeredGuids(Memory::GetResource(MemoryTag::Asset))
{
    records.assign(std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    for (ProductRecord& record : records)
        record.claimed = 0;
    handle = this;
}

ImportContext::~ImportContext()
{
    if (committed || database == nullptr)
        return;
    AssetDatabase::Impl& state = database->GetState();
    for (size_t i = 0; i < offered.size(); ++i)
    {
        // Only the instance this import registered leaves; anything that replaced it meanwhile stays.
        auto found = state.Loaded.find(offeredGuids[i]);
        if (found != state.Loaded.end() && found->second == offered[i])
            state.DiscardLocked(offered[i]);
    }
}

Guid ImportContext::Add(std::string_view key, Asset* asset, std::string_view name)
{
    if (asset == nullptr)
        return Guid{};
    if (database == nullptr)
    {
        DestroyOffer(asset);
        return Guid{};
    }
    if (key.empty())
    {
        QF_DATABASE_LOG(Error, "Add", "AssetDatabase: '{}' offered a product with no key", sourcePath);
        DestroyOffer(asset);
        return Guid{};
    }
    AssetDatabase::Impl& state = database->GetState();

    const uint64_t typeHash = asset->GetTypeHash();
    ProductRecord* record = nullptr;
    for (ProductRecord& candidate : records)
    {
        if (candidate.key == key)
        {
            record = &candidate;
            break;
        }
    }
    if (record != nullptr && record->claimed != 0)
    {
        QF_DATABASE_LOG(Error, "Add", "AssetDatabase: '{}' added '{}' twice (product keys should be unique per source)",
                        sourcePath, key);
        DestroyOffer(asset);
        return Guid{};
    }
    if (record == nullptr)
    {
        ProductRecord fresh;
        fresh.key = std::string(key);
        fresh.typeHash = typeHash;
        fresh.guid = AssetDatabase::NewGuid();
        records.push_back(std::move(fresh));
        record = &records.back();
        changed = true;
    }
    else if (record->typeHash != typeHash)
    {
        record->typeHash = typeHash;
        changed = true;
    }
    if (record->name != name)
    {
        record->name = std::string(name);
        changed = true;
    }
    record->claimed = 1;
    const Guid guid = record->guid;

    // A product extracted into a file of its own is that file from then on.
    if (!state.ExistingSourcePathLocked(guid).empty())
    {
        DestroyOffer(asset);
        return guid;
    }

    const std::string displayName = AssetDatabase::Impl::ProductDisplayName(sourcePath, record->key, record->name);
    auto found = state.Loaded.find(guid);
    Asset* existing = found != state.Loaded.end() ? found->second : nullptr;
    if (existing != nullptr && !rebuildMode && existing->referenceCount.load() <= 0)
    {
        state.DiscardLocked(existing);
        existing = nullptr;
    }
    if (existing == nullptr)
    {
        offered.push_back(asset);
        offeredGuids.push_back(guid);
        state.RegisterProductLocked(asset, guid, displayName);
        return guid;
    }
    if (!rebuildMode)
    {
        if (existing->CanAdoptReimport() && existing->GetTypeHash() == typeHash)
            existing->AdoptReimport(*asset);
        else
            QF_DATABASE_LOG(Warn, "Add", "AssetDatabase: '{}' of '{}' is still referenced (loaded instance stays)", key,
                            sourcePath);
    }
    existing->virtualPath = displayName;
    DestroyOffer(asset);
    return guid;
}

Guid ImportContext::Adopt(std::string_view key, const Guid& guid)
{
    if (key.empty() || guid.IsZero() || database == nullptr)
        return Guid{};
    for (const ProductRecord& record : records)
        if (record.key == key)
            return record.guid;
    if (guid == sourceId)
    {
        QF_DATABASE_LOG(Error, "Adopt", "AssetDatabase: '{}' offered its identity as the product '{}'", sourcePath, key);
        return Guid{};
    }
    for (const ProductRecord& record : records)
    {
        if (record.guid == guid)
        {
            QF_DATABASE_LOG(Error, "Adopt", "AssetDatabase: '{}' offered {} for '{}' ('{}' already holds it)", sourcePath,
                            guid.ToString(), key, record.key);
            return Guid{};
        }
    }
    AssetDatabase::Impl& state = database->GetState();
    if (auto product = state.Products.find(guid); product != state.Products.end() && product->second.sourceId != sourceId)
    {
        QF_DATABASE_LOG(Error, "Adopt", "AssetDatabase: '{}' offered {} for '{}' (already a product of another source)",
                        sourcePath, guid.ToString(), key);
        return Guid{};
    }
    ProductRecord record;
    record.key = std::string(key);
    record.guid = guid;
    records.push_back(std::move(record));
    changed = true;
    return guid;
}

Guid ImportContext::AddProduct(ImportContext* const* handle, std::string_view key, Asset* asset, std::string_view name)
{
    if (handle == nullptr || *handle == nullptr)
    {
        DestroyOffer(asset);
        return Guid{};
    }
    return (*handle)->Add(key, asset, name);
}

Guid ImportContext::AdoptProduct(ImportContext* const* handle, std::string_view key, const Guid& guid)
{
    if (handle == nullptr || *handle == nullptr)
        return Guid{};
    return (*handle)->Adopt(key, guid);
}

bool ImportContext::Commit()
{
    committed = true;
    if (database == nullptr)
        return changed;
    AssetDatabase::Impl& state = database->GetState();
    for (const ProductRecord& record : records)
        state.Products[record.guid] = ProductEntry{sourceId, record.key, record.name};
    // Products nobody asked for during the import go at the next pump.
    for (size_t i = 0; i < offered.size(); ++i)
    {
        auto found = state.Loaded.find(offeredGuids[i]);
        if (found != state.Loaded.end() && found->second == offered[i] && offered[i]->referenceCount.load() == 0)
            state.PendingUnload.insert(offered[i]);
    }
    return changed;
}

bool ImportContext::CollectLoadedProducts(std::vector<std::pair<std::string_view, Asset*>>& out) const
{
    out.clear();
    if (database == nullptr)
        return true;
    AssetDatabase::Impl& state = database->GetState();
    for (const ProductRecord& record : records)
    {
        if (record.claimed == 0 || !state.ExistingSourcePathLocked(record.guid).empty())
            continue;
        auto found = state.Loaded.find(record.guid);
        if (found == state.Loaded.end() || found->second == nullptr)
        {
            out.clear();
            return false;
        }
        out.emplace_back(record.key, found->second);
    }
    return true;
}

LooseAssetSource& LooseAssetSource::Instance()
{
    static LooseAssetSource source;
    return source;
}

bool LooseAssetSource::Contains(const Guid& guid) const
{
    AssetDatabase::Impl& state = AssetDatabase::Get().GetState();
    return state.SourceIds.count(guid) != 0;
}

Asset* LooseAssetSource::Load(const Guid& guid)
{
    AssetDatabase::Impl& state = AssetDatabase::Get().GetState();
    auto found = state.SourceIds.find(guid);
    if (found == state.SourceIds.end())
        return nullptr;
    // The path is copied: the import may record sources and rehash the map under it.
    const std::string path = found->second;
    return state.LoadFromPath(path);
}
} // namespace Quillfern
