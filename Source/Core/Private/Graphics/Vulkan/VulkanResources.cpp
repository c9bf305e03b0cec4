// Buffers, textures and samplers behind generational handles: creation with its refusals, the Vulkan
// objects made from a record (also by the rebuild), deferred destruction and the small queries.
#include "VulkanDevice.h"

#include <Quillfern/Core/Log.h>

#include <algorithm>
#include <bit>

namespace Quillfern::RHI
{
namespace
{
const char* NameOf(const char* name) { return name != nullptr ? name : "<unnamed>"; }

const char* ShapeWord(uint8_t shape)
{
    switch (static_cast<TextureShape>(shape))
    {
    case TextureShape::Texture2DArray: return "2D array";
    case TextureShape::Texture3D: return "3D";
    case TextureShape::Cube: return "cube";
    case TextureShape::CubeArray: return "cube array";
    default: return "2D";
    }
}

VkResult InjectedFailure(DeviceImpl& impl)
{
    if (impl.injectedAllocationFailures == 0)
        return VK_SUCCESS;
    --impl.injectedAllocationFailures;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

VkBufferUsageFlags ToVkBufferUsage(uint8_t usage)
{
    VkBufferUsageFlags flags = 0;
    if ((usage & (BufferUsage::Vertex | BufferUsage::Storage)) != 0)
        flags |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if ((usage & BufferUsage::Index) != 0)
        flags |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if ((usage & BufferUsage::Uniform) != 0)
        flags |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if ((usage & BufferUsage::TransferSrc) != 0)
        flags |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    if ((usage & BufferUsage::TransferDst) != 0)
        flags |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if ((usage & BufferUsage::DeviceAddress) != 0)
        flags |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    if ((usage & BufferUsage::Indirect) != 0)
        flags |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    return flags;
}

VulkanMemory::AllocationCreateInfo BufferAllocation(uint8_t memory)
{
    VulkanMemory::AllocationCreateInfo info;
    switch (static_cast<BufferMemory>(memory))
    {
    case BufferMemory::DeviceLocal: info.usage = VulkanMemory::MemoryUsage::AutoPreferDevice; break;
    case BufferMemory::Upload:
        info.usage = VulkanMemory::MemoryUsage::AutoPreferHost;
        info.flags = VulkanMemory::AllocationFlags::HostSequentialWrite | VulkanMemory::AllocationFlags::Mapped;
        break;
    case BufferMemory::Readback:
        info.usage = VulkanMemory::MemoryUsage::AutoPreferHost;
        info.flags = VulkanMemory::AllocationFlags::HostRandomAccess | VulkanMemory::AllocationFlags::Mapped;
        info.requiredFlags = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        break;
    default: break;
    }
    return info;
}

// Images whose usage allows no view (transfer only) get none: a view of them is invalid.
bool NeedsViews(uint8_t usage)
{
    return (usage & (TextureUsage::Sampled | TextureUsage::RenderTarget | TextureUsage::DepthStencil)) != 0;
}

uint32_t FullChainLength(int32_t width, int32_t height, uint32_t depth, bool volume)
{
    uint32_t largest = static_cast<uint32_t>(std::max(width, height));
    if (volume)
        largest = std::max(largest, depth);
    return static_cast<uint32_t>(std::bit_width(largest));
}
} // namespace

bool CreateBufferObject(DeviceImpl& impl, BufferRecord& record, const char* name)
{
    auto bufferInfo = VkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bufferInfo.size = record.size;
    bufferInfo.usage = ToVkBufferUsage(record.usage);
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    const VulkanMemory::AllocationCreateInfo allocInfo = BufferAllocation(record.memory);
    VulkanMemory::AllocationInfo resultInfo;
    VkResult result = InjectedFailure(impl);
    if (result == VK_SUCCESS)
        result = VulkanMemory::CreateBuffer(impl.allocator, &bufferInfo, &allocInfo, &record.buffer, &record.allocation,
                                            &resultInfo);
    if (result != VK_SUCCESS)
    {
        record.buffer = VK_NULL_HANDLE;
        record.allocation = nullptr;
        if (!CheckDeviceLost(impl, result, "VulkanMemory::CreateBuffer"))
            QF_LOG_ERROR(LogCategory, "CreateBufferResource failed ({}): {}", NameOf(name), ResultName(result));
        return false;
    }
    record.mapped = (allocInfo.flags & VulkanMemory::AllocationFlags::Mapped) != 0 ? resultInfo.mapped : nullptr;
    record.deviceAddress = 0;
    if ((record.usage & BufferUsage::DeviceAddress) != 0)
    {
        auto addressInfo = VkStruct<VkBufferDeviceAddressInfo>(VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO);
        addressInfo.buffer = record.buffer;
        record.deviceAddress = impl.fd.vkGetBufferDeviceAddress(impl.device, &addressInfo);
    }
    SetObjectName(impl, reinterpret_cast<uint64_t>(record.buffer), VK_OBJECT_TYPE_BUFFER, name);
    return true;
}

BufferHandle CreateBufferResource(Device& device, const BufferDesc* desc)
{
    DeviceImpl& impl = *device.impl;
    if (desc == nullptr)
    {
        QF_LOG_ERROR(LogCategory, "CreateBufferResource: no description (nothing created)");
        return {};
    }
    if (desc->size == 0)
    {
        QF_LOG_ERROR(LogCategory, "CreateBufferResource: 0 size ('{}')", NameOf(desc->name));
        return {};
    }
    BufferRecord record;
    record.size = desc->size;
    record.usage = desc->usage;
    record.memory = desc->memory;
    if (!impl.lost && !CreateBufferObject(impl, record, desc->name) && !impl.lost)
        return {};
    return BufferHandle(impl.buffers.Allocate(std::move(record)));
}

bool CreateTextureObjects(DeviceImpl& impl, TextureRecord& record, const char* name)
{
    const auto shape = static_cast<TextureShape>(record.shape);
    const bool cube = shape == TextureShape::Cube || shape == TextureShape::CubeArray;
    auto imageInfo = VkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    imageInfo.imageType = shape == TextureShape::Texture3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
    imageInfo.flags = cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
    imageInfo.format = ToVkFormat(record.format);
    imageInfo.extent = {static_cast<uint32_t>(record.width), static_cast<uint32_t>(record.height), record.depth};
    imageInfo.mipLevels = record.mips;
    imageInfo.arrayLayers = record.layers;
    imageInfo.samples = ToVkSampleCount(record.samples);
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    imageInfo.usage = ToVkImageUsage(record.usage);
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VulkanMemory::AllocationCreateInfo allocInfo;
    allocInfo.usage = VulkanMemory::MemoryUsage::AutoPreferDevice;
    VkResult result = InjectedFailure(impl);
    if (result == VK_SUCCESS)
        result = VulkanMemory::CreateImage(impl.allocator, &imageInfo, &allocInfo, &record.image, &record.allocation,
                                           nullptr);
    if (result != VK_SUCCESS)
    {
        record.image = VK_NULL_HANDLE;
        record.allocation = nullptr;
        if (!CheckDeviceLost(impl, result, "VulkanMemory::CreateImage"))
            QF_LOG_ERROR(LogCategory, "CreateTextureResource failed ({}): {}", NameOf(name), ResultName(result));
        return false;
    }
    auto discard = [&] {
        for (VkImageView view : record.subresourceViews)
            impl.fd.vkDestroyImageView(impl.device, view, nullptr);
        record.subresourceViews.clear();
        if (record.view != VK_NULL_HANDLE)
            impl.fd.vkDestroyImageView(impl.device, record.view, nullptr);
        record.view = VK_NULL_HANDLE;
        VulkanMemory::DestroyImage(impl.allocator, record.image, record.allocation);
        record.image = VK_NULL_HANDLE;
        record.allocation = nullptr;
    };
    const VkImageAspectFlags aspect = record.format == static_cast<uint8_t>(PixelFormat::D32Float)
                                          ? VK_IMAGE_ASPECT_DEPTH_BIT
                                          : VK_IMAGE_ASPECT_COLOR_BIT;
    if (NeedsViews(record.usage))
    {
        static const VkImageViewType viewTypes[] = {VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY,
                                                    VK_IMAGE_VIEW_TYPE_3D, VK_IMAGE_VIEW_TYPE_CUBE,
                                                    VK_IMAGE_VIEW_TYPE_CUBE_ARRAY};
        auto viewInfo = VkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        viewInfo.image = record.image;
        viewInfo.viewType = viewTypes[record.shape <= 4 ? record.shape : 0];
        viewInfo.format = imageInfo.format;
        viewInfo.subresourceRange = {aspect, 0, record.mips, 0, record.layers};
        result = impl.fd.vkCreateImageView(impl.device, &viewInfo, nullptr, &record.view);
        if (result != VK_SUCCESS)
        {
            record.view = VK_NULL_HANDLE;
            discard();
            if (!CheckDeviceLost(impl, result, "vkCreateImageView"))
                QF_LOG_ERROR(LogCategory, "CreateTextureResource: view creation failed: {}", ResultName(result));
            return false;
        }
        const bool mipTargets = record.mips >= 2 && (record.usage & TextureUsage::RenderTarget) != 0;
        if (record.layers > 1 || mipTargets)
        {
            const uint32_t mips = mipTargets ? record.mips : 1;
            record.subresourceViews.assign(static_cast<size_t>(mips) * record.layers, VK_NULL_HANDLE);
            for (uint32_t m = 0; m < mips; ++m)
                for (uint32_t l = 0; l < record.layers; ++l)
                {
                    VkImageViewCreateInfo layerInfo = viewInfo;
                    layerInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
                    layerInfo.subresourceRange = {aspect, m, 1, l, 1};
                    VkImageView& view = record.subresourceViews[static_cast<size_t>(m) * record.layers + l];
                    result = impl.fd.vkCreateImageView(impl.device, &layerInfo, nullptr, &view);
                    if (result != VK_SUCCESS)
                    {
                        view = VK_NULL_HANDLE;
                        record.subresourceViews.erase(
                            std::remove(record.subresourceViews.begin(), record.subresourceViews.end(), VK_NULL_HANDLE),
                            record.subresourceViews.end());
                        discard();
                        if (!CheckDeviceLost(impl, result, "vkCreateImageView"))
                            QF_LOG_ERROR(LogCategory, "CreateTextureResource: layer view creation failed: {}",
                                         ResultName(result));
                        return false;
                    }
                }
        }
    }
    SetObjectName(impl, reinterpret_cast<uint64_t>(record.image), VK_OBJECT_TYPE_IMAGE, name);
    return true;
}

TextureHandle CreateTextureResource(Device& device, const TextureDesc* desc)
{
    DeviceImpl& impl = *device.impl;
    if (desc == nullptr)
    {
        QF_LOG_ERROR(LogCategory, "CreateTextureResource: no description (nothing created)");
        return {};
    }
    const char* name = NameOf(desc->name);
    if (desc->width <= 0 || desc->height <= 0 || desc->format == 0)
    {
        QF_LOG_ERROR(LogCategory, "CreateTextureResource: invalid desc ('{}')", name);
        return {};
    }
    if (desc->format > 14)
    {
        QF_LOG_ERROR(LogCategory, "CreateTextureResource: unknown format {} ('{}')", desc->format, name);
        return {};
    }
    if (desc->shape.has_value() && *desc->shape > 4)
    {
        QF_LOG_ERROR(LogCategory, "CreateTextureResource: unknown shape {} ('{}')", *desc->shape, name);
        return {};
    }
    uint8_t shape;
    if (desc->shape.has_value())
    {
        shape = *desc->shape;
        const auto s = static_cast<TextureShape>(shape);
        const char* contradiction = nullptr;
        if (desc->cube != 0 && s != TextureShape::Cube && s != TextureShape::CubeArray)
            contradiction = "its cube flag";
        else if (desc->cubeArray != 0 && s != TextureShape::CubeArray)
            contradiction = "its cube-array flag";
        else if (desc->depth >= 2 && s != TextureShape::Texture3D)
            contradiction = "its depth";
        else if (desc->layers >= 2 && (s == TextureShape::Texture2D || s == TextureShape::Texture3D))
            contradiction = "its layers";
        if (contradiction != nullptr)
        {
            QF_LOG_ERROR(LogCategory, "CreateTextureResource: a {} texture contradicts {} ('{}')", ShapeWord(shape),
                         contradiction, name);
            return {};
        }
    }
    else if (desc->cube != 0)
        shape = static_cast<uint8_t>(desc->cubeArray != 0 ? TextureShape::CubeArray : TextureShape::Cube);
    else if (desc->depth >= 2)
        shape = static_cast<uint8_t>(TextureShape::Texture3D);
    else if (desc->layers >= 2)
        shape = static_cast<uint8_t>(TextureShape::Texture2DArray);
    else
        shape = static_cast<uint8_t>(TextureShape::Texture2D);
    const auto s = static_cast<TextureShape>(shape);
    if (desc->depth >= 2 && s != TextureShape::Texture3D)
    {
        QF_LOG_ERROR(LogCategory, "CreateTextureResource: a volume (depth {}) can't combine with layers or a cube ('{}')",
                     desc->depth, name);
        return {};
    }
    uint32_t layers = desc->layers;
    if (s == TextureShape::CubeArray)
    {
        const uint32_t given = layers;
        if (layers < 7)
            layers = 6;
        else if (layers % 6 != 0)
        {
            layers = (layers / 6 + 1) * 6;
            QF_LOG_WARN(LogCategory, "CreateTextureResource: cube array layers should be a multiple of 6, not {} (using {} for '{}')",
                        given, layers, name);
        }
        if (!impl.imageCubeArray)
        {
            QF_LOG_ERROR(LogCategory, "CreateTextureResource: the adapter has no imageCubeArray ('{}')", name);
            return {};
        }
    }
    else if (s == TextureShape::Cube)
    {
        if (layers != 0 && layers != 1 && layers != 6)
            QF_LOG_WARN(LogCategory, "CreateTextureResource: a cube has 6 layers, not {} ('{}')", layers, name);
        layers = 6;
    }
    else
        layers = std::max(layers, 1u);
    const uint32_t depth = std::max(desc->depth, 1u);
    const bool attachment = (desc->usage & (TextureUsage::RenderTarget | TextureUsage::DepthStencil)) != 0;
    if (s == TextureShape::Texture3D)
    {
        const char* conflict = layers >= 2          ? "layers or a cube"
                               : desc->samples >= 2 ? "multisampling"
                               : desc->mips >= 2    ? "mip levels"
                               : attachment         ? "being an attachment"
                                                    : nullptr;
        if (conflict != nullptr)
        {
            QF_LOG_ERROR(LogCategory, "CreateTextureResource: a volume (depth {}) can't combine with {} ('{}')", desc->depth,
                         conflict, name);
            return {};
        }
    }
    uint32_t samples;
    if (IsBlockCompressed(desc->format))
    {
        const char* conflict = !impl.textureCompressionBC    ? "an adapter without textureCompressionBC"
                               : attachment                  ? "being an attachment"
                               : desc->samples >= 2          ? "multisampling"
                               : s == TextureShape::Texture3D ? "a volume"
                                                             : nullptr;
        if (conflict != nullptr)
        {
            QF_LOG_ERROR(LogCategory, "CreateTextureResource: a block-compressed texture can't combine with {} ('{}')",
                         conflict, name);
            return {};
        }
        samples = 1;
    }
    else
    {
        samples = std::max(desc->samples, 1u);
        if (samples >= 2 && (desc->mips >= 2 || layers >= 2))
        {
            QF_LOG_ERROR(LogCategory, "CreateTextureResource: {}x multisampling needs 1 mip and 1 layer ('{}')", samples,
                         name);
            return {};
        }
    }
    if ((s == TextureShape::Cube || s == TextureShape::CubeArray) && desc->width != desc->height)
    {
        QF_LOG_ERROR(LogCategory, "CreateTextureResource: a {} texture needs square faces, not {}x{} ('{}')",
                     ShapeWord(shape), desc->width, desc->height, name);
        return {};
    }
    // Past the adapter's limits the image creation is invalid: a driver may accept it, fail it or crash.
    const uint32_t sideLimit = s == TextureShape::Texture3D ? impl.maxImageDimension3D
                               : s == TextureShape::Cube || s == TextureShape::CubeArray ? impl.maxImageDimensionCube
                                                                                         : impl.maxImageDimension2D;
    const uint32_t largestSide = std::max({static_cast<uint32_t>(desc->width), static_cast<uint32_t>(desc->height),
                                           s == TextureShape::Texture3D ? depth : 1u});
    if (largestSide > sideLimit || layers > impl.maxImageArrayLayers)
    {
        QF_LOG_ERROR(LogCategory,
                     "CreateTextureResource: a {}x{} {} texture (depth {}, {} layer(s)) exceeds the adapter's limits "
                     "({} texels a side, {} layers) ('{}')",
                     desc->width, desc->height, ShapeWord(shape), depth, layers, sideLimit, impl.maxImageArrayLayers, name);
        return {};
    }
    // A mip count outside the chain would make the image creation fail in the driver (or not at all).
    const uint32_t chain = FullChainLength(desc->width, desc->height, depth, s == TextureShape::Texture3D);
    if (desc->mips == 0 || desc->mips > chain)
    {
        QF_LOG_ERROR(LogCategory, "CreateTextureResource: {} mip level(s), a {}x{} texture has 1 to {} ('{}')", desc->mips,
                     desc->width, desc->height, chain, name);
        return {};
    }
    TextureRecord record;
    record.width = desc->width;
    record.height = desc->height;
    record.format = desc->format;
    record.usage = desc->usage;
    record.mips = desc->mips;
    record.samples = samples;
    record.layers = layers;
    record.depth = depth;
    record.shape = shape;
    if (!impl.lost && !CreateTextureObjects(impl, record, desc->name) && !impl.lost)
        return {};
    return TextureHandle(impl.textures.Allocate(std::move(record)));
}

bool CreateSamplerObject(DeviceImpl& impl, SamplerRecord& record, const char* name)
{
    auto info = VkStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    const VkFilter filter = record.filter == static_cast<uint8_t>(SamplerFilter::Linear) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.magFilter = filter;
    info.minFilter = filter;
    info.mipmapMode = record.mipLinear == 1 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    const VkSamplerAddressMode address = record.address == static_cast<uint8_t>(SamplerAddress::Mirror)
                                             ? VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT
                                         : record.address == static_cast<uint8_t>(SamplerAddress::Clamp)
                                             ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE
                                             : VK_SAMPLER_ADDRESS_MODE_REPEAT;
    info.addressModeU = address;
    info.addressModeV = address;
    info.addressModeW = address;
    // The adapter maximum is 1 when samplerAnisotropy was not enabled, which keeps anisotropy off.
    if (record.maxAnisotropy > 1 && impl.maxSamplerAnisotropy > 1.0f)
    {
        info.anisotropyEnable = VK_TRUE;
        info.maxAnisotropy = std::min(impl.maxSamplerAnisotropy, static_cast<float>(record.maxAnisotropy));
    }
    if (record.compare == 1)
    {
        info.compareEnable = VK_TRUE;
        info.compareOp = VK_COMPARE_OP_GREATER_OR_EQUAL;
    }
    info.minLod = 0.0f;
    info.maxLod = 1000.0f;
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    const VkResult result = impl.fd.vkCreateSampler(impl.device, &info, nullptr, &record.sampler);
    if (result != VK_SUCCESS)
    {
        record.sampler = VK_NULL_HANDLE;
        if (!CheckDeviceLost(impl, result, "vkCreateSampler"))
            QF_LOG_ERROR(LogCategory, "CreateSamplerResource failed: {}", ResultName(result));
        return false;
    }
    SetObjectName(impl, reinterpret_cast<uint64_t>(record.sampler), VK_OBJECT_TYPE_SAMPLER, name);
    return true;
}

SamplerHandle CreateSamplerResource(Device& device, const SamplerDesc* desc)
{
    DeviceImpl& impl = *device.impl;
    if (desc == nullptr)
    {
        QF_LOG_ERROR(LogCategory, "CreateSamplerResource: no description (nothing created)");
        return {};
    }
    SamplerRecord record;
    record.filter = desc->filter;
    record.address = desc->address;
    record.compare = desc->compare;
    record.mipLinear = desc->mipLinear;
    record.maxAnisotropy = desc->maxAnisotropy;
    if (!impl.lost && !CreateSamplerObject(impl, record, desc->name) && !impl.lost)
        return {};
    return SamplerHandle(impl.samplers.Allocate(std::move(record)));
}

void DestroyResource(Device& device, BufferHandle handle)
{
    DeviceImpl& impl = *device.impl;
    if (handle.Index() == 0)
        return;
    BufferRecord* record = impl.buffers.Resolve(handle.Value);
    if (record == nullptr || record->ownedByRing)
    {
        QF_LOG_WARN(LogCategory, "DestroyResource: stale buffer handle ({}, gen {})", handle.Index(), handle.Generation());
        return;
    }
    auto& pending = impl.pendingBufferUploads;
    for (size_t k = pending.size(); k-- > 0;)
        if (record->buffer != VK_NULL_HANDLE && pending[k].destination == record->buffer)
        {
            VulkanMemory::DestroyBuffer(impl.allocator, pending[k].staging, pending[k].stagingAllocation);
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(k));
        }
    if (record->buffer != VK_NULL_HANDLE || record->allocation != nullptr)
        GetReleaseList(impl).buffers.push_back({record->buffer, record->allocation});
    impl.buffers.Release(handle.Index());
}

void DestroyResource(Device& device, TextureHandle handle)
{
    DeviceImpl& impl = *device.impl;
    if (handle.Index() == 0)
        return;
    TextureRecord* record = impl.textures.Resolve(handle.Value);
    if (record == nullptr)
    {
        QF_LOG_WARN(LogCategory, "DestroyResource: stale texture handle ({}, gen {})", handle.Index(), handle.Generation());
        return;
    }
    ReleaseList& list = GetReleaseList(impl);
    if (record->tableIndex != -1)
    {
        const auto shape = static_cast<TextureShape>(record->shape);
        const int32_t binding = shape == TextureShape::Texture2D ? 1 : shape == TextureShape::Texture3D ? 3
                                : shape == TextureShape::Cube ? 2 : -1;
        list.tableEntries.push_back({static_cast<uint32_t>(binding), static_cast<uint32_t>(record->tableIndex)});
    }
    if (record->image != VK_NULL_HANDLE || record->view != VK_NULL_HANDLE)
        list.images.push_back({record->swapChainImage != 0 ? VK_NULL_HANDLE : record->image, record->view,
                               record->swapChainImage != 0 ? nullptr : record->allocation});
    for (VkImageView view : record->subresourceViews)
        list.images.push_back({VK_NULL_HANDLE, view, nullptr});
    record->subresourceViews.clear();
    impl.textures.Release(handle.Index());
}

void DestroyResource(Device& device, SamplerHandle handle)
{
    DeviceImpl& impl = *device.impl;
    if (handle.Index() == 0)
        return;
    SamplerRecord* record = impl.samplers.Resolve(handle.Value);
    if (record == nullptr)
    {
        QF_LOG_WARN(LogCategory, "DestroyResource: stale sampler handle ({}, gen {})", handle.Index(), handle.Generation());
        return;
    }
    ReleaseList& list = GetReleaseList(impl);
    if (record->tableIndex != -1)
        list.tableEntries.push_back({0, static_cast<uint32_t>(record->tableIndex)});
    if (record->sampler != VK_NULL_HANDLE)
        list.samplers.push_back(record->sampler);
    impl.samplers.Release(handle.Index());
}

void DestroyResource(Device& device, PipelineHandle handle)
{
    DeviceImpl& impl = *device.impl;
    if (handle.Index() == 0)
        return;
    PipelineRecord* record = impl.pipelines.Resolve(handle.Value);
    if (record == nullptr)
    {
        QF_LOG_WARN(LogCategory, "DestroyResource: stale pipeline handle ({}, gen {})", handle.Index(), handle.Generation());
        return;
    }
    ReleaseList& list = GetReleaseList(impl);
    if (record->pipeline != VK_NULL_HANDLE)
        list.pipelines.push_back(record->pipeline);
    if (record->layout != VK_NULL_HANDLE)
        list.pipelineLayouts.push_back(record->layout);
    impl.pipelines.Release(handle.Index());
}

void DestroyRecordObjects(DeviceImpl& impl)
{
    for (BufferRecord& record : impl.buffers.records)
    {
        if (record.alive == 0)
            continue;
        VulkanMemory::DestroyBuffer(impl.allocator, record.buffer, record.allocation);
        record.buffer = VK_NULL_HANDLE;
        record.allocation = nullptr;
        record.mapped = nullptr;
        record.deviceAddress = 0;
    }
    for (TextureRecord& record : impl.textures.records)
    {
        if (record.alive == 0)
            continue;
        for (VkImageView view : record.subresourceViews)
            impl.fd.vkDestroyImageView(impl.device, view, nullptr);
        record.subresourceViews.clear();
        if (record.view != VK_NULL_HANDLE)
            impl.fd.vkDestroyImageView(impl.device, record.view, nullptr);
        if (record.allocation != nullptr)
            VulkanMemory::DestroyImage(impl.allocator, record.image, record.allocation);
        record.view = VK_NULL_HANDLE;
        record.image = VK_NULL_HANDLE;
        record.allocation = nullptr;
    }
    for (SamplerRecord& record : impl.samplers.records)
    {
        if (record.alive == 0 || record.sampler == VK_NULL_HANDLE)
            continue;
        impl.fd.vkDestroySampler(impl.device, record.sampler, nullptr);
        record.sampler = VK_NULL_HANDLE;
    }
    for (PipelineRecord& record : impl.pipelines.records)
    {
        if (record.alive == 0)
            continue;
        if (record.pipeline != VK_NULL_HANDLE)
            impl.fd.vkDestroyPipeline(impl.device, record.pipeline, nullptr);
        if (record.layout != VK_NULL_HANDLE)
            impl.fd.vkDestroyPipelineLayout(impl.device, record.layout, nullptr);
        record.pipeline = VK_NULL_HANDLE;
        record.layout = VK_NULL_HANDLE;
        std::fill(std::begin(record.setLayouts), std::end(record.setLayouts), VK_NULL_HANDLE);
    }
}

uint64_t GetBufferDeviceAddress(Device& device, BufferHandle handle)
{
    DeviceImpl& impl = *device.impl;
    const BufferRecord* record = impl.buffers.Resolve(handle.Value);
    if (record != nullptr && record->deviceAddress != 0)
        return record->deviceAddress;
    if (!impl.lost)
        QF_LOG_WARN(LogCategory, "GetBufferDeviceAddress: invalid handle or missing DeviceAddress usage");
    return 0;
}

void* GetMappedPointer(Device& device, BufferHandle handle)
{
    const BufferRecord* record = device.impl->buffers.Resolve(handle.Value);
    return record != nullptr ? record->mapped : nullptr;
}

bool IsTextureAlive(Device& device, TextureHandle handle) { return device.impl->textures.Resolve(handle.Value) != nullptr; }

uint64_t GetTextureExtent(Device& device, TextureHandle handle)
{
    const TextureRecord* record = device.impl->textures.Resolve(handle.Value);
    if (record == nullptr)
        return 0;
    return static_cast<uint64_t>(static_cast<uint32_t>(record->height)) << 32 | static_cast<uint32_t>(record->width);
}

PixelFormat GetTextureFormat(Device& device, TextureHandle handle)
{
    const TextureRecord* record = device.impl->textures.Resolve(handle.Value);
    return record != nullptr ? static_cast<PixelFormat>(record->format) : PixelFormat::Undefined;
}

uint8_t GetTextureUsage(Device& device, TextureHandle handle)
{
    const TextureRecord* record = device.impl->textures.Resolve(handle.Value);
    return record != nullptr ? record->usage : 0;
}

uint32_t GetTextureSamples(Device& device, TextureHandle handle)
{
    const TextureRecord* record = device.impl->textures.Resolve(handle.Value);
    return record != nullptr ? std::max<uint32_t>(record->samples, 1) : 1;
}

ResourceState GetTextureState(Device& device, TextureHandle handle)
{
    const TextureRecord* record = device.impl->textures.Resolve(handle.Value);
    return record != nullptr ? static_cast<ResourceState>(record->state) : ResourceState::Undefined;
}
} // namespace Quillfern::RHI
