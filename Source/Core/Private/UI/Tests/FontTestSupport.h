#pragma once
// What the font tests share: font assets made in memory from installed files, linked into families and
// fallback chains the way loaded assets are, and a font system on a memory atlas.
#include "../FreeTypeFontSystem.h"

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/FontAsset.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern::UI::FontTesting
{
inline constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* kDejaVuSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline constexpr const char* kDejaVuSansOblique = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";
inline constexpr const char* kDejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
inline constexpr const char* kInterVariable = "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf";
inline constexpr const char* kInterRegular = QF_CONTENT_DIR "/Assets/Fonts/Inter-Regular.otf";

inline std::vector<uint8_t> ReadFontFile(const char* path)
{
    std::string text;
    FileSystem::TryReadText(path, text);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Font assets owned by a test; ids are made up, links point straight at the other in-memory assets.
class FontSet
{
public:
    FontAsset* Add(const char* path, std::string_view name)
    {
        auto font = std::make_unique<FontAsset>();
        const std::vector<uint8_t> bytes = ReadFontFile(path);
        EXPECT_FALSE(bytes.empty()) << path;
        font->fontBytes.assign(bytes.begin(), bytes.end());
        font->virtualPath = std::string(name);
        font->assetId = Guid{++nextId, 0x666f6e74};
        fonts.push_back(std::move(font));
        return fonts.back().get();
    }
    FontAsset* AddBytes(std::string_view bytes, std::string_view name)
    {
        auto font = std::make_unique<FontAsset>();
        font->fontBytes.assign(bytes.begin(), bytes.end());
        font->virtualPath = std::string(name);
        font->assetId = Guid{++nextId, 0x666f6e74};
        fonts.push_back(std::move(font));
        return fonts.back().get();
    }
    static void AddFace(FontAsset& family, const FontAsset& member) { Link(family.faces, family.heldFaces, member); }
    static void AddFallback(FontAsset& font, const FontAsset& fallback)
    {
        Link(font.fallbacks, font.heldFallbacks, fallback);
    }
    void Destroy(FontAsset* font)
    {
        for (auto& owned : fonts)
            if (owned.get() == font)
                owned.reset();
    }

private:
    static void Link(std::pmr::vector<Guid>& ids, std::pmr::vector<FontHeldEntry>& held, const FontAsset& other)
    {
        ids.push_back(other.assetId);
        held.resize(ids.size());
        held.back().handle = other.GetHandle();
    }
    uint64_t nextId = 0;
    std::vector<std::unique_ptr<FontAsset>> fonts;
};

inline std::unique_ptr<FreeTypeFontSystem> MakeFontSystem(IAtlasBackend& backend, int32_t size = 1024,
                                                          std::function<std::unique_ptr<ISystemFontFallback>()> fallback = {})
{
    FreeTypeFontSystemDesc desc;
    desc.backend = &backend;
    desc.atlasWidth = size;
    desc.atlasHeight = size;
    desc.glyphMargin = 2;
    // No installed-font fallback unless a test asks for one: results must not depend on the machine.
    desc.createFallback = fallback ? std::move(fallback) : [] { return std::unique_ptr<ISystemFontFallback>(); };
    return std::make_unique<FreeTypeFontSystem>(desc);
}

inline TextLayoutRequest MakeRequest(const FontAsset* font, std::string_view text, float size = 16)
{
    TextLayoutRequest request;
    request.font = font->GetHandle();
    request.size = size;
    request.text = text.data();
    request.textLength = text.size();
    return request;
}
} // namespace Quillfern::UI::FontTesting
