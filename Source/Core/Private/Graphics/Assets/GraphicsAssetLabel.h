#pragma once
// How the graphics assets name themselves in messages: the path, else the guid. A package load sets both
// only after LoadCooked succeeds, so a refusal there names the record's kind and the loader's own line
// names the asset.

#include <Quillfern/Core/Asset.h>

#include <string>

namespace Quillfern
{
inline std::string GraphicsAssetLabel(const Asset& asset, const char* kind)
{
    if (!asset.virtualPath.empty())
        return "'" + asset.virtualPath + "'";
    if (!asset.assetId.IsZero())
        return asset.assetId.ToString();
    return std::string("a cooked ") + kind;
}
} // namespace Quillfern
