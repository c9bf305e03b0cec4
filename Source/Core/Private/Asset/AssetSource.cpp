#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/AssetSource.h>
#include <Quillfern/Core/FontAsset.h>
#include <Quillfern/Core/GraphicsImporters.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/StringTableAsset.h>
#include <Quillfern/Core/StyleSheetAsset.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIPanelSettings.h>

#include <cstring>

namespace Quillfern
{
namespace
{
constexpr const char* SourcePath = "Source/Core/Private/Asset/AssetSource";
constexpr uint16_t ReadableRecordVersion = PackageTypeRecordVersion;

#define QF_SOURCE_ERROR(function, ...) \
    QF_LOG_AT(::Quillfern::LogLevel::Error, "Asset", SourcePath, __LINE__, function, __VA_ARGS__)

thread_local const PayloadStreamSource* CurrentStream = nullptr;
} // namespace

bool PackageAssetSource::Mount(const std::string& path, std::string& error)
{
    Close();
    if (!Reader.Open(path, error))
        return false;
    for (const PackageTypeEntry& type : Reader.GetTypes())
    {
        if (type.RecordVersion != ReadableRecordVersion)
        {
            error = fmt::format("'{}' has type {:#x} at record version {} (this build reads {})", path, type.TypeHash,
                                type.RecordVersion, ReadableRecordVersion);
            Reader.Reset();
            return false;
        }
    }
    const PackageStringTable strings = Reader.GetStringTable();
    if (strings.Offsets != nullptr)
    {
        StringOffsets.resize(uint64_t(strings.Count) + 1);
        std::memcpy(StringOffsets.data(), strings.Offsets, StringOffsets.size() * sizeof(uint32_t));
    }
    Path = path;
    return true;
}

void PackageAssetSource::Close()
{
    Reader.Reset();
    Path.clear();
    StringOffsets.clear();
}

bool PackageAssetSource::Contains(const Guid& guid) const
{
    return Reader.IsMounted() && Reader.GetAssetCount() != 0 && Reader.FindAsset(guid) != PackageReader::NotFound;
}

void PackageAssetSource::ListAssetsOfType(uint64_t typeHash, std::vector<Guid>& out) const
{
    if (Reader.IsMounted())
        Reader.ListAssetsOfType(typeHash, out);
}

bool PackageAssetSource::ReadStreamedRegion(uint32_t region, uint64_t& fileOffset, uint64_t& length, std::string& error) const
{
    return Reader.ReadStreamedRegion(region, fileOffset, length, error);
}

bool PackageAssetSource::ReadRegion(uint32_t region, MemoryBlock& out, std::string& error) const
{
    return Reader.ReadRegion(region, out, error);
}

Asset* PackageAssetSource::Load(const Guid& guid)
{
    const uint32_t index = Reader.IsMounted() ? Reader.FindAsset(guid) : PackageReader::NotFound;
    if (index == PackageReader::NotFound)
    {
        QF_SOURCE_ERROR("Load", "the package holds no asset {}", guid.ToString());
        return nullptr;
    }
    const PackageIndexEntry& entry = Reader.GetIndex()[index];
    const auto types = Reader.GetTypes();
    if (entry.TypeIndex >= types.size())
    {
        QF_SOURCE_ERROR("Load", "asset {} has no readable idx entry in the package", guid.ToString());
        return nullptr;
    }
    const std::string_view name = Reader.GetAssetName(index);
    const std::string label = name.empty() ? guid.ToString() : std::string(name);
    const uint64_t typeHash = types[entry.TypeIndex].TypeHash;

    const TypeInfo* type = TypeRegistry::Find(typeHash);
    if (type == nullptr || !TypeRegistry::IsA(type, Asset::StaticType()))
    {
        QF_SOURCE_ERROR("Load", "'{}' has type {:#x} (not an asset type this build knows)", label, typeHash);
        return nullptr;
    }
    Object* object = TypeRegistry::CreateInstance(type, MemoryTag::Asset);
    auto* asset = dynamic_cast<Asset*>(object);
    if (asset == nullptr)
    {
        TypeRegistry::DestroyInstance(object);
        QF_SOURCE_ERROR("Load", "'{}' has type '{}' (not constructible by reflection)", label,
                        type->Name != nullptr ? type->Name : "?");
        return nullptr;
    }
    asset->assetId = guid;
    asset->virtualPath = std::string(name);

    // GetDescriptor is empty when the descriptor does not lie inside DESC.
    const std::span<const uint8_t> descriptor = Reader.GetDescriptor(index);
    CookedReader record(descriptor.data(), descriptor.size());
    const PackageStringTable strings = Reader.GetStringTable();
    if (!StringOffsets.empty())
        record.SetStringTable(StringOffsets.data(), reinterpret_cast<const char*>(strings.Bytes), strings.Count,
                              strings.BytesLength);

    MemoryBlock regionBytes;
    CookedReader payload;
    PayloadStreamSource stream;
    bool streamed = false;
    if (entry.RegionIndex != PackageNoRegion)
    {
        std::string error;
        const auto regions = Reader.GetRegions();
        bool read = false;
        if (entry.RegionIndex < regions.size() && regions[entry.RegionIndex].Storage == PackageStorageStreamed)
        {
            read = ReadStreamedRegion(entry.RegionIndex, stream.Offset, stream.Length, error);
            stream.File = Reader.GetFile();
            streamed = true;
        }
        else
        {
            read = ReadRegion(entry.RegionIndex, regionBytes, error);
            payload = CookedReader(regionBytes.Data(), regionBytes.Size());
        }
        if (!read)
        {
            QF_SOURCE_ERROR("Load", "'{}' couldn't be read from the package: {}", label, error);
            TypeRegistry::DestroyInstance(asset);
            return nullptr;
        }
    }

    AssetReferenceCapture capture;
    AssetReferenceCapture::Begin(capture);
    const PayloadStreamSource* outerStream = CurrentStream;
    CurrentStream = streamed ? &stream : nullptr;
    const bool loaded = asset->LoadCooked(record, payload);
    CurrentStream = outerStream;
    if (!loaded)
    {
        QF_SOURCE_ERROR("Load", "'{}' couldn't load its cooked record", label);
        TypeRegistry::DestroyInstance(asset);
        AssetReferenceCapture::End(capture);
        return nullptr;
    }
    // The cooked record may carry the reflected identity fields too; the index is what the database
    // keys the asset by, so a record that disagrees with it must not rename the asset.
    asset->assetId = guid;
    asset->virtualPath = std::string(name);
    AssetReferenceCapture::TransferTo(capture, *asset);
    AssetReferenceCapture::End(capture);
    return asset;
}

AssetReferenceCapture::AssetReferenceCapture() : Handles(Memory::GetResource(MemoryTag::Asset))
{
    Resolved.max_load_factor(1.0f);
}

void AssetReferenceCapture::Begin(AssetReferenceCapture& capture)
{
    capture.Resolved.clear();
    capture.Handles.clear();
    AssetReferenceResolver::PushScope({nullptr, &AssetReferenceCapture::Resolve, &capture});
}

bool AssetReferenceCapture::Resolve(void* userData, const Guid& guid, uint64_t, uint64_t* handle)
{
    auto& capture = *static_cast<AssetReferenceCapture*>(userData);
    if (guid.IsZero() || guid.B == LocalReferenceMarker || guid.B == PrefabReferenceMarker)
        return false;
    if (auto found = capture.Resolved.find(guid); found != capture.Resolved.end())
    {
        if (handle != nullptr)
            *handle = found->second;
        return true;
    }
    Asset* asset = AssetDatabase::LoadProduct(guid);
    if (asset == nullptr)
        return false;
    const uint64_t loadedHandle = asset->GetHandle();
    capture.Resolved.emplace(guid, loadedHandle);
    capture.Handles.push_back(loadedHandle);
    if (handle != nullptr)
        *handle = loadedHandle;
    return true;
}

void AssetReferenceCapture::TransferTo(AssetReferenceCapture& capture, Asset& asset)
{
    asset.heldAssets.insert(asset.heldAssets.end(), capture.Handles.begin(), capture.Handles.end());
    capture.Handles.clear();
}

void AssetReferenceCapture::End(AssetReferenceCapture& capture)
{
    AssetReferenceResolver::PopScope();
    for (uint64_t handle : capture.Handles)
    {
        if (handle == 0)
            continue;
        if (auto* asset = dynamic_cast<Asset*>(ObjectRegistry::Resolve(handle)))
            AssetDatabase::ReleaseRef(asset);
    }
    capture.Handles.clear();
    capture.Resolved.clear();
}

namespace
{
// An engine importer known by its asset type's name: it creates the type by reflection and runs the
// asset's own Import. A type this build does not contain imports nothing.
class BuiltinImporter final : public IAssetImporter
{
public:
    explicit BuiltinImporter(std::string_view typeName) : TypeHash(HashName(typeName)) {}
    uint64_t GetAssetTypeHash() const override { return TypeHash; }
    Asset* ImportPath(std::string_view absolutePath) override
    {
        Object* object = TypeRegistry::CreateInstance(TypeRegistry::Find(TypeHash), MemoryTag::Asset);
        auto* asset = dynamic_cast<Asset*>(object);
        if (asset != nullptr && asset->Import(absolutePath))
            return asset;
        TypeRegistry::DestroyInstance(object);
        return nullptr;
    }

private:
    uint64_t TypeHash;
};

// Pass documents name their concrete class: the importer of the abstract RenderPass entry creates it.
class RenderPassDocumentImporter final : public IAssetImporter
{
public:
    uint64_t GetAssetTypeHash() const override { return HashName("RenderPass"); }
    Asset* ImportPath(std::string_view absolutePath) override
    {
        std::string text;
        std::string error;
        if (!FileSystem::TryReadText(absolutePath, text))
            error = "can't be read";
        else if (RenderPass* pass = RenderPass::ReadDocument(text, error))
            return pass;
        QF_LOG_ERROR("Graphics", "RenderPass::Import: '{}' {}. Pass not imported", absolutePath, error);
        return nullptr;
    }
    static RenderPassDocumentImporter& Instance()
    {
        static RenderPassDocumentImporter importer;
        return importer;
    }
};

struct BuiltinEntry
{
    const char* TypeName;
    const char* Extensions[5];
};

const BuiltinEntry BuiltinEntries[] = {
    {"ShaderAsset", {".glsl"}},
    {"TextureAsset", {".png", ".jpg", ".jpeg", ".tga", ".hdr"}},
    {"MaterialAsset", {".mat"}},
    {"GraphicsProfile", {".qfprofile"}},
    {"VectorAsset", {".svg"}},
    {"SpriteAsset", {".qfsprite"}},
};

std::vector<BuiltinImporter>& BuiltinImporters()
{
    static std::vector<BuiltinImporter> importers = [] {
        std::vector<BuiltinImporter> list;
        for (const BuiltinEntry& entry : BuiltinEntries)
            list.emplace_back(entry.TypeName);
        return list;
    }();
    return importers;
}
} // namespace

void AssetSource::RegisterBuiltinImporters()
{
    std::vector<BuiltinImporter>& importers = BuiltinImporters();
    for (size_t i = 0; i < importers.size(); ++i)
    {
        ImporterRegistry::Register(importers[i].GetAssetTypeHash(), &importers[i], {});
        for (const char* extension : BuiltinEntries[i].Extensions)
            if (extension != nullptr)
                ImporterRegistry::RegisterExtension(extension, &importers[i]);
    }
    StringTableImporter& stringTables = StringTableImporter::Instance();
    ImporterRegistry::Register(stringTables.GetAssetTypeHash(), &stringTables, {".csv"});
    ImporterRegistry::Register(RenderPassDocumentImporter::Instance().GetAssetTypeHash(), &RenderPassDocumentImporter::Instance(),
                               {".qfpass"});
    ImporterRegistry::Register(FontAssetImporter::Instance().GetAssetTypeHash(), &FontAssetImporter::Instance(),
                               {".ttf", ".otf"});
    ImporterRegistry::Register(StyleSheetImporter::Instance().GetAssetTypeHash(), &StyleSheetImporter::Instance(),
                               {".qfss"});
    ImporterRegistry::Register(UIPanelSettingsImporter::Instance().GetAssetTypeHash(),
                               &UIPanelSettingsImporter::Instance(), {".qfpanel"});
    ImporterRegistry::Register(UIDocumentImporter::Instance().GetAssetTypeHash(), &UIDocumentImporter::Instance(),
                               {".qfxml"});
    GraphicsImporters::Register();
}

void AssetSource::UnregisterBuiltinImporters()
{
    for (BuiltinImporter& importer : BuiltinImporters())
        ImporterRegistry::Unregister(&importer);
    ImporterRegistry::Unregister(&StringTableImporter::Instance());
    ImporterRegistry::Unregister(&RenderPassDocumentImporter::Instance());
    ImporterRegistry::Unregister(&FontAssetImporter::Instance());
    ImporterRegistry::Unregister(&StyleSheetImporter::Instance());
    ImporterRegistry::Unregister(&UIPanelSettingsImporter::Instance());
    ImporterRegistry::Unregister(&UIDocumentImporter::Instance());
    GraphicsImporters::Unregister();
}

const PayloadStreamSource* AssetSource::CurrentPayloadStream() { return CurrentStream; }

const PayloadStreamSource* AssetSource::ExchangePayloadStream(const PayloadStreamSource* stream)
{
    const PayloadStreamSource* previous = CurrentStream;
    CurrentStream = stream;
    return previous;
}
} // namespace Quillfern
