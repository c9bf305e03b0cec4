// Fallback textures of every shape, the view set of a draw (set 0), and its global part: the global constant block
// (binding 10) filled from the global shader values, global textures and their samplers (11 and up).
#include "RenderState.h"

#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TextureAsset.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace Quillfern::RenderSystem
{
RHI::TextureHandle GetFallbackTexture(RenderState& state, uint8_t dimension, FallbackTexel texel)
{
    const size_t shape = dimension <= 4 ? dimension : 0;
    const size_t color = std::min<size_t>(size_t(texel), 4);
    RHI::TextureHandle& entry = state.fallbackTextures[shape][color];
    if (!entry && state.fallbackFailed[shape][color] == 0)
    {
        entry = CreateFallbackTexture(uint8_t(shape), uint8_t(color), "MaterialFallback");
        state.fallbackFailed[shape][color] = entry ? 0 : 1;
    }
    return entry;
}

void FillGlobalBlock(const RenderState& state, const ShaderConstantBlock& block, uint8_t* bytes)
{
    std::memset(bytes, 0, block.size);
    for (const ShaderBlockMember& member : block.members)
    {
        const uint64_t hash = GlobalNameHash(member.name);
        const auto global = std::find_if(state.globalValues.begin(), state.globalValues.end(),
                                         [hash](const GlobalShaderValue& value) { return value.hash == hash; });
        if (global == state.globalValues.end() || member.offset >= block.size || member.size > block.size - member.offset)
            continue;
        uint8_t* target = bytes + member.offset;
        const bool memberFloats = member.kind >= 1 && member.kind <= 4;
        const bool valueFloats = global->kind >= 1 && global->kind <= 4;
        if (memberFloats && valueFloats)
        {
            const uint32_t components = std::min<uint32_t>(member.kind, global->kind);
            std::memcpy(target, global->value, std::min<uint32_t>(components * 4, member.size));
        }
        else if (member.kind == global->kind && (member.kind == 5 || member.kind == 6) && member.size >= 4)
        {
            const int32_t value = member.kind == 6 ? (global->integer != 0 ? 1 : 0) : global->integer;
            std::memcpy(target, &value, 4);
        }
    }
}

void BindGlobalSet(RenderState& state, RHI::Device& device, RHI::TransientSetWriter& writer, const ShaderAsset& shader)
{
    for (const ShaderConstantBlock& block : shader.constantBlocks)
    {
        if (block.set != 0 || block.binding != 10 || block.size == 0)
            continue;
        const RHI::UploadAllocation upload = RHI::AllocateUpload(device, block.size, 256);
        if (upload.mapped == nullptr)
            break;
        FillGlobalBlock(state, block, static_cast<uint8_t*>(upload.mapped));
        writer.SetBuffer(block.binding, upload.buffer, upload.offset, block.size);
    }
    // Textures first: the i-th sampler goes with the i-th global texture.
    std::array<const TextureAsset*, 16> remembered{};
    size_t textures = 0;
    for (const ShaderNamedBinding& named : shader.namedBindings)
    {
        if (named.set != 0 || named.binding < 11 || named.kind != uint8_t(RHI::BindingKind::Texture))
            continue;
        const uint64_t hash = GlobalNameHash(named.name);
        const TextureAsset* asset = nullptr;
        for (const auto& [nameHash, handle] : state.globalTextures)
            if (nameHash == hash)
                asset = dynamic_cast<const TextureAsset*>(ObjectRegistry::Resolve(handle));
        if (asset != nullptr && (!asset->gpuTexture || asset->GetSampleDimension() != named.dimension))
            asset = nullptr;
        writer.SetTexture(named.binding, asset != nullptr ? asset->gpuTexture : GetFallbackTexture(state, named.dimension, FallbackTexel::White));
        if (textures < remembered.size())
            remembered[textures] = asset;
        ++textures;
    }
    size_t samplers = 0;
    for (const ShaderNamedBinding& named : shader.namedBindings)
    {
        if (named.set != 0 || named.binding < 11 || named.kind != uint8_t(RHI::BindingKind::Sampler))
            continue;
        const size_t i = samplers++;
        RHI::SamplerHandle sampler;
        if (i < std::min<size_t>(textures, remembered.size()) && remembered[i] != nullptr)
            sampler = GetTextureSampler(state, *remembered[i]);
        writer.SetSampler(named.binding, sampler ? sampler : state.linearClampSampler);
    }
}

bool CommitViewSet(RenderState& state, RHI::CommandList& list, RHI::PipelineHandle pipeline, const ShaderAsset& shader,
                   const RHI::UploadAllocation& constants, const ViewSetTextures& textures)
{
    bool declared[10] = {};
    for (const ShaderBindingEntry& binding : shader.bindings)
        if (binding.set == 0 && binding.binding <= 9)
            declared[binding.binding] = true;
    RHI::TransientSetWriter writer;
    RHI::CreateTransientSet(writer, *state.device, pipeline, 0);
    if (declared[0])
        writer.SetBuffer(0, constants.buffer, constants.offset, sizeof(SceneConstants));
    bool shadows = false;
    if (declared[1] && textures.shadow)
    {
        writer.SetTexture(1, textures.shadow);
        shadows = true;
    }
    if (declared[3] && textures.punctualShadow)
    {
        writer.SetTexture(3, textures.punctualShadow);
        shadows = true;
    }
    if (declared[2] && shadows)
        writer.SetSampler(2, state.shadowGatherSampler);
    if (declared[4])
    {
        writer.SetTexture(4, textures.environment ? textures.environment : state.defaultEnvironment);
        if (declared[5])
            writer.SetSampler(5, state.linearClampSampler);
    }
    if (declared[9])
        writer.SetTexture(9, textures.environment2 ? textures.environment2 : state.defaultEnvironment);
    if (declared[8])
        writer.SetTexture(8, state.probeArray ? state.probeArray : state.defaultReflectionProbes);
    if (declared[6])
    {
        writer.SetTexture(6, textures.ambientOcclusion ? textures.ambientOcclusion : state.defaultAmbientOcclusion);
        if (declared[7])
            writer.SetSampler(7, state.linearClampSampler);
    }
    BindGlobalSet(state, *state.device, writer, shader);
    return CommitAndBindSet(list, writer, 0);
}
} // namespace Quillfern::RenderSystem
