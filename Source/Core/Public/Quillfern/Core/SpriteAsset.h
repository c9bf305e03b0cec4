#pragma once
// SpriteAsset: a rectangle of a texture with a nine-slice border, what an image shows instead of the whole
// texture.
//
// Source (".qfsprite", JSON): {"texture": "<asset id of a TextureAsset>", "rect": [x, y, width, height],
// "border": [left, top, right, bottom]}, all in texels. The rectangle's width and height are at least 1, its
// x and y and the border at least 0, x + width and y + height within i32, the border's left + right no wider
// and top + bottom no taller than the rectangle; "border" may be left out (no border). Anything else is
// refused with one ERROR naming the file.
//
// Cooked record (little-endian, 52 bytes): u32 version 1, the texture id (u64 A, u64 B), i32 x, y, width,
// height, i32 left, top, right, bottom. No payload. The texture is a dependency of the record.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace Quillfern
{
class TextureAsset;

struct SpriteRect
{
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Reflected "SpriteAsset": base Asset, creatable, no reflected fields.
class SpriteAsset : public Asset
{
    QF_REFLECTED(SpriteAsset, Asset)
public:
    static constexpr uint32_t CookedVersion = 1;

    SpriteAsset() = default;
    ~SpriteAsset() override = default;

    bool Import(std::string_view sourcePath) override;
    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;
    void OnUnload() override;

    // The texture, loaded and held on first use; null when the id does not load as a texture (not tried
    // again).
    TextureAsset* GetTexture();
    // The rectangle and border, or null for a sprite that holds none.
    const SpriteRect* GetSprite() const;

    // The source text's fields; false with the reason.
    bool ParseSource(std::string_view text, std::string& error);
    // The checks of the source form, also applied to a cooked record.
    bool IsWellFormed() const;

    Guid texture;
    SpriteRect sprite;
    uint64_t heldTexture = 0; // handle of the held texture
    uint8_t textureFailed = 0;
};
} // namespace Quillfern
