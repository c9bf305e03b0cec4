// The pipeline cache: one RHI pipeline per (shader, version, variant, pass formats, state, features),
// found again by a 64-bit key, with a note of whether the vertex program reads the instance index.
#include "RenderState.h"

#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/ShaderAsset.h>

#include <algorithm>
#include <cstring>
#include <bit>
#include <iterator>
#include <string>
#include <vector>

namespace Quillfern::RenderSystem
{
uint64_t GlobalNameHash(std::string_view name)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : name)
    {
        hash ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(c)));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

namespace
{
void PipelinesSetGlobal(std::string_view name, uint8_t kind, const float (&value)[4], int32_t integer)
{
    RenderState* state = GetState();
    if (state == nullptr)
        return;
    const uint64_t hash = GlobalNameHash(name);
    for (GlobalShaderValue& global : state->globalValues)
        if (global.hash == hash)
        {
            global.kind = kind;
            std::copy(std::begin(value), std::end(value), global.value);
            global.integer = integer;
            return;
        }
    GlobalShaderValue global;
    global.name = std::string(name);
    global.hash = hash;
    global.kind = kind;
    std::copy(std::begin(value), std::end(value), global.value);
    global.integer = integer;
    state->globalValues.push_back(std::move(global));
}
} // namespace

void SetGlobalFloat(std::string_view name, float value) { PipelinesSetGlobal(name, 1, {value, 0.0f, 0.0f, 0.0f}, 0); }
void SetGlobalVector(std::string_view name, const float (&value)[4]) { PipelinesSetGlobal(name, 4, value, 0); }
void SetGlobalInt(std::string_view name, int32_t value) { PipelinesSetGlobal(name, 5, {0.0f, 0.0f, 0.0f, 0.0f}, value); }

void SetGlobalTexture(std::string_view name, uint64_t textureAsset)
{
    RenderState* state = GetState();
    if (state == nullptr)
        return;
    const uint64_t hash = GlobalNameHash(name);
    for (auto& entry : state->globalTextures)
        if (entry.first == hash)
        {
            entry.second = textureAsset;
            return;
        }
    state->globalTextures.emplace_back(hash, textureAsset);
}

void ClearGlobal(std::string_view name)
{
    RenderState* state = GetState();
    if (state == nullptr)
        return;
    const uint64_t hash = GlobalNameHash(name);
    std::erase_if(state->globalValues, [hash](const GlobalShaderValue& global) { return global.hash == hash; });
    std::erase_if(state->globalTextures, [hash](const auto& entry) { return entry.first == hash; });
}

void ClearGlobals()
{
    if (RenderState* state = GetState())
    {
        state->globalValues.clear();
        state->globalTextures.clear();
    }
}

uint64_t ComputePipelineKey(const PipelineKeyInput& input, const PipelineState& state)
{
    uint64_t hash = state.blend;
    for (uint8_t byte : {state.depth, state.cull, state.topology, state.wireframe, state.dynamicDepthBias})
        hash = hash * 31 + byte;
    if (state.dynamicDepthBias == 0)
    {
        // The state is packed: copy the floats out before taking their bits.
        const float constant = state.depthBiasConstant;
        const float slope = state.depthBiasSlope;
        hash = hash * 31 + std::bit_cast<uint32_t>(constant);
        hash = hash * 31 + std::bit_cast<uint32_t>(slope);
    }
    hash = hash * 31 + state.depthCompare;
    const uint64_t formats = static_cast<uint64_t>(input.depthFormat) | static_cast<uint64_t>(input.colorFormat) << 8 |
                             static_cast<uint64_t>(input.samples) << 24 | static_cast<uint64_t>(input.kind) << 62;
    uint64_t key = (static_cast<uint64_t>(static_cast<int64_t>(input.variant)) << 40) ^ formats ^
                   (input.shader * 0x100000001b3ull) ^ (static_cast<uint64_t>(input.shaderVersion) << 32) ^
                   (hash * 0x100000001b3ull);
    if (input.crossFade)
        key ^= 0x9e3779b97f4a7c15ull;
    if (input.gammaOutput)
        key ^= 0x165667b19e3779f9ull;
    if (input.momentShadows)
        key ^= 0xc2b2ae3d27d4eb4full;
    return key;
}

bool ProgramReadsInstanceIndex(std::span<const uint32_t> words)
{
    if (words.size() < 6)
        return false;
    std::vector<uint32_t> targets;
    size_t at = 5;
    while (at < words.size())
    {
        const uint32_t count = words[at] >> 16;
        const uint32_t opcode = words[at] & 0xFFFFu;
        if (count == 0 || at + count > words.size())
            break;
        if (opcode == 71 && count >= 4 && words[at + 2] == 11 && words[at + 3] == 43)
            targets.push_back(words[at + 1]);
        else if (opcode == 61 && count >= 4 && words[at + 3] != 0 &&
                 std::find(targets.begin(), targets.end(), words[at + 3]) != targets.end())
            return true;
        at += count;
    }
    return false;
}

// Drops the pipelines of shaders that are gone or were reloaded since, and the shaders in use that are
// gone; runs when the cache holds more than 63 entries and has doubled since the last sweep.
void SweepPipelines(RenderState& state)
{
    if (state.pipelineCache.size() <= 63 || state.pipelineCache.size() < 2ull * state.pipelineCacheSwept)
        return;
    for (auto it = state.pipelineCache.begin(); it != state.pipelineCache.end();)
    {
        auto* shader = dynamic_cast<ShaderAsset*>(ObjectRegistry::Resolve(it->second.shader));
        if (shader == nullptr || shader->version != it->second.shaderVersion)
        {
            if (state.device != nullptr)
                RHI::DestroyResource(*state.device, it->second.pipeline);
            it = state.pipelineCache.erase(it);
        }
        else
            ++it;
    }
    std::erase_if(state.shadersInUse, [](uint64_t handle) { return ObjectRegistry::Resolve(handle) == nullptr; });
    state.pipelineCacheSwept = static_cast<uint32_t>(state.pipelineCache.size());
}

RHI::PipelineHandle CachePipeline(uint64_t key, RHI::PipelineHandle pipeline, const ShaderAsset& shader,
                                  bool readsInstanceIndex)
{
    RenderState* state = GetState();
    if (state == nullptr || !pipeline)
        return {};
    SweepPipelines(*state);
    CachedPipeline entry;
    entry.pipeline = pipeline;
    entry.shader = shader.GetHandle();
    entry.shaderVersion = shader.version;
    entry.readsInstanceIndex = static_cast<uint8_t>(readsInstanceIndex);
    state->pipelineCache.try_emplace(key, entry);
    if (std::find(state->shadersInUse.begin(), state->shadersInUse.end(), shader.GetHandle()) == state->shadersInUse.end())
        state->shadersInUse.push_back(shader.GetHandle());
    return pipeline;
}

bool PipelineMatches(const CachedPipeline& cached, const PipelineKeyInput& input, const PipelineState& state)
{
    if (cached.described == 0)
        return true;
    const uint8_t flags = uint8_t((input.crossFade ? 1 : 0) | (input.gammaOutput ? 2 : 0) | (input.momentShadows ? 4 : 0));
    return cached.shader == input.shader && cached.shaderVersion == input.shaderVersion && cached.variant == input.variant &&
           cached.colorFormat == input.colorFormat && cached.depthFormat == input.depthFormat && cached.samples == input.samples &&
           cached.kind == uint8_t(input.kind) && cached.flags == flags &&
           std::memcmp(&cached.state, &state, sizeof(PipelineState)) == 0;
}

RHI::PipelineHandle GetPipeline(const ShaderAsset& shader, uint8_t colorFormat, uint8_t depthFormat,
                                const PipelineState* stateOverride, uint32_t samples, int32_t variantIndex,
                                PipelineKind kind, bool* readsInstanceIndex, bool crossFade)
{
    if (readsInstanceIndex != nullptr)
        *readsInstanceIndex = false;
    RenderState* state = GetState();
    if (state == nullptr || state->device == nullptr)
        return {};
    const ShaderVariant* variant = shader.GetVariant(variantIndex);
    if (variant == nullptr)
    {
        variantIndex = 0;
        variant = shader.GetVariant(0);
        if (variant == nullptr)
            return {};
    }
    const ShaderProgram first = kind == PipelineKind::Surface      ? ShaderProgram::SurfaceVertex
                                : kind == PipelineKind::Procedural ? ShaderProgram::ProceduralVertex
                                                                   : ShaderProgram::Compute;
    if (variant->Program(first).empty())
        return {};

    PipelineKeyInput input;
    input.shader = shader.GetHandle();
    input.shaderVersion = shader.version;
    input.variant = variantIndex;
    input.colorFormat = colorFormat;
    input.depthFormat = depthFormat;
    input.samples = samples;
    input.kind = kind;
    input.crossFade = crossFade && kind != PipelineKind::Compute;
    // Surface shaders sampling the shadow texture read moments while moment shadows are on.
    input.momentShadows = kind == PipelineKind::Surface && MomentShadowsOn(*state) &&
                          std::any_of(shader.bindings.begin(), shader.bindings.end(),
                                      [](const ShaderBindingEntry& entry) { return entry.set == 0 && entry.binding == 1; });
    input.gammaOutput = kind != PipelineKind::Compute && state->colorSpace == 1;
    const PipelineState& fixed = stateOverride != nullptr ? *stateOverride : shader.state;
    // A key held by another configuration is passed over to the next one, so that configuration gets a
    // pipeline of its own instead of sharing one built for different state.
    uint64_t key = ComputePipelineKey(input, fixed);
    for (auto found = state->pipelineCache.find(key); found != state->pipelineCache.end(); found = state->pipelineCache.find(++key))
        if (PipelineMatches(found->second, input, fixed))
        {
            if (readsInstanceIndex != nullptr)
                *readsInstanceIndex = found->second.readsInstanceIndex != 0;
            return found->second.pipeline;
        }
    const auto describe = [&](RHI::PipelineHandle made) {
        if (const auto kept = state->pipelineCache.find(key); made && kept != state->pipelineCache.end())
        {
            CachedPipeline& entry = kept->second;
            entry.described = 1;
            entry.colorFormat = input.colorFormat;
            entry.depthFormat = input.depthFormat;
            entry.kind = uint8_t(input.kind);
            entry.flags = uint8_t((input.crossFade ? 1 : 0) | (input.gammaOutput ? 2 : 0) | (input.momentShadows ? 4 : 0));
            entry.variant = input.variant;
            entry.samples = input.samples;
            entry.state = fixed;
        }
    };

    std::vector<RHI::ShaderBinding> bindings;
    bindings.reserve(shader.bindings.size());
    for (const ShaderBindingEntry& entry : shader.bindings)
        bindings.push_back({entry.set, entry.binding, entry.kind, entry.stages});
    const std::string name = shader.virtualPath;
    RHI::Device& device = *state->device;
    if (kind == PipelineKind::Compute)
    {
        const auto kernel = variant->Program(ShaderProgram::Compute);
        RHI::ComputePipelineDesc desc;
        desc.kernelCode = kernel.data();
        desc.kernelCodeSize = kernel.size_bytes();
        desc.bindings = bindings.data();
        desc.bindingCount = bindings.size();
        desc.pushConstantSize = shader.pushConstantSize;
        desc.name = name.c_str();
        const RHI::PipelineHandle pipeline = RHI::CreateComputePipeline(device, desc);
        CachePipeline(key, pipeline, shader, false);
        describe(pipeline);
        return pipeline;
    }

    std::span<const uint32_t> pixel;
    if (kind == PipelineKind::Surface)
        pixel = variant->Program(ShaderProgram::SurfacePixel);
    else if (colorFormat != 0)
    {
        if (colorFormat == static_cast<uint8_t>(RHI::PixelFormat::R32Uint))
        {
            pixel = variant->Program(ShaderProgram::ProceduralPick);
            if (pixel.empty())
                return {};
        }
        else
            pixel = variant->Program(ShaderProgram::ProceduralColor);
    }
    else
    {
        const bool alphaClips =
            shader.templateKind != 0
                ? std::find(variant->keywords.begin(), variant->keywords.end(), "QUILLFERN_ALPHA_CLIP") != variant->keywords.end()
                : !variant->Program(ShaderProgram::ProceduralDepth).empty();
        if (input.crossFade || alphaClips)
            pixel = variant->Program(ShaderProgram::ProceduralDepth);
    }
    std::vector<RHI::SpecializationConstant> constants;
    if (input.crossFade)
        constants.push_back({100, 1});
    if (input.momentShadows)
        constants.push_back({101, 1});
    if (input.gammaOutput)
        constants.push_back({102, 1});
    const auto vertex = variant->Program(first);
    RHI::GraphicsPipelineDesc desc;
    desc.vertexCode = vertex.data();
    desc.vertexCodeSize = vertex.size_bytes();
    desc.pixelCode = pixel.empty() ? nullptr : pixel.data();
    desc.pixelCodeSize = pixel.size_bytes();
    desc.specialization = constants.data();
    desc.specializationCount = constants.size();
    desc.bindings = bindings.data();
    desc.bindingCount = bindings.size();
    desc.pushConstantSize = shader.pushConstantSize;
    desc.blend = fixed.blend;
    desc.depth = fixed.depth;
    desc.cull = fixed.cull;
    desc.topology = fixed.topology;
    desc.wireframe = fixed.wireframe;
    desc.depthBiasConstant = fixed.depthBiasConstant;
    desc.depthBiasSlope = fixed.depthBiasSlope;
    desc.dynamicDepthBias = fixed.dynamicDepthBias;
    desc.depthCompare = fixed.depthCompare;
    if (colorFormat != 0)
    {
        desc.colorFormats[0] = colorFormat;
        desc.colorCount = 1;
    }
    desc.depthFormat = depthFormat;
    desc.name = name.c_str();
    desc.samples = samples;
    const RHI::PipelineHandle pipeline = RHI::CreateGraphicsPipeline(device, desc);
    const bool reads = pipeline && ProgramReadsInstanceIndex(vertex);
    CachePipeline(key, pipeline, shader, reads);
    describe(pipeline);
    if (readsInstanceIndex != nullptr)
        *readsInstanceIndex = reads;
    return pipeline;
}

void ReleasePipelines()
{
    RenderState* state = GetState();
    if (state == nullptr)
        return;
    if (state->device != nullptr)
        for (auto& entry : state->pipelineCache)
            RHI::DestroyResource(*state->device, entry.second.pipeline);
    state->pipelineCache.clear();
    state->pipelineCacheSwept = 0;
}
} // namespace Quillfern::RenderSystem
