#pragma once
// How the command-line tools name an asset in a content package. A package keeps each asset under the
// source path it was cooked from ("project://Assets/Audio/Chime.wav") and its guid; a tool takes any of
// "project://Assets/Audio/Chime.wav", "Assets/Audio/Chime.wav", "Audio/Chime.wav" (below Assets) or the
// guid as "0123...-4567..." and finds the same asset.
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/PackageReader.h>

#include <cstdint>
#include <string_view>

namespace Quillfern::Tools
{
// Whether the text names the packaged asset with that name and guid.
inline bool NamesPackagedAsset(std::string_view text, std::string_view name, const Guid& guid)
{
    const Guid asked = Guid::Parse(text);
    if (!asked.IsZero())
        return asked == guid;
    if (text.empty())
        return false;
    if (name == text)
        return true;
    constexpr std::string_view scheme = "project://";
    constexpr std::string_view assets = "Assets/";
    if (text.starts_with(scheme))
        text.remove_prefix(scheme.size());
    if (text.starts_with(assets))
        text.remove_prefix(assets.size());
    if (!name.starts_with(scheme))
        return false;
    name.remove_prefix(scheme.size());
    return name.starts_with(assets) && name.substr(assets.size()) == text;
}

// The index of the asset the text names in the package, or PackageReader::NotFound.
inline uint32_t FindPackagedAsset(const PackageReader& reader, std::string_view text)
{
    for (uint32_t i = 0; i < reader.GetAssetCount(); ++i)
        if (NamesPackagedAsset(text, reader.GetAssetName(i), reader.GetAssetGuid(i)))
            return i;
    return PackageReader::NotFound;
}
} // namespace Quillfern::Tools
