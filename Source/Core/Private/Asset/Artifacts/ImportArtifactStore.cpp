// The import artifact store: validating an artifact against its source, rebuilding assets from it and
// writing it after an import.
#include "ArtifactInternal.h"

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetSource.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImportArtifactStore.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PackageFormat.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace Quillfern
{
namespace
{
namespace fs = std::filesystem;
using Artifacts::Load;
using Artifacts::Store;

std::atomic<uint64_t> MinImportMicros{1000};

constexpr int64_t TouchAgeNanoseconds = int64_t(3600) * 1000000000;
constexpr uint64_t HashChunkBytes = uint64_t(1) << 20;

std::string_view SourceName(const ImportKey& key)
{
    return key.sourcePath != nullptr ? std::string_view(*key.sourcePath) : std::string_view();
}

// A status error (no permission on a folder on the way) reads as a missing file: the store then imports.
bool ExistsQuietly(std::string_view path)
{
    try
    {
        return FileSystem::Exists(path);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void RemoveQuietly(const std::string& path)
{
    std::error_code error;
    fs::remove(fs::path(PathSchemes::Resolve(path)), error);
}

// FNV-1a 64 of the whole file, read in chunks through the native layer so that validation neither
// holds a large source twice nor shows up as a read of the import that may be running on this thread.
bool HashFile(std::string_view path, uint64_t& hash)
{
    ReadOnlyFile file;
    if (!file.Open(PathSchemes::Resolve(path), true))
        return false;
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(HashChunkBytes, file.GetSize())));
    uint64_t value = Artifacts::FnvOffsetBasis;
    for (uint64_t offset = 0; offset < file.GetSize();)
    {
        const uint64_t length = std::min<uint64_t>(chunk.size(), file.GetSize() - offset);
        if (!file.ReadAt(offset, chunk.data(), length))
            return false;
        value = Artifacts::Fnv1a(chunk.data(), length, value);
        offset += length;
    }
    hash = value;
    return true;
}

// The whole file into a block tagged Asset; false (block empty) when it can't be read whole.
bool ReadWhole(ReadOnlyFile& file, MemoryBlock& bytes)
{
    bytes.Release();
    if (!file.IsOpen() || file.GetSize() == 0)
        return false;
    try
    {
        bytes.Reset(file.GetSize(), MemoryTag::Asset);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (!file.ReadAt(0, bytes.Data(), bytes.Size()))
    {
        bytes.Release();
        return false;
    }
    return true;
}

int64_t NowNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Matching size and time prove nothing for a small file, nor for one whose time lies within the
// file clock's slack of when the artifact was written.
bool MayHideAnEdit(uint64_t size, int64_t time, const std::string& artifactPath)
{
    if (size <= ImportArtifactStore::AlwaysHashedSourceBytes)
        return true;
    const int64_t written = FileSystem::GetLastWriteTime(artifactPath);
    return written == 0 || written - time < ImportArtifactStore::FileClockSlackNanoseconds;
}

void SetReaderStrings(CookedReader& reader, const ArtifactView& view)
{
    if (view.StringOffsets != nullptr)
        reader.SetStringTable(view.StringOffsets, view.StringText, view.StringCount, view.StringTextLength);
}

CookedReader SpanReader(const ArtifactView& view, const ArtifactSpan& span)
{
    CookedReader reader(view.Bytes + span.Offset, span.Size);
    SetReaderStrings(reader, view);
    return reader;
}

// Builds the three readers over one asset's spans and rebuilds it.
Asset* ReconstructFrom(OpenArtifact& artifact, uint64_t typeHash, const Guid& guid, std::string_view virtualPath,
                       const ArtifactSpan& record, const ArtifactSpan& payload, const ArtifactSpan& state)
{
    CookedReader recordReader = SpanReader(artifact.View, record);
    CookedReader payloadReader = SpanReader(artifact.View, payload);
    CookedReader stateReader = SpanReader(artifact.View, state);
    PayloadStreamSource stream;
    stream.File = &artifact.File;
    stream.Offset = payload.Size != 0 ? payload.Offset : 0;
    stream.Length = payload.Size;
    return ImportArtifactStore::Reconstruct(typeHash, guid, virtualPath, recordReader, payloadReader, stateReader,
                                            &stream);
}

// One dependency as Fill records it and as an existing artifact holds it.
struct DependencyEntry
{
    std::string_view Path;
    uint64_t Size = 0;
    int64_t Time = 0;
    uint64_t Hash = 0;
    friend bool operator==(const DependencyEntry&, const DependencyEntry&) = default;
};

// True when the parsed artifact holds exactly these dependency and output records.
bool SameInputs(const ArtifactView& view, const std::vector<DependencyEntry>& dependencies,
                const std::vector<std::string_view>& outputs)
{
    if (view.dependencyCount != dependencies.size() || view.outputCount != outputs.size())
        return false;
    for (uint32_t i = 0; i < view.dependencyCount; ++i)
    {
        const uint8_t* record = view.Bytes + view.Dependencies.Offset + uint64_t(i) * ArtifactDependencyRecordBytes;
        const DependencyEntry stored{ImportArtifactStore::StringAt(view, Load<uint32_t>(record)),
                                     Load<uint64_t>(record + 4), Load<int64_t>(record + 12),
                                     Load<uint64_t>(record + 20)};
        if (!(stored == dependencies[i]))
            return false;
    }
    for (uint32_t i = 0; i < view.outputCount; ++i)
    {
        const uint32_t index = Load<uint32_t>(view.Bytes + view.Outputs.Offset + uint64_t(i) * 4);
        if (ImportArtifactStore::StringAt(view, index) != outputs[i])
            return false;
    }
    return true;
}

// Cooks one asset into the three buffers; false when either step fails.
bool CookAsset(Asset& asset, CookedStringTable& strings, std::vector<uint8_t>& record, std::vector<uint8_t>& payload,
               std::vector<uint8_t>& state)
{
    CookedWriter recordWriter(record, strings);
    CookedWriter payloadWriter(payload, strings);
    CookedWriter stateWriter(state, strings);
    if (!asset.Cook(recordWriter, payloadWriter) || !asset.WriteImportState(stateWriter))
        return false;
    // The header and product table hold record and state lengths as u32.
    return record.size() <= UINT32_MAX && state.size() <= UINT32_MAX;
}
} // namespace

namespace ImportArtifactStore
{
std::string Directory()
{
    std::string resolved = PathSchemes::Resolve(Path::Normalize("project://Library/Artifacts"));
    if (resolved.find("://") != std::string::npos)
        return "Library/Artifacts";
    return resolved;
}

std::string ArtifactPath(const Guid& assetId)
{
    const std::string text = assetId.ToString();
    return Path::Join(Path::Join(Directory(), std::string_view(text).substr(0, 2)), fmt::format("{}.qfart", text));
}

uint64_t GetMinImportMicros() { return MinImportMicros.load(std::memory_order_relaxed); }
void SetMinImportMicros(uint64_t micros) { MinImportMicros.store(micros, std::memory_order_relaxed); }

bool OpenValidated(const ImportKey& key, OpenArtifact& artifact)
{
    if (key.assetId.IsZero() || key.sourcePath == nullptr)
        return false;
    artifact.Path = ArtifactPath(key.assetId);
    if (!ExistsQuietly(artifact.Path))
        return false;

    const std::string resolved = PathSchemes::Resolve(artifact.Path);
    artifact.File.Open(resolved, false);
    ReadWhole(artifact.File, artifact.Bytes);
    if (!Parse(artifact.Bytes.Data(), artifact.Bytes.Size(), artifact.View))
    {
        QF_LOG_WARN("Asset", "discarding an unreadable import artifact for '{}'. Re-importing", SourceName(key));
        artifact.File.Close();
        RemoveQuietly(artifact.Path);
        return false;
    }
    const ArtifactView& view = artifact.View;
    if (view.importerVersion != key.importerVersion || view.settingsHash != key.settingsHash)
        return false;

    artifact.SourceSize = FileSystem::GetFileSize(key.absolutePath);
    artifact.SourceTime = FileSystem::GetLastWriteTime(key.absolutePath);
    const bool stampsMoved = artifact.SourceSize != view.sourceSize || artifact.SourceTime != view.sourceTime;
    if (!stampsMoved && MayHideAnEdit(artifact.SourceSize, artifact.SourceTime, artifact.Path))
    {
        uint64_t contentHash = 0;
        if (!HashFile(key.absolutePath, contentHash) ||
            ComputeKey(contentHash, key.settingsHash, key.importerVersion) != view.key)
            return false;
    }
    else if (stampsMoved)
    {
        // Stamps moved: only the content decides. A source that can't be read is not a match.
        artifact.Stale = true;
        uint64_t contentHash = 0;
        if (!HashFile(key.absolutePath, contentHash) ||
            ComputeKey(contentHash, key.settingsHash, key.importerVersion) != view.key)
            return false;
    }

    for (uint32_t i = 0; i < view.outputCount; ++i)
    {
        const uint32_t index = Load<uint32_t>(view.Bytes + view.Outputs.Offset + uint64_t(i) * 4);
        const std::string_view output = StringAt(view, index);
        if (output.empty() || !ExistsQuietly(Path::Normalize(output)))
            return false;
    }

    for (uint32_t i = 0; i < view.dependencyCount; ++i)
    {
        const uint64_t recordOffset = view.Dependencies.Offset + uint64_t(i) * ArtifactDependencyRecordBytes;
        const uint8_t* record = view.Bytes + recordOffset;
        const std::string_view dependency = StringAt(view, Load<uint32_t>(record));
        if (dependency.empty())
            return false;
        const std::string path = Path::Normalize(dependency);
        const uint64_t size = FileSystem::GetFileSize(path);
        const int64_t time = FileSystem::GetLastWriteTime(path);
        const bool moved = size != Load<uint64_t>(record + 4) || time != Load<int64_t>(record + 12);
        if (!moved && !MayHideAnEdit(size, time, artifact.Path))
            continue;
        // A dependency that is gone or unreadable has changed as far as the import is concerned.
        uint64_t contentHash = 0;
        if (!HashFile(path, contentHash) || contentHash != Load<uint64_t>(record + 20))
            return false;
        if (moved)
            artifact.Patches.push_back({recordOffset + 4, size, time});
    }
    return true;
}

void Refresh(OpenArtifact& artifact)
{
    if (!artifact.Stale && artifact.Patches.empty())
    {
        Touch(artifact.Path);
        return;
    }
    artifact.File.Close();
    const std::string resolved = PathSchemes::Resolve(artifact.Path);
    uint8_t* bytes = artifact.Bytes.Data();
    const uint64_t size = artifact.Bytes.Size();
    if (size >= ArtifactHeaderBytes)
    {
        if (artifact.Stale)
        {
            Store<uint64_t>(bytes + ArtifactHeaderLayout::SourceSize, artifact.SourceSize);
            Store<int64_t>(bytes + ArtifactHeaderLayout::SourceTime, artifact.SourceTime);
            artifact.View.sourceSize = artifact.SourceSize;
            artifact.View.sourceTime = artifact.SourceTime;
        }
        for (const ArtifactPatch& patch : artifact.Patches)
        {
            if (patch.Offset < ArtifactHeaderBytes || patch.Offset > size || size - patch.Offset < 16)
                continue;
            Store<uint64_t>(bytes + patch.Offset, patch.Size);
            Store<int64_t>(bytes + patch.Offset + 8, patch.Time);
        }
        // The checksum covers only the sections, so header-only changes leave it as it was.
        if (!artifact.Patches.empty())
        {
            artifact.View.crc = Crc32c(bytes + ArtifactHeaderBytes, size - ArtifactHeaderBytes);
            Store<uint32_t>(bytes + ArtifactHeaderLayout::Crc, artifact.View.crc);
        }
        // Replaced through a temporary file: a crash here leaves the old, still valid artifact.
        FileSystem::ReplaceBytes(resolved, bytes, size);
    }
    artifact.File.Open(resolved, false);
}

void Touch(std::string_view path)
{
    const std::string resolved = PathSchemes::Resolve(path);
    const int64_t written = FileSystem::GetLastWriteTime(resolved);
    if (written == 0)
        return;
    const int64_t now = NowNanoseconds();
    if (now < written || now - written < TouchAgeNanoseconds)
        return;
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    utimensat(AT_FDCWD, resolved.c_str(), times, 0);
}

Asset* Reconstruct(uint64_t typeHash, const Guid& guid, std::string_view virtualPath, CookedReader& record,
                   CookedReader& payload, CookedReader& state, const PayloadStreamSource* stream)
{
    const TypeInfo* type = TypeRegistry::Find(typeHash);
    if (type == nullptr || !TypeRegistry::IsA(type, Asset::StaticType()))
        return nullptr;
    auto* asset = static_cast<Asset*>(TypeRegistry::CreateInstance(type, MemoryTag::Asset));
    if (asset == nullptr)
        return nullptr;
    asset->assetId = guid;
    asset->virtualPath = std::string(virtualPath);

    AssetReferenceCapture capture;
    AssetReferenceCapture::Begin(capture);
    const PayloadStreamSource* outerStream = AssetSource::ExchangePayloadStream(stream);
    const bool loaded = asset->LoadCooked(record, payload);
    AssetSource::ExchangePayloadStream(outerStream);
    if (!loaded)
    {
        QF_LOG_WARN("Asset", "'{}' couldn't load its import artifact. Re-importing", virtualPath);
        TypeRegistry::DestroyInstance(asset);
        AssetReferenceCapture::End(capture);
        return nullptr;
    }
    if (!asset->ReadImportState(state))
    {
        QF_LOG_WARN("Asset", "'{}' couldn't load the import state in its artifact. Re-importing", virtualPath);
        TypeRegistry::DestroyInstance(asset);
        AssetReferenceCapture::End(capture);
        return nullptr;
    }
    AssetReferenceCapture::TransferTo(capture, *asset);
    // The cooked data may carry identity fields of its own; the caller's identity wins.
    asset->assetId = guid;
    asset->virtualPath = std::string(virtualPath);
    AssetReferenceCapture::End(capture);
    return asset;
}

Asset* LoadMain(const ImportKey& key)
{
    OpenArtifact artifact;
    if (!OpenValidated(key, artifact) || artifact.View.mainCooked == 0)
        return nullptr;
    Refresh(artifact);
    const ArtifactView& view = artifact.View;
    return ReconstructFrom(artifact, view.mainType, key.assetId, SourceName(key), view.MainRecord, view.MainPayload,
                           view.MainState);
}

int LoadProduct(const ImportKey& key, std::string_view productKey, const Guid& productGuid,
                std::string_view virtualPath, Asset*& out)
{
    out = nullptr;
    if (productGuid.IsZero() || productKey.empty())
        return 0;
    OpenArtifact artifact;
    if (!OpenValidated(key, artifact))
        return 0;
    const std::optional<ProductSlice> product = FindProduct(artifact.View, productKey);
    Refresh(artifact);
    if (!product)
        return 2;
    out = ReconstructFrom(artifact, product->TypeHash, productGuid, virtualPath, product->Record, product->Payload,
                          product->State);
    return out != nullptr ? 1 : 0;
}

bool StampSource(ImportKey& key)
{
    key.stamped = false;
    key.sourceSize = FileSystem::GetFileSize(key.absolutePath);
    key.sourceTime = FileSystem::GetLastWriteTime(key.absolutePath);
    if (!HashFile(key.absolutePath, key.contentHash))
        return false;
    // A write between the stamps and the hash shows as a changed size or time.
    if (FileSystem::GetFileSize(key.absolutePath) != key.sourceSize ||
        FileSystem::GetLastWriteTime(key.absolutePath) != key.sourceTime)
        return false;
    key.stamped = true;
    return true;
}

void Fill(const ImportKey& key, Asset* mainAsset, const std::vector<ArtifactProduct>& products,
          const FileAccessLog& accessLog, uint64_t importMicros)
{
    if (key.assetId.IsZero() || importMicros < GetMinImportMicros() || !ExistsQuietly(key.absolutePath))
        return;

    ArtifactContents contents;
    contents.settingsHash = key.settingsHash;
    contents.importerVersion = key.importerVersion;
    if (mainAsset != nullptr)
    {
        contents.mainType = mainAsset->GetTypeHash();
        contents.mainCooked = CookAsset(*mainAsset, contents.Strings, contents.MainRecord, contents.MainPayload,
                                        contents.MainState)
                                  ? 1
                                  : 0;
    }
    if (contents.mainCooked == 0)
    {
        contents.MainRecord.clear();
        contents.MainPayload.clear();
        contents.MainState.clear();
        if (products.empty())
            return;
    }

    for (const auto& [productKey, product] : products)
    {
        if (product == nullptr || productKey.empty())
            return;
        std::vector<uint8_t> record, payload, state;
        if (!CookAsset(*product, contents.Strings, record, payload, state))
            return;
        CookedWriter table(contents.ProductTable, contents.Strings);
        table.Write<uint32_t>(table.InternString(productKey));
        table.Write<uint64_t>(product->GetTypeHash());
        table.Write<uint32_t>(static_cast<uint32_t>(record.size()));
        table.Write<uint64_t>(payload.size());
        table.Write<uint32_t>(static_cast<uint32_t>(state.size()));
        contents.ProductData.insert(contents.ProductData.end(), record.begin(), record.end());
        contents.ProductData.insert(contents.ProductData.end(), payload.begin(), payload.end());
        contents.ProductData.insert(contents.ProductData.end(), state.begin(), state.end());
        ++contents.productCount;
    }

    const std::string sourceSchemePath = PathSchemes::ToSchemePath(key.absolutePath);
    std::vector<DependencyEntry> dependencies;
    std::vector<std::string_view> outputs;
    CookedWriter dependencyWriter(contents.Dependencies, contents.Strings);
    for (const FileReadRecord& read : accessLog.reads)
    {
        if (read.path == sourceSchemePath || IsLibraryPath(read.path))
            continue;
        dependencyWriter.Write<uint32_t>(dependencyWriter.InternString(read.path));
        dependencyWriter.Write<uint64_t>(read.size);
        dependencyWriter.Write<int64_t>(read.writeTime);
        dependencyWriter.Write<uint64_t>(read.contentHash);
        dependencies.push_back({read.path, read.size, read.writeTime, read.contentHash});
    }
    CookedWriter outputWriter(contents.Outputs, contents.Strings);
    for (const std::string& write : accessLog.writes)
    {
        if (IsLibraryPath(write))
            continue;
        outputWriter.Write<uint32_t>(outputWriter.InternString(write));
        outputs.push_back(write);
    }
    contents.dependencyCount = static_cast<uint32_t>(dependencies.size());
    contents.outputCount = static_cast<uint32_t>(outputs.size());

    // The stamps are the ones taken before the importer read the source; a source saved while its
    // import ran no longer matches them, and its import is not kept (the next load imports again).
    ImportKey now = key;
    if (!StampSource(now))
        return;
    if (key.stamped && (now.sourceSize != key.sourceSize || now.sourceTime != key.sourceTime ||
                        now.contentHash != key.contentHash))
    {
        QF_LOG_WARN("Asset", "'{}' changed while it imported. Its import artifact isn't kept", SourceName(key));
        return;
    }
    const ImportKey& stamp = key.stamped ? key : now;
    contents.key = ComputeKey(stamp.contentHash, key.settingsHash, key.importerVersion);
    contents.sourceSize = stamp.sourceSize;
    contents.sourceTime = stamp.sourceTime;

    const std::string path = ArtifactPath(key.assetId);
    if (ExistsQuietly(path))
    {
        ReadOnlyFile file;
        MemoryBlock bytes;
        ArtifactView old;
        file.Open(PathSchemes::Resolve(path), false);
        // An equal artifact stays, unless the files the import read or wrote differ from the ones it
        // records: that artifact fails validation on every load, so keeping it would re-import forever.
        if (ReadWhole(file, bytes) && Parse(bytes.Data(), bytes.Size(), old) && old.key == contents.key &&
            old.settingsHash == contents.settingsHash && old.importerVersion == contents.importerVersion &&
            old.mainCooked == contents.mainCooked && old.productCount == contents.productCount &&
            SameInputs(old, dependencies, outputs))
        {
            file.Close();
            Touch(path);
            return;
        }
    }

    const std::vector<uint8_t> bytes = Serialize(contents);
    FileSystem::CreateDirectories(Path::Parent(Path::Normalize(path)));
    if (!FileSystem::ReplaceBytes(path, bytes.data(), bytes.size()))
        QF_LOG_WARN("Asset", "couldn't write the import artifact for '{}'", SourceName(key));
}
} // namespace ImportArtifactStore
} // namespace Quillfern
