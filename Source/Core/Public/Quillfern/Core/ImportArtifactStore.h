#pragma once
// Import artifacts: in source-tree builds, one ".qfart" file per source keeps the cooked result of its
// last import (main asset, every product, the files the import read and wrote), so a later load can
// rebuild the assets without running the importer when nothing that fed the import has changed.
//
//   Asset* asset = ImportArtifactStore::LoadMain(key);    // null: import, then
//   ImportArtifactStore::Fill(key, asset, products, accessLog, importMicros);
//
// Layout of a file (little-endian): a 128-byte header (ArtifactHeaderLayout below), then eight sections
// back to back: dependency records (28 bytes each), output path indices, the string table, the main
// asset's cooked record, payload and import state, the product table (28 bytes a record) and the
// product data. CRC-32C covers every byte after the header.
//
// A file that fails any structural test is an unreadable artifact: validation logs one WARN, deletes it
// and the caller imports, exactly as when no artifact exists. Files are written to a temporary name and
// renamed over the old one, so a crash never leaves half an artifact behind.
//
// Everything here runs on the loading thread inside the asset database's mutex; the only shared state
// is the minimum import time.

#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/File.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Memory.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Quillfern
{
class Asset;
struct FileAccessLog;
struct PayloadStreamSource;

// What identifies one import of a source to the store (built by the asset database for a source).
struct ImportKey
{
    Guid assetId;                          // the source's asset id; zero means none
    const std::string* sourcePath = nullptr; // the caller's name of the source (messages, virtual path)
    std::string absolutePath;              // the resolved source file, hashed and stamped by the store
    uint64_t settingsHash = 0;             // FNV-1a 64 of the compact JSON of the importer settings
    uint32_t importerVersion = 0;
    // The source as it was just before the importer read it (StampSource). Fill records these and keeps
    // no artifact when the source no longer matches them; unstamped keys are stamped when Fill runs.
    bool stamped = false;
    uint64_t sourceSize = 0;
    int64_t sourceTime = 0;
    uint64_t contentHash = 0;
};

// Byte offsets of the header fields.
namespace ArtifactHeaderLayout
{
inline constexpr uint32_t Magic = 0;            // "QFAR" 0D 0A 1A 0A
inline constexpr uint32_t FormatVersion = 8;    // u16, 1
inline constexpr uint32_t HeaderSize = 12;      // u32, 128
inline constexpr uint32_t Key = 16;             // u64
inline constexpr uint32_t SourceSize = 24;      // u64
inline constexpr uint32_t SourceTime = 32;      // i64 file-clock value
inline constexpr uint32_t MainType = 40;        // u64
inline constexpr uint32_t MainPayloadSize = 48; // u64
inline constexpr uint32_t ImporterVersion = 56; // u32
inline constexpr uint32_t Revision = 60;        // u32, written as 11, never checked
inline constexpr uint32_t DependencyCount = 64;
inline constexpr uint32_t DependencyBytes = 68; // multiple of 4
inline constexpr uint32_t OutputCount = 72;
inline constexpr uint32_t OutputBytes = 76;      // multiple of 4
inline constexpr uint32_t StringTableBytes = 80; // multiple of 4
inline constexpr uint32_t MainRecordSize = 84;
inline constexpr uint32_t Reserved88 = 88; // u8, must be 0
inline constexpr uint32_t MainCooked = 89; // u8, 0 or 1
inline constexpr uint32_t Crc = 92;        // u32
inline constexpr uint32_t SettingsHash = 96;
inline constexpr uint32_t MainStateSize = 104;
inline constexpr uint32_t ProductCount = 112;
inline constexpr uint32_t ProductTableBytes = 116; // multiple of 4
inline constexpr uint32_t ProductDataSize = 120;   // u64
} // namespace ArtifactHeaderLayout

inline constexpr uint32_t ArtifactHeaderBytes = 128;
inline constexpr uint16_t ArtifactFormatVersion = 1;
inline constexpr uint32_t ArtifactRevision = 11;
inline constexpr uint32_t ArtifactDependencyRecordBytes = 28;
inline constexpr uint32_t ArtifactProductRecordBytes = 28;
inline constexpr uint8_t ArtifactMagic[8] = {'Q', 'F', 'A', 'R', 0x0D, 0x0A, 0x1A, 0x0A};
// Held under this many bytes by the sweep (8 GiB).
inline constexpr uint64_t ArtifactByteBudget = uint64_t(1) << 33;

// A run of bytes inside the artifact file: offset from the file's start and length.
struct ArtifactSpan
{
    uint64_t Offset = 0;
    uint64_t Size = 0;
};

// The parsed header plus where each section lies. Points into the bytes it was parsed from.
struct ArtifactView
{
    const uint8_t* Bytes = nullptr;
    uint64_t Size = 0;

    uint64_t key = 0;
    uint64_t sourceSize = 0;
    int64_t sourceTime = 0;
    uint64_t mainType = 0;
    uint64_t mainPayloadSize = 0;
    uint32_t importerVersion = 0;
    uint32_t revision = 0;
    uint32_t dependencyCount = 0;
    uint32_t dependencyBytes = 0;
    uint32_t outputCount = 0;
    uint32_t outputBytes = 0;
    uint32_t stringTableBytes = 0;
    uint32_t mainRecordSize = 0;
    uint8_t mainCooked = 0;
    uint32_t crc = 0;
    uint64_t settingsHash = 0;
    uint32_t mainStateSize = 0;
    uint32_t productCount = 0;
    uint32_t productTableBytes = 0;
    uint64_t productDataSize = 0;

    ArtifactSpan Dependencies, Outputs, StringTable, MainRecord, MainPayload, MainState, ProductTable, ProductData;

    // The string table; StringOffsets is null when the artifact holds no string.
    const uint32_t* StringOffsets = nullptr; // StringCount + 1 entries
    const char* StringText = nullptr;
    uint32_t StringCount = 0;
    uint32_t StringTextLength = 0;
};

// One product found in an artifact.
struct ProductSlice
{
    std::string_view Key;
    uint64_t TypeHash = 0;
    ArtifactSpan Record, Payload, State;
};

// A dependency record whose stamps must be rewritten: Offset is the file offset of its size field.
struct ArtifactPatch
{
    uint64_t Offset = 0;
    uint64_t Size = 0;
    int64_t Time = 0;
};

// One read of an artifact, owned by the operation that opens it.
struct OpenArtifact
{
    ReadOnlyFile File;
    MemoryBlock Bytes;
    ArtifactView View;
    std::string Path;
    uint64_t SourceSize = 0;
    int64_t SourceTime = 0;
    bool Stale = false; // the source's stamps differ from the header's
    std::vector<ArtifactPatch> Patches;
};

// Everything Serialize needs: header values and the section buffers. Dependency, output, product table
// and product data buffers hold finished records; Strings is the table every writer interned into.
struct ArtifactContents
{
    uint64_t key = 0;
    uint64_t sourceSize = 0;
    int64_t sourceTime = 0;
    uint64_t mainType = 0;
    uint32_t importerVersion = 0;
    uint8_t mainCooked = 0;
    uint64_t settingsHash = 0;
    uint32_t dependencyCount = 0;
    uint32_t outputCount = 0;
    uint32_t productCount = 0;
    CookedStringTable Strings;
    std::vector<uint8_t> Dependencies;
    std::vector<uint8_t> Outputs;
    std::vector<uint8_t> MainRecord;
    std::vector<uint8_t> MainPayload;
    std::vector<uint8_t> MainState;
    std::vector<uint8_t> ProductTable;
    std::vector<uint8_t> ProductData;
};

// One listed artifact file.
struct ArtifactFile
{
    Guid assetId;       // from the file name; zero when the name is not a guid text
    std::string path;   // '/' separators, normalized
    uint64_t size = 0;  // 0 when unavailable
    int64_t time = 0;   // last-write time, 0 when unavailable
};

// What one sweep did.
struct ArtifactSweepCounts
{
    uint32_t orphaned = 0;
    uint32_t evicted = 0;
    uint64_t bytesBefore = 0;
    uint64_t bytesAfter = 0;
};

// A product the import offered: its key and the loaded asset.
using ArtifactProduct = std::pair<std::string, Asset*>;

namespace ImportArtifactStore
{
// "project://Library/Artifacts" resolved; "Library/Artifacts" when the project scheme is not registered.
std::string Directory();
// directory/<first two characters of the guid text>/<guid text>.qfart
std::string ArtifactPath(const Guid& assetId);

// The source's main asset rebuilt from a valid artifact; null means the caller imports.
Asset* LoadMain(const ImportKey& key);
// 0 no usable artifact (or rebuilding failed), 1 product rebuilt into out, 2 valid artifact without
// that product. out is null unless the result is 1.
int LoadProduct(const ImportKey& key, std::string_view productKey, const Guid& productGuid,
                std::string_view virtualPath, Asset*& out);
// Writes or refreshes the artifact after an import that took importMicros.
void Fill(const ImportKey& key, Asset* mainAsset, const std::vector<ArtifactProduct>& products,
          const FileAccessLog& accessLog, uint64_t importMicros);

// Records the source's size, last-write time and content hash in the key; false when it can't be read.
bool StampSource(ImportKey& key);

// Sources up to this size are checked by content even when their size and time match: an edit that
// keeps both (a copy that restores times, a write within one tick of the file clock) is still seen.
inline constexpr uint64_t AlwaysHashedSourceBytes = uint64_t(1) << 20;
// Larger sources are checked by content when their time lies this close to when the artifact was
// written: a later edit may have kept that time (coarse file clocks).
inline constexpr int64_t FileClockSlackNanoseconds = int64_t(2) * 1000000000;

// Imports faster than this (microseconds, 1000 at start) leave no artifact.
uint64_t GetMinImportMicros();
void SetMinImportMicros(uint64_t micros);

// Steps of the operations above.
bool OpenValidated(const ImportKey& key, OpenArtifact& artifact);
void Refresh(OpenArtifact& artifact);
// A new asset of the type with the cooked state read; null when anything fails. The payload stream, when
// given, is what AssetSource::CurrentPayloadStream reports while LoadCooked runs.
Asset* Reconstruct(uint64_t typeHash, const Guid& guid, std::string_view virtualPath, CookedReader& record,
                   CookedReader& payload, CookedReader& state, const PayloadStreamSource* stream = nullptr);
bool Parse(const uint8_t* bytes, uint64_t size, ArtifactView& out);
std::optional<ProductSlice> FindProduct(const ArtifactView& view, std::string_view key);
// Empty when the index is out of range or its offsets are inconsistent.
std::string_view StringAt(const ArtifactView& view, uint32_t index);
// Sets the file's last-write time to now when it is at least an hour old.
void Touch(std::string_view path);
std::vector<uint8_t> Serialize(const ArtifactContents& contents);
// True for "library/..." in any letter case, after an optional "scheme://".
bool IsLibraryPath(std::string_view path);
// FNV-1a 64 over the content hash, settings hash and importer version (20 bytes, little-endian).
uint64_t ComputeKey(uint64_t contentHash, uint64_t settingsHash, uint32_t importerVersion);

// Every ".qfart" file under the directory, in walk order.
std::vector<ArtifactFile> ListArtifacts();
// Deletes artifacts whose asset id is not declared, then the oldest while over the byte budget; logs
// one INFO line when it deleted anything.
ArtifactSweepCounts Sweep(const std::unordered_set<Guid, GuidHash>& declaredIds);
// The sweep over a given list with a given budget and remover (true when the file is gone); Sweep
// calls it with the listed files, ArtifactByteBudget and a std::filesystem removal.
ArtifactSweepCounts SweepFiles(std::vector<ArtifactFile> files, const std::unordered_set<Guid, GuidHash>& declaredIds,
                               uint64_t budget, const std::function<bool(const std::string&)>& remove);
} // namespace ImportArtifactStore
} // namespace Quillfern
