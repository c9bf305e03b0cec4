// The scene pass of one view: its lights gathered and packed, the default environment, the SceneConstants
// block, the view's mesh draws (materials resolved, refused shaders reported once and drawn magenta,
// culled, sorted, instance records written) and their recording.
#include "RenderState.h"
#include "SceneLighting.h"

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/SkinnedMeshRenderer.h>
#include <Quillfern/Core/TextureAsset.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace Quillfern
{
float ConvertLightIntensity(LightType type, float intensity, bool physicalUnits)
{
    if (!physicalUnits)
        return intensity;
    if (type == LightType::Spot)
        return intensity / std::numbers::pi_v<float>;
    if (type == LightType::Point)
        return intensity / (4.0f * std::numbers::pi_v<float>);
    return intensity;
}

void ComputeSpotAngleScaleOffset(float outerDeg, float innerDeg, float& scale, float& offset)
{
    constexpr float toRadians = std::numbers::pi_v<float> / 180.0f;
    const float cosOuter = std::cos(outerDeg * 0.5f * toRadians);
    const float cosInner = std::cos(innerDeg * 0.5f * toRadians);
    scale = 1.0f / std::max(cosInner - cosOuter, 1e-4f);
    offset = -cosOuter * scale;
}

namespace LightList
{
uint32_t SortAndSelect(std::vector<RenderSystem::LightRecord>& records, const Vec3& camera, int32_t lightsPerView,
                       uint32_t& directional, uint32_t& dropped)
{
    // Directional lights first (in their list order), then the rest nearest first.
    std::stable_sort(records.begin(), records.end(), [&camera](const RenderSystem::LightRecord& a, const RenderSystem::LightRecord& b) {
        const bool aDirectional = a.type == uint8_t(LightType::Directional);
        const bool bDirectional = b.type == uint8_t(LightType::Directional);
        if (aDirectional != bDirectional)
            return aDirectional;
        if (aDirectional)
            return false;
        return (a.position - camera).LengthSquared() < (b.position - camera).LengthSquared();
    });
    const uint32_t budget = static_cast<uint32_t>(std::max(lightsPerView, 0));
    const uint32_t kept = std::min(static_cast<uint32_t>(records.size()), budget);
    dropped = static_cast<uint32_t>(records.size()) - kept;
    directional = 0;
    while (directional < kept && records[directional].type == uint8_t(LightType::Directional))
        ++directional;
    return kept;
}
} // namespace LightList

namespace RenderSystem
{
bool CommitAndBindSet(RHI::CommandList& list, RHI::TransientSetWriter& writer, uint32_t index)
{
    VkDescriptorSet set = writer.Commit();
    if (set == nullptr)
        return false;
    RHI::BindTransientSet(list, index, set);
    return true;
}

MaterialBinding MainThreadMaterialBinding(MaterialAsset& material, ShaderAsset& shader)
{
    MaterialBinding binding;
    binding.material = &material;
    binding.shader = &shader;
    material.ApplyStateOverrides(binding.state, shader.state);
    binding.variant = shader.FindVariantIndex(material.keywordKey);
    binding.alphaClip = material.alphaClip;
    binding.sortingPriority = material.sortingPriority;
    binding.renderQueue = material.renderQueue;
    return binding;
}

std::string AssetDisplayName(const Asset* asset)
{
    if (asset == nullptr || asset->virtualPath.empty())
        return "(unnamed)";
    std::string_view path = asset->virtualPath;
    if (const size_t slash = path.find_last_of('/'); slash != std::string_view::npos)
        path = path.substr(slash + 1);
    if (const size_t dot = path.find_last_of('.'); dot != std::string_view::npos && dot > 0)
        path = path.substr(0, dot);
    return std::string(path);
}

namespace
{
constexpr const char* SceneCategory = "Graphics";
constexpr const char* SceneFile = "Source/Core/Private/Graphics/RenderSystem";

Vec3 SceneAxis(const SceneObject& object, const Vec3& local)
{
    const Vec3 axis = object.GetWorldMatrix().TransformVector(local);
    const float length = axis.Length();
    return length > 1e-5f ? axis * (1.0f / length) : Vec3{0, 0, 0};
}


std::string SceneRefusalMessage(MeshDrawRefusal kind, const std::string& material, const std::string& shader, uint32_t pushSize)
{
    switch (kind)
    {
    case MeshDrawRefusal::ViewNotRead:
        return fmt::format("material '{}' can't be drawn on a mesh. Its shader '{}' never reads the view (set 0, binding 0) and "
                           "is for a render pass -> error material",
                           material, shader);
    case MeshDrawRefusal::PushBlock:
        return fmt::format("material '{}' can't be drawn on a mesh. Its shader '{}' declares a {}-byte push block and a mesh "
                           "draw pushes only the {}-byte QuillfernDrawHeader -> error material",
                           material, shader, pushSize, 16);
    case MeshDrawRefusal::PassInputs:
        return fmt::format("material '{}' can't be drawn on a mesh. Its shader '{}' reads pass inputs (set {}) only a render "
                           "pass binds -> error material",
                           material, shader, 2);
    case MeshDrawRefusal::Sky:
        return fmt::format("material '{}' can't be drawn on a mesh. Its shader '{}' is a sky (drawn behind everything from an "
                           "Environment's Sky Material) -> error material",
                           material, shader);
    case MeshDrawRefusal::OpaqueReadsScene:
        return fmt::format("material '{}' can't be drawn on a mesh. It draws opaque, its shader '{}' reads the scene "
                           "(transparent only) -> error material",
                           material, shader);
    default:
        return {};
    }
}

// The error material: the Lit shader in magenta, made once.
MaterialAsset* SceneErrorMaterial(RenderState& state)
{
    auto* lit = dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderLit));
    if (lit == nullptr)
        return nullptr;
    if (state.errorMaterial == nullptr)
    {
        state.errorMaterial = new MaterialAsset;
        state.errorMaterial->virtualPath = "ErrorMaterial";
        state.errorMaterial->SetVector4("baseColor", 1.0f, 0.0f, 1.0f, 1.0f);
    }
    state.errorMaterial->shader = lit->GetHandle();
    return state.errorMaterial;
}

Mat4 SceneNormalMatrix(const Mat4& world)
{
    Mat4 inverse;
    Mat4::Inverse(world, inverse);
    Mat4 normal; // the inverse's transpose (upper 3x3)
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            normal.At(r, c) = inverse.At(c, r);
    return normal;
}

float SceneDeterminant3(const Mat4& m)
{
    return m.At(0, 0) * (m.At(1, 1) * m.At(2, 2) - m.At(1, 2) * m.At(2, 1)) -
           m.At(0, 1) * (m.At(1, 0) * m.At(2, 2) - m.At(1, 2) * m.At(2, 0)) +
           m.At(0, 2) * (m.At(1, 0) * m.At(2, 1) - m.At(1, 1) * m.At(2, 0));
}


} // namespace


bool CommitSceneViewSet(RenderState& state, RHI::CommandList& list, RHI::PipelineHandle pipeline, const ShaderAsset& shader,
                        const RHI::UploadAllocation& constants, RHI::TextureHandle environment)
{
    return CommitViewSet(state, list, pipeline, shader, constants, {SceneShadowTexture(state), state.punctualShadowAtlas, environment, {}, {}});
}

const char* SampleDimensionName(uint8_t dimension)
{
    switch (dimension)
    {
    case 1:
        return "2D array";
    case 2:
        return "3D";
    case 3:
        return "cube";
    case 4:
        return "cube array";
    default:
        return "2D";
    }
}

MeshDrawRefusal ClassifyMeshShader(const ShaderAsset& shader, const PipelineState& resolvedState)
{
    if (shader.templateKind == uint8_t(ShaderTemplate::Sky))
        return MeshDrawRefusal::Sky;
    if (shader.bindings.empty() || shader.bindings.front().set != 0 || shader.bindings.front().binding != 0 ||
        shader.bindings.front().kind != uint8_t(RHI::BindingKind::UniformBuffer))
        return MeshDrawRefusal::ViewNotRead;
    if (shader.pushConstantSize != sizeof(QuillfernDrawHeader))
        return MeshDrawRefusal::PushBlock;
    const bool hasSet2 = std::any_of(shader.bindings.begin(), shader.bindings.end(), [](const ShaderBindingEntry& b) { return b.set == 2; });
    if (hasSet2 && !shader.ReadsOnlySceneInputs())
        return MeshDrawRefusal::PassInputs;
    if (shader.sceneInputs != 0 && resolvedState.blend == uint8_t(RHI::BlendMode::Opaque))
        return MeshDrawRefusal::OpaqueReadsScene;
    return MeshDrawRefusal::None;
}

void NameMeshDrawRefusal(RenderState& state, const ShaderAsset& shader, const MaterialAsset& material, MeshDrawRefusal kind)
{
    const std::pair<uint64_t, uint32_t> entry{shader.GetHandle(), shader.version};
    if (std::find(state.reportedMeshRefusals.begin(), state.reportedMeshRefusals.end(), entry) != state.reportedMeshRefusals.end())
        return;
    std::erase_if(state.reportedMeshRefusals, [](const std::pair<uint64_t, uint32_t>& e) {
        return e.first == 0 || ObjectRegistry::Resolve(e.first) == nullptr;
    });
    state.reportedMeshRefusals.push_back(entry);
    if (std::find(state.shadersInUse.begin(), state.shadersInUse.end(), entry.first) == state.shadersInUse.end())
        state.shadersInUse.push_back(entry.first);
    const std::string message = SceneRefusalMessage(kind, AssetDisplayName(&material), AssetDisplayName(&shader), shader.pushConstantSize);
    QF_LOG_AT(LogLevel::Warn, SceneCategory, SceneFile, __LINE__, "NameMeshDrawRefusal", "{}", message);
}

bool ResolveMaterial(RenderState& state, MaterialAsset* material, MaterialBinding& out, std::vector<MeshRefusalWork>* deferred)
{
    out = {};
    ShaderAsset* shader = material != nullptr ? material->GetShader() : nullptr;
    if (material != nullptr && shader != nullptr)
    {
        PipelineState resolved;
        material->ApplyStateOverrides(resolved, shader->state);
        const MeshDrawRefusal refusal =
            shader->templateKind == uint8_t(ShaderTemplate::None) && shader->IsKernel() ? MeshDrawRefusal::ViewNotRead
                                                                                         : ClassifyMeshShader(*shader, resolved);
        if (refusal == MeshDrawRefusal::None)
        {
            out.material = material;
            out.shader = shader;
            out.variant = shader->FindVariantIndex(material->keywordKey);
            out.state = resolved;
            out.sortingPriority = material->sortingPriority;
            out.renderQueue = material->renderQueue;
            out.alphaClip = material->alphaClip;
            return true;
        }
        if (deferred != nullptr)
            deferred->push_back({shader, material, refusal});
        else
            NameMeshDrawRefusal(state, *shader, *material, refusal);
    }
    // A job only reads the error material, which the build made before its jobs started.
    MaterialAsset* error = deferred != nullptr ? state.errorMaterial : SceneErrorMaterial(state);
    ShaderAsset* lit = error != nullptr ? error->GetShader() : nullptr;
    if (lit == nullptr)
        return false;
    out.material = error;
    out.shader = lit;
    out.variant = 0;
    out.state = lit->state;
    out.error = 1;
    return true;
}

uint32_t TextureSamplerKey(const RenderState& state, const TextureAsset& texture, uint8_t& anisotropy)
{
    const uint8_t filter = texture.importSettings.filter;
    const uint8_t address = texture.importSettings.addressMode;
    const uint32_t level = texture.importSettings.anisoLevel;
    anisotropy = 1;
    const uint8_t mode = state.profile.anisotropicFiltering;
    if (mode != 0 && texture.GetSampleDimension() != 2 && filter != 0 && level != 0)
    {
        const uint32_t most = uint32_t(std::clamp(state.profile.maxAnisotropy, 1, 16));
        anisotropy = uint8_t(mode == 2 ? most : std::min(level, most));
    }
    return ((filter != 0 ? 1u : 0u) + (filter == 2 ? 2u : 0u) + 4u * address) | uint32_t(anisotropy) << 4;
}

RHI::SamplerHandle GetTextureSampler(RenderState& state, const TextureAsset& texture)
{
    uint8_t anisotropy = 1;
    const uint32_t key = TextureSamplerKey(state, texture, anisotropy);
    for (const auto& [cachedKey, sampler] : state.samplerCache)
        if (cachedKey == key)
            return sampler;
    RHI::SamplerHandle sampler;
    if (state.device != nullptr)
    {
        RHI::SamplerDesc desc;
        desc.filter = texture.importSettings.filter != 0 ? 1 : 0;
        desc.address = texture.importSettings.addressMode;
        desc.name = "TextureSampler";
        desc.mipLinear = texture.importSettings.filter == 2 ? 1 : 0;
        desc.maxAnisotropy = anisotropy;
        sampler = RHI::CreateSamplerResource(*state.device, &desc);
    }
    state.samplerCache.push_back({key, sampler});
    return sampler;
}

uint64_t DimensionWarningKey(const Guid& material, std::string_view slot, const Guid& texture)
{
    uint64_t h = 0xcbf29ce484222325ull;
    h = (h ^ material.A) * 0x100000001b3ull;
    h = (h ^ material.B) * 0x100000001b3ull;
    h = (h ^ HashName(slot)) * 0x100000001b3ull;
    h = (h ^ (texture.A ^ texture.B)) * 0x100000001b3ull;
    return h;
}

void WarnDimensionMismatch(RenderState& state, uint64_t key, const MaterialAsset& material, std::string_view slot,
                           uint8_t slotDimension, const TextureAsset& texture)
{
    if (std::find(state.dimensionWarnings.begin(), state.dimensionWarnings.end(), key) != state.dimensionWarnings.end())
        return;
    state.dimensionWarnings.push_back(key);
    QF_LOG_AT(LogLevel::Warn, SceneCategory, SceneFile, __LINE__, "WarnDimensionMismatch",
              "material '{}': slot '{}' samples a {} texture and '{}' is {} (drawing its fallback)", AssetDisplayName(&material), slot,
              SampleDimensionName(slotDimension), AssetDisplayName(&texture), SampleDimensionName(texture.GetSampleDimension()));
}

bool BindMaterialSet(RenderState& state, RHI::CommandList& list, RHI::PipelineHandle pipeline, const MaterialBinding& binding)
{
    const ShaderAsset& shader = *binding.shader;
    const bool hasSet1 = std::any_of(shader.bindings.begin(), shader.bindings.end(), [](const ShaderBindingEntry& b) { return b.set == 1; });
    if (!hasSet1)
        return true;
    RHI::TransientSetWriter writer;
    RHI::CreateTransientSet(writer, *state.device, pipeline, 1);
    // Textures come before their samplers in binding order, so each sampler finds its texture's choice.
    std::array<RHI::SamplerHandle, 16> textureSamplers{};
    size_t textureIndex = 0, samplerIndex = 0;
    for (const ShaderBindingEntry& entry : shader.bindings)
    {
        if (entry.set != 1)
            continue;
        const ShaderNamedBinding* named = nullptr;
        for (const ShaderNamedBinding& n : shader.namedBindings)
            if (n.set == 1 && n.binding == entry.binding)
                named = &n;
        if (entry.kind == uint8_t(RHI::BindingKind::Texture))
            ++textureIndex;
        switch (RHI::BindingKind(entry.kind))
        {
        case RHI::BindingKind::UniformBuffer: {
            const ShaderConstantBlock* block = shader.FindMaterialBuffer();
            std::vector<uint8_t> bytes;
            if (block == nullptr || block->binding != entry.binding || !binding.material->PackConstants(*block, bytes, shader.parameters))
                return false;
            const RHI::UploadAllocation upload = RHI::AllocateUpload(*state.device, bytes.size(), 256);
            if (upload.mapped == nullptr)
                return false; // never drawn with its block unbound
            std::memcpy(upload.mapped, bytes.data(), bytes.size());
            writer.SetBuffer(entry.binding, upload.buffer, upload.offset, bytes.size());
            break;
        }
        case RHI::BindingKind::Texture: {
            RHI::TextureHandle texture;
            FallbackTexel fallback = FallbackTexel::White;
            if (named != nullptr)
            {
                fallback = shader.GetParameterType(named->name);
                auto* asset = dynamic_cast<TextureAsset*>(ObjectRegistry::Resolve(binding.material->FindTexture(HashName(named->name))));
                if (asset != nullptr && asset->gpuTexture)
                {
                    if (asset->GetSampleDimension() == named->dimension)
                    {
                        texture = asset->gpuTexture;
                        if (textureIndex - 1 < textureSamplers.size())
                            textureSamplers[textureIndex - 1] = GetTextureSampler(state, *asset);
                    }
                    else
                        WarnDimensionMismatch(state, DimensionWarningKey(binding.material->assetId, named->name, asset->assetId),
                                              *binding.material, named->name, named->dimension, *asset);
                }
            }
            writer.SetTexture(entry.binding, texture ? texture : GetFallbackTexture(state, named != nullptr ? named->dimension : 0, fallback));
            break;
        }
        case RHI::BindingKind::Sampler: {
            // The i-th sampler goes with the i-th texture.
            const RHI::SamplerHandle sampler = samplerIndex < textureSamplers.size() ? textureSamplers[samplerIndex] : RHI::SamplerHandle{};
            ++samplerIndex;
            writer.SetSampler(entry.binding, sampler ? sampler : state.defaultRepeatSampler);
            break;
        }
        default:
            return false;
        }
    }
    return CommitAndBindSet(list, writer, 1);
}

uint32_t GatherViewLights(RenderState& state, const Mat4& view, const Mat4& projection, const Vec3& cameraPosition, bool isolated,
                          uint32_t& directional, uint32_t& dropped, std::span<const uint64_t> scenes)
{
    const Frustum frustum = Frustum::FromMatrix(Mat4::Multiply(projection, view));
    std::vector<LightRecord>& records = state.viewLightRecords;
    records.clear();
    for (uint64_t handle : isolated ? state.isolatedLights : state.lights)
    {
        auto* light = dynamic_cast<Light*>(ObjectRegistry::Resolve(handle));
        SceneObject* owner = light != nullptr ? light->GetOwner() : nullptr;
        if (owner == nullptr)
            continue;
        // The world list is never filtered by scene.
        if (isolated && !scenes.empty() && std::find(scenes.begin(), scenes.end(), owner->GetScene()) == scenes.end())
            continue;
        LightRecord record;
        record.type = uint8_t(light->_lightType);
        record.position = owner->GetWorldPosition();
        const bool local = light->_lightType != LightType::Directional;
        record.range = local ? std::max(light->_range, 0.001f) : 0.0f;
        if (local)
        {
            bool outside = false;
            for (const Vec4& plane : frustum.planes)
                outside = outside || plane.x * record.position.x + plane.y * record.position.y + plane.z * record.position.z + plane.w < -light->_range;
            if (outside)
                continue;
        }
        const float intensity = ConvertLightIntensity(light->_lightType, light->_intensity, state.physicalLightUnits != 0);
        record.color[0] = light->_color.r * intensity;
        record.color[1] = light->_color.g * intensity;
        record.color[2] = light->_color.b * intensity;
        if (light->_lightType == LightType::Spot)
            ComputeSpotAngleScaleOffset(light->_spotAngleDeg, light->_innerSpotAngleDeg, record.spotScale, record.spotOffset);
        record.direction = SceneAxis(*owner, {0, 0, 1});
        record.key = handle;
        record.castShadows = light->_castShadows ? 1 : 0;
        record.shadowStrength = std::clamp(FiniteOrZero(light->_shadowStrength), 0.0f, 1.0f);
        record.shadowBias = std::max(FiniteOrZero(light->_shadowBias), 0.0f);
        record.shadowNormalBias = std::max(FiniteOrZero(light->_shadowNormalBias), 0.0f);
        record.shadowNearPlane = light->_shadowNearPlane;
        record.casterBias = std::max(FiniteOrZero(light->_shadowCasterBias), 0.0f);
        record.casterSlopeBias = std::max(FiniteOrZero(light->_shadowCasterSlopeBias), 0.0f);
        record.spotAngle = light->_spotAngleDeg;
        record.renderingLayerMask = light->_renderingLayerMask;
        record.shadowLayerMask = light->_shadowLayerMask;
        record.cookie = light->_cookie.Resolve();
        if (record.cookie != nullptr)
        {
            record.cookieRight = SceneAxis(*owner, {1, 0, 0});
            record.cookieUp = SceneAxis(*owner, {0, 1, 0});
            record.cookieSize[0] = light->_cookieSize.x;
            record.cookieSize[1] = light->_cookieSize.y;
            record.cookieOffset[0] = light->_cookieOffset.x;
            record.cookieOffset[1] = light->_cookieOffset.y;
        }
        records.push_back(record);
    }
    return LightList::SortAndSelect(records, cameraPosition, state.profile.lightsPerView, directional, dropped);
}

bool PackLightCookie(RenderState& state, const LightRecord& light, GpuLight& record, GpuLightCookie& out, uint32_t recordIndex)
{
    const TextureAsset* cookie = light.cookie;
    if (cookie == nullptr || !cookie->gpuTexture)
        return false;
    const bool point = light.type == uint8_t(LightType::Point);
    const uint8_t expected = point ? 3 : 0;
    const uint8_t dimension = cookie->GetSampleDimension();
    if (dimension != expected)
    {
        const uint64_t key = (light.key * 0x9E3779B97F4A7C15ull) ^ cookie->GetHandle();
        if (std::find(state.dimensionWarnings.begin(), state.dimensionWarnings.end(), key) == state.dimensionWarnings.end())
        {
            state.dimensionWarnings.push_back(key);
            QF_LOG_AT(LogLevel::Warn, SceneCategory, SceneFile, __LINE__, "PackLightCookie", "light cookie '{}' is {} (expected {}, ignoring)",
                      AssetDisplayName(cookie), SampleDimensionName(dimension), point ? "cube" : "2D");
        }
        return false;
    }
    const int32_t texture = state.device != nullptr ? RHI::GetTextureTableIndex(*state.device, cookie->gpuTexture) : -1;
    const RHI::SamplerHandle samplerHandle = GetTextureSampler(state, *cookie);
    const int32_t sampler = samplerHandle && state.device != nullptr ? RHI::GetSamplerTableIndex(*state.device, samplerHandle) : -1;
    // The word holds 20 bits of texture index and 11 of sampler index.
    if (texture < 0 || sampler < 0 || texture >= (1 << 20) || sampler >= (1 << 11))
        return false;
    std::memset(&out, 0, sizeof(out));
    const Vec3& p = light.position;
    const Vec3& f = light.direction;
    const Vec3& r = light.cookieRight;
    const Vec3& u = light.cookieUp;
    Vec3 rows[3];
    float constant[3] = {0, 0, 0};
    if (light.type == uint8_t(LightType::Spot))
    {
        const float theta = light.spotAngle < 1.0f ? 0.008726646f : 0.5f * std::min(light.spotAngle, 179.0f) * 0.017453292f;
        const float t = std::tan(theta);
        rows[0] = f * (0.5f * t) + r * 0.5f;
        rows[1] = f * (0.5f * t) - u * 0.5f;
        rows[2] = f * t;
        out.kind = 1;
    }
    else if (point)
    {
        rows[0] = r;
        rows[1] = u;
        rows[2] = f;
        out.kind = 2;
    }
    else
    {
        float sx = light.cookieSize[0], sy = light.cookieSize[1];
        if (std::fabs(sx) <= 0.0001f)
            sx = sx < 0.0f ? -0.0001f : 0.0001f;
        if (std::fabs(sy) <= 0.0001f)
            sy = sy < 0.0f ? -0.0001f : 0.0001f;
        rows[0] = r * (1.0f / sx);
        rows[1] = u * (-1.0f / sy);
        rows[2] = {0, 0, 0};
        constant[0] = 0.5f - light.cookieOffset[0] / sx;
        constant[1] = 0.5f + light.cookieOffset[1] / sy;
        out.kind = 0;
    }
    for (int i = 0; i < 3; ++i)
    {
        out.rows[i][0] = rows[i].x;
        out.rows[i][1] = rows[i].y;
        out.rows[i][2] = rows[i].z;
        out.rows[i][3] = -Vec3::Dot(rows[i], p) + constant[i];
    }
    if (out.kind == 0)
        out.rows[2][3] = 0.0f;
    out.texture = uint32_t(texture) | uint32_t(sampler) << 20;
    record.flags |= 1u << 8 | recordIndex << 16;
    return true;
}

uint64_t WriteLightArray(RenderState& state, std::span<const LightRecord> lights, GpuLight** mappedOut)
{
    size_t candidates = 0;
    for (const LightRecord& light : lights)
        candidates += light.cookie != nullptr ? 1 : 0;
    const uint64_t count = std::max<uint64_t>(lights.size() + candidates, 1);
    const RHI::UploadAllocation upload = RHI::AllocateUpload(*state.device, count * sizeof(GpuLight), 16);
    if (upload.mapped == nullptr)
        return 0;
    auto* out = static_cast<GpuLight*>(upload.mapped);
    std::memset(out, 0, count * sizeof(GpuLight));
    if (mappedOut != nullptr)
        *mappedOut = out;
    for (size_t i = 0; i < lights.size(); ++i)
    {
        const LightRecord& light = lights[i];
        GpuLight& record = out[i];
        record.spotBias = light.type == uint8_t(LightType::Spot) ? light.spotOffset : 1.0f;
        record.shadowStrength = 1.0f;
        record.flags = light.renderingLayerMask == 0xFFFFFFFFu ? 0x2FFu : (light.renderingLayerMask & 0xFFu);
        record.position[0] = light.position.x;
        record.position[1] = light.position.y;
        record.position[2] = light.position.z;
        record.inverseRangeSquared = light.range > 0.0f ? 1.0f / (light.range * light.range) : 0.0f;
        std::memcpy(record.color, light.color, sizeof(record.color));
        record.spotScale = light.type == uint8_t(LightType::Spot) ? light.spotScale : 0.0f;
        record.direction[0] = light.direction.x;
        record.direction[1] = light.direction.y;
        record.direction[2] = light.direction.z;
    }
    // Cookies after the lights, in light order.
    uint32_t cookies = 0;
    for (size_t i = 0; i < lights.size(); ++i)
    {
        const uint32_t index = uint32_t(lights.size()) + cookies;
        if (lights[i].cookie != nullptr && PackLightCookie(state, lights[i], out[i], *reinterpret_cast<GpuLightCookie*>(&out[index]), index))
            ++cookies;
    }
    return RHI::GetBufferDeviceAddress(*state.device, upload.buffer) + upload.offset;
}

void FillDefaultEnvironment(EnvironmentConstants& out)
{
    std::memset(&out, 0, sizeof(out));
    const float grey = 0.03f * 3.5449052f;
    out.sh[0][0] = out.sh[0][1] = out.sh[0][2] = grey;
    out.cubeAMips = 1.0f;
    out.cubeAWeight = 1.0f;
    out.reflectionScale = 1.0f;
}

ScenePassTargets HdrSceneTargets(RHI::Device& device, const FrameGraphPass& pass)
{
    const uint64_t extent = RHI::GetTextureExtent(device, pass.GetTexture(0));
    ScenePassTargets targets;
    targets.color = pass.GetTexture(0);
    targets.depth = pass.GetTexture(1);
    targets.colorFormat = static_cast<uint8_t>(RHI::PixelFormat::RGBA16Float);
    targets.depthFormat = static_cast<uint8_t>(RHI::PixelFormat::D32Float);
    targets.width = static_cast<uint32_t>(extent);
    targets.height = static_cast<uint32_t>(extent >> 32);
    targets.samples = RHI::GetTextureSamples(device, targets.color);
    return targets;
}

bool CameraView(const Camera& camera, float aspect, Mat4& view, Mat4& projection, Vec3& position)
{
    const SceneObject* owner = camera.GetOwner();
    if (owner == nullptr)
        return false;
    Mat4::Inverse(owner->GetWorldMatrix(), view);
    projection = PerspectiveReversed(camera._fieldOfViewDeg, aspect, camera._nearPlane, camera._farPlane);
    position = owner->GetWorldPosition();
    return true;
}

Mat4 PerspectiveReversed(float fieldOfViewDeg, float aspect, float nearPlane, float farPlane)
{
    const float f = 1.0f / std::tan(fieldOfViewDeg * 0.5f * std::numbers::pi_v<float> / 180.0f);
    const float n = std::max(nearPlane, 1e-4f);
    const float fa = std::max(farPlane, n * 1.001f);
    Mat4 m;
    std::fill(std::begin(m.m), std::end(m.m), 0.0f);
    m.m[0] = f / std::max(aspect, 1e-4f);
    m.m[5] = f;
    m.m[10] = -n / (fa - n);
    m.m[11] = 1.0f;
    m.m[14] = fa * n / (fa - n);
    return m;
}

namespace
{
// What the draw list reads of a mesh or skinned mesh renderer.
struct SceneRendererView
{
    uint64_t handle = 0;
    MeshAsset* mesh = nullptr;
    const SceneObject* owner = nullptr;     // the renderer's own object
    const SceneObject* placement = nullptr; // supplies the world matrix
    const std::pmr::vector<Handle<MaterialAsset>>* materials = nullptr;
    uint32_t layerMask = 0;
    ShadowCasting castShadows = ShadowCasting::On;
    bool receiveShadows = true;
    const SkinningOutput* skinning = nullptr; // a skinned renderer's output of this frame
};

// Whether the object is the filter or lies below it.
bool SceneUnderFilter(const SceneObject* object, const SceneObject* filter)
{
    for (int depth = 0; object != nullptr && depth < 4096; ++depth)
    {
        if (object == filter)
            return true;
        object = dynamic_cast<const SceneObject*>(ObjectRegistry::Resolve(object->GetParent()));
    }
    return false;
}

// Bit i set when the box is inside every plane of culling view i that sees the layers.
uint64_t SceneViewMask(std::span<const DrawCullView> views, uint32_t layerMask, const Vec3& boxMin, const Vec3& boxMax)
{
    uint64_t mask = 0;
    for (size_t i = 0; i < views.size() && i < 64; ++i)
    {
        const DrawCullView& view = views[i];
        if ((view.layerMask & layerMask) == 0)
            continue;
        bool inside = true;
        for (uint32_t p = 0; p < view.planeCount && p < 24 && inside; ++p)
        {
            const Vec4& plane = view.planes[p];
            const Vec3 corner{plane.x >= 0.0f ? boxMax.x : boxMin.x, plane.y >= 0.0f ? boxMax.y : boxMin.y,
                              plane.z >= 0.0f ? boxMax.z : boxMin.z};
            inside = plane.x * corner.x + plane.y * corner.y + plane.z * corner.z + plane.w >= 0.0f;
        }
        if (inside)
            mask |= uint64_t(1) << i;
    }
    return mask;
}

void SceneGatherRenderer(RenderState& state, const DrawListInput& input, std::span<const DrawCullView> views,
                         const SceneRendererView& renderer, DrawChunk& chunk)
{
    const bool shadowMode = input.mode == 1;
    if (renderer.mesh == nullptr || !renderer.mesh->HasGpuData() || renderer.owner == nullptr || renderer.placement == nullptr)
        return;
    if (!input.scenes.empty() &&
        std::find(input.scenes.begin(), input.scenes.end(), renderer.owner->GetScene()) == input.scenes.end())
        return;
    if ((renderer.layerMask & input.layerMask) == 0 ||
        renderer.castShadows == (shadowMode ? ShadowCasting::Off : ShadowCasting::ShadowsOnly))
        return;
    if (input.objectFilter != nullptr && !SceneUnderFilter(renderer.owner, input.objectFilter))
        return;
    uint8_t lodFade = 0, fadingIn = 0;
    if (!state.lodMembers.empty() && !LodVisibility(state, renderer.handle, lodFade, fadingIn))
        return;
    MeshAsset* mesh = renderer.mesh;
    const Mat4& world = renderer.placement->GetWorldMatrix();
    Vec3 boundsMin = renderer.placement->GetWorldPosition(), boundsMax = boundsMin;
    uint64_t viewMask = (uint64_t(1) << std::min<size_t>(views.size(), 63)) - 1;
    if (views.size() >= 64)
        viewMask = ~uint64_t(0);
    // A renderer skinned this frame draws its skinned vertices within their own bounds.
    const bool skinned = renderer.skinning != nullptr && renderer.skinning->address != 0;
    const Vec3 localMin = skinned ? renderer.skinning->boundsMin : mesh->boundsMin;
    const Vec3 localMax = skinned ? renderer.skinning->boundsMax : mesh->boundsMax;
    if (localMax.x >= localMin.x && localMax.y >= localMin.y && localMax.z >= localMin.z)
    {
        TransformBounds(localMin, localMax, world, boundsMin, boundsMax);
        viewMask = SceneViewMask(views, renderer.layerMask, boundsMin, boundsMax);
    }
    if (shadowMode && input.casterFilter != nullptr)
        viewMask = ApplyShadowCasterFilter(*input.casterFilter, renderer.handle, viewMask);
    if (viewMask == 0)
        return;
    const float distanceSquared = ((boundsMin + boundsMax) * 0.5f - input.cameraPosition).LengthSquared();
    const uint8_t mirrored = SceneDeterminant3(world) < 0.0f ? 1 : 0;
    for (uint32_t s = 0; s < mesh->submeshes.size(); ++s)
    {
        const MeshSubmesh& submesh = mesh->submeshes[s];
        if (submesh.indexCount == 0)
            continue;
        const uint32_t slot = submesh.materialSlot;
        MaterialAsset* material = input.overrideMaterial;
        if (material == nullptr && slot < renderer.materials->size())
            material = (*renderer.materials)[slot].Resolve();
        DrawRecord record;
        if (material != nullptr)
        {
            // Each job resolves a material once per build.
            const size_t index = size_t((reinterpret_cast<uintptr_t>(material) * 0x9E3779B97F4A7C15ull) >> 54);
            DrawChunk::Memo& memo = chunk.memo[index];
            if (memo.material != material || memo.build != state.drawListBuilds)
            {
                if (!ResolveMaterial(state, material, memo.binding, &chunk.refusals))
                    continue;
                memo.material = material;
                memo.build = state.drawListBuilds;
            }
            record.binding = memo.binding;
        }
        else if (!ResolveMaterial(state, nullptr, record.binding, &chunk.refusals))
            continue;
        const bool transparent = record.binding.state.blend != uint8_t(RHI::BlendMode::Opaque);
        record.mesh = mesh;
        record.renderer = renderer.handle;
        record.owner = renderer.owner->GetHandle();
        record.world = world;
        record.firstIndex = submesh.firstIndex;
        record.indexCount = submesh.indexCount;
        record.submesh = s;
        record.distanceSquared = distanceSquared;
        record.frontCounterClockwise = mirrored;
        record.receiveShadows = renderer.receiveShadows && (!transparent || state.profile.transparentReceiveShadows != 0) ? 1 : 0;
        record.layerMask = renderer.layerMask;
        record.castMode = renderer.castShadows;
        record.viewMask = viewMask;
        record.lodFade = lodFade;
        record.fadingIn = fadingIn;
        record.vertexAddress = skinned ? renderer.skinning->address : 0;
        DrawItem item = ComputeDrawItem(record, shadowMode);
        item.record = uint32_t(chunk.records.size());
        chunk.records.push_back(record);
        chunk.items.push_back(item);
    }
}

// One gathering job: the renderers of items [begin, end) (mesh renderers first, then skinned ones) into
// the chunk, its items sorted.
void SceneGatherChunk(RenderState& state, const DrawListInput& input, std::span<const DrawCullView> views, uint32_t chunkIndex,
                      uint32_t begin, uint32_t end)
{
    DrawChunk& chunk = state.drawChunks[chunkIndex];
    chunk.records.clear();
    chunk.items.clear();
    chunk.refusals.clear();
    if (chunk.memo.size() != 1024)
        chunk.memo.assign(1024, {});
    const std::vector<uint64_t>& meshes = input.isolated ? state.isolatedMeshRenderers : state.meshRenderers;
    const std::vector<uint64_t>& skinned = input.isolated ? state.isolatedSkinnedMeshRenderers : state.skinnedMeshRenderers;
    for (uint32_t i = begin; i < end; ++i)
    {
        if (i < meshes.size())
        {
            auto* renderer = dynamic_cast<MeshRenderer*>(ObjectRegistry::Resolve(meshes[i]));
            if (renderer == nullptr)
                continue;
            SceneGatherRenderer(state, input, views,
                                {meshes[i], renderer->_mesh.Resolve(), renderer->GetOwner(), renderer->GetOwner(), &renderer->_materials,
                                 renderer->_renderingLayerMask, renderer->_castShadows, renderer->_receiveShadows},
                                chunk);
            continue;
        }
        // Skinned renderers draw from their skeleton's owner (their own when the skeleton is gone), in the
        // mesh's own vertices until a skinning output exists for them.
        const uint64_t handle = skinned[i - meshes.size()];
        const std::vector<SkinningOutput>& outputs = input.isolated ? state.isolatedSkinningOutputs : state.skinningOutputs;
        const size_t index = i - meshes.size();
        auto* renderer = dynamic_cast<SkinnedMeshRenderer*>(ObjectRegistry::Resolve(handle));
        if (renderer == nullptr)
            continue;
        const Skeleton* skeleton = renderer->_skeleton.Resolve();
        const SceneObject* placement = skeleton != nullptr && skeleton->GetOwner() != nullptr ? skeleton->GetOwner() : renderer->GetOwner();
        SceneGatherRenderer(state, input, views,
                            {handle, renderer->_mesh.Resolve(), renderer->GetOwner(), placement, &renderer->_materials, renderer->_renderingLayerMask,
                             renderer->_castShadows, renderer->_receiveShadows, index < outputs.size() ? &outputs[index] : nullptr},
                            chunk);
    }
    for (DrawItem& item : chunk.items)
        item.record |= chunkIndex << 26;
    std::sort(chunk.items.begin(), chunk.items.end(), [](const DrawItem& a, const DrawItem& b) { return DrawItemLess(a, b); });
}

// Copies the sorted items' records (and their instance records) to the output from the index on.
void SceneWriteDraws(RenderState& state, std::span<const DrawItem> items, size_t first, std::vector<DrawRecord>& out,
                     InstanceRecord* instances)
{
    for (size_t k = 0; k < items.size(); ++k)
    {
        const DrawRecord& record = state.drawChunks[items[k].record >> 26].records[items[k].record & 0x3FFFFFFu];
        out[first + k] = record;
        if (instances != nullptr)
            WriteInstanceRecord(record, instances[first + k]);
    }
}
} // namespace

void BuildDrawList(RenderState& state, const DrawListInput& input, std::vector<DrawRecord>& out)
{
    SceneErrorMaterial(state); // made here: the jobs only read it
    ++state.drawListBuilds;
    std::span<const DrawCullView> views = input.cullViews.first(std::min<size_t>(input.cullViews.size(), 64));
    DrawCullView frustumView;
    if (views.empty())
    {
        const Frustum frustum = Frustum::FromMatrix(input.viewProjection);
        std::copy(std::begin(frustum.planes), std::end(frustum.planes), frustumView.planes);
        frustumView.planeCount = Frustum::PlaneCount;
        views = std::span<const DrawCullView>(&frustumView, 1);
    }
    const size_t meshCount = (input.isolated ? state.isolatedMeshRenderers : state.meshRenderers).size();
    const size_t skinnedCount = (input.isolated ? state.isolatedSkinnedMeshRenderers : state.skinnedMeshRenderers).size();
    const auto itemCount = uint32_t(std::min<size_t>(meshCount + skinnedCount, 0xFFFFFFFFu));
    SelectDrawListLods(state, input.projection, input.cameraPosition, input.viewKey); // the jobs only read the choices
    const uint32_t chunks = std::min(JobSystem::ComputeBatchCount(itemCount, 256), 64u);
    if (state.drawChunks.size() < chunks)
        state.drawChunks.resize(chunks);
    JobSystem::ParallelFor(chunks, itemCount, [&](uint32_t chunk, uint32_t begin, uint32_t end) {
        SceneGatherChunk(state, input, views, chunk, begin, end);
    });

    // What the jobs left to the main thread, then the counts.
    size_t count = 0;
    for (uint32_t c = 0; c < chunks; ++c)
    {
        for (const MeshRefusalWork& work : state.drawChunks[c].refusals)
            NameMeshDrawRefusal(state, *work.shader, *work.material, work.kind);
        state.drawChunks[c].refusals.clear();
        count += state.drawChunks[c].items.size();
    }
    if (count == 0)
    {
        out.clear();
        return;
    }
    InstanceRecord* instances = input.allocateInstances != nullptr ? input.allocateInstances(input.allocateUser, count) : nullptr;
    out.resize(count); // every entry is overwritten below
    if (chunks == 1)
    {
        SceneWriteDraws(state, state.drawChunks[0].items, 0, out, instances);
        return;
    }

    // Sample sort: up to 8 samples per chunk pick the splitters; bucket b takes, from every chunk, the
    // items from splitter b up to splitter b + 1, sorts them and writes them where they fall in the list.
    std::vector<DrawItem> samples;
    for (uint32_t c = 0; c < chunks; ++c)
    {
        const std::vector<DrawItem>& items = state.drawChunks[c].items;
        const size_t n = items.size();
        const size_t s = std::min<size_t>(n, 8);
        for (size_t k = 0; k < s; ++k)
            samples.push_back(items[((2 * k + 1) * n) / (2 * s)]);
    }
    std::sort(samples.begin(), samples.end(), DrawItemLess);
    std::vector<DrawItem> splitters(chunks); // splitter j at index j (0 unused)
    for (uint32_t j = 1; j < chunks; ++j)
        splitters[j] = samples[(size_t(j) * samples.size()) / chunks];
    JobSystem::ParallelFor(chunks, chunks, [&](uint32_t, uint32_t begin, uint32_t end) {
        for (uint32_t b = begin; b < end; ++b)
        {
            std::vector<DrawItem>& bucket = state.drawChunks[b].bucket;
            std::vector<DrawItem>& merged = state.drawChunks[b].merged;
            bucket.clear();
            // Every chunk's part is sorted already: the parts are merged pairwise (about log2(chunks)
            // passes) rather than sorted again. The item order is total (records differ), so the result is
            // the one a sort gives.
            std::array<size_t, 65> runs{};
            uint32_t runCount = 0;
            size_t first = 0;
            for (uint32_t c = 0; c < chunks; ++c)
            {
                const std::vector<DrawItem>& items = state.drawChunks[c].items;
                const auto from = b == 0 ? items.begin() : std::lower_bound(items.begin(), items.end(), splitters[b], DrawItemLess);
                const auto to = b + 1 == chunks ? items.end() : std::lower_bound(items.begin(), items.end(), splitters[b + 1], DrawItemLess);
                if (from < to)
                {
                    bucket.insert(bucket.end(), from, to);
                    runs[++runCount] = bucket.size();
                }
                first += size_t(from - items.begin());
            }
            merged.resize(bucket.size());
            while (runCount > 1)
            {
                uint32_t kept = 0;
                for (uint32_t r = 0; r < runCount; r += 2)
                {
                    const size_t begin = runs[r], middle = runs[r + 1], end = r + 2 <= runCount ? runs[r + 2] : middle;
                    std::merge(bucket.begin() + std::ptrdiff_t(begin), bucket.begin() + std::ptrdiff_t(middle),
                               bucket.begin() + std::ptrdiff_t(middle), bucket.begin() + std::ptrdiff_t(end),
                               merged.begin() + std::ptrdiff_t(begin), DrawItemLess);
                    runs[++kept] = end;
                }
                runCount = kept;
                bucket.swap(merged);
            }
            SceneWriteDraws(state, bucket, first, out, instances);
        }
    });
}

bool ProceduralDrawsBefore(const ProceduralDrawRecord& item, const DrawRecord& mesh)
{
    const int32_t priority = mesh.binding.sortingPriority;
    return item.priority < priority || (item.priority == priority && item.distanceSquared > mesh.distanceSquared);
}

DrawItem ComputeDrawItem(const DrawRecord& record, bool shadowMode)
{
    const MaterialBinding& binding = record.binding;
    const bool transparent = binding.state.blend != uint8_t(RHI::BlendMode::Opaque);
    DrawItem item;
    item.key0 = (transparent ? uint64_t(1) << 32 : 0) | (uint32_t(binding.sortingPriority) ^ 0x80000000u);
    item.distance = transparent ? -record.distanceSquared : record.distanceSquared;
    if (transparent)
        return item;
    // Opaque draws group by shader and material, then near distance buckets first, then mesh and submesh.
    const uint64_t shader = binding.shader != nullptr ? binding.shader->GetHandle() : 0;
    const uint64_t material = binding.material != nullptr && binding.error == 0 ? binding.material->GetHandle() : 0;
    item.key1 = shader << 32 | (material & 0xFFFFFFFFu);
    if (!shadowMode)
    {
        uint32_t bits;
        std::memcpy(&bits, &record.distanceSquared, sizeof(bits));
        item.key2 |= uint64_t(bits >> 22) << 50;
    }
    const uint64_t mesh = record.mesh != nullptr ? record.mesh->GetHandle() : 0;
    item.key2 |= record.lodFade != 0 ? uint64_t(1) << 60 : 0; // unfaded draws before cross-fading ones
    item.key2 |= (mesh & 0xFFFFFFFFu) << 18;
    item.key2 |= uint64_t(std::min(record.submesh, 65535u)) << 2;
    item.key2 |= uint64_t(record.frontCounterClockwise & 1u) << 1;
    item.key2 |= record.castMode == ShadowCasting::TwoSided ? 1u : 0u;
    return item;
}

void WriteInstanceRecord(const DrawRecord& record, InstanceRecord& out)
{
    std::memcpy(out.world, record.world.m, sizeof(out.world));
    const Mat4 normal = SceneNormalMatrix(record.world);
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r)
            out.normalMatrix[c * 4 + r] = normal.At(r, c);
        out.normalMatrix[c * 4 + 3] = 0.0f;
    }
    out.vertexAddress = record.vertexAddress != 0 ? record.vertexAddress : record.mesh != nullptr ? record.mesh->vertexAddress : 0;
    out.alphaClip = record.binding.alphaClip;
    out.flags = uint32_t(record.receiveShadows) | uint32_t(record.binding.state.blend & 0x7Fu) << 1 | (record.layerMask & 0xFFu) << 8 |
                uint32_t(record.lodFade) << 16 | uint32_t(record.fadingIn) << 24;
}

uint64_t BuildDrawListIntoUploads(RenderState& state, DrawListInput& input, std::vector<DrawRecord>& out)
{
    struct Target
    {
        RHI::Device* device;
        RHI::UploadAllocation upload;
    } target{state.device, {}};
    input.allocateUser = &target;
    input.allocateInstances = [](void* user, size_t count) -> InstanceRecord* {
        auto& into = *static_cast<Target*>(user);
        into.upload = RHI::AllocateUpload(*into.device, count * sizeof(InstanceRecord), 16);
        return static_cast<InstanceRecord*>(into.upload.mapped);
    };
    BuildDrawList(state, input, out);
    input.allocateUser = nullptr;
    input.allocateInstances = nullptr;
    return target.upload.mapped != nullptr ? RHI::GetBufferDeviceAddress(*state.device, target.upload.buffer) + target.upload.offset : 0;
}

uint32_t RecordScenePass(RHI::CommandList& list, const Mat4& view, const Mat4& projection, const Vec3& cameraPosition,
                         const Color& clear, const ScenePassTargets& targets, uint32_t* triangles, uint32_t layerMask, bool isolated,
                         MaterialAsset* overrideMaterial, uint8_t wireframe, uint32_t wireframeColor, uint8_t probesEnabled,
                         std::span<const uint64_t> scenes, std::span<const uint32_t> procedurals)
{
    RenderState* statePointer = GetState();
    if (statePointer == nullptr || statePointer->device == nullptr)
        return 0;
    RenderState& state = *statePointer;
    RHI::Device& device = *state.device;
    const Mat4 viewProjection = Mat4::Multiply(projection, view);

    uint32_t directional = 0, dropped = 0;
    // An isolated view of some scenes is lit by their lights and environments and takes their decals alone.
    const uint32_t kept = GatherViewLights(state, view, projection, cameraPosition, isolated, directional, dropped, scenes);

    // The environment at the camera: its sun tint on the sun, then its constants and sky layers.
    Vec3 sunDirection{0, 1, 0};
    float sunColor[3] = {0, 0, 0};
    LightRecord* sun = kept > 0 && directional > 0 ? &state.viewLightRecords[0] : nullptr;
    const bool sunPresent = sun != nullptr && (sun->color[0] * sun->color[0] + sun->color[1] * sun->color[1] + sun->color[2] * sun->color[2]) > 0.0f;
    ResolvedEnvironment environmentBlend;
    ResolveViewEnvironment(state, isolated, scenes, cameraPosition, sunPresent, environmentBlend);
    if (sun != nullptr)
    {
        for (int c = 0; c < 3; ++c)
            sunColor[c] = sun->color[c] *= environmentBlend.sunTint[c];
        sunDirection = sun->direction * -1.0f;
    }
    GpuLight* mappedLights = nullptr;
    const uint64_t lightAddress = WriteLightArray(state, std::span<const LightRecord>(state.viewLightRecords).first(kept), &mappedLights);
    // The view's shadow table from its shadow pass, read once.
    const ViewShadowState shadows = state.viewShadow.viewKey == state.currentViewKey && state.currentViewKey != 0 ? state.viewShadow
                                                                                                                   : ViewShadowState{};
    state.viewShadow = {};
    const bool shadowed = shadows.viewCount != 0 && mappedLights != nullptr;
    if (shadowed && shadows.mainLight < kept)
    {
        mappedLights[shadows.mainLight].shadowFirstView = 0;
        mappedLights[shadows.mainLight].shadowCounts = shadows.cascadeCount;
        mappedLights[shadows.mainLight].shadowStrength = shadows.mainStrength;
        // The main light's group comes first and holds the object shadows.
        if (!state.shadowLightGroups.empty() && state.shadowLightGroups.front().firstView == 0)
            mappedLights[shadows.mainLight].shadowCounts |= std::min(state.shadowLightGroups.front().objectViewCount, 0xFFu) << 8 |
                                                            state.shadowLightGroups.front().firstObjectView << 16;
    }
    // The local lights that got shadow views, found by key among the lights after the directional ones.
    if (shadowed)
        for (const ShadowLightGroup& group : state.shadowLightGroups)
            for (uint32_t i = directional; i < kept; ++i)
                if (state.viewLightRecords[i].key == group.lightKey && group.firstView >= shadows.cascadeCount)
                {
                    mappedLights[i].shadowFirstView = group.firstView;
                    mappedLights[i].shadowCounts = group.viewCount;
                    mappedLights[i].shadowStrength = group.strength;
                    break;
                }
    state.shadowLightGroups.clear();

    uint64_t environmentAddress = 0;
    if (const RHI::UploadAllocation environment = RHI::AllocateUpload(device, EnvironmentConstantsSize(environmentBlend), 16);
        environment.mapped != nullptr)
    {
        WriteEnvironmentConstants(environmentBlend, state.physicalLightUnits != 0, environment.mapped);
        environmentAddress = RHI::GetBufferDeviceAddress(device, environment.buffer) + environment.offset;
    }

    // Decals and the clustered local lights (the lights after the directional ones) and decals.
    ExtractDecals(state, isolated, scenes, cameraPosition, Frustum::FromMatrix(viewProjection));
    const ViewClusters clusters = UploadViewClusters(
        state, view, projection, std::span<const LightRecord>(state.viewLightRecords).first(lightAddress != 0 ? kept : 0), directional,
        targets.width, targets.height);

    // Reflection probes: one record per accepted probe, its index its layer in the probe cube array.
    uint64_t probeAddress = 0;
    uint32_t probeCount = 0;
    if (!isolated && probesEnabled != 0 && !state.acceptedProbes.empty())
        if (const RHI::UploadAllocation probes = RHI::AllocateUpload(device, state.acceptedProbes.size() * sizeof(GpuReflectionProbe), 16);
            probes.mapped != nullptr)
        {
            WriteProbeRecords(state.acceptedProbes, static_cast<GpuReflectionProbe*>(probes.mapped));
            probeAddress = RHI::GetBufferDeviceAddress(device, probes.buffer) + probes.offset;
            probeCount = uint32_t(state.acceptedProbes.size());
        }

    uint64_t viewRecordAddress = 0;
    if (const RHI::UploadAllocation record = RHI::AllocateUpload(device, sizeof(ViewRecord), 16); record.mapped != nullptr)
    {
        BuildViewRecord(state, *static_cast<ViewRecord*>(record.mapped), view, projection, targets.width, targets.height);
        viewRecordAddress = RHI::GetBufferDeviceAddress(device, record.buffer) + record.offset;
    }

    const RHI::UploadAllocation constants = RHI::AllocateUpload(device, sizeof(SceneConstants), 256);
    if (state.sceneConstantsOut != nullptr)
        *state.sceneConstantsOut = constants;
    if (constants.mapped != nullptr)
    {
        SceneConstants scene{};
        std::memcpy(scene.viewProjection, viewProjection.m, sizeof(scene.viewProjection));
        scene.cameraPosition[0] = cameraPosition.x;
        scene.cameraPosition[1] = cameraPosition.y;
        scene.cameraPosition[2] = cameraPosition.z;
        scene.directionalLightCount = lightAddress != 0 ? float(directional) : 0.0f;
        scene.ambientFloor[0] = scene.ambientFloor[1] = scene.ambientFloor[2] = 0.03f;
        if (clusters.address != 0)
        {
            scene.localLightCount = float(clusters.localLightCount);
            scene.clusterAddress = clusters.address;
            scene.clusterCells[0] = clusters.grid.cellsX;
            scene.clusterCells[1] = clusters.grid.cellsY;
            scene.clusterSlices = clusters.grid.slices;
            scene.clusterCellsPerPixel[0] = clusters.cellsPerPixel[0];
            scene.clusterCellsPerPixel[1] = clusters.cellsPerPixel[1];
            scene.clusterSliceScaleBias[0] = clusters.grid.sliceScale;
            scene.clusterSliceScaleBias[1] = clusters.grid.sliceBias;
            scene.decalAddress = clusters.decalAddress;
        }
        scene.lightAddress = lightAddress;
        for (int i = 0; i < 4; ++i)
            scene.viewDepthRow[i] = view.m[4 * i + 2];
        scene.inverseShadowAtlasSize =
            state.profile.shadowDistance <= 0.0f ? 1.0f : 1.0f / float(std::max(state.profile.shadowAtlasSize, 1));
        scene.shadowPcfTaps = float(state.profile.shadowPcfTaps);
        if (shadowed)
        {
            scene.shadowTableAddress = shadows.tableAddress;
            scene.cascadeCount = float(shadows.cascadeCount);
            scene.shadowFadeRange[0] = shadows.fadeStart;
            scene.shadowFadeRange[1] = shadows.rangeEnd;
            if (shadows.cascadeCount > 0 && MomentShadowsOn(state))
            {
                scene.shadowMoments[0] = state.profile.shadowMomentPositiveExponent;
                scene.shadowMoments[1] = state.profile.shadowMomentNegativeExponent;
                scene.shadowMoments[2] = state.profile.shadowMomentBleedReduction;
                scene.shadowMoments[3] = 1.0f;
            }
        }
        scene.transparentReceiveShadows = state.profile.transparentReceiveShadows != 0 ? 1.0f : 0.0f;
        scene.environmentAddress = environmentAddress;
        scene.fogLayerCount = float(environmentBlend.fogCount);
        scene.viewRecordAddress = viewRecordAddress;
        scene.reflectionProbeAddress = probeAddress;
        scene.reflectionProbeCount = float(probeCount);
        if (targets.width != 0 || targets.height != 0)
        {
            scene.inverseTargetSize[0] = 1.0f / float(std::max(targets.width, 1u));
            scene.inverseTargetSize[1] = 1.0f / float(std::max(targets.height, 1u));
        }
        std::memcpy(constants.mapped, &scene, sizeof(scene));
    }

    DrawListInput input;
    input.viewProjection = viewProjection;
    input.projection = projection;
    input.viewKey = state.currentViewKey;
    input.cameraPosition = cameraPosition;
    input.layerMask = layerMask;
    input.isolated = isolated;
    input.overrideMaterial = overrideMaterial;
    std::vector<DrawRecord>& draws = state.viewDrawRecords;
    const uint64_t instanceBase = BuildDrawListIntoUploads(state, input, draws);

    const float clearColor[4] = {clear.r, clear.g, clear.b, clear.a};
    BeginTargetPass(list, targets.color, targets.depth, targets.load, clearColor, targets.width, targets.height);

    uint32_t drawCalls = 0;
    // The environment's two reflection cubes, which reflective surfaces mirror where no probe covers them.
    const ViewSetTextures viewTextures{SceneShadowTexture(state), state.punctualShadowAtlas, RHI::TextureHandle{environmentBlend.cubeA.cube},
                                       RHI::TextureHandle{environmentBlend.cubeB.cube}, targets.ambientOcclusion};
    std::vector<ProceduralDrawRecord> procedural;
    if (constants.mapped != nullptr && wireframe == 0)
        GatherProceduralDraws(state, procedurals, cameraPosition, layerMask, procedural);
    ProceduralRecordInput proceduralInput;
    proceduralInput.list = &list;
    proceduralInput.colorFormat = targets.colorFormat;
    proceduralInput.depthFormat = targets.depthFormat;
    proceduralInput.samples = targets.samples;
    proceduralInput.constants = constants;
    proceduralInput.textures = viewTextures;
    proceduralInput.draws = &drawCalls;
    proceduralInput.view = view;
    proceduralInput.projection = projection;
    proceduralInput.cameraPosition = cameraPosition;
    proceduralInput.width = targets.width;
    proceduralInput.height = targets.height;
    std::copy_n(state.sceneInputTextures, 3, proceduralInput.sceneInputs);
    // The copy of the opaque scene is made below, before the first transparent draw; nothing reads it sooner.
    const RHI::TextureHandle opaqueCopy = state.sceneColorPending != 0 ? proceduralInput.sceneInputs[0] : RHI::TextureHandle{};
    if (state.sceneColorPending != 0)
        proceduralInput.sceneInputs[0] = {};

    // Tracked bindings: reset whenever something else sets a pipeline.
    uint64_t boundPipeline = 0;
    const MaterialAsset* boundMaterial = nullptr;
    const auto recordProcedural = [&](const ProceduralDrawRecord& item) {
        RecordProceduralItem(state, proceduralInput, item);
        boundPipeline = 0;
        boundMaterial = nullptr;
    };
    // Draws the run of mesh records starting at i, ending before `end`; returns the records consumed.
    const auto drawRun = [&](size_t i, size_t end) -> size_t {
        const DrawRecord& record = draws[i];
        bool readsInstanceIndex = false;
        const RHI::PipelineHandle pipeline =
            GetPipeline(*record.binding.shader, targets.colorFormat, targets.depthFormat, &record.binding.state, targets.samples,
                        record.binding.variant, PipelineKind::Surface, &readsInstanceIndex, record.lodFade != 0);
        // A run: the following records of the same mesh range, shader, variant, material and winding.
        size_t run = 1;
        const bool transparent = record.binding.state.blend != uint8_t(RHI::BlendMode::Opaque);
        if (readsInstanceIndex && !transparent)
            while (i + run < end)
            {
                const DrawRecord& next = draws[i + run];
                if (next.mesh != record.mesh || next.firstIndex != record.firstIndex || next.indexCount != record.indexCount ||
                    next.binding.shader != record.binding.shader || next.binding.variant != record.binding.variant ||
                    next.binding.material != record.binding.material || next.frontCounterClockwise != record.frontCounterClockwise ||
                    (next.lodFade != 0) != (record.lodFade != 0) ||
                    std::memcmp(&next.binding.state, &record.binding.state, sizeof(PipelineState)) != 0)
                    break;
                ++run;
            }
        if (!pipeline)
            return run;
        if (pipeline.Value != boundPipeline)
        {
            RHI::SetPipeline(list, pipeline);
            if (!CommitViewSet(state, list, pipeline, *record.binding.shader, constants, viewTextures))
            {
                boundPipeline = 0;
                return run;
            }
            // Set 2 of a shader reading scene inputs, bound as for the procedural items (the scene colour
            // once the opaque copy exists); a draw whose set can't be made is skipped, never drawn with a
            // declared set unbound.
            const RHI::TextureHandle inputs[6] = {proceduralInput.sceneInputs[0], proceduralInput.sceneInputs[1],
                                                  proceduralInput.sceneInputs[2], {}, {}, {}};
            if (!BindPassInputs(state, list, pipeline, *record.binding.shader, inputs, {view, projection, targets.width, targets.height}))
            {
                boundPipeline = 0;
                return run;
            }
            boundPipeline = pipeline.Value;
            boundMaterial = nullptr;
        }
        if (boundMaterial != record.binding.material)
        {
            if (!BindMaterialSet(state, list, pipeline, record.binding))
            {
                boundMaterial = nullptr;
                return run;
            }
            boundMaterial = record.binding.material;
        }
        QuillfernDrawHeader header{instanceBase + i * sizeof(InstanceRecord), 0, 0};
        RHI::PushConstants(list, {reinterpret_cast<const uint8_t*>(&header), sizeof(header)});
        RHI::SetFrontFace(list, record.frontCounterClockwise);
        RHI::BindIndexBuffer(list, record.mesh->indexBuffer, 0);
        RHI::DrawIndexed(list, record.indexCount, record.firstIndex, uint32_t(run));
        ++drawCalls;
        if (triangles != nullptr)
            *triangles += uint32_t(run) * (record.indexCount / 3);
        return run;
    };
    const auto isTransparent = [](const DrawRecord& record) { return record.binding.state.blend != uint8_t(RHI::BlendMode::Opaque); };
    const size_t meshOpaque = size_t(std::find_if(draws.begin(), draws.end(), isTransparent) - draws.begin());
    const size_t proceduralOpaque =
        size_t(std::find_if(procedural.begin(), procedural.end(), [](const ProceduralDrawRecord& r) { return r.transparent != 0; }) -
               procedural.begin());
    const bool drawMeshes = constants.mapped != nullptr && instanceBase != 0 && wireframe == 0;
    if (drawMeshes)
        for (size_t i = 0; i < meshOpaque;)
            i += drawRun(i, meshOpaque);
    for (size_t p = 0; p < proceduralOpaque; ++p)
        recordProcedural(procedural[p]);
    // The sky layers go behind the opaque geometry, before the first transparent draw.
    drawCalls += DrawSkyLayers(state, list, environmentBlend, viewProjection, sunDirection, sunColor, targets, constants);
    boundPipeline = 0;
    boundMaterial = nullptr;
    // The opaque scene and its sky copied for the transparent items reading the scene colour, the pass
    // resumed over what it drew.
    const bool colorReaders =
        std::any_of(procedural.begin() + std::ptrdiff_t(proceduralOpaque), procedural.end(),
                    [](const ProceduralDrawRecord& r) { return (r.sceneInputs & SceneInputColor) != 0; }) ||
        (drawMeshes && std::any_of(draws.begin() + std::ptrdiff_t(meshOpaque), draws.end(), [](const DrawRecord& r) {
             return r.binding.shader != nullptr && (r.binding.shader->GetSceneInputs() & SceneInputColor) != 0;
         }));
    if (opaqueCopy && colorReaders)
    {
        RHI::EndRenderPass(list);
        const bool resolve = targets.samples >= 2;
        RHI::TransitionTexture(list, targets.color, resolve ? RHI::ResourceState::TransferSrc : RHI::ResourceState::ShaderResource);
        RHI::TransitionTexture(list, opaqueCopy, resolve ? RHI::ResourceState::TransferDst : RHI::ResourceState::RenderTarget);
        drawCalls += CopyToHdrTarget(list, targets.color, opaqueCopy, resolve);
        RHI::TransitionTexture(list, opaqueCopy, RHI::ResourceState::ShaderResource);
        RHI::TransitionTexture(list, targets.color, RHI::ResourceState::RenderTarget);
        BeginTargetPass(list, targets.color, targets.depth, uint8_t(RHI::AttachmentLoad::Load), nullptr, targets.width, targets.height);
        proceduralInput.sceneInputs[0] = opaqueCopy;
    }
    // Transparent meshes and procedural items merged back to front: an item goes before a mesh record of a
    // higher priority, or of the same priority and nearer.
    size_t next = proceduralOpaque;
    const auto itemFirst = [&](const DrawRecord& record) { return ProceduralDrawsBefore(procedural[next], record); };
    if (drawMeshes)
        for (size_t i = meshOpaque; i < draws.size();)
        {
            while (next < procedural.size() && itemFirst(draws[i]))
                recordProcedural(procedural[next++]);
            i += drawRun(i, i + 1); // transparent draws are never instanced
        }
    for (; next < procedural.size(); ++next)
        recordProcedural(procedural[next]);

    // Wireframe: every mesh record once more as lines in one colour.
    auto* wire = wireframe != 0 && !draws.empty() && constants.mapped != nullptr && instanceBase != 0
                     ? dynamic_cast<ShaderAsset*>(GetEngineShader(ShaderWireframe))
                     : nullptr;
    if (wire != nullptr)
    {
        PipelineState lines = wire->state;
        lines.wireframe = 1;
        const RHI::PipelineHandle pipeline = GetPipeline(*wire, targets.colorFormat, targets.depthFormat, &lines, targets.samples, 0,
                                                         GraphicsKindOf(*wire), nullptr, false);
        if (pipeline)
        {
            RHI::SetPipeline(list, pipeline);
            if (CommitViewSet(state, list, pipeline, *wire, constants, {SceneShadowTexture(state), state.punctualShadowAtlas, {}, {}, {}}))
                for (size_t i = 0; i < draws.size(); ++i)
                {
                    const DrawRecord& record = draws[i];
                    uint8_t push[20] = {};
                    const uint64_t address = instanceBase + i * sizeof(InstanceRecord);
                    std::memcpy(push, &address, sizeof(address));
                    std::memcpy(push + 16, &wireframeColor, sizeof(wireframeColor));
                    RHI::PushConstants(list, push);
                    RHI::SetFrontFace(list, record.frontCounterClockwise);
                    RHI::BindIndexBuffer(list, record.mesh->indexBuffer, 0);
                    RHI::DrawIndexed(list, record.indexCount, record.firstIndex, 1);
                    ++drawCalls;
                    if (triangles != nullptr)
                        *triangles += record.indexCount / 3;
                }
        }
    }
    RHI::EndRenderPass(list);
    return drawCalls;
}
} // namespace RenderSystem
} // namespace Quillfern
