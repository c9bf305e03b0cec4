#include <Quillfern/Core/Asset.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/ObjectRegistry.h>

#include <cstring>
#include <span>

namespace Quillfern
{
QF_REFLECT(Asset)
{
    QF_FIELD(assetId);
    QF_FIELD(virtualPath);
}

bool Asset::Import(std::string_view) { return false; }
bool Asset::Export(std::string_view) { return false; }
uint64_t Asset::GetTypeHash() const
{
    const TypeInfo* type = GetType();
    return type != nullptr ? type->Hash : 0;
}
bool Asset::CanAdoptReimport() const { return false; }
void Asset::AdoptReimport(Asset&) {}

bool Asset::Cook(CookedWriter& record, CookedWriter&)
{
    MemoryBlock blob = BinarySerializer::Serialize(this, GetType());
    if (blob.Empty())
        return false;
    record.WriteBytes(blob.Data(), blob.Size());
    return true;
}

bool Asset::LoadCooked(CookedReader& record, CookedReader&)
{
    if (record.Cursor >= record.Size || record.Failed)
        return true; // nothing to read
    const uint64_t start = record.Cursor;
    record.Cursor = record.Size; // the record is consumed whole
    if (record.Data == nullptr)
        return false;
    // The blob is read from a block of its own: the record's bytes may be a mapped package.
    MemoryBlock blob(record.Size - start, MemoryTag::Asset);
    std::memcpy(blob.Data(), record.Data + start, blob.Size());
    return BinarySerializer::Deserialize(this, GetType(), std::span<const uint8_t>(blob.Data(), blob.Size()));
}

bool Asset::WriteImportState(CookedWriter&) { return true; }
bool Asset::ReadImportState(CookedReader&) { return true; }
void Asset::OnLoad() {}
void Asset::OnUnload() {}

void Asset::ReleaseHeldAssets()
{
    OnUnload();
    // The list is taken first: a release may re-enter the database, which must not see it half walked.
    std::pmr::vector<uint64_t> held(std::move(heldAssets));
    heldAssets = std::pmr::vector<uint64_t>(Memory::GetResource(MemoryTag::Asset));
    for (uint64_t handle : held)
    {
        if (handle == 0)
            continue;
        if (auto* asset = dynamic_cast<Asset*>(ObjectRegistry::Resolve(handle)))
            AssetDatabase::ReleaseRef(asset);
    }
    loadState = 0;
}
} // namespace Quillfern
