#include "PassShader.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/ShaderAsset.h>

namespace Quillfern::PostProcessingDetail
{
uint64_t LoadPassShader(const char* guid)
{
    Asset* asset = AssetDatabase::LoadProduct(Guid::Parse(guid));
    if (asset == nullptr)
        return 0;
    if (dynamic_cast<ShaderAsset*>(asset) == nullptr)
    {
        AssetDatabase::ReleaseRef(asset);
        return 0;
    }
    return asset->GetHandle(); // the reference stays: the shader stays loaded
}

bool PassShaderResolves(uint64_t shader)
{
    return shader != 0 && dynamic_cast<ShaderAsset*>(ObjectRegistry::Resolve(shader)) != nullptr;
}

std::string PassDisplayName(const Asset& asset)
{
    std::string_view path = asset.virtualPath;
    if (path.empty())
        return "(unnamed)";
    if (const size_t slash = path.find_last_of('/'); slash != std::string_view::npos)
        path = path.substr(slash + 1);
    if (const size_t dot = path.find_last_of('.'); dot != std::string_view::npos && dot > 0)
        path = path.substr(0, dot);
    return std::string(path);
}

bool CookWithShader(Asset&, bool cooked, CookedWriter& record, const char* guid)
{
    if (cooked && record.ReferencedAssets != nullptr)
        record.ReferencedAssets->push_back(Guid::Parse(guid));
    return cooked;
}
} // namespace Quillfern::PostProcessingDetail
