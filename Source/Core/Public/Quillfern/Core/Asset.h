#pragma once
// Asset: the reflected Object every piece of content loaded by guid derives from. The asset database
// sets its identity, counts its references and calls the virtual operations below; a class overrides
// those it needs. By default an asset is cooked as the cooked blob of its own reflected fields.

#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/Reflect.h>

#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
// Reflected "Asset": base Object, not creatable; fields assetId, virtualPath.
class Asset : public Object
{
    QF_REFLECTED(Asset, Object)
public:
    Asset() = default;
    ~Asset() override = default;

    virtual bool Import(std::string_view sourcePath);
    virtual bool Export(std::string_view sourcePath);
    virtual uint64_t GetTypeHash() const;
    // True when a still-referenced instance can take over a fresh import (AdoptReimport).
    virtual bool CanAdoptReimport() const;
    virtual void AdoptReimport(Asset& fresh);
    // Appends the cooked blob of the asset's reflected fields to the record; false when serializing failed.
    virtual bool Cook(CookedWriter& record, CookedWriter& payload);
    // Reads the rest of the record as the cooked blob of the asset's reflected fields.
    virtual bool LoadCooked(CookedReader& record, CookedReader& payload);
    virtual bool WriteImportState(CookedWriter& writer);
    virtual bool ReadImportState(CookedReader& reader);
    virtual void OnLoad();
    virtual void OnUnload();

    // OnUnload, then gives back one reference on every held asset that still resolves; the list is
    // emptied and loadState returns to 0. The asset database calls it before destroying the asset.
    void ReleaseHeldAssets();

    Guid assetId;
    std::string virtualPath;
    uint8_t loadState = 0;                // 0 not loaded, 2 loaded
    std::atomic<int32_t> referenceCount{0}; // signed: an over-release shows below zero
    std::pmr::vector<uint64_t> heldAssets{Memory::GetResource(MemoryTag::Asset)};
};
} // namespace Quillfern
