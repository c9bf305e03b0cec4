// qfui text --font FILE [TEXT] [--face FILE]... [--fallback FILE]... [--size PX] [--weight W] [--italic]
//           [--width PX] [--overflow 0|1|2] [--align 1|2|3] [--spacing PX] [--atlas N] [--hex BYTES]
//           [--glyphs] [--uploads] [--atlas-png OUT] [--no-system-fallback]
// Lays TEXT (or the bytes given in hex) out through a real font system on a memory atlas and prints
// "size W H", "line HEIGHT HALFLEADING", "multiline M", "ellipsized E", one "stop OFFSET X LINE" per caret
// stop and one "quad x y w h" per glyph quad. --glyphs adds "glyph OFFSET U+XXXX FAMILY STYLE" per character
// (the face that draws it, then synthetic-bold / synthetic-italic when used), --uploads one "upload x y w h"
// per atlas upload; --atlas-png writes the atlas as a grey PNG. Fonts are in-memory font assets: --face adds
// a family member, --fallback a fallback font. A character none of them draws goes to the installed fonts
// (fontconfig) as in the engine; --no-system-fallback keeps the answer to the given fonts, so that the output
// does not depend on what the machine has installed.
#include "UIToolContext.h"

#include "../../Core/Private/UI/FreeTypeFontSystem.h"

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/FontAsset.h>
#include <Quillfern/Core/ImageFile.h>
#include <Quillfern/Core/Log.h>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
bool TextToolNumber(std::string_view text, float& out)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(out);
}

bool TextToolHex(std::string_view text, std::string& out)
{
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ',')
            digits += c;
    if (digits.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2)
    {
        unsigned value = 0;
        const auto result = std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16);
        if (result.ec != std::errc() || result.ptr != digits.data() + i + 2)
            return false;
        out += char(value);
    }
    return true;
}

std::unique_ptr<FontAsset> TextToolLoadFont(const std::string& path, uint64_t id)
{
    std::string bytes;
    if (!FileSystem::TryReadText(path, bytes))
    {
        std::fprintf(stderr, "qfui: can't read '%s'\n", path.c_str());
        return nullptr;
    }
    auto font = std::make_unique<FontAsset>();
    font->fontBytes.assign(bytes.begin(), bytes.end());
    font->virtualPath = path;
    font->assetId = Guid{id, 0x716675690a};
    return font;
}

void TextToolLink(std::pmr::vector<Guid>& ids, std::pmr::vector<FontHeldEntry>& held, const FontAsset& other)
{
    ids.push_back(other.assetId);
    held.resize(ids.size());
    held.back().handle = other.GetHandle();
}
} // namespace

int UIToolText(int argc, char** argv)
{
    std::string fontPath, text, atlasPng;
    std::vector<std::string> facePaths, fallbackPaths;
    TextLayoutRequest request;
    float atlasSize = 1024;
    bool glyphs = false, uploads = false, haveText = false, systemFallback = true;
    for (int i = 2; i < argc; ++i)
    {
        const std::string_view option = argv[i];
        const bool hasValue = i + 1 < argc;
        float number = 0;
        auto numberOption = [&](float& target) {
            if (!hasValue || !TextToolNumber(argv[i + 1], number))
                return false;
            target = number;
            ++i;
            return true;
        };
        if (option == "--font" && hasValue)
            fontPath = argv[++i];
        else if (option == "--face" && hasValue)
            facePaths.emplace_back(argv[++i]);
        else if (option == "--fallback" && hasValue)
            fallbackPaths.emplace_back(argv[++i]);
        else if (option == "--size")
        {
            if (!numberOption(request.size))
                return -1;
        }
        else if (option == "--width")
        {
            if (!numberOption(request.maxWidth))
                return -1;
        }
        else if (option == "--spacing")
        {
            if (!numberOption(request.letterSpacing))
                return -1;
        }
        else if (option == "--atlas")
        {
            if (!numberOption(atlasSize) || atlasSize < 1 || atlasSize > 16384)
                return -1;
        }
        else if (option == "--weight" || option == "--overflow" || option == "--align")
        {
            float value = 0;
            if (!numberOption(value) || value < 0 || value > 65535)
                return -1;
            if (option == "--weight")
                request.weight = uint16_t(value);
            else if (option == "--overflow")
                request.overflow = uint8_t(std::min(value, 255.0f));
            else
                request.align = uint8_t(std::min(value, 255.0f));
        }
        else if (option == "--italic")
            request.italic = 1;
        else if (option == "--glyphs")
            glyphs = true;
        else if (option == "--uploads")
            uploads = true;
        else if (option == "--no-system-fallback")
            systemFallback = false;
        else if (option == "--atlas-png" && hasValue)
            atlasPng = argv[++i];
        else if (option == "--hex" && hasValue)
        {
            text.clear();
            if (!TextToolHex(argv[++i], text))
            {
                std::fprintf(stderr, "qfui: --hex takes pairs of hex digits, got '%s'\n", argv[i]);
                return 1;
            }
            haveText = true;
        }
        else if (option.rfind("--", 0) != 0 && !haveText)
        {
            text = argv[i];
            haveText = true;
        }
        else
            return -1;
    }
    if (fontPath.empty())
        return -1;
    uint64_t nextId = 1;
    std::unique_ptr<FontAsset> font = TextToolLoadFont(fontPath, nextId++);
    if (font == nullptr)
        return 1;
    std::vector<std::unique_ptr<FontAsset>> others;
    for (const std::string& path : facePaths)
    {
        others.push_back(TextToolLoadFont(path, nextId++));
        if (others.back() == nullptr)
            return 1;
        TextToolLink(font->faces, font->heldFaces, *others.back());
    }
    for (const std::string& path : fallbackPaths)
    {
        others.push_back(TextToolLoadFont(path, nextId++));
        if (others.back() == nullptr)
            return 1;
        TextToolLink(font->fallbacks, font->heldFallbacks, *others.back());
    }

    CpuAtlasBackend atlas;
    FreeTypeFontSystemDesc desc;
    desc.backend = &atlas;
    desc.atlasWidth = int32_t(atlasSize);
    desc.atlasHeight = int32_t(atlasSize);
    if (!systemFallback)
        desc.createFallback = [] { return std::unique_ptr<ISystemFontFallback>(); };
    FreeTypeFontSystem fonts(desc);
    request.font = font->GetHandle();
    request.text = text.data();
    request.textLength = text.size();
    TextLayout layout;
    const bool laidOut = fonts.Layout(request, layout);
    Log::Flush();
    if (!laidOut)
    {
        std::fprintf(stderr, "qfui: '%s' can't be laid out\n", fontPath.c_str());
        return 1;
    }
    std::string out = fmt::format("size {} {}\nline {} {}\nmultiline {}\nellipsized {}\n", layout.width, layout.height,
                                  layout.lineHeight, layout.halfLeading, layout.multiline, layout.ellipsized);
    for (const CaretStop& stop : layout.caretStops)
        out += fmt::format("stop {} {} {}\n", stop.offset, stop.x, stop.line);
    for (const GlyphQuad& quad : layout.glyphQuads)
        out += fmt::format("quad {} {} {} {}\n", quad.x, quad.y, quad.width, quad.height);
    if (glyphs)
    {
        FaceRecord* face = fonts.GetOrCreateFace(font->GetHandle());
        const uint16_t weight = uint16_t(std::clamp<int>(request.weight, 1, 1000));
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        uint64_t next = 0, start = 0;
        uint32_t codePoint = 0;
        while (DecodeNextCodePoint(bytes, text.size(), next, codePoint, start))
        {
            if (codePoint == '\n')
                continue;
            const uint64_t offset = start;
            const FaceInstance drawn = fonts.ChooseFaceForChar(face, weight, request.italic, codePoint);
            out += fmt::format("glyph {} U+{:04X} {} {}", offset, codePoint,
                               drawn.face->ftFace->family_name ? drawn.face->ftFace->family_name : "?",
                               drawn.face->ftFace->style_name ? drawn.face->ftFace->style_name : "?");
            if (drawn.syntheticBold != 0)
                out += " synthetic-bold";
            if (drawn.syntheticItalic != 0)
                out += " synthetic-italic";
            out += '\n';
        }
    }
    if (uploads)
        for (const AtlasRect& rect : atlas.uploads)
            out += fmt::format("upload {} {} {} {}\n", rect.x, rect.y, rect.width, rect.height);
    std::fputs(out.c_str(), stdout);
    if (!atlasPng.empty())
    {
        std::vector<uint8_t> rgba(atlas.pixels.size() * 4);
        for (size_t i = 0; i < atlas.pixels.size(); ++i)
        {
            rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = atlas.pixels[i];
            rgba[i * 4 + 3] = 255;
        }
        if (!ImageFile::WritePng(atlasPng, uint32_t(atlas.size.x), uint32_t(atlas.size.y), rgba))
        {
            std::fprintf(stderr, "qfui: can't write '%s'\n", atlasPng.c_str());
            return 1;
        }
    }
    return 0;
}
