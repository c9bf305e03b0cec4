#include <Quillfern/PostProcessing/LensFlarePass.h>

#include "PassShader.h"

#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PassContext.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Quillfern
{
QF_REFLECT(LensFlarePass) { type.Creatable(); }

namespace
{
using namespace PostProcessingDetail;

TextureAsset* FlareResolveTexture(uint64_t handle)
{
    return handle != 0 ? dynamic_cast<TextureAsset*>(ObjectRegistry::Resolve(handle)) : nullptr;
}

// The flare's object when it sits in a world scene, else null.
SceneObject* FlareWorldObject(const LensFlare& flare)
{
    SceneObject* object = SceneObject::Resolve(flare.GetObject());
    if (object == nullptr)
        return nullptr;
    const Scene* scene = Scene::Resolve(object->GetScene());
    return scene != nullptr && !scene->IsIsolated() ? object : nullptr;
}

LensFlareAsset* FlareDrawableAsset(const LensFlare& flare)
{
    LensFlareAsset* asset = flare.flare.Resolve();
    return asset != nullptr && !asset->elements.empty() ? asset : nullptr;
}
} // namespace

uint8_t FlareBlendCode(LensFlareBlend blend)
{
    switch (blend)
    {
    case LensFlareBlend::Premultiplied:
        return 3;
    case LensFlareBlend::Lerp:
        return 1;
    default:
        return 2;
    }
}

FlareDrawRecord MakeFlareDrawRecord(const LensFlareElement& e, const FlareInstance& copy, uint32_t flare, uint32_t gradientReference)
{
    FlareDrawRecord r;
    r.centreX = copy.centre.x;
    r.centreY = copy.centre.y;
    r.width = copy.size.x;
    r.height = copy.size.y;
    r.color[0] = copy.color.r;
    r.color[1] = copy.color.g;
    r.color[2] = copy.color.b;
    r.color[3] = copy.color.a;
    r.gradient = std::clamp(e.gradient, 0.0f, 1.0f);
    r.falloffExponent = FalloffExponent(e.falloff);
    r.shapeParameter = e.shape == LensFlareShape::Ring ? std::clamp(e.ringThickness, 0.01f, 1.0f) : float(std::clamp(e.sideCount, 3, 32));
    r.roundness = std::clamp(e.roundness, 0.0f, 1.0f);
    r.rotation = copy.rotation;
    r.flare = flare;
    r.flags = uint32_t(e.shape) + (e.inverse ? FlareFlagInverse : 0u);
    if (e.colorMode == LensFlareColorMode::Angular)
        r.flags += FlareFlagAngular;
    if (e.blend == LensFlareBlend::Premultiplied)
        r.flags += FlareFlagPremultiplied;
    r.colorOffset = e.colorMode != LensFlareColorMode::Constant ? gradientReference : 0u;
    return r;
}

FlareMaterialCache::~FlareMaterialCache()
{
    for (Entry& entry : entries)
        TypeRegistry::DestroyInstance(entry.material);
}

MaterialAsset* FlareMaterialCache::Get(const ShaderAsset& shader, const TextureAsset* texture, uint8_t blendCode)
{
    const uint64_t key = texture != nullptr ? texture->GetHandle() : 0;
    for (const Entry& entry : entries)
        if (entry.key == key && entry.blendCode == blendCode)
            return entry.material;
    auto* material = static_cast<MaterialAsset*>(TypeRegistry::CreateInstance(MaterialAsset::StaticType(), MemoryTag::Graphics));
    if (material == nullptr)
        return nullptr;
    material->shaderId = shader.assetId;
    material->shader = shader.GetHandle();
    std::vector<std::string> textureNames;
    shader.GetTextureParameters(textureNames);
    material->ApplyShaderDefaults(shader.FindMaterialBuffer(), textureNames, shader.parameters);
    material->overrides |= MaterialOverride::Blend;
    material->overrideState.blend = blendCode;
    if (texture != nullptr)
        for (MaterialTexture& slot : material->textures)
            if (slot.name == "flareTexture")
            {
                slot.textureId = texture->assetId;
                slot.texture = key;
            }
    entries.push_back({key, key, blendCode, material});
    return material;
}

void FlareMaterialCache::Purge()
{
    std::erase_if(entries, [](Entry& entry) {
        if (entry.key == 0 || FlareResolveTexture(entry.texture) != nullptr)
            return false;
        TypeRegistry::DestroyInstance(entry.material);
        return true;
    });
}

void FlareFrame::Pack(uint8_t* block) const
{
    const uint64_t flareBytes = FlareBytes(), drawBytes = DrawBytes();
    if (!flares.empty())
        std::memcpy(block, flares.data(), size_t(flareBytes));
    for (size_t i = 0; i < draws.size(); ++i)
    {
        FlareDrawRecord record = draws[i];
        if (record.colorOffset != 0)
            record.colorOffset = uint32_t(16u * uint64_t(gradientStarts[record.colorOffset - 1]) + flareBytes + drawBytes);
        std::memcpy(block + flareBytes + i * sizeof(FlareDrawRecord), &record, sizeof(record));
    }
    if (!colors.empty())
        std::memcpy(block + flareBytes + drawBytes, colors.data(), colors.size() * 16u);
}

std::vector<std::pair<uint32_t, uint32_t>> FlareFrame::Batches() const
{
    std::vector<std::pair<uint32_t, uint32_t>> batches;
    for (uint32_t j = 0; j < materials.size();)
    {
        uint32_t end = j + 1;
        while (end < materials.size() && materials[end] == materials[j])
            ++end;
        batches.emplace_back(j, end - j);
        j = end;
    }
    return batches;
}

LensFlarePass::LensFlarePass() : materials(new FlareMaterialCache())
{
    point = PassPoint::Post;
    position = FrameStagePosition::Normal;
}

LensFlarePass::~LensFlarePass() { delete materials; }

bool LensFlarePass::Cook(CookedWriter& record, CookedWriter& payload)
{
    return CookWithShader(*this, RenderPass::Cook(record, payload), record, LensFlareShaderGuid);
}

uint8_t LensFlarePass::GetSceneInputs() const
{
    const int32_t count = LensFlare::GetRegisteredCount();
    for (int32_t i = 0; i < count; ++i)
    {
        const LensFlare* flare = LensFlare::GetRegistered(uint32_t(i));
        if (flare != nullptr && flare->occlusion && FlareWorldObject(*flare) != nullptr && FlareDrawableAsset(*flare) != nullptr)
            return SceneInputDepth;
    }
    return 0;
}

void LensFlarePass::Gather(const FlareView& view, FlareFrame& frame)
{
    const auto* shaderAsset = dynamic_cast<const ShaderAsset*>(ObjectRegistry::Resolve(shader));
    const float aspect = float(view.width) / float(view.height);
    const int32_t count = LensFlare::GetRegisteredCount();
    for (int32_t i = 0; i < count; ++i)
    {
        const LensFlare* flare = LensFlare::GetRegistered(uint32_t(i));
        SceneObject* object = flare != nullptr ? FlareWorldObject(*flare) : nullptr;
        const LensFlareAsset* asset = object != nullptr ? FlareDrawableAsset(*flare) : nullptr;
        if (asset == nullptr)
            continue;
        FlareSource source;
        source.position = object->GetWorldPosition();
        source.forward = object->TransformDirection({0, 0, 1});
        if (const auto* light = dynamic_cast<const Light*>(ObjectRegistry::Resolve(object->GetComponent<Light>())))
        {
            source.lightPresent = true;
            source.lightType = uint8_t(light->_lightType);
            source.lightColor = light->_color;
            source.spotAngle = light->_spotAngleDeg;
            source.innerSpotAngle = light->_innerSpotAngleDeg;
        }
        FillFlareSettings(source, *flare);
        ProjectedFlare projected;
        if (!ProjectFlare(view, source, projected))
            continue;
        const auto flareIndex = uint32_t(frame.flares.size());
        frame.flares.push_back({projected.screen.x, projected.screen.y, projected.depth, projected.depthSign, projected.occlusionRadius.x,
                                projected.occlusionRadius.y, projected.sampleCount, projected.allowOffScreen});
        for (const LensFlareElement& element : asset->elements)
        {
            const TextureAsset* texture = nullptr;
            float textureAspect = 0.0f;
            if (element.shape == LensFlareShape::Image)
            {
                texture = FlareResolveTexture(element.texture.Value);
                if (texture == nullptr)
                    continue;
                textureAspect = texture->height > 0 ? float(texture->width) / float(texture->height) : 0.0f;
            }
            frame.copies.clear();
            BuildElementInstances(element, projected, aspect, textureAspect, frame.copies);
            if (frame.copies.empty())
                continue;
            uint32_t gradientReference = 0;
            if (element.colorMode != LensFlareColorMode::Constant)
            {
                frame.gradientStarts.push_back(int32_t(frame.colors.size()));
                for (uint32_t k = 0; k < FlareBakedColorCount; ++k)
                {
                    const Color c = element.tintGradient.Evaluate(float(k) / float(FlareBakedColorCount - 1));
                    frame.colors.push_back({c.r, c.g, c.b, c.a});
                }
                gradientReference = uint32_t(frame.gradientStarts.size());
            }
            MaterialAsset* material =
                shaderAsset != nullptr ? materials->Get(*shaderAsset, texture, FlareBlendCode(element.blend)) : nullptr;
            for (const FlareInstance& copy : frame.copies)
            {
                frame.draws.push_back(MakeFlareDrawRecord(element, copy, flareIndex, gradientReference));
                frame.materials.push_back(material);
            }
        }
    }
}

void LensFlarePass::Record(PassContext& context)
{
    if (LensFlare::GetRegisteredCount() == 0)
        return;
    if (!shaderLoadTried)
    {
        shaderLoadTried = true;
        shader = LoadPassShader(LensFlareShaderGuid);
    }
    if (!PassShaderResolves(shader))
    {
        if (!warned)
        {
            warned = true;
            QF_LOG_WARN("PostProcessing", "'{}' can't resolve engine://Shaders/LensFlare.glsl (row draws nothing)", PassDisplayName(*this));
        }
        return;
    }
    if (context.width == 0 || context.height == 0)
        return;
    FlareView view;
    view.view = context.view;
    view.projection = context.projection;
    view.cameraPosition = context.cameraPosition;
    view.width = int32_t(context.width);
    view.height = int32_t(context.height);
    materials->Purge();
    FlareFrame frame;
    Gather(view, frame);
    // The shader finds draw records and ramps by 32-bit byte offsets into the block; a block past that reach
    // would send it reading outside the buffer, so such a frame draws no flares.
    if (frame.BlockBytes() > UINT32_MAX)
        return;
    RHI::Device* device = frame.draws.empty() ? nullptr : RenderSystem::GetDevice();
    if (device == nullptr)
        return;
    const RHI::UploadAllocation upload = RHI::AllocateUpload(*device, frame.BlockBytes(), 16);
    if (upload.mapped == nullptr)
        return;
    frame.Pack(static_cast<uint8_t*>(upload.mapped));
    FlarePushConstants push;
    push.blockAddress = RHI::GetBufferDeviceAddress(*device, upload.buffer) + upload.offset;
    push.inverseAspect = float(context.height) / float(context.width);
    for (const auto& [first, count] : frame.Batches())
    {
        push.firstDrawOffset = uint32_t(frame.FlareBytes() + uint64_t(first) * sizeof(FlareDrawRecord));
        uint8_t bytes[sizeof(FlarePushConstants)];
        std::memcpy(bytes, &push, sizeof(push));
        MaterialAsset* material = frame.materials[first];
        context.DrawProcedural(material != nullptr ? material->GetHandle() : 0, bytes, 6, count);
    }
}
} // namespace Quillfern
