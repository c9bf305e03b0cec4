// Command recording: every call checks its handles against the resource tables, keeps the tracked states
// that barriers derive from, and refuses what would be invalid with one log line instead of recording it.

#include "VulkanDevice.h"

#include <Quillfern/Core/Log.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

namespace Quillfern::RHI
{
namespace
{
using State = CommandList::State;

enum Refusal : uint32_t
{
    TooManyColors = 1,
    PushTooLarge = 2,
    DrawOutsidePass = 4,
    DispatchInPass = 8,
};

// These refusals come from loops that would repeat them every draw: one line per kind and frame.
bool FirstRefusal(State& s, Refusal kind)
{
    const bool first = (s.refusalsWarned & kind) == 0;
    s.refusalsWarned |= kind;
    return first;
}

bool Lost(const State& s) { return s.device->lost; }

PipelineRecord* BoundRecord(State& s) { return s.device->pipelines.Resolve(s.boundHandle); }

VkImageView AttachmentView(const TextureRecord& texture, uint32_t index)
{
    return index < texture.subresourceViews.size() ? texture.subresourceViews[index] : texture.view;
}

VkAttachmentLoadOp ToLoad(uint8_t load)
{
    return load == 0 ? VK_ATTACHMENT_LOAD_OP_LOAD : load == 1 ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
}

void HostReadBarrier(State& s, VkBuffer buffer, uint64_t offset, uint64_t size)
{
    RecordHostReadBarrier(*s.device, s.commandBuffer, buffer, offset, size);
    ++s.recorded;
}

void BufferBarrier(State& s, VkBuffer buffer, const StateInfo& from, const StateInfo& to)
{
    auto barrier = VkStruct<VkBufferMemoryBarrier2>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2);
    barrier.srcStageMask = from.stages;
    barrier.srcAccessMask = from.access;
    barrier.dstStageMask = to.stages;
    barrier.dstAccessMask = to.access;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer;
    barrier.offset = 0;
    barrier.size = VK_WHOLE_SIZE;
    auto dependency = VkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dependency.bufferMemoryBarrierCount = 1;
    dependency.pBufferMemoryBarriers = &barrier;
    s.device->fd.vkCmdPipelineBarrier2(s.commandBuffer, &dependency);
    ++s.recorded;
}

TextureRecord* CommandListRecord(DeviceImpl& impl, TextureHandle handle) { return impl.textures.Resolve(handle.Value); }
BufferRecord* CommandListRecord(DeviceImpl& impl, BufferHandle handle) { return impl.buffers.Resolve(handle.Value); }

enum class WhileLost : uint8_t
{
    Stop,     // the command only records, which a lost device doesn't
    Continue, // the command still tracks states or checks its arguments, and tests the loss itself
};

// The opening every command on resources shares: the list's state and each handle's record. A stale handle
// drops the command with one WARN naming it. The state is null when the command stops here.
template <typename... Handles>
std::tuple<State*, decltype(CommandListRecord(std::declval<DeviceImpl&>(), std::declval<Handles>()))...>
OpenListCommand(CommandList& list, const char* operation, WhileLost whileLost, Handles... handles)
{
    State& s = *list.state;
    auto opened = std::make_tuple(&s, CommandListRecord(*s.device, handles)...);
    const bool stale = std::apply([](State*, auto*... records) { return ((records == nullptr) || ...); }, opened);
    if (stale)
        QF_LOG_WARN(LogCategory, "{}: stale handle", operation);
    if (stale || (whileLost == WhileLost::Stop && Lost(s)))
        std::get<0>(opened) = nullptr;
    return opened;
}

// Draws and dispatches of a refused pipeline are silent; the refusal was logged once by SetPipeline.
bool CanRecordWork(State& s) { return !Lost(s) && !s.pipelineRefused; }

bool InPassForDraw(State& s, const char* operation)
{
    if (s.inPass)
        return true;
    if (FirstRefusal(s, DrawOutsidePass))
        QF_LOG_WARN(LogCategory, "{}: no render pass begun. Dropped", operation);
    return false;
}
} // namespace

void TransitionTexture(CommandList& list, TextureHandle handle, ResourceState state)
{
    auto [s, texture] = OpenListCommand(list, "TransitionTexture", WhileLost::Continue, handle);
    if (s == nullptr || texture->state == static_cast<uint8_t>(state))
        return;
    if (!Lost(*s))
    {
        RecordImageTransition(*s->device, s->commandBuffer, texture->image, static_cast<ResourceState>(texture->state),
                              state, texture->format == static_cast<uint8_t>(PixelFormat::D32Float), texture->acquired != 0);
        ++s->recorded;
    }
    texture->state = static_cast<uint8_t>(state);
    texture->acquired = 0;
}

void TransitionBuffer(CommandList& list, BufferHandle handle, ResourceState state)
{
    auto [s, buffer] = OpenListCommand(list, "TransitionBuffer", WhileLost::Continue, handle);
    if (s == nullptr || buffer->state == static_cast<uint8_t>(state))
        return;
    if (!Lost(*s))
        BufferBarrier(*s, buffer->buffer, GetStateInfo(static_cast<ResourceState>(buffer->state), false),
                      GetStateInfo(state, false));
    buffer->state = static_cast<uint8_t>(state);
}

void UnorderedAccessBarrier(CommandList& list, BufferHandle handle)
{
    auto [s, buffer] = OpenListCommand(list, "UnorderedAccessBarrier", WhileLost::Stop, handle);
    if (s == nullptr)
        return;
    const StateInfo info = GetStateInfo(ResourceState::UnorderedAccess, false);
    BufferBarrier(*s, buffer->buffer, info, info);
}

void BeginRenderPass(CommandList& list, const RenderPassDesc* desc)
{
    State& s = *list.state;
    DeviceImpl& impl = *s.device;
    if (desc == nullptr)
        return;
    if (desc->colorCount > 4)
    {
        // Pipelines and the pass fields hold four colour formats; a fifth attachment would run past them.
        if (FirstRefusal(s, TooManyColors))
            QF_LOG_WARN(LogCategory, "BeginRenderPass: {} color attachments exceed 4. Dropped", desc->colorCount);
        return;
    }
    s.colorCount = 0;
    s.depthFormat = 0;
    s.samples = 1;
    VkRenderingAttachmentInfo colors[4];
    int32_t width = 0;
    int32_t height = 0;
    for (uint32_t i = 0; i < desc->colorCount; ++i)
    {
        const ColorAttachment& attachment = desc->colors[i];
        const TextureRecord* texture = impl.textures.Resolve(attachment.texture.Value);
        if (texture == nullptr)
        {
            QF_LOG_ERROR(LogCategory, "BeginRenderPass: stale color attachment");
            s.colorCount = 0;
            return;
        }
        s.colorFormats[s.colorCount++] = texture->format;
        s.samples = texture->samples;
        colors[i] = VkStruct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
        colors[i].imageView = AttachmentView(*texture, attachment.mip * texture->layers + attachment.layer);
        colors[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        colors[i].loadOp = ToLoad(attachment.load);
        colors[i].storeOp = attachment.discard == 1 ? VK_ATTACHMENT_STORE_OP_DONT_CARE : VK_ATTACHMENT_STORE_OP_STORE;
        std::memcpy(colors[i].clearValue.color.float32, attachment.clear, sizeof(attachment.clear));
        width = std::max(texture->width >> attachment.mip, 1);
        height = std::max(texture->height >> attachment.mip, 1);
    }
    VkRenderingAttachmentInfo depth = VkStruct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    if (desc->depth != nullptr)
    {
        const TextureRecord* texture = impl.textures.Resolve(desc->depth->texture.Value);
        if (texture == nullptr)
        {
            QF_LOG_ERROR(LogCategory, "BeginRenderPass: stale depth attachment");
            s.colorCount = 0;
            return;
        }
        depth.imageView = AttachmentView(*texture, desc->depth->layer);
        depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
        depth.loadOp = ToLoad(desc->depth->load);
        depth.storeOp = desc->depth->discard == 1 ? VK_ATTACHMENT_STORE_OP_DONT_CARE : VK_ATTACHMENT_STORE_OP_STORE;
        depth.clearValue.depthStencil = {desc->depth->clearDepth, 0};
        s.depthFormat = texture->format;
        if (desc->colorCount == 0)
        {
            s.samples = texture->samples;
            width = texture->width;
            height = texture->height;
        }
    }
    if (!Lost(s))
    {
        auto info = VkStruct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
        info.renderArea = {{0, 0}, {static_cast<uint32_t>(width), static_cast<uint32_t>(height)}};
        info.layerCount = 1;
        info.colorAttachmentCount = desc->colorCount;
        info.pColorAttachments = colors;
        info.pDepthAttachment = desc->depth != nullptr ? &depth : nullptr;
        impl.fd.vkCmdBeginRendering(s.commandBuffer, &info);
        ++s.recorded;
    }
    s.inPass = true;
    s.renderWidth = width;
    s.renderHeight = height;
    if (!Lost(s))
    {
        // Flipped so that y grows upwards, as the engine's projections expect.
        const VkViewport viewport{0.0f, static_cast<float>(height), static_cast<float>(width),
                                  -static_cast<float>(height), 0.0f, 1.0f};
        const VkRect2D scissor{{0, 0}, {static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0))}};
        impl.fd.vkCmdSetViewport(s.commandBuffer, 0, 1, &viewport);
        impl.fd.vkCmdSetScissor(s.commandBuffer, 0, 1, &scissor);
        s.recorded += 2;
    }
}

void EndRenderPass(CommandList& list)
{
    State& s = *list.state;
    if (!s.inPass)
        return; // ending twice would end nothing the driver knows of
    if (!Lost(s))
    {
        s.device->fd.vkCmdEndRendering(s.commandBuffer);
        ++s.recorded;
    }
    s.inPass = false;
}

void SetViewport(CommandList& list, const Rect* rect)
{
    State& s = *list.state;
    if (Lost(s) || rect == nullptr)
        return;
    const VkViewport viewport{static_cast<float>(rect->x), static_cast<float>(rect->y + rect->height),
                              static_cast<float>(rect->width), -static_cast<float>(rect->height), 0.0f, 1.0f};
    const VkRect2D scissor{{rect->x, rect->y},
                           {static_cast<uint32_t>(std::max(rect->width, 0)), static_cast<uint32_t>(std::max(rect->height, 0))}};
    s.device->fd.vkCmdSetViewport(s.commandBuffer, 0, 1, &viewport);
    s.device->fd.vkCmdSetScissor(s.commandBuffer, 0, 1, &scissor);
    s.recorded += 2;
}

void SetScissor(CommandList& list, const Rect* rect)
{
    State& s = *list.state;
    if (Lost(s) || rect == nullptr)
        return;
    const VkRect2D scissor{{rect->x, rect->y},
                           {static_cast<uint32_t>(std::max(rect->width, 0)), static_cast<uint32_t>(std::max(rect->height, 0))}};
    s.device->fd.vkCmdSetScissor(s.commandBuffer, 0, 1, &scissor);
    ++s.recorded;
}

void SetFrontFace(CommandList& list, uint8_t counterClockwise)
{
    State& s = *list.state;
    if (Lost(s) || (s.frontFaceKnown && s.frontFace == counterClockwise))
        return;
    s.device->fd.vkCmdSetFrontFace(s.commandBuffer,
                                   counterClockwise == 1 ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE);
    ++s.recorded;
    s.frontFaceKnown = true;
    s.frontFace = counterClockwise;
}

void SetDepthBias(CommandList& list, float constant, float slope)
{
    State& s = *list.state;
    const PipelineRecord* pipeline = BoundRecord(s);
    if (pipeline == nullptr || pipeline->dynamicDepthBias == 0 || Lost(s))
        return;
    s.device->fd.vkCmdSetDepthBias(s.commandBuffer, constant, 0.0f, slope);
    ++s.recorded;
}

void SetPipeline(CommandList& list, PipelineHandle handle)
{
    State& s = *list.state;
    DeviceImpl& impl = *s.device;
    PipelineRecord* pipeline = impl.pipelines.Resolve(handle.Value);
    if (pipeline == nullptr)
    {
        // Leaving the previous pipeline bound would let the caller's next draws run with the wrong shaders.
        QF_LOG_WARN(LogCategory, "SetPipeline: stale handle");
        s.boundPipeline = 0;
        s.boundHandle = 0;
        s.pipelineRefused = true;
        return;
    }
    if (pipeline->pipeline == VK_NULL_HANDLE)
    {
        if (!impl.lost && !impl.stalePipelineWarned)
        {
            impl.stalePipelineWarned = true;
            QF_LOG_WARN(LogCategory, "SetPipeline: pipeline is from before device rebuild. Recreate it");
        }
        s.boundPipeline = 0;
        s.boundHandle = 0;
        s.pipelineRefused = true;
        return;
    }
    const VkPipelineBindPoint bindPoint =
        pipeline->bindPoint == 1 ? VK_PIPELINE_BIND_POINT_COMPUTE : VK_PIPELINE_BIND_POINT_GRAPHICS;
    if (!impl.lost)
    {
        impl.fd.vkCmdBindPipeline(s.commandBuffer, bindPoint, pipeline->pipeline);
        ++s.recorded;
        if (pipeline->bindsTable != 0 && impl.table.set != VK_NULL_HANDLE)
        {
            impl.fd.vkCmdBindDescriptorSets(s.commandBuffer, bindPoint, pipeline->layout, 3, 1, &impl.table.set, 0, nullptr);
            ++s.recorded;
        }
    }
    s.boundPipeline = handle.Index();
    s.boundHandle = handle.Value;
    s.pipelineRefused = false;
    if (pipeline->bindPoint == 0 && !impl.lost)
    {
        if (!(s.frontFaceKnown && s.frontFace == 0))
        {
            impl.fd.vkCmdSetFrontFace(s.commandBuffer, VK_FRONT_FACE_CLOCKWISE);
            ++s.recorded;
            s.frontFaceKnown = true;
            s.frontFace = 0;
        }
        if (pipeline->dynamicDepthBias != 0)
        {
            impl.fd.vkCmdSetDepthBias(s.commandBuffer, 0.0f, 0.0f, 0.0f);
            ++s.recorded;
        }
    }
}

void BindTransientSet(CommandList& list, uint32_t set, VkDescriptorSet descriptorSet)
{
    State& s = *list.state;
    if (!CanRecordWork(s))
        return;
    const PipelineRecord* pipeline = BoundRecord(s);
    if (descriptorSet == VK_NULL_HANDLE || pipeline == nullptr)
    {
        QF_LOG_WARN(LogCategory, "BindTransientSet: invalid set or no pipeline bound");
        return;
    }
    s.device->fd.vkCmdBindDescriptorSets(s.commandBuffer,
                                         pipeline->bindPoint == 1 ? VK_PIPELINE_BIND_POINT_COMPUTE : VK_PIPELINE_BIND_POINT_GRAPHICS,
                                         pipeline->layout, set, 1, &descriptorSet, 0, nullptr);
    ++s.recorded;
}

void PushConstants(CommandList& list, std::span<const uint8_t> bytes)
{
    State& s = *list.state;
    if (!CanRecordWork(s))
        return;
    const PipelineRecord* pipeline = BoundRecord(s);
    if (pipeline == nullptr)
    {
        QF_LOG_WARN(LogCategory, "PushConstants: no pipeline bound");
        return;
    }
    if (bytes.size() > pipeline->pushSize)
    {
        // The driver would write past the layout's push range.
        if (FirstRefusal(s, PushTooLarge))
            QF_LOG_WARN(LogCategory, "PushConstants: {} B exceed the pipeline's {} B. Dropped", bytes.size(), pipeline->pushSize);
        return;
    }
    if (bytes.empty())
        return;
    s.device->fd.vkCmdPushConstants(s.commandBuffer, pipeline->layout, pipeline->pushStages, 0,
                                    static_cast<uint32_t>(bytes.size()), bytes.data());
    ++s.recorded;
}

void BindIndexBuffer(CommandList& list, BufferHandle handle, uint8_t sixteenBit)
{
    auto [s, buffer] = OpenListCommand(list, "BindIndexBuffer", WhileLost::Stop, handle);
    if (s == nullptr)
        return;
    s->device->fd.vkCmdBindIndexBuffer(s->commandBuffer, buffer->buffer, 0,
                                       sixteenBit == 1 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
    ++s->recorded;
}

void Draw(CommandList& list, uint32_t vertices, uint32_t instances, uint32_t firstVertex)
{
    State& s = *list.state;
    if (!CanRecordWork(s) || !InPassForDraw(s, "Draw"))
        return;
    s.device->fd.vkCmdDraw(s.commandBuffer, vertices, instances, firstVertex, 0);
    ++s.recorded;
}

void DrawIndexed(CommandList& list, uint32_t indices, uint32_t firstIndex, uint32_t instances)
{
    State& s = *list.state;
    if (!CanRecordWork(s) || !InPassForDraw(s, "DrawIndexed"))
        return;
    s.device->fd.vkCmdDrawIndexed(s.commandBuffer, indices, instances, firstIndex, 0, 0);
    ++s.recorded;
}

void DrawIndirect(CommandList& list, BufferHandle handle, uint64_t offset)
{
    if (!CanRecordWork(*list.state))
        return;
    auto [s, buffer] = OpenListCommand(list, "DrawIndirect", WhileLost::Stop, handle);
    if (s == nullptr || !InPassForDraw(*s, "DrawIndirect"))
        return;
    s->device->fd.vkCmdDrawIndirect(s->commandBuffer, buffer->buffer, offset, 1, 16);
    ++s->recorded;
}

namespace
{
bool ComputeBound(State& s, const char* message)
{
    const PipelineRecord* pipeline = BoundRecord(s);
    if (pipeline == nullptr || pipeline->bindPoint != 1)
    {
        QF_LOG_WARN(LogCategory, "{}", message);
        return false;
    }
    if (s.inPass)
    {
        // Dispatches are not allowed inside dynamic rendering.
        if (FirstRefusal(s, DispatchInPass))
            QF_LOG_WARN(LogCategory, "Dispatch: inside a render pass. Dropped");
        return false;
    }
    return true;
}
} // namespace

void Dispatch(CommandList& list, uint32_t x, uint32_t y, uint32_t z)
{
    State& s = *list.state;
    if (!CanRecordWork(s) || !ComputeBound(s, "Dispatch: no compute pipeline bound"))
        return;
    s.device->fd.vkCmdDispatch(s.commandBuffer, x, y, z);
    ++s.recorded;
}

void DispatchIndirect(CommandList& list, BufferHandle handle, uint64_t offset)
{
    auto [s, buffer] = OpenListCommand(list, "DispatchIndirect", WhileLost::Continue, handle);
    if (s == nullptr || !CanRecordWork(*s) || !ComputeBound(*s, "DispatchIndirect: no compute pipeline bound"))
        return;
    s->device->fd.vkCmdDispatchIndirect(s->commandBuffer, buffer->buffer, offset);
    ++s->recorded;
}

namespace
{
// A copy reaching past a buffer's end would read or write memory that belongs to something else.
bool CopyRangeFitsBuffer(const BufferRecord& buffer, uint64_t offset, uint64_t size, const char* operation)
{
    if (size <= buffer.size && offset <= buffer.size - size)
        return true;
    QF_LOG_ERROR(LogCategory, "{}: {} bytes at offset {} exceed the buffer's {}. Dropped", operation, size, offset, buffer.size);
    return false;
}
} // namespace

void CopyBufferRegion(CommandList& list, BufferHandle source, BufferHandle destination, uint64_t sourceOffset,
                      uint64_t destinationOffset, uint64_t size)
{
    auto [s, from, to] = OpenListCommand(list, "CopyBufferRegion", WhileLost::Stop, source, destination);
    if (s == nullptr || size == 0 || !CopyRangeFitsBuffer(*from, sourceOffset, size, "CopyBufferRegion") ||
        !CopyRangeFitsBuffer(*to, destinationOffset, size, "CopyBufferRegion"))
        return;
    auto region = VkStruct<VkBufferCopy2>(VK_STRUCTURE_TYPE_BUFFER_COPY_2);
    region.srcOffset = sourceOffset;
    region.dstOffset = destinationOffset;
    region.size = size;
    auto info = VkStruct<VkCopyBufferInfo2>(VK_STRUCTURE_TYPE_COPY_BUFFER_INFO_2);
    info.srcBuffer = from->buffer;
    info.dstBuffer = to->buffer;
    info.regionCount = 1;
    info.pRegions = &region;
    s->device->fd.vkCmdCopyBuffer2(s->commandBuffer, &info);
    ++s->recorded;
    if (to->memory == static_cast<uint8_t>(BufferMemory::Readback))
        HostReadBarrier(*s, to->buffer, destinationOffset, size);
}

namespace
{
VkBufferImageCopy2 WholeRegion(const TextureRecord& texture, uint64_t offset, uint32_t mip, uint32_t layer)
{
    auto region = VkStruct<VkBufferImageCopy2>(VK_STRUCTURE_TYPE_BUFFER_IMAGE_COPY_2);
    region.bufferOffset = offset;
    region.imageSubresource = {static_cast<VkImageAspectFlags>(texture.format == static_cast<uint8_t>(PixelFormat::D32Float)
                                                                   ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                   : VK_IMAGE_ASPECT_COLOR_BIT),
                               mip, layer, 1};
    region.imageExtent = {static_cast<uint32_t>(std::max(texture.width >> mip, 1)),
                          static_cast<uint32_t>(std::max(texture.height >> mip, 1)), 1};
    return region;
}

// The bytes of a whole region, tightly packed.
uint64_t CommandListRegionBytes(const TextureRecord& texture, const VkBufferImageCopy2& region)
{
    return RegionByteSize(static_cast<PixelFormat>(texture.format), static_cast<int32_t>(region.imageExtent.width),
                          static_cast<int32_t>(region.imageExtent.height));
}
} // namespace

void CopyBufferToTexture(CommandList& list, BufferHandle bufferHandle, TextureHandle textureHandle, uint32_t mip)
{
    auto [s, buffer, texture] = OpenListCommand(list, "CopyBufferToTexture", WhileLost::Stop, bufferHandle, textureHandle);
    if (s == nullptr)
        return;
    const VkBufferImageCopy2 region = WholeRegion(*texture, 0, mip, 0);
    if (!CopyRangeFitsBuffer(*buffer, 0, CommandListRegionBytes(*texture, region), "CopyBufferToTexture"))
        return;
    auto info = VkStruct<VkCopyBufferToImageInfo2>(VK_STRUCTURE_TYPE_COPY_BUFFER_TO_IMAGE_INFO_2);
    info.srcBuffer = buffer->buffer;
    info.dstImage = texture->image;
    info.dstImageLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    info.regionCount = 1;
    info.pRegions = &region;
    s->device->fd.vkCmdCopyBufferToImage2(s->commandBuffer, &info);
    ++s->recorded;
}

void CopyTextureToBuffer(CommandList& list, TextureHandle textureHandle, BufferHandle bufferHandle, uint64_t offset,
                         uint32_t mip, uint32_t layer)
{
    auto [s, texture, buffer] = OpenListCommand(list, "CopyTextureToBuffer", WhileLost::Stop, textureHandle, bufferHandle);
    if (s == nullptr)
        return;
    if (mip >= texture->mips || layer >= texture->layers)
    {
        QF_LOG_ERROR(LogCategory, "CopyTextureToBuffer: mip {} layer {} out of range ({} mip(s), {} layer(s))", mip, layer,
                     texture->mips, texture->layers);
        return;
    }
    const VkBufferImageCopy2 region = WholeRegion(*texture, offset, mip, layer);
    if (!CopyRangeFitsBuffer(*buffer, offset, CommandListRegionBytes(*texture, region), "CopyTextureToBuffer"))
        return;
    auto info = VkStruct<VkCopyImageToBufferInfo2>(VK_STRUCTURE_TYPE_COPY_IMAGE_TO_BUFFER_INFO_2);
    info.srcImage = texture->image;
    info.srcImageLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    info.dstBuffer = buffer->buffer;
    info.regionCount = 1;
    info.pRegions = &region;
    s->device->fd.vkCmdCopyImageToBuffer2(s->commandBuffer, &info);
    ++s->recorded;
    if (buffer->memory == static_cast<uint8_t>(BufferMemory::Readback))
        HostReadBarrier(*s, buffer->buffer, offset, VK_WHOLE_SIZE);
}

void GenerateMips(CommandList& list, TextureHandle handle)
{
    auto [s, texture] = OpenListCommand(list, "GenerateMips", WhileLost::Continue, handle);
    if (s == nullptr)
        return;
    if (texture->mips > 1)
    {
        RecordMipChain(*s->device, s->commandBuffer, *texture);
        ++s->recorded;
        texture->state = static_cast<uint8_t>(ResourceState::ShaderResource);
        return;
    }
    TransitionTexture(list, handle, ResourceState::ShaderResource);
}

void ResolveTexture(CommandList& list, TextureHandle sourceHandle, TextureHandle destinationHandle)
{
    auto [s, source, destination] = OpenListCommand(list, "ResolveTexture", WhileLost::Continue, sourceHandle, destinationHandle);
    if (s == nullptr)
        return;
    if (source->samples <= 1 || destination->samples != 1 || source->format != destination->format ||
        source->width != destination->width || source->height != destination->height)
    {
        QF_LOG_ERROR(LogCategory,
                     "ResolveTexture: {}x -> {}x, formats {}/{} (needs a multisample source and a matching single-sample destination)",
                     source->samples, destination->samples, source->format, destination->format);
        return;
    }
    if (Lost(*s))
        return;
    auto region = VkStruct<VkImageResolve2>(VK_STRUCTURE_TYPE_IMAGE_RESOLVE_2);
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.extent = {static_cast<uint32_t>(source->width), static_cast<uint32_t>(source->height), 1};
    auto info = VkStruct<VkResolveImageInfo2>(VK_STRUCTURE_TYPE_RESOLVE_IMAGE_INFO_2);
    info.srcImage = source->image;
    info.srcImageLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    info.dstImage = destination->image;
    info.dstImageLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    info.regionCount = 1;
    info.pRegions = &region;
    s->device->fd.vkCmdResolveImage2(s->commandBuffer, &info);
    ++s->recorded;
}

void BlitTexture(CommandList& list, TextureHandle sourceHandle, TextureHandle destinationHandle)
{
    auto [s, source, destination] = OpenListCommand(list, "BlitTexture", WhileLost::Continue, sourceHandle, destinationHandle);
    if (s == nullptr)
        return;
    if (source->samples > 1 || destination->samples > 1 || IsDepthFormat(static_cast<PixelFormat>(source->format)) ||
        IsDepthFormat(static_cast<PixelFormat>(destination->format)))
    {
        QF_LOG_ERROR(LogCategory, "BlitTexture: {}x -> {}x, formats {}/{} (needs single-sample colour textures)", source->samples,
                     destination->samples, source->format, destination->format);
        return;
    }
    if (Lost(*s))
        return;
    auto region = VkStruct<VkImageBlit2>(VK_STRUCTURE_TYPE_IMAGE_BLIT_2);
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.srcOffsets[1] = {source->width, source->height, 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstOffsets[1] = {destination->width, destination->height, 1};
    auto info = VkStruct<VkBlitImageInfo2>(VK_STRUCTURE_TYPE_BLIT_IMAGE_INFO_2);
    info.srcImage = source->image;
    info.srcImageLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    info.dstImage = destination->image;
    info.dstImageLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    info.regionCount = 1;
    info.pRegions = &region;
    info.filter = VK_FILTER_NEAREST;
    s->device->fd.vkCmdBlitImage2(s->commandBuffer, &info);
    ++s->recorded;
}

void SetCheckpoint(CommandList& list, const char* name)
{
    State& s = *list.state;
    DeviceImpl& impl = *s.device;
    if (impl.lost || name == nullptr || impl.checkpointLabels.empty() || impl.fd.vkCmdSetCheckpointNV == nullptr)
        return;
    const uint32_t index = impl.nextCheckpointLabel;
    impl.nextCheckpointLabel = (impl.nextCheckpointLabel + 1) % 1024;
    char* label = reinterpret_cast<char*>(impl.checkpointLabels.data()) + index * 32;
    const size_t length = std::min<size_t>(std::strlen(name), 31);
    std::memcpy(label, name, length);
    label[length] = '\0';
    impl.fd.vkCmdSetCheckpointNV(s.commandBuffer, label);
    ++s.recorded;
}
} // namespace Quillfern::RHI
