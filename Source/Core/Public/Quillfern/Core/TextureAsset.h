#pragma once
// TextureAsset: a texture with its import settings, sprites and pixel payload. It exposes no reflected
// fields of its own; the texture importer reads the settings below from the source's import keys and the
// cooked reader fills the rest.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <vector>

namespace Quillfern::JSON
{
struct Value;
}

namespace Quillfern
{
// What the texture importer reads; each member is named after its import key. The enumerated settings
// hold the importer's codes (the comments give the default's text form).
struct TextureImportSettings
{
    bool sRGB = true;
    bool generateMips = true;
    uint8_t filter = 2;      // "trilinear"
    uint8_t addressMode = 0; // "repeat"
    uint32_t anisoLevel = 16;
    uint8_t shape = 0; // "auto" (a flat texture); 1 "2d"; 2 "cube": six faces in one strip
    uint32_t cubeFaceSize = 0;
    bool convolveIBL = true;
    uint32_t columns = 1;
    uint32_t rows = 1;
    uint8_t textureType = 0; // "default"
    uint8_t compression = 1; // "highQuality"
    float pixelsPerUnit = 100.0f;

    friend bool operator==(const TextureImportSettings&, const TextureImportSettings&) = default;
};

// One sprite cut from the texture, in pixels.
struct TextureSprite
{
    RectF rect;
    Vec2 pivot;
    uint64_t nameHash = 0;

    friend bool operator==(const TextureSprite&, const TextureSprite&) = default;
};

// Reads the import keys present in settings (sRGB, generateMips, filter, addressMode, anisoLevel, shape);
// values out of range are clamped, unknown words keep the default.
void ReadTextureImportSettings(const JSON::Value& settings, TextureImportSettings& out);

// Reflected "TextureAsset": base Asset, creatable, no fields of its own.
//
// Imported from PNG as 8-bit RGBA (RGBA8Srgb or RGBA8Unorm by the sRGB setting), with a box-filtered mip
// chain when generateMips is set; shape "cube" reads six square faces (+X, -X, +Y, -Y, +Z, -Z) from a
// horizontal or vertical strip. No block compression. The pixels are stored face by face, each face's
// mips from the largest.
//
// Cooked record (version TextureRecordVersion): u32 version, u32 width, height, slices, mips, format,
// u8 filter, address, u32 anisoLevel, u8 sRGB, u32 SH float count (0 or 27) + floats, u64 pixel bytes;
// the pixels are the payload.
class TextureAsset : public Asset
{
    QF_REFLECTED(TextureAsset, Asset)
public:
    static constexpr uint32_t TextureRecordVersion = 1;
    static constexpr uint32_t MaxTextureSide = 16384;

    TextureAsset() = default;
    ~TextureAsset() override = default;

    bool Import(std::string_view sourcePath) override;
    // A PNG file's bytes with these settings; false with error saying why.
    bool ImportPng(std::span<const uint8_t> file, const TextureImportSettings& settings, std::string& error);
    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;
    void OnLoad() override;
    void OnUnload() override;
    // A texture in use takes over a re-import whose pixels, shape, settings or sprites differ, raising
    // `revision`; a texture already on the device is uploaded again.
    bool CanAdoptReimport() const override { return true; }
    void AdoptReimport(Asset& fresh) override;

    // 0 2D, 3 cube.
    uint8_t GetSampleDimension() const { return slices == 6 ? 3 : 0; }
    bool IsCube() const { return slices == 6; }
    // Bytes of one face's mip.
    uint64_t MipBytes(uint32_t mip) const;
    // Creates the GPU texture when rendering is available (or on the device given) and fills it; called
    // again after a device rebuild, it fills the same texture. False when there is nothing to upload.
    bool Upload();
    bool Upload(RHI::Device* device);
    void ReleaseGpu();

    RHI::TextureHandle gpuTexture;
    RHI::Device* gpuDevice = nullptr;
    uint32_t version = 0;
    uint32_t revision = 0; // raised each time the texture takes over new content in place
    std::vector<float> shCoefficients; // none, or 9 x (r, g, b)

    TextureImportSettings importSettings;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t slices = 1; // array layers, or 6 for a cube
    uint32_t mipLevels = 1;
    uint32_t format = 0;
    std::pmr::vector<TextureSprite> sprites{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint8_t> payload{Memory::GetResource(MemoryTag::Asset)};
};
} // namespace Quillfern
