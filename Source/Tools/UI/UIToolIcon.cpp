// qfui svg FILE [--verbs]
//     reads FILE as an SVG icon: "ok WxH shapes N palette K masks M" (W and H the viewBox size), with --verbs
//     then the painted verbs ("M x y", "L x y", "C x1 y1 x2 y2 x y", "Z"); a refused file prints the reason
//     and exits 1
// qfui icon FILE SIZE... [--palette I=#RRGGBBAA]... [--png OUT] [--probe X,Y]...
//     rasterises FILE through an icon system with an in-memory atlas: "icon WxH" per size, then
//     "rasterisations N"; --palette overrides palette entry I; --png writes the last bitmap (straight
//     alpha); --probe prints "pixel X Y r g b a" of the last bitmap (premultiplied)
#include "UIToolContext.h"

#include <Quillfern/Core/HexColor.h>
#include <Quillfern/Core/ImageFile.h>
#include <Quillfern/Core/UIVectorIcons.h>
#include <Quillfern/Core/VectorAsset.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
bool IconToolReadSvg(const char* path, VectorAsset& asset)
{
    std::string text;
    if (!Tools::ReadWholeFile(path, text))
    {
        std::fprintf(stderr, "qfui: cannot read '%s'\n", path);
        return false;
    }
    std::string error;
    if (!ParseSvg(asset, text, error))
    {
        std::printf("%s\n", error.c_str());
        return false;
    }
    return true;
}

bool IconToolInt(std::string_view text, int& out)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}
} // namespace

int UIToolSvg(int argc, char** argv)
{
    if (argc < 3 || argc > 4 || (argc == 4 && std::string_view(argv[3]) != "--verbs"))
        return -1;
    VectorAsset asset;
    if (!IconToolReadSvg(argv[2], asset))
        return 1;
    std::string out = fmt::format("ok {}x{} shapes {} palette {} masks {}\n", FormatSvgNumber(asset.viewBoxSize.x),
                                  FormatSvgNumber(asset.viewBoxSize.y), asset.shapes.size(), asset.palette.size(),
                                  asset.masks.size());
    if (argc == 4)
        out += asset.FormatVerbs();
    std::fputs(out.c_str(), stdout);
    return 0;
}

int UIToolIcon(int argc, char** argv)
{
    if (argc < 4)
        return -1;
    std::vector<float> sizes;
    IconPalette palette;
    std::string png;
    std::vector<std::pair<int, int>> probes;
    for (int i = 3; i < argc; ++i)
    {
        const std::string_view option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--palette" && hasValue)
        {
            const std::string_view pair = argv[++i];
            int index = -1;
            Color color;
            if (pair.size() < 3 || pair[1] != '=' || !IconToolInt(pair.substr(0, 1), index) || index < 0 || index > 3 ||
                pair[2] != '#' || !ParseHexColor(pair.substr(2), color))
            {
                std::fprintf(stderr, "qfui: --palette takes I=#RRGGBBAA with I from 0 to 3, got '%s'\n", argv[i]);
                return 1;
            }
            palette.colors[index] = color;
            palette.overrideMask = uint8_t(palette.overrideMask | (1u << index));
        }
        else if (option == "--png" && hasValue)
            png = argv[++i];
        else if (option == "--probe" && hasValue)
        {
            const std::string_view pair = argv[++i];
            const size_t comma = pair.find(',');
            int x = 0, y = 0;
            if (comma == std::string_view::npos || !IconToolInt(pair.substr(0, comma), x) ||
                !IconToolInt(pair.substr(comma + 1), y))
            {
                std::fprintf(stderr, "qfui: --probe takes X,Y, got '%s'\n", argv[i]);
                return 1;
            }
            probes.emplace_back(x, y);
        }
        else if (!option.empty() && option[0] != '-')
        {
            float size = 0;
            const auto result = std::from_chars(option.data(), option.data() + option.size(), size);
            if (result.ec != std::errc() || result.ptr != option.data() + option.size() || !std::isfinite(size))
            {
                std::fprintf(stderr, "qfui: '%s' is not a size\n", argv[i]);
                return 1;
            }
            sizes.push_back(size);
        }
        else
            return -1;
    }
    if (sizes.empty())
        return -1;
    VectorAsset asset;
    if (!IconToolReadSvg(argv[2], asset))
        return 1;
    CpuAtlasBackend atlas;
    VectorIconSystem icons(&atlas);
    std::string out;
    const IconCacheEntry* last = nullptr;
    for (const float size : sizes)
    {
        IconImage image;
        if (!icons.GetIcon({asset.GetHandle(), size, palette}, image))
        {
            std::fputs(out.c_str(), stdout);
            std::fprintf(stderr, "qfui: no icon at size %s\n", FormatSvgNumber(size).c_str());
            return 1;
        }
        out += fmt::format("icon {}x{}\n", int(image.size.x), int(image.size.y));
        last = icons.FindEntry({asset.GetHandle(), uint32_t(std::lround(std::min(size, VectorIconSystem::MaxPixelSize))),
                                palette.Hash()});
    }
    out += fmt::format("rasterisations {}\n", icons.GetStats().rasterizations);
    for (const auto& [x, y] : probes)
    {
        if (last == nullptr || x < 0 || y < 0 || x >= last->width || y >= last->height)
        {
            std::fputs(out.c_str(), stdout);
            std::fprintf(stderr, "qfui: probe %d,%d is outside the bitmap\n", x, y);
            return 1;
        }
        const uint8_t* p = &last->pixels[(size_t(y) * size_t(last->width) + size_t(x)) * 4];
        out += fmt::format("pixel {} {} {} {} {} {}\n", x, y, p[0], p[1], p[2], p[3]);
    }
    std::fputs(out.c_str(), stdout);
    if (!png.empty() && last != nullptr)
    {
        std::vector<uint8_t> rgba(last->pixels.begin(), last->pixels.end());
        for (size_t i = 0; i < rgba.size(); i += 4)
            if (rgba[i + 3] != 0)
                for (size_t c = 0; c < 3; ++c)
                    rgba[i + c] = uint8_t(std::min(255, (rgba[i + c] * 255 + rgba[i + 3] / 2) / rgba[i + 3]));
        if (!ImageFile::WritePng(png, uint32_t(last->width), uint32_t(last->height), rgba))
        {
            std::fprintf(stderr, "qfui: can't write '%s'\n", png.c_str());
            return 1;
        }
    }
    return 0;
}
