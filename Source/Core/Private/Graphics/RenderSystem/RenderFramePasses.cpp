// Frame passes: the registry, the builder that turns a pass's steps into "Render.BeforeFrame" graph
// passes, and the context that checks each dispatch and copy against the step's declarations and the
// kernel's reflected bindings before recording it.
#include "RenderState.h"

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/FramePass.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TextureAsset.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Quillfern
{
namespace
{
constexpr const char* FramePassCategory = "Graphics";
constexpr const char* FramePassFile = "Source/Core/Private/Graphics/RenderSystem";

struct FramePassRegistry
{
    std::vector<std::pair<FramePass*, uint64_t>> passes; // removed entries stay as null until the list is idle
};
FramePassRegistry FramePassOwnRegistry;
FramePassRegistry* FramePassAdopted = nullptr;
FramePassRegistry& FramePassList() { return FramePassAdopted != nullptr ? *FramePassAdopted : FramePassOwnRegistry; }

// User data of a step: the pass index and the step number.
struct FramePassStepData
{
    uint32_t index = 0;
    uint32_t step = 0;
};

#define QF_FRAME_PASS_WARN(function, ...) QF_LOG_AT(LogLevel::Warn, FramePassCategory, FramePassFile, __LINE__, function, __VA_ARGS__)

// The first declaration of the step naming the buffer, or the end.
uint32_t FramePassFindBuffer(const FrameGraphPass& pass, RHI::BufferHandle buffer)
{
    for (uint32_t i = 0; i < pass.accessCount; ++i)
        if (pass.GetKind(i) == FrameGraphPass::BufferKind && pass.GetBuffer(i) == buffer && buffer)
            return i;
    return pass.accessCount;
}

const ShaderBindingEntry* FramePassKernelBinding(const ShaderAsset& shader, uint32_t binding)
{
    for (const ShaderBindingEntry& entry : shader.bindings)
        if (entry.set == 0 && entry.binding == binding)
            return &entry;
    return nullptr;
}

const char* FramePassDimensionName(uint8_t dimension)
{
    switch (dimension)
    {
    case 1: return "2D array";
    case 2: return "3D";
    case 3: return "cube";
    case 4: return "cube array";
    default: return "2D";
    }
}

uint64_t FramePassFnv(std::string_view text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : text)
    {
        hash ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// An asset texture for a kernel binding: its own when its dimension is the declared one, else (warned once
// per kernel, binding and texture) the fallback of the binding's default texel.
void FramePassResolveTexture(RenderSystem::RenderState& state, const ShaderAsset& shader, const KernelImageBinding& image,
                             RHI::TextureHandle& texture, RHI::SamplerHandle& sampler)
{
    uint8_t declared = 0;
    std::string_view name;
    for (const ShaderNamedBinding& named : shader.namedBindings)
        if (named.set == 0 && named.binding == image.binding)
        {
            declared = named.dimension;
            name = named.name;
        }
    if (auto* asset = dynamic_cast<TextureAsset*>(ObjectRegistry::Resolve(image.textureAsset)); asset != nullptr && asset->gpuTexture)
    {
        if (asset->GetSampleDimension() == declared)
        {
            texture = asset->gpuTexture;
            sampler = RenderSystem::GetTextureSampler(state, *asset);
            if (!sampler)
                sampler = state.defaultRepeatSampler;
            return;
        }
        const Guid guid = asset->assetId;
        const uint64_t key = guid.A ^ guid.B ^ ((FramePassFnv(RenderSystem::AssetDisplayName(&shader)) ^ (uint64_t(image.binding) << 32)) * 0x100000001b3ull);
        if (std::find(state.dimensionWarnings.begin(), state.dimensionWarnings.end(), key) == state.dimensionWarnings.end())
        {
            state.dimensionWarnings.push_back(key);
            QF_FRAME_PASS_WARN("ResolveKernelTexture", "kernel '{}': binding {} samples a {} texture and '{}' is {} (sampling its fallback)",
                               RenderSystem::AssetDisplayName(&shader), image.binding, FramePassDimensionName(declared), RenderSystem::AssetDisplayName(asset),
                               FramePassDimensionName(asset->GetSampleDimension()));
        }
    }
    texture = RenderSystem::GetFallbackTexture(state, declared, shader.GetParameterType(name));
    sampler = state.defaultRepeatSampler;
}
} // namespace

void FramePasses::Register(FramePass* pass, uint64_t owner)
{
    if (pass != nullptr)
        FramePassList().passes.emplace_back(pass, owner);
}

void FramePasses::Unregister(FramePass* pass)
{
    for (auto& entry : FramePassList().passes)
        if (entry.first == pass)
            entry = {nullptr, 0};
}

void FramePasses::UnregisterOwner(uint64_t owner)
{
    for (auto& entry : FramePassList().passes)
        if (entry.first != nullptr && entry.second == owner)
            entry = {nullptr, 0};
}

uint32_t FramePasses::GetCount() { return static_cast<uint32_t>(FramePassList().passes.size()); }

FramePass* FramePasses::Get(uint32_t index)
{
    const auto& passes = FramePassList().passes;
    return index < passes.size() ? passes[index].first : nullptr;
}

void FramePasses::DeclareAll(FrameGraph& graph)
{
    auto& passes = FramePassList().passes;
    // Removed passes leave the list between frames, so indices stay put while steps may run.
    std::erase_if(passes, [](const auto& entry) { return entry.first == nullptr; });
    for (uint32_t i = 0; i < passes.size(); ++i)
        if (FramePass* pass = passes[i].first)
            pass->Declare(FramePassBuilder{&graph, i, 0, 0});
}

void FramePasses::PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::FramePasses, &FramePassList()); }
void FramePasses::AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::FramePasses))
        FramePassAdopted = static_cast<FramePassRegistry*>(host);
}

void FramePassBuilder::AddStep()
{
    if (graph == nullptr)
        return;
    const FramePassStepData data{framePassIndex, stepCount};
    graph->AddPass("Render.BeforeFrame", passFlags, &FramePassBuilder::RunStep,
                   std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&data), sizeof(data)));
    ++stepCount;
}

uint16_t FramePassBuilder::ReadBuffer(RHI::BufferHandle buffer, RHI::ResourceState state)
{
    if (graph == nullptr)
        return FrameGraph::NoResource;
    if (stepCount == 0)
    {
        QF_FRAME_PASS_WARN("ReadBuffer", "a frame pass declared a buffer read before its 1st step. Nothing declared");
        return FrameGraph::NoResource;
    }
    return graph->Read(graph->ImportBuffer(buffer, 1), state);
}

uint16_t FramePassBuilder::WriteBuffer(RHI::BufferHandle buffer, RHI::ResourceState state)
{
    if (graph == nullptr)
        return FrameGraph::NoResource;
    if (stepCount == 0)
    {
        QF_FRAME_PASS_WARN("WriteBuffer", "a frame pass declared a buffer write before its 1st step. Nothing declared");
        return FrameGraph::NoResource;
    }
    return graph->Write(graph->ImportBuffer(buffer, 1), state);
}

CameraDepthInput FramePassBuilder::ReadCameraDepth(uint64_t cameraHandle)
{
    CameraDepthInput result;
    RenderSystem::RenderState* state = RenderSystem::GetState();
    if (graph == nullptr || state == nullptr)
        return result;
    if (stepCount == 0)
    {
        QF_FRAME_PASS_WARN("ReadCameraDepth", "a frame pass read a camera's depth before its 1st step. Nothing declared");
        return result;
    }
    const FrameGraphPass* last = graph->GetPass(graph->GetPassCount() - 1);
    if (last != nullptr && last->accessCount >= 9)
    {
        QF_FRAME_PASS_WARN("ReadCameraDepth",
                           "a frame pass read a camera's depth after its step's {} slot(s) were declared. Read it before the buffers", 9);
        return result;
    }
    RHI::TextureHandle texture = RenderSystem::GetFallbackTexture(*state, 0, FallbackTexel::Black);
    if (dynamic_cast<Camera*>(ObjectRegistry::Resolve(cameraHandle)) != nullptr)
    {
        auto found = std::find_if(state->cameraDepthRequests.rbegin(), state->cameraDepthRequests.rend(),
                                  [cameraHandle](const RenderSystem::CameraDepthRequest& r) { return r.camera == cameraHandle; });
        RenderSystem::CameraDepthRequest* request = nullptr;
        if (found != state->cameraDepthRequests.rend())
            request = &*found;
        else
        {
            state->cameraDepthRequests.emplace_back();
            request = &state->cameraDepthRequests.back();
            request->camera = cameraHandle;
        }
        request->requestedFrame = state->frameNumber;
        if (request->valid != 0 && request->depth)
        {
            texture = request->depth;
            result.view = request->view;
            result.projection = request->projection;
            result.width = request->width;
            result.height = request->height;
        }
    }
    if (texture)
    {
        const uint16_t resource = graph->ImportTexture(texture, 0, RHI::ResourceState{});
        graph->Read(resource, RHI::ResourceState::ShaderResource);
        result.texture = resource;
    }
    return result;
}

void FramePassBuilder::RunStep(PassCounters& context, const FrameGraphPass& pass)
{
    FramePassStepData data;
    std::memcpy(&data, pass.userData, sizeof(data));
    FramePass* framePass = FramePasses::Get(data.index);
    if (framePass == nullptr)
        return;
    FramePassContext frameContext{&context, &pass, data.step};
    framePass->Record(frameContext);
}

bool FramePassContext::BindKernel(uint64_t kernel, std::span<const KernelBufferBinding> buffers, std::span<const KernelImageBinding> images,
                                  std::span<const uint8_t> push)
{
    RenderSystem::RenderState* state = RenderSystem::GetState();
    if (commands == nullptr || pass == nullptr || state == nullptr)
        return false;
    auto* shader = dynamic_cast<ShaderAsset*>(ObjectRegistry::Resolve(kernel));
    if (shader == nullptr || !shader->IsKernel())
    {
        QF_FRAME_PASS_WARN("BindKernel", "a frame pass dispatched '{}' (not a kernel)", shader != nullptr ? RenderSystem::AssetDisplayName(shader) : std::string("<null>"));
        return false;
    }
    const std::string name(RenderSystem::AssetDisplayName(shader));
    if (push.size() > shader->pushConstantSize)
    {
        QF_FRAME_PASS_WARN("BindKernel", "a dispatch of '{}' pushed {} B -> a declared {} B. Dropped", name, push.size(),
                           shader->pushConstantSize);
        return false;
    }
    for (const KernelBufferBinding& buffer : buffers)
    {
        if (FramePassFindBuffer(*pass, buffer.buffer) == pass->accessCount)
        {
            QF_FRAME_PASS_WARN("BindKernel", "a dispatch of '{}' bound a buffer at binding {} its step didn't declare. Dropped", name,
                               buffer.binding);
            return false;
        }
        const ShaderBindingEntry* entry = FramePassKernelBinding(*shader, buffer.binding);
        if (entry == nullptr || entry->kind != uint8_t(RHI::BindingKind::StorageBuffer))
        {
            QF_FRAME_PASS_WARN("BindKernel", "a dispatch of '{}' filled binding {} with a buffer (the kernel doesn't declare one there). Dropped",
                               name, buffer.binding);
            return false;
        }
    }
    std::vector<RHI::TextureHandle> frameTextures(images.size());
    for (size_t i = 0; i < images.size(); ++i)
    {
        const KernelImageBinding& image = images[i];
        if (image.frameTexture != 0xFFFFFFFFu)
        {
            if (image.textureAsset != 0 && ObjectRegistry::Resolve(image.textureAsset) != nullptr)
            {
                QF_FRAME_PASS_WARN("BindKernel", "a dispatch of '{}' set both an asset and a frame's image for binding {}. Dropped", name,
                                   image.binding);
                return false;
            }
            for (uint32_t a = 0; a < pass->accessCount && !frameTextures[i]; ++a)
            {
                const FrameGraphPass::Access access = pass->GetAccess(a);
                if (access.resource == image.frameTexture && access.write == 0 && pass->GetKind(a) == FrameGraphPass::TextureKind)
                    frameTextures[i] = pass->GetTexture(a);
            }
            if (!frameTextures[i])
            {
                QF_FRAME_PASS_WARN("BindKernel", "a dispatch of '{}' bound an image at binding {} its step didn't declare reading. Dropped", name,
                                   image.binding);
                return false;
            }
            const ShaderBindingEntry* entry = FramePassKernelBinding(*shader, image.binding);
            if (entry == nullptr || entry->kind != uint8_t(RHI::BindingKind::Texture))
            {
                QF_FRAME_PASS_WARN("BindKernel",
                                   "a dispatch of '{}' filled binding {} with an image (the kernel doesn't declare a texture there). Dropped", name,
                                   image.binding);
                return false;
            }
            continue;
        }
        const ShaderBindingEntry* texture = FramePassKernelBinding(*shader, image.binding);
        const ShaderBindingEntry* sampler = FramePassKernelBinding(*shader, image.samplerBinding);
        if (texture == nullptr || texture->kind != uint8_t(RHI::BindingKind::Texture) || sampler == nullptr ||
            sampler->kind != uint8_t(RHI::BindingKind::Sampler))
        {
            QF_FRAME_PASS_WARN("BindKernel",
                               "a dispatch of '{}' filled bindings {} and {} with a texture + its sampler (the kernel doesn't declare those there). Dropped",
                               name, image.binding, image.samplerBinding);
            return false;
        }
    }
    for (const ShaderBindingEntry& entry : shader->bindings)
    {
        const bool fillable = entry.set == 0 && (entry.kind == uint8_t(RHI::BindingKind::StorageBuffer) ||
                                                 entry.kind == uint8_t(RHI::BindingKind::Texture) || entry.kind == uint8_t(RHI::BindingKind::Sampler));
        if (!fillable)
        {
            QF_FRAME_PASS_WARN("BindKernel", "'{}' declares set {} binding {} as something other than a set-0 storage buffer/texture/sampler (a dispatch can't fill it)",
                               name, entry.set, entry.binding);
            return false;
        }
        const bool filled =
            std::any_of(buffers.begin(), buffers.end(), [&](const KernelBufferBinding& b) { return b.binding == entry.binding; }) ||
            std::any_of(images.begin(), images.end(), [&](const KernelImageBinding& i) {
                return i.binding == entry.binding || (i.frameTexture == 0xFFFFFFFFu && i.samplerBinding == entry.binding);
            });
        if (!filled)
        {
            QF_FRAME_PASS_WARN("BindKernel", "a dispatch of '{}' left binding {} empty. Dropped", name, entry.binding);
            return false;
        }
    }
    const RHI::PipelineHandle pipeline =
        RenderSystem::GetPipeline(*shader, 0, 0, nullptr, 1, 0, RenderSystem::PipelineKind::Compute, nullptr, false);
    if (!pipeline)
        return false;
    RHI::CommandList& list = *commands->commandList;
    RHI::SetPipeline(list, pipeline);
    if (!buffers.empty() || !images.empty())
    {
        RHI::TransientSetWriter writer;
        RHI::CreateTransientSet(writer, *commands->device, pipeline, 0);
        for (const KernelBufferBinding& buffer : buffers)
            writer.SetStorageBuffer(buffer.binding, buffer.buffer, 0, 0);
        for (size_t i = 0; i < images.size(); ++i)
        {
            if (images[i].frameTexture != 0xFFFFFFFFu)
            {
                writer.SetTexture(images[i].binding, frameTextures[i]);
                continue;
            }
            RHI::TextureHandle texture;
            RHI::SamplerHandle sampler;
            FramePassResolveTexture(*state, *shader, images[i], texture, sampler);
            writer.SetTexture(images[i].binding, texture).SetSampler(images[i].samplerBinding, sampler);
        }
        RHI::BindTransientSet(list, 0, writer.Commit());
    }
    if (!push.empty())
        RHI::PushConstants(list, push);
    return true;
}

bool FramePassContext::Dispatch(uint64_t kernel, std::span<const KernelBufferBinding> buffers, std::span<const KernelImageBinding> images,
                                std::span<const uint8_t> push, uint32_t x, uint32_t y, uint32_t z)
{
    if (!BindKernel(kernel, buffers, images, push))
        return false;
    RHI::Dispatch(*commands->commandList, x, y, z);
    return true;
}

bool FramePassContext::DispatchIndirect(uint64_t kernel, std::span<const KernelBufferBinding> buffers,
                                        std::span<const KernelImageBinding> images, std::span<const uint8_t> push,
                                        RHI::BufferHandle arguments, uint64_t offset)
{
    if (commands == nullptr || pass == nullptr)
        return false;
    const uint32_t found = FramePassFindBuffer(*pass, arguments);
    if (found == pass->accessCount || pass->GetAccess(found).state != RHI::ResourceState::IndirectArgument)
    {
        QF_FRAME_PASS_WARN("DispatchIndirect", "an indirect dispatch read arguments its step didn't declare as an IndirectArgument read. Dropped");
        return false;
    }
    if (!BindKernel(kernel, buffers, images, push))
        return false;
    RHI::DispatchIndirect(*commands->commandList, arguments, offset);
    return true;
}

bool FramePassContext::CopyBuffer(RHI::BufferHandle source, RHI::BufferHandle destination, uint64_t sourceOffset,
                                  uint64_t destinationOffset, uint64_t size)
{
    if (commands == nullptr || pass == nullptr)
        return false;
    const uint32_t from = FramePassFindBuffer(*pass, source);
    if (from == pass->accessCount || pass->GetAccess(from).state != RHI::ResourceState::TransferSrc)
    {
        QF_FRAME_PASS_WARN("CopyBuffer", "a frame pass copied from a buffer its step didn't declare as a TransferSrc read. Dropped");
        return false;
    }
    const uint32_t to = FramePassFindBuffer(*pass, destination);
    if (to == pass->accessCount || pass->GetAccess(to).state != RHI::ResourceState::TransferDst)
    {
        QF_FRAME_PASS_WARN("CopyBuffer", "a frame pass copied into a buffer its step didn't declare as a TransferDst write. Dropped");
        return false;
    }
    if (size == 0)
        return true;
    RHI::CopyBufferRegion(*commands->commandList, source, destination, sourceOffset, destinationOffset, size);
    return true;
}
} // namespace Quillfern
