#pragma once
// FontAsset: the bytes of one TrueType or OpenType file, the ids of its family's other faces and of its
// fallback fonts. The font system creates faces from the bytes and loads the listed fonts lazily through
// GetFace and GetFallback, which hold one reference each until OnUnload.
//
// Cooked record (little-endian): u32 N, N face ids (16 bytes each), u32 M, M fallback ids, u8
// syntheticBoldSpacing (0 or 1). The payload holds the font file, all of it.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace Quillfern
{
namespace JSON
{
struct Value;
}

// A listed font as this asset holds it once asked for.
struct FontHeldEntry
{
    uint64_t handle = 0;
    uint8_t held = 0;   // this asset took a reference
    uint8_t failed = 0; // the id gave no font; not tried again
};

// Reflected "FontAsset": base Asset, creatable (storage zeroed before construction), no fields; the
// content is written by its own cook.
class FontAsset : public Asset
{
    QF_REFLECTED(FontAsset, Asset)
public:
    FontAsset() = default;
    ~FontAsset() override = default;

    // Reads the file; FreeType must open it as a font, so bytes that could only fail at run time are
    // refused here.
    bool Import(std::string_view sourcePath) override;
    bool CanAdoptReimport() const override { return true; }
    void AdoptReimport(Asset& fresh) override;
    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;
    void OnUnload() override;

    // The listed font at index, loaded and held on first use; null past the end, for a zero id and for an
    // id that does not load as a font (one WARN, then never tried again).
    FontAsset* GetFace(uint32_t index);
    FontAsset* GetFallback(uint32_t index);

    std::pmr::vector<uint8_t> fontBytes{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Guid> faces{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Guid> fallbacks{Memory::GetResource(MemoryTag::Asset)};
    uint8_t syntheticBoldSpacing = 0; // 1 ("regular"): synthetic bold keeps the regular advance
    uint32_t revision = 0;            // raised each time the content is replaced in place
    std::pmr::vector<FontHeldEntry> heldFaces{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<FontHeldEntry> heldFallbacks{Memory::GetResource(MemoryTag::Asset)};
};

// Imports ".ttf" and ".otf" files with the "faces", "fallbacks" and "syntheticBoldSpacing" settings of
// their sidecar.
class FontAssetImporter final : public IAssetImporter
{
public:
    static FontAssetImporter& Instance();

    uint64_t GetAssetTypeHash() const override;
    Asset* ImportPath(std::string_view absolutePath) override;
    Asset* ImportWithSettings(std::string_view absolutePath, std::string_view projectPath,
                              const JSON::Value& settings) override;
    uint32_t GetVersion() const override { return 4; }
    void FillDefaultSettings(std::string_view absolutePath, JSON::Value& settings) override;

    // Appends each element's asset id (non-zero, not yet listed); WARN for each element that is no id.
    static void ReadIdList(const JSON::Value& value, std::string_view kind, std::string_view path,
                           std::pmr::vector<Guid>& list);
};
} // namespace Quillfern
