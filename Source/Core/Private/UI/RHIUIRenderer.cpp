#include "RHIUIRenderer.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/ShaderAsset.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quillfern::UI
{
namespace
{
constexpr float kUIRendererNoClip = 200000.0f;

// The renderer's name for each pooled target and atlas.
const char* const kUIRendererSamplerNames[5] = {"UILinearClamp", "UILinearWrap", "UINearestClamp", "UINearestWrap",
                                                "UIBilinearClamp"};

bool UIRendererIsSrgb(RHI::PixelFormat format)
{
    return format == RHI::PixelFormat::RGBA8Srgb || format == RHI::PixelFormat::BGRA8Srgb ||
           format == RHI::PixelFormat::BC7Srgb;
}

uint64_t UIRendererBytes(RHI::PixelFormat format, int32_t width, int32_t height)
{
    const uint64_t texels = uint64_t(width) * uint64_t(height);
    switch (format)
    {
    case RHI::PixelFormat::R8Unorm: return texels;
    case RHI::PixelFormat::RGBA16Float: return texels * 8;
    case RHI::PixelFormat::RGBA32Float: return texels * 16;
    case RHI::PixelFormat::BC5Unorm:
    case RHI::PixelFormat::BC7Unorm:
    case RHI::PixelFormat::BC7Srgb:
    case RHI::PixelFormat::BC6HUfloat: return uint64_t((width + 3) / 4) * uint64_t((height + 3) / 4) * 16;
    default: return texels * 4;
    }
}

Vec2I UIRendererExtent(RHI::Device& device, RHI::TextureHandle texture)
{
    const uint64_t extent = RHI::GetTextureExtent(device, texture);
    return {int32_t(uint32_t(extent)), int32_t(uint32_t(extent >> 32))};
}

struct UIRendererPushBlock
{
    float size[2];
    float origin[2];
    uint64_t address;
    uint32_t srgb;
    uint32_t mode;
};
static_assert(sizeof(UIRendererPushBlock) == 32, "the UI shader's push block");
} // namespace

RHIUIRenderer::RHIUIRenderer(RHI::Device* device_)
    : device(device_), pipelines(Memory::GetResource(MemoryTag::UI)), pool(Memory::GetResource(MemoryTag::UI)),
      atlases(Memory::GetResource(MemoryTag::UI))
{
}

RHIUIRenderer::~RHIUIRenderer()
{
    if (device != nullptr)
    {
        DestroyPipelines();
        for (RHI::SamplerHandle& sampler : samplers)
            if (sampler)
                RHI::DestroyResource(*device, sampler);
        if (white)
            RHI::DestroyResource(*device, white);
        for (const PoolEntry& entry : pool)
            RHI::DestroyResource(*device, entry.texture);
        for (RHI::TextureHandle atlas : atlases)
            RHI::DestroyResource(*device, atlas);
    }
    if (shader != 0)
        if (auto* asset = dynamic_cast<Asset*>(ObjectRegistry::Resolve(shader)))
            AssetDatabase::ReleaseRef(asset);
}

void RHIUIRenderer::DestroyPipelines()
{
    for (const PipelineEntry& entry : pipelines)
        if (entry.pipeline)
            RHI::DestroyResource(*device, entry.pipeline);
    pipelines.clear();
}

RHI::PipelineHandle RHIUIRenderer::GetOrCreatePipeline(RHI::PixelFormat format)
{
    if (device == nullptr)
        return {};
    if (shaderTried == 0)
    {
        shaderTried = 1;
        Asset* product = AssetDatabase::LoadProduct(Guid::Parse(ShaderGuid));
        if (auto* loaded = dynamic_cast<ShaderAsset*>(product))
        {
            shader = loaded->GetHandle();
            shaderVersion = loaded->version;
        }
        else
        {
            if (product != nullptr)
                AssetDatabase::ReleaseRef(product);
            QF_LOG_WARN("UI", "the UI shader is unavailable. UI rendering disabled");
        }
    }
    if (shader == 0)
        return {};
    auto* asset = dynamic_cast<ShaderAsset*>(ObjectRegistry::Resolve(shader));
    if (asset == nullptr)
        return {};
    if (asset->version != shaderVersion)
    {
        DestroyPipelines();
        shaderVersion = asset->version;
    }
    for (const PipelineEntry& entry : pipelines)
        if (entry.format == uint8_t(format))
            return entry.pipeline;
    const ShaderVariant* variant = asset->GetVariant(0);
    if (variant == nullptr)
        return {};
    const auto vertex = variant->Program(ShaderProgram::ProceduralVertex);
    const auto pixel = variant->Program(ShaderProgram::ProceduralColor);
    if (vertex.empty() || pixel.empty())
        return {};
    std::vector<RHI::ShaderBinding> bindings;
    bindings.reserve(asset->bindings.size());
    for (const ShaderBindingEntry& entry : asset->bindings)
        bindings.push_back({entry.set, entry.binding, entry.kind, entry.stages});
    // Constant 0: the target stores sRGB, so authored colours are decoded before the hardware encodes.
    const RHI::SpecializationConstant srgbTarget{0, UIRendererIsSrgb(format) ? 1u : 0u};
    RHI::GraphicsPipelineDesc desc;
    desc.vertexCode = vertex.data();
    desc.vertexCodeSize = vertex.size_bytes();
    desc.pixelCode = pixel.data();
    desc.pixelCodeSize = pixel.size_bytes();
    desc.specialization = &srgbTarget;
    desc.specializationCount = 1;
    desc.bindings = bindings.data();
    desc.bindingCount = bindings.size();
    desc.pushConstantSize = asset->pushConstantSize;
    desc.blend = asset->state.blend;
    desc.depth = asset->state.depth;
    desc.cull = asset->state.cull;
    desc.topology = asset->state.topology;
    desc.colorFormats[0] = uint8_t(format);
    desc.colorCount = 1;
    desc.name = "UIPipeline";
    const RHI::PipelineHandle pipeline = RHI::CreateGraphicsPipeline(*device, desc);
    if (pipeline)
        pipelines.push_back({uint8_t(format), pipeline});
    return pipeline;
}

void RHIUIRenderer::UploadWhite()
{
    const uint8_t texel[4] = {255, 255, 255, 255};
    RHI::UploadTexture(*device, white, {texel, 4}, 0, 0);
}

void RHIUIRenderer::CreateSamplersAndWhite()
{
    if (samplersCreated == 0)
    {
        samplersCreated = 1;
        for (uint8_t i = 0; i < 5; ++i)
        {
            RHI::SamplerDesc desc;
            desc.filter = uint8_t(i == 2 || i == 3 ? RHI::SamplerFilter::Nearest : RHI::SamplerFilter::Linear);
            desc.mipLinear = i == 0 || i == 1 ? 1 : 0;
            desc.address = uint8_t(i == 1 || i == 3 ? RHI::SamplerAddress::Repeat : RHI::SamplerAddress::Clamp);
            desc.name = kUIRendererSamplerNames[i];
            samplers[i] = RHI::CreateSamplerResource(*device, &desc);
        }
    }
    if (!white)
    {
        RHI::TextureDesc desc;
        desc.width = 1;
        desc.height = 1;
        desc.format = uint8_t(RHI::PixelFormat::RGBA8Unorm);
        desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::TransferDst;
        desc.name = "UIWhite";
        white = RHI::CreateTextureResource(*device, &desc);
        if (white)
            UploadWhite();
    }
}

RHI::TextureHandle RHIUIRenderer::AcquireTarget(Vec2I size, RHI::PixelFormat format, const char* name)
{
    if (device == nullptr || size.x <= 0 || size.y <= 0)
        return {};
    for (PoolEntry& entry : pool)
        if (entry.inUse == 0 && entry.width == size.x && entry.height == size.y && entry.format == uint8_t(format))
        {
            entry.inUse = 1;
            entry.lastUsed = frameCounter;
            return entry.texture;
        }
    RHI::TextureDesc desc;
    desc.width = size.x;
    desc.height = size.y;
    desc.format = uint8_t(format);
    desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::RenderTarget;
    desc.name = name;
    const RHI::TextureHandle texture = RHI::CreateTextureResource(*device, &desc);
    if (texture)
        pool.push_back({texture, size.x, size.y, uint8_t(format), 1, frameCounter});
    return texture;
}

void RHIUIRenderer::ReleaseTarget(RHI::TextureHandle texture)
{
    if (!texture)
        return;
    for (PoolEntry& entry : pool)
        if (entry.texture.Value == texture.Value)
        {
            entry.inUse = 0;
            return;
        }
}

void RHIUIRenderer::PoolUpkeep()
{
    for (PoolEntry& entry : pool)
        entry.inUse = 0;
    std::erase_if(pool, [this](const PoolEntry& entry) {
        if (entry.lastUsed + PoolIdleFrames >= frameCounter)
            return false;
        RHI::DestroyResource(*device, entry.texture);
        return true;
    });
    while (pool.size() > PoolCapacity)
    {
        auto oldest = pool.begin();
        for (auto it = pool.begin(); it != pool.end(); ++it)
            if (it->lastUsed < oldest->lastUsed)
                oldest = it;
        RHI::DestroyResource(*device, oldest->texture);
        pool.erase(oldest);
    }
}

bool RHIUIRenderer::BeginTarget(const TargetEntry& entry, bool clear)
{
    // Only reached with a command list: Render and the shadow passes hold it in `recording`.
    const RHI::PipelineHandle pipeline = GetOrCreatePipeline(RHI::GetTextureFormat(*device, entry.texture));
    if (!pipeline || recording == nullptr)
        return false;
    RHI::ColorAttachment color;
    color.texture = entry.texture;
    color.load = uint8_t(clear ? RHI::AttachmentLoad::Clear : RHI::AttachmentLoad::Load);
    const RHI::RenderPassDesc pass{&color, 1, nullptr};
    RHI::BeginRenderPass(*recording, &pass);
    RHI::SetPipeline(*recording, pipeline);
    const RHI::Rect rect{0, 0, entry.size.x, entry.size.y};
    RHI::SetViewport(*recording, &rect);
    RHI::SetScissor(*recording, &rect);
    return true;
}

RHI::TextureHandle RHIUIRenderer::ResolveTexture(uint64_t texture) const
{
    const RHI::TextureHandle handle{texture};
    return texture == 0 || !RHI::IsTextureAlive(*device, handle) ? white : handle;
}

bool RHIUIRenderer::BindTextureSet(RHI::CommandList& list, RHI::PipelineHandle pipeline, RHI::TextureHandle texture,
                                   uint8_t sampler, uint32_t& srgb)
{
    RHI::TransientSetWriter writer;
    RHI::CreateTransientSet(writer, *device, pipeline, 1);
    writer.SetTexture(1, texture).SetSampler(2, samplers[std::min<uint8_t>(sampler, 4)]);
    // Kept across frames: the same texture and sampler bind the same set every frame.
    VkDescriptorSet set = writer.CommitKept();
    if (set == nullptr)
        return false;
    RHI::BindTransientSet(list, 1, set);
    srgb = UIRendererIsSrgb(RHI::GetTextureFormat(*device, texture)) ? 1 : 0;
    if (texture == white)
        ++lastWhiteBinds;
    return true;
}

void RHIUIRenderer::Push(RHI::CommandList& list, Vec2I size, Vec2 origin, uint64_t address, uint32_t srgb, uint32_t mode)
{
    UIRendererPushBlock block{{float(size.x), float(size.y)}, {origin.x, origin.y}, address, srgb, mode};
    RHI::PushConstants(list, {reinterpret_cast<const uint8_t*>(&block), sizeof(block)});
    ++lastPushes;
}

void RHIUIRenderer::Render(const RenderList& list, const RenderTarget& target)
{
    lastDrawCalls = 0;
    lastInstances = 0;
    lastWhiteBinds = 0;
    lastPushes = 0;
    if (device == nullptr || target.commandList == nullptr || !target.texture || list.commands.empty() ||
        list.instances.empty())
        return;
    RHI::CommandList& cl = *target.commandList;
    if (!GetOrCreatePipeline(RHI::GetTextureFormat(*device, target.texture)))
        return;
    CreateSamplersAndWhite();

    uint32_t requests = 0;
    if (list.shadowAtlasSize[0] > 0 && list.shadowAtlasSize[1] > 0)
        for (const ShadowRequest& request : list.shadowRequests)
            requests += request.tileWidth > 0 && request.tileHeight > 0 ? 1 : 0;
    const uint64_t instanceBytes = list.instances.size() * sizeof(RenderInstance);
    const RHI::UploadAllocation upload =
        RHI::AllocateUpload(*device, instanceBytes + uint64_t(requests) * sizeof(RenderInstance), 16);
    if (upload.mapped == nullptr)
        return;
    std::memcpy(upload.mapped, list.instances.data(), instanceBytes);
    auto* extra = reinterpret_cast<RenderInstance*>(static_cast<uint8_t*>(upload.mapped) + instanceBytes);
    if (requests > 0)
        for (const ShadowRequest& request : list.shadowRequests)
        {
            if (request.tileWidth <= 0 || request.tileHeight <= 0)
                continue;
            RenderInstance tile;
            tile.position[0] = float(request.atlasX);
            tile.position[1] = float(request.atlasY);
            tile.size[0] = float(request.tileWidth);
            tile.size[1] = float(request.tileHeight);
            std::fill(tile.color, tile.color + 4, 1.0f);
            std::fill(tile.color2, tile.color2 + 4, 1.0f);
            tile.clip[0] = tile.clip[1] = -kUIRendererNoClip * 0.5f;
            tile.clip[2] = tile.clip[3] = kUIRendererNoClip;
            tile.softness = request.blur;
            *extra++ = tile;
        }
    const uint64_t base = RHI::GetBufferDeviceAddress(*device, upload.buffer);
    if (base == 0)
        return;
    const uint64_t address = base + upload.offset;

    PoolUpkeep();
    recording = &cl;
    RHI::TextureHandle atlas{};
    if (requests > 0)
        atlas = DrawShadowMasks(cl, list, address, address + instanceBytes, requests);

    std::pmr::vector<TargetEntry> stack(Memory::GetResource(MemoryTag::UI));
    stack.push_back({target.texture, {target.width, target.height}, {0, 0}, 0});
    if (!BeginTarget(stack.back(), false))
    {
        recording = nullptr;
        return;
    }
    DrawState bound;
    RHI::TextureHandle lastLayer{};
    const auto resume = [&](bool clear) {
        bound = DrawState{};
        return BeginTarget(stack.back(), clear);
    };
    for (const RenderCommand& command : list.commands)
    {
        switch (RenderCommandKind(command.kind))
        {
        case RenderCommandKind::BeginLayer:
        {
            RHI::EndRenderPass(cl);
            const float x0 = std::floor(command.rect[0]), y0 = std::floor(command.rect[1]);
            const Vec2I size{std::max(1, int32_t(std::ceil(command.rect[0] + command.rect[2]) - x0)),
                             std::max(1, int32_t(std::ceil(command.rect[1] + command.rect[3]) - y0))};
            const RHI::TextureHandle layer = AcquireTarget(size, RHI::PixelFormat::RGBA16Float, "UILayer");
            if (layer)
            {
                RHI::TransitionTexture(cl, layer, RHI::ResourceState::RenderTarget);
                stack.push_back({layer, size, {x0, y0}, 1});
                if (!resume(true))
                {
                    const TargetEntry parent = stack[stack.size() - 2];
                    stack.back() = {parent.texture, parent.size, parent.origin, 0};
                    resume(false);
                }
            }
            else
            {
                TargetEntry copy = stack.back();
                copy.ownsLayer = 0;
                stack.push_back(copy);
                resume(false);
            }
            break;
        }
        case RenderCommandKind::EndLayer:
        {
            if (stack.size() <= 1)
                break;
            RHI::EndRenderPass(cl);
            const TargetEntry top = stack.back();
            stack.pop_back();
            // The previous last layer can no longer be composited (texture -1 names only the newest), so
            // its target is free for a later layer of this list: rows of faded siblings share targets
            // instead of holding one each until the next upkeep.
            ReleaseTarget(lastLayer);
            if (top.ownsLayer != 0)
            {
                RHI::TransitionTexture(cl, top.texture, RHI::ResourceState::ShaderResource);
                lastLayer = top.texture;
            }
            else
                lastLayer = {};
            resume(false);
            break;
        }
        case RenderCommandKind::Draw:
        {
            if (command.instanceCount == 0)
                break;
            RHI::TextureHandle texture;
            if (command.texture == kShadowAtlasTexture)
            {
                if (!atlas)
                    break;
                texture = atlas;
            }
            else if (command.texture == kLayerTexture)
            {
                if (!lastLayer || !RHI::IsTextureAlive(*device, lastLayer))
                    break;
                texture = lastLayer;
            }
            else
                texture = ResolveTexture(command.texture);
            const TargetEntry& top = stack.back();
            if (texture.Value != bound.texture || command.sampler != bound.sampler)
            {
                const RHI::PipelineHandle pipeline = GetOrCreatePipeline(RHI::GetTextureFormat(*device, top.texture));
                uint32_t srgb = 0;
                if (!BindTextureSet(cl, pipeline, texture, command.sampler, srgb))
                    break;
                bound.texture = texture.Value;
                bound.sampler = command.sampler;
                if (srgb != bound.srgb)
                    bound.address = 0; // the flag travels in the push block
                bound.srgb = srgb;
            }
            // One push per target (and sRGB flag): each draw starts at its first instance's six vertices.
            if (bound.address != address)
            {
                Push(cl, top.size, top.origin, address, bound.srgb, 0);
                bound.address = address;
            }
            RHI::Draw(cl, 6 * command.instanceCount, 1, 6 * command.firstInstance);
            ++lastDrawCalls;
            lastInstances += command.instanceCount;
            break;
        }
        default: break;
        }
    }
    while (stack.size() > 1)
    {
        RHI::EndRenderPass(cl);
        const TargetEntry top = stack.back();
        stack.pop_back();
        if (top.ownsLayer != 0)
            RHI::TransitionTexture(cl, top.texture, RHI::ResourceState::ShaderResource);
        resume(false);
    }
    RHI::EndRenderPass(cl);
    recording = nullptr;
}

RHI::TextureHandle RHIUIRenderer::DrawShadowMasks(RHI::CommandList& list, const RenderList& renderList,
                                                  uint64_t instanceAddress, uint64_t requestAddress,
                                                  uint32_t requestCount)
{
    if (requestCount == 0 || !GetOrCreatePipeline(RHI::PixelFormat::R8Unorm))
        return {};
    const Vec2I atlasSize{renderList.shadowAtlasSize[0], renderList.shadowAtlasSize[1]};
    const RHI::TextureHandle mask = AcquireTarget(atlasSize, RHI::PixelFormat::R8Unorm, "UIShadowMask");
    const RHI::TextureHandle blur = AcquireTarget(atlasSize, RHI::PixelFormat::R8Unorm, "UIShadowBlur");
    if (!mask || !blur)
        return {};
    RHI::CommandList* outer = recording;
    recording = &list;
    drawing = &renderList;
    drawingAddress = instanceAddress;

    // Coverage of every tiled scope, each clipped to its tile.
    RHI::TransitionTexture(list, mask, RHI::ResourceState::RenderTarget);
    const TargetEntry maskEntry{mask, atlasSize, {0, 0}, 0};
    if (BeginTarget(maskEntry, true))
    {
        const auto& commands = renderList.commands;
        for (size_t i = 0; i < commands.size(); ++i)
        {
            if (RenderCommandKind(commands[i].kind) != RenderCommandKind::BeginShadow ||
                commands[i].shadowRequest >= renderList.shadowRequests.size())
                continue;
            const ShadowRequest& request = renderList.shadowRequests[commands[i].shadowRequest];
            if (request.tileWidth <= 0 || request.tileHeight <= 0)
                continue;
            size_t end = i + 1;
            for (int depth = 1; end < commands.size(); ++end)
            {
                const auto kind = RenderCommandKind(commands[end].kind);
                depth += kind == RenderCommandKind::BeginShadow ? 1 : kind == RenderCommandKind::EndShadow ? -1 : 0;
                if (depth == 0)
                    break;
            }
            CoverageTarget target{&list, mask, atlasSize,
                                  {request.atlasX, request.atlasY, request.tileWidth, request.tileHeight}};
            RHI::SetScissor(list, &target.tile);
            const Vec2 offset{request.content[0] - float(request.atlasX + request.margin),
                              request.content[1] - float(request.atlasY + request.margin)};
            // The command right after the begin is the scope's own atlas draw.
            DrawCoverage(i + 2, end, target, offset);
        }
        RHI::EndRenderPass(list);
    }
    RHI::TransitionTexture(list, mask, RHI::ResourceState::ShaderResource);

    // Two blur passes, one quad per tile.
    const auto blurPass = [&](RHI::TextureHandle from, RHI::TextureHandle into, uint32_t mode) {
        RHI::TransitionTexture(list, into, RHI::ResourceState::RenderTarget);
        const TargetEntry entry{into, atlasSize, {0, 0}, 0};
        if (BeginTarget(entry, true))
        {
            uint32_t srgb = 0;
            if (BindTextureSet(list, GetOrCreatePipeline(RHI::PixelFormat::R8Unorm), from, UISampler::NearestClamp, srgb))
            {
                Push(list, atlasSize, {0, 0}, requestAddress, 0, mode);
                RHI::Draw(list, 6 * requestCount, 1);
            }
            RHI::EndRenderPass(list);
        }
        RHI::TransitionTexture(list, into, RHI::ResourceState::ShaderResource);
    };
    blurPass(mask, blur, 2);
    blurPass(blur, mask, 3);
    recording = outer;
    drawing = nullptr;
    return mask;
}

void RHIUIRenderer::DrawCoverage(size_t first, size_t end, const CoverageTarget& target, Vec2 offset)
{
    RHI::CommandList& list = *target.list;
    const auto& commands = drawing->commands;
    const RHI::PipelineHandle maskPipeline = GetOrCreatePipeline(RHI::PixelFormat::R8Unorm);
    DrawState bound;
    for (size_t i = first; i < end && i < commands.size(); ++i)
    {
        const RenderCommand& command = commands[i];
        const auto kind = RenderCommandKind(command.kind);
        if (kind == RenderCommandKind::Draw)
        {
            if (command.instanceCount == 0 || command.texture == kLayerTexture || command.texture == kShadowAtlasTexture)
                continue;
            const RHI::TextureHandle texture = ResolveTexture(command.texture);
            if (texture.Value != bound.texture || command.sampler != bound.sampler)
            {
                uint32_t srgb = 0;
                if (!BindTextureSet(list, maskPipeline, texture, command.sampler, srgb))
                    continue;
                bound.texture = texture.Value;
                bound.sampler = command.sampler;
                if (srgb != bound.srgb)
                    bound.address = 0;
                bound.srgb = srgb;
            }
            if (bound.address != drawingAddress)
            {
                Push(list, target.atlasSize, offset, drawingAddress, bound.srgb, 1);
                bound.address = drawingAddress;
            }
            RHI::Draw(list, 6 * command.instanceCount, 1, 6 * command.firstInstance);
            continue;
        }
        if (kind != RenderCommandKind::BeginLayer)
            continue;
        size_t layerEnd = i + 1;
        for (int depth = 1; layerEnd < end; ++layerEnd)
        {
            const auto k = RenderCommandKind(commands[layerEnd].kind);
            depth += k == RenderCommandKind::BeginLayer ? 1 : k == RenderCommandKind::EndLayer ? -1 : 0;
            if (depth == 0)
                break;
        }
        const size_t compositeIndex = layerEnd + 1;
        const bool rotatedComposite =
            compositeIndex < end && RenderCommandKind(commands[compositeIndex].kind) == RenderCommandKind::Draw &&
            commands[compositeIndex].texture == kLayerTexture && commands[compositeIndex].instanceCount > 0 &&
            (drawing->instances[commands[compositeIndex].firstInstance].flags & InstanceFlags::Rotated) != 0;
        if (!rotatedComposite)
            continue; // the inside goes straight into the mask; its composite is skipped
        // A rotated layer is flattened first so that its shadow turns with it.
        const float left = std::floor(command.rect[0]), top = std::floor(command.rect[1]);
        const Vec2I size{std::max(1, int32_t(std::ceil(command.rect[0] + command.rect[2]) - left)),
                         std::max(1, int32_t(std::ceil(command.rect[1] + command.rect[3]) - top))};
        const RHI::TextureHandle layer = AcquireTarget(size, RHI::PixelFormat::RGBA16Float, "UIShadowLayer");
        if (!layer)
        {
            i = compositeIndex;
            continue;
        }
        RHI::EndRenderPass(list);
        RHI::TransitionTexture(list, layer, RHI::ResourceState::RenderTarget);
        if (BeginTarget({layer, size, {left, top}, 1}, true))
        {
            // The inside in normal colours: alpha is what the mask pass takes from the composite.
            const RHI::PipelineHandle layerPipeline = GetOrCreatePipeline(RHI::PixelFormat::RGBA16Float);
            DrawState inner;
            for (size_t j = i + 1; j < layerEnd; ++j)
            {
                const RenderCommand& c = commands[j];
                if (RenderCommandKind(c.kind) != RenderCommandKind::Draw || c.instanceCount == 0 ||
                    c.texture == kLayerTexture || c.texture == kShadowAtlasTexture)
                    continue;
                const RHI::TextureHandle texture = ResolveTexture(c.texture);
                if (texture.Value != inner.texture || c.sampler != inner.sampler)
                {
                    uint32_t srgb = 0;
                    if (!BindTextureSet(list, layerPipeline, texture, c.sampler, srgb))
                        continue;
                    inner.texture = texture.Value;
                    inner.sampler = c.sampler;
                    if (srgb != inner.srgb)
                        inner.address = 0;
                    inner.srgb = srgb;
                }
                if (inner.address != drawingAddress)
                {
                    Push(list, size, {left, top}, drawingAddress, inner.srgb, 0);
                    inner.address = drawingAddress;
                }
                RHI::Draw(list, 6 * c.instanceCount, 1, 6 * c.firstInstance);
            }
            RHI::EndRenderPass(list);
        }
        RHI::TransitionTexture(list, layer, RHI::ResourceState::ShaderResource);
        BeginTarget({target.mask, target.atlasSize, {0, 0}, 0}, false);
        RHI::SetScissor(list, &target.tile);
        bound = DrawState{};
        const RenderCommand& composite = commands[compositeIndex];
        uint32_t srgb = 0;
        if (BindTextureSet(list, maskPipeline, layer, composite.sampler, srgb))
        {
            bound.texture = layer.Value;
            bound.sampler = composite.sampler;
            Push(list, target.atlasSize, offset, drawingAddress, 0, 1);
            bound.address = drawingAddress;
            bound.srgb = 0;
            RHI::Draw(list, 6 * composite.instanceCount, 1, 6 * composite.firstInstance);
        }
        i = compositeIndex;
    }
}

void RHIUIRenderer::ClearAtlas(RHI::TextureHandle texture)
{
    const Vec2I size = UIRendererExtent(*device, texture);
    std::vector<uint8_t> zeros(UIRendererBytes(RHI::GetTextureFormat(*device, texture), size.x, size.y), 0);
    RHI::UploadTexture(*device, texture, zeros, 0, 0);
}

RHI::TextureHandle RHIUIRenderer::CreateAtlasTexture(Vec2I size, uint8_t kind)
{
    if (device == nullptr || size.x <= 0 || size.y <= 0)
        return {};
    RHI::TextureDesc desc;
    desc.width = size.x;
    desc.height = size.y;
    desc.format = uint8_t(kind == 0 ? RHI::PixelFormat::R8Unorm : RHI::PixelFormat::RGBA8Unorm);
    desc.usage = RHI::TextureUsage::Sampled | RHI::TextureUsage::TransferDst;
    desc.name = kind == 0 ? "UIGlyphAtlas" : "UIIconAtlas";
    const RHI::TextureHandle texture = RHI::CreateTextureResource(*device, &desc);
    if (!texture)
        return {};
    ClearAtlas(texture);
    atlases.push_back(texture);
    return texture;
}

bool RHIUIRenderer::UploadAtlasRegion(RHI::TextureHandle texture, const AtlasRect& rect, const uint8_t* pixels,
                                      uint64_t length)
{
    if (device == nullptr)
        return false;
    if (!texture)
        return true;
    if (!RHI::IsTextureAlive(*device, texture) || pixels == nullptr || rect.width <= 0 || rect.height <= 0)
        return false;
    const uint64_t needed = UIRendererBytes(RHI::GetTextureFormat(*device, texture), rect.width, rect.height);
    if (length < needed)
        return false;
    const RHI::TextureRegion region{rect.x, rect.y, rect.width, rect.height};
    RHI::UploadTextureRegion(*device, texture, {pixels, needed}, &region, 0);
    return true;
}

void RHIUIRenderer::OnDeviceRestored()
{
    if (device == nullptr)
        return;
    DestroyPipelines();
    if (white)
        UploadWhite();
    for (RHI::TextureHandle atlas : atlases)
        if (RHI::IsTextureAlive(*device, atlas))
            ClearAtlas(atlas);
}
// One render of the context into a fresh cleared target, read back as RGBA8.
bool RenderContextPixels(RHI::Device& device, RHIUIRenderer& renderer, Context& context, int32_t w, int32_t h,
                         std::vector<uint8_t>& pixels)
{
    RHI::TextureDesc desc;
    desc.width = w;
    desc.height = h;
    desc.format = uint8_t(RHI::PixelFormat::RGBA8Unorm);
    desc.usage = RHI::TextureUsage::RenderTarget | RHI::TextureUsage::TransferSrc | RHI::TextureUsage::Sampled;
    desc.name = "UI offscreen target";
    const RHI::TextureHandle target = RHI::CreateTextureResource(device, &desc);
    if (!target)
        return false;
    context.Update();
    RenderList list;
    context.Paint(list);
    RHI::CommandList& commands = RHI::BeginFrame(device);
    RHI::TransitionTexture(commands, target, RHI::ResourceState::RenderTarget);
    RHI::ColorAttachment color;
    color.texture = target;
    color.load = uint8_t(RHI::AttachmentLoad::Clear);
    const RHI::RenderPassDesc pass{&color, 1, nullptr};
    RHI::BeginRenderPass(commands, &pass);
    RHI::EndRenderPass(commands);
    renderer.AdvanceFrame();
    renderer.Render(list, {&commands, target, w, h});
    RHI::TransitionTexture(commands, target, RHI::ResourceState::TransferSrc);
    RHI::EndFrame(device);
    pixels.assign(size_t(w) * size_t(h) * 4, 0);
    RHI::ReadbackTexture(device, target, pixels, 0, 0);
    RHI::DestroyResource(device, target);
    return true;
}
} // namespace Quillfern::UI
