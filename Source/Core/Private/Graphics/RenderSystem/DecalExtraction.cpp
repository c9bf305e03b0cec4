// The decals a view sees: refused unless drawn with the Decal shader, culled by frustum and draw distance,
// faded with distance and angle, ordered by priority and packed as GpuDecal records.
#include "RenderState.h"
#include "SceneLighting.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TextureAsset.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace Quillfern::RenderSystem
{
namespace
{
constexpr const char* DecalExtractFile = "Source/Core/Private/Graphics/RenderSystem";
constexpr Guid DecalShaderGuid{0x9a59af4a6d601949ull, 0x887a56e24d68e9baull};
static_assert(sizeof(DecalRecord) == sizeof(std::array<float, 36>) && offsetof(DecalRecord, sphere) == 128);

int32_t DecalTextureWord(RenderState& state, const MaterialAsset& material, const char* name)
{
    auto* texture = dynamic_cast<TextureAsset*>(ObjectRegistry::Resolve(material.FindTexture(HashName(name))));
    // Decals sample flat textures only: a cube's table index counts among the cubes, not the 2D textures.
    if (texture == nullptr || !texture->gpuTexture || state.device == nullptr || texture->GetSampleDimension() != 0)
        return -1;
    const int32_t textureIndex = RHI::GetTextureTableIndex(*state.device, texture->gpuTexture);
    const RHI::SamplerHandle sampler = GetTextureSampler(state, *texture);
    const int32_t samplerIndex = sampler ? RHI::GetSamplerTableIndex(*state.device, sampler) : -1;
    // The word holds the texture index in 20 bits and the sampler's in the 11 above them (so that only -1
    // reads as no texture).
    if (textureIndex < 0 || samplerIndex < 0 || textureIndex >= (1 << 20) || samplerIndex >= (1 << 11))
        return -1;
    return int32_t(uint32_t(textureIndex) | uint32_t(samplerIndex) << 20);
}
} // namespace

void ExtractDecals(RenderState& state, bool isolated, std::span<const uint64_t> scenes, const Vec3& cameraPosition, const Frustum& frustum)
{
    state.decalRecords.clear();
    state.decalKeys.clear();
    state.decalSpheres.clear();
    const bool filter = isolated && !scenes.empty();
    for (uint64_t handle : isolated ? state.isolatedDecals : state.decals)
    {
        auto* decal = handle != 0 ? dynamic_cast<Decal*>(ObjectRegistry::Resolve(handle)) : nullptr;
        SceneObject* owner = decal != nullptr ? decal->GetOwner() : nullptr;
        auto* material = decal != nullptr ? dynamic_cast<MaterialAsset*>(ObjectRegistry::Resolve(decal->_material.Value)) : nullptr;
        if (owner == nullptr || material == nullptr)
            continue;
        if (filter && std::find(scenes.begin(), scenes.end(), owner->GetScene()) == scenes.end())
            continue;
        if (material->shaderId != DecalShaderGuid)
        {
            const uint64_t key = (handle * 0x9E3779B97F4A7C15ull) ^ material->GetHandle();
            if (std::find(state.dimensionWarnings.begin(), state.dimensionWarnings.end(), key) == state.dimensionWarnings.end())
            {
                state.dimensionWarnings.push_back(key);
                QF_LOG_AT(LogLevel::Warn, "Graphics", DecalExtractFile, __LINE__, "ExtractDecals",
                          "decal material '{}' doesn't use Decal shader (ignoring)", AssetDisplayName(material));
            }
            continue;
        }
        const Mat4& world = owner->GetWorldMatrix();
        const Mat4 box = Mat4::Multiply(world, Mat4::Multiply(Mat4::Translation(decal->_pivot), Mat4::Scale(decal->_size)));
        Mat4 inverse;
        if (!Mat4::Inverse(box, inverse))
            continue;
        DecalRecord record{};
        record.sphere.centre = world.TransformPoint(decal->_pivot);
        for (float x : {-0.5f, 0.5f})
            for (float y : {-0.5f, 0.5f})
            {
                const Vec3 corner = box.TransformPoint({x, y, 0.5f}) - record.sphere.centre;
                record.sphere.radius = std::max(record.sphere.radius, std::sqrt(Vec3::Dot(corner, corner)));
            }
        bool culled = false;
        for (const Vec4& plane : frustum.planes)
            culled = culled || plane.x * record.sphere.centre.x + plane.y * record.sphere.centre.y + plane.z * record.sphere.centre.z +
                                       plane.w <
                                   -record.sphere.radius;
        const Vec3 toCamera = record.sphere.centre - cameraPosition;
        const float fade = DecalDistanceFade(std::sqrt(Vec3::Dot(toCamera, toCamera)), decal->_drawDistance, decal->_startFade);
        if (culled || fade < 0.0f)
            continue;

        GpuDecal& gpu = record.gpu;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                gpu.rows[r][c] = inverse.At(r, c);
        gpu.tiling[0] = decal->_tiling.x;
        gpu.tiling[1] = decal->_tiling.y;
        gpu.offset[0] = decal->_offset.x;
        gpu.offset[1] = decal->_offset.y;
        const float white[4] = {1, 1, 1, 1};
        material->GetVector4(HashName("baseColor"), white, gpu.color);
        gpu.color[3] *= std::clamp(decal->_opacity, 0.0f, 1.0f) * fade;
        const float black[4] = {0, 0, 0, 0};
        float emissive[4];
        material->GetVector4(HashName("emissive"), black, emissive);
        std::copy(emissive, emissive + 3, gpu.emissive);
        gpu.normalScale = material->GetFloat(HashName("normalScale"), 1.0f);
        // A NaN or infinite opacity, colour or fade lays nothing rather than spreading through the surface.
        for (float* v : {&gpu.color[0], &gpu.color[1], &gpu.color[2], &gpu.color[3], &gpu.emissive[0], &gpu.emissive[1],
                         &gpu.emissive[2], &gpu.normalScale})
            *v = FiniteOrZero(*v);
        const char* textureNames[4] = {"baseColorTexture", "normalTexture", "maskTexture", "emissiveTexture"};
        for (int t = 0; t < 4; ++t)
            gpu.textures[t] = DecalTextureWord(state, *material, textureNames[t]);
        gpu.layers = decal->_renderingLayerMask == 0xFFFFFFFFu ? 0x1FFu : (decal->_renderingLayerMask & 0xFFu);
        DecalAngleFade(decal->_angleFade.x, decal->_angleFade.y, gpu.angleFade[0], gpu.angleFade[1]);

        state.decalKeys.push_back(DecalSortKey(decal->_priority, uint32_t(state.decalRecords.size())));
        std::memcpy(state.decalRecords.emplace_back().data(), &record, sizeof(record));
    }
    std::sort(state.decalKeys.begin(), state.decalKeys.end());
    for (uint64_t key : state.decalKeys)
    {
        const std::array<float, 36>& record = state.decalRecords[uint32_t(key)];
        state.decalSpheres.push_back({record[32], record[33], record[34], record[35]}); // the sphere after the GpuDecal
    }
}
} // namespace Quillfern::RenderSystem
