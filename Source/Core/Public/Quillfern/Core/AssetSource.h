#pragma once
// Asset sources: where the asset database loads a guid from. PackageAssetSource reads the one mounted
// content package; the loose source (source-tree builds) reads files. A source returns a new asset that
// nobody references yet (identity set, cooked state read, loadState 0); the database registers it.
//
// AssetReferenceCapture loads and holds the assets referenced while one asset is read:
//   AssetReferenceCapture capture;  AssetReferenceCapture::Begin(capture);
//   ok = asset->LoadCooked(...);     if (ok) AssetReferenceCapture::TransferTo(capture, *asset);
//   AssetReferenceCapture::End(capture);   // releases whatever was not transferred

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/PackageReader.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quillfern
{
class Asset;
class ReadOnlyFile;

class IAssetSource
{
public:
    virtual ~IAssetSource() = default;
    virtual const char* Name() const = 0;
    virtual bool Contains(const Guid& guid) const = 0;
    virtual Asset* Load(const Guid& guid) = 0;
};

// Where a streamed payload lies: the asset reads the run itself with positional reads while the package
// stays mounted.
struct PayloadStreamSource
{
    const ReadOnlyFile* File = nullptr;
    uint64_t Offset = 0;
    uint64_t Length = 0;
};

class PackageAssetSource final : public IAssetSource
{
public:
    const char* Name() const override { return "package"; }
    bool Contains(const Guid& guid) const override;
    // Logs its refusals at ERROR (category "Asset") and returns null; the half-built asset is destroyed.
    Asset* Load(const Guid& guid) override;

    // Opens and validates the package and checks every type's record version. On failure error holds
    // the message and the source stays empty.
    bool Mount(const std::string& path, std::string& error);
    void Close();
    bool IsMounted() const { return Reader.IsMounted(); }
    const std::string& GetPath() const { return Path; }
    const PackageReader& GetReader() const { return Reader; }
    // Appends, in index order, the guid of every asset of that type; nothing unless mounted.
    void ListAssetsOfType(uint64_t typeHash, std::vector<Guid>& out) const;
    bool ReadStreamedRegion(uint32_t region, uint64_t& fileOffset, uint64_t& length, std::string& error) const;
    bool ReadRegion(uint32_t region, MemoryBlock& out, std::string& error) const;

private:
    PackageReader Reader;
    std::string Path;
    // STRS offsets copied out once at mount: in the file they need not be 4-aligned, and cooked
    // readers index them as u32 values.
    std::vector<uint32_t> StringOffsets;
};

struct AssetReferenceCapture
{
    std::unordered_map<Guid, uint64_t, GuidHash> Resolved;
    std::pmr::vector<uint64_t> Handles;

    AssetReferenceCapture();

    static void Begin(AssetReferenceCapture& capture);
    // The resolver scope's from-guid callback: loads the guid once through the asset database.
    static bool Resolve(void* capture, const Guid& guid, uint64_t typeHash, uint64_t* handle);
    static void TransferTo(AssetReferenceCapture& capture, Asset& asset);
    static void End(AssetReferenceCapture& capture);
};

namespace AssetSource
{
// The engine's built-in importers (static objects, no owner token).
void RegisterBuiltinImporters();
void UnregisterBuiltinImporters();
// The streamed payload of the asset whose LoadCooked is running on this thread, else null. A streamed
// region has no bytes in the payload reader; the asset reads its run from here.
const PayloadStreamSource* CurrentPayloadStream();
// Makes stream the one CurrentPayloadStream reports on this thread and returns the one before, so a
// loader in another file (import artifacts) can set it around LoadCooked and restore it afterwards.
const PayloadStreamSource* ExchangePayloadStream(const PayloadStreamSource* stream);
} // namespace AssetSource
} // namespace Quillfern
