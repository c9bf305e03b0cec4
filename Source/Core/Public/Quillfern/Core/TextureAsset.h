#pragma once
// TextureAsset: a texture with its import settings, sprites and pixel payload. It exposes no reflected
// fields of its own; the texture importer reads the settings below from the source's import keys and the
// cooked reader fills the rest.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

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
    uint8_t shape = 0; // "auto"
    uint32_t cubeFaceSize = 0;
    bool convolveIBL = true;
    uint32_t columns = 1;
    uint32_t rows = 1;
    uint8_t textureType = 0; // "default"
    uint8_t compression = 1; // "highQuality"
    float pixelsPerUnit = 100.0f;
};

// One sprite cut from the texture, in pixels.
struct TextureSprite
{
    RectF rect;
    Vec2 pivot;
    uint64_t nameHash = 0;
};

// Reflected "TextureAsset": base Asset, creatable, no fields of its own.
class TextureAsset : public Asset
{
    QF_REFLECTED(TextureAsset, Asset)
public:
    TextureAsset() = default;
    ~TextureAsset() override = default;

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
