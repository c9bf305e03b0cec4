// Transient descriptor sets: written once per frame from a writer, validated against the resource tables,
// shared when an equal binding list is committed twice in one frame, and released with their frame slot.

#include "VulkanDevice.h"

#include <Quillfern/Core/Log.h>

namespace Quillfern::RHI
{
namespace
{
constexpr uint32_t SetsPerPool = 128;

// Kinds above Sampler are built as uniform buffers by the set layouts.
uint8_t ToDescriptorKind(uint8_t kind) { return kind <= 3 ? kind : 0; }

bool SameRecord(const TransientBindingRecord& a, const TransientBindingRecord& b)
{
    return a.object == b.object && a.offset == b.offset && a.range == b.range && a.binding == b.binding && a.kind == b.kind;
}

VkDescriptorSet FindCachedTransientSet(TransientPools& pools, uint64_t hash, VkDescriptorSetLayout layout,
                                       const TransientBindingRecord* records, uint32_t count)
{
    for (uint32_t i = 0; i < 8; ++i)
    {
        const uint32_t bucket = pools.buckets[(hash + i) % 256];
        if (bucket == 0xFFFFFFFFu)
            return VK_NULL_HANDLE;
        const TransientSetEntry& entry = pools.entries[bucket];
        if (entry.hash != hash || entry.layout != layout || entry.recordCount != count)
            continue;
        bool same = true;
        for (uint32_t r = 0; r < count && same; ++r)
            same = SameRecord(pools.records[entry.firstRecord + r], records[r]);
        if (same)
            return entry.set;
    }
    return VK_NULL_HANDLE;
}

void CacheTransientSet(TransientPools& pools, uint64_t hash, VkDescriptorSetLayout layout, VkDescriptorSet set,
                       const TransientBindingRecord* records, uint32_t count)
{
    for (uint32_t i = 0; i < 8; ++i)
    {
        uint32_t& bucket = pools.buckets[(hash + i) % 256];
        if (bucket != 0xFFFFFFFFu)
            continue;
        const uint32_t first = static_cast<uint32_t>(pools.records.size());
        pools.records.insert(pools.records.end(), records, records + count);
        bucket = static_cast<uint32_t>(pools.entries.size());
        pools.entries.push_back({hash, layout, set, first, count});
        return;
    }
}

VkDescriptorPool CreateGrowablePool(DeviceImpl& impl, VkDescriptorPoolCreateFlags flags = 0)
{
    const VkDescriptorPoolSize sizes[4] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 256},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 128},
                                           {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 512},
                                           {VK_DESCRIPTOR_TYPE_SAMPLER, 256}};
    auto info = VkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    info.flags = flags;
    info.maxSets = SetsPerPool;
    info.poolSizeCount = 4;
    info.pPoolSizes = sizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if (!CheckResult(impl, impl.fd.vkCreateDescriptorPool(impl.device, &info, nullptr, &pool),
                     "impl.fd.vkCreateDescriptorPool(impl.device, &info, nullptr, &pool)"))
        return VK_NULL_HANDLE;
    return pool;
}

VkDescriptorSet AllocateFrom(DeviceImpl& impl, VkDescriptorPool pool, VkDescriptorSetLayout layout)
{
    auto info = VkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    info.descriptorPool = pool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (impl.fd.vkAllocateDescriptorSets(impl.device, &info, &set) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return set;
}
} // namespace

VkDescriptorSet AllocateTransientSet(DeviceImpl& impl, VkDescriptorSetLayout layout)
{
    TransientPools& pools = impl.transientPools[impl.frameIndex];
    while (!pools.pools.empty())
    {
        if (VkDescriptorSet set = AllocateFrom(impl, pools.pools.back(), layout); set != VK_NULL_HANDLE)
            return set;
        pools.fullPools.push_back(pools.pools.back());
        pools.pools.pop_back();
    }
    const VkDescriptorPool pool = CreateGrowablePool(impl);
    if (pool == VK_NULL_HANDLE)
        return VK_NULL_HANDLE;
    pools.pools.push_back(pool);
    return AllocateFrom(impl, pool, layout);
}

namespace
{
void EmptyCache(TransientPools& pools)
{
    std::fill(std::begin(pools.buckets), std::end(pools.buckets), 0xFFFFFFFFu);
    pools.entries.clear();
    pools.records.clear();
}
} // namespace

void ResetTransientPools(DeviceImpl& impl, uint32_t slot)
{
    TransientPools& pools = impl.transientPools[slot];
    EmptyCache(pools);
    for (VkDescriptorPool pool : pools.fullPools)
        pools.pools.push_back(pool);
    pools.fullPools.clear();
    if (impl.device == VK_NULL_HANDLE || impl.lost)
        return;
    for (VkDescriptorPool pool : pools.pools)
        impl.fd.vkResetDescriptorPool(impl.device, pool, 0);
}

void DestroyTransientPools(DeviceImpl& impl, uint32_t slot)
{
    TransientPools& pools = impl.transientPools[slot];
    EmptyCache(pools);
    if (impl.device != VK_NULL_HANDLE)
    {
        for (VkDescriptorPool pool : pools.pools)
            impl.fd.vkDestroyDescriptorPool(impl.device, pool, nullptr);
        for (VkDescriptorPool pool : pools.fullPools)
            impl.fd.vkDestroyDescriptorPool(impl.device, pool, nullptr);
    }
    pools.pools.clear();
    pools.fullPools.clear();
}

void CreateNullResources(DeviceImpl& impl)
{
    NullResources& null = impl.nullResources;
    Device device;
    device.impl = &impl;
    if (impl.buffers.Resolve(null.buffer) == nullptr)
    {
        BufferDesc desc;
        desc.size = 256;
        desc.usage = BufferUsage::Uniform | BufferUsage::Storage | BufferUsage::TransferDst;
        desc.name = "NullBuffer";
        null.buffer = CreateBufferResource(device, &desc).Value;
        const uint8_t zeros[256]{};
        UploadBuffer(device, BufferHandle(null.buffer), zeros, 0);
    }
    if (impl.textures.Resolve(null.texture) == nullptr)
    {
        TextureDesc desc;
        desc.width = 1;
        desc.height = 1;
        desc.format = static_cast<uint8_t>(PixelFormat::RGBA8Unorm);
        desc.usage = TextureUsage::Sampled | TextureUsage::TransferDst;
        desc.name = "NullTexture";
        null.texture = CreateTextureResource(device, &desc).Value;
        const uint8_t zeros[4]{};
        UploadTexture(device, TextureHandle(null.texture), zeros, 0, 0);
    }
    if (impl.samplers.Resolve(null.sampler) == nullptr)
    {
        SamplerDesc desc;
        desc.name = "NullSampler";
        null.sampler = CreateSamplerResource(device, &desc).Value;
    }
}

void DestroyNullResources(DeviceImpl& impl)
{
    Device device;
    device.impl = &impl;
    NullResources& null = impl.nullResources;
    if (impl.buffers.Resolve(null.buffer) != nullptr)
        DestroyResource(device, BufferHandle(null.buffer));
    if (impl.textures.Resolve(null.texture) != nullptr)
        DestroyResource(device, TextureHandle(null.texture));
    if (impl.samplers.Resolve(null.sampler) != nullptr)
        DestroyResource(device, SamplerHandle(null.sampler));
    null = NullResources{};
}

TransientSetWriter& CreateTransientSet(TransientSetWriter& writer, Device& device, PipelineHandle pipeline, uint32_t set)
{
    writer.count = 0;
    writer.device = nullptr;
    writer.pipeline = 0;
    DeviceImpl& impl = *device.impl;
    const PipelineRecord* record = impl.pipelines.Resolve(pipeline.Value);
    if (record == nullptr)
    {
        QF_LOG_WARN(LogCategory, "CreateTransientSet: invalid pipeline handle");
        return writer;
    }
    if (impl.lost || record->pipeline == VK_NULL_HANDLE)
        return writer;
    writer.device = &impl;
    writer.pipeline = pipeline.Value;
    writer.set = set;
    return writer;
}

namespace
{
TransientSetWriter& Queue(TransientSetWriter& writer, uint32_t binding, BindingKind kind, uint64_t resource,
                          uint64_t offset, uint64_t size)
{
    if (writer.device == nullptr || writer.count >= 16)
        return writer;
    writer.bindings[writer.count++] = {binding, static_cast<uint8_t>(kind), offset, size, resource};
    return writer;
}
} // namespace

TransientSetWriter& TransientSetWriter::SetBuffer(uint32_t binding, BufferHandle buffer, uint64_t offset, uint64_t size)
{
    return Queue(*this, binding, BindingKind::UniformBuffer, buffer.Value, offset, size);
}
TransientSetWriter& TransientSetWriter::SetStorageBuffer(uint32_t binding, BufferHandle buffer, uint64_t offset, uint64_t size)
{
    return Queue(*this, binding, BindingKind::StorageBuffer, buffer.Value, offset, size);
}
TransientSetWriter& TransientSetWriter::SetTexture(uint32_t binding, TextureHandle texture)
{
    return Queue(*this, binding, BindingKind::Texture, texture.Value, 0, 0);
}
TransientSetWriter& TransientSetWriter::SetSampler(uint32_t binding, SamplerHandle sampler)
{
    return Queue(*this, binding, BindingKind::Sampler, sampler.Value, 0, 0);
}

namespace
{
// The record of every binding the set's layout declares, from the writer's queue; false when nothing can be
// committed (no device, a stale pipeline, a set the pipeline lacks).
struct SetRecords
{
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    TransientBindingRecord records[32];
    uint32_t n = 0;
    uint64_t h = 0;
};

bool BuildSetRecords(const TransientSetWriter& writer, SetRecords& out)
{
    VkDescriptorSetLayout& layout = out.layout;
    TransientBindingRecord(&records)[32] = out.records;
    uint32_t& n = out.n;
    uint64_t& h = out.h;
    if (writer.device == nullptr || writer.device->lost)
        return false;
    DeviceImpl& impl = *writer.device;
    const uint32_t set = writer.set;
    const uint32_t count = writer.count;
    const TransientSetWriter::Binding* bindings = writer.bindings;
    // The writer keeps the whole handle: a pipeline destroyed (and its slot reused) since makes it inert.
    const PipelineRecord* pipelineRecord = impl.pipelines.Resolve(writer.pipeline);
    if (pipelineRecord == nullptr || pipelineRecord->pipeline == VK_NULL_HANDLE)
        return false;
    if (set >= pipelineRecord->setCount)
    {
        QF_LOG_WARN(LogCategory, "TransientSetWriter: set {} not present on the pipeline", set);
        return false;
    }
    layout = pipelineRecord->setLayouts[set];
    CreateNullResources(impl);

    // Every binding the layout declares gets a record: a refused or unset one reads the device's zeroed
    // stand-in, so no shader ever reads an unwritten descriptor.
    n = 0;
    auto nullRecord = [&](uint32_t binding, uint8_t kind) {
        TransientBindingRecord record{};
        record.binding = binding;
        record.kind = kind;
        switch (static_cast<BindingKind>(kind))
        {
        case BindingKind::Texture:
        {
            const TextureRecord* texture = impl.textures.Resolve(impl.nullResources.texture);
            record.object = texture != nullptr ? reinterpret_cast<uint64_t>(texture->view) : 0;
            record.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            break;
        }
        case BindingKind::Sampler:
        {
            const SamplerRecord* sampler = impl.samplers.Resolve(impl.nullResources.sampler);
            record.object = sampler != nullptr ? reinterpret_cast<uint64_t>(sampler->sampler) : 0;
            break;
        }
        default:
        {
            const BufferRecord* buffer = impl.buffers.Resolve(impl.nullResources.buffer);
            record.object = buffer != nullptr ? reinterpret_cast<uint64_t>(buffer->buffer) : 0;
            record.range = 256;
            break;
        }
        }
        return record;
    };
    for (uint32_t i = 0; i < count; ++i)
    {
        const TransientSetWriter::Binding& b = bindings[i];
        TransientBindingRecord record{};
        record.binding = b.binding;
        record.kind = b.kind;
        bool accepted = false;
        switch (static_cast<BindingKind>(b.kind))
        {
        case BindingKind::UniformBuffer:
        case BindingKind::StorageBuffer:
        {
            const BufferRecord* buffer = impl.buffers.Resolve(b.resource);
            if (buffer == nullptr)
                QF_LOG_WARN(LogCategory, "TransientSetWriter: stale buffer at binding {}", b.binding);
            else if (b.kind == static_cast<uint8_t>(BindingKind::StorageBuffer) &&
                     (buffer->usage & (BufferUsage::Storage | BufferUsage::Vertex)) == 0)
                QF_LOG_ERROR(LogCategory, "TransientSetWriter: the buffer at binding {} wasn't created with Storage usage",
                             b.binding);
            else if ((b.offset & 0xFF) != 0)
                QF_LOG_ERROR(LogCategory,
                             "TransientSetWriter: buffer offset {} at binding {} isn't a multiple of {} (allocate with default alignment)",
                             b.offset, b.binding, 256);
            else
            {
                record.object = reinterpret_cast<uint64_t>(buffer->buffer);
                record.offset = b.offset;
                record.range = b.size;
                accepted = true;
            }
            break;
        }
        case BindingKind::Texture:
        {
            const TextureRecord* texture = impl.textures.Resolve(b.resource);
            if (texture == nullptr)
            {
                QF_LOG_WARN(LogCategory, "TransientSetWriter: stale texture at binding {}", b.binding);
                break;
            }
            if (texture->state != static_cast<uint8_t>(ResourceState::ShaderResource))
                QF_LOG_ERROR(LogCategory,
                             "TransientSetWriter: texture at binding {} is in state {}, not ShaderResource (missing TransitionTexture)",
                             b.binding, GetStateName(static_cast<ResourceState>(texture->state)));
            record.object = reinterpret_cast<uint64_t>(texture->view);
            record.imageLayout = GetStateInfo(ResourceState::ShaderResource,
                                              IsDepthFormat(static_cast<PixelFormat>(texture->format))).layout;
            accepted = true;
            break;
        }
        case BindingKind::Sampler:
        {
            const SamplerRecord* sampler = impl.samplers.Resolve(b.resource);
            if (sampler == nullptr)
                QF_LOG_WARN(LogCategory, "TransientSetWriter: stale sampler at binding {}", b.binding);
            else
            {
                record.object = reinterpret_cast<uint64_t>(sampler->sampler);
                accepted = true;
            }
            break;
        }
        default: continue; // not a kind a set can hold
        }
        // Only bindings the layout declares with this kind can be written; the last write of a binding wins.
        bool declared = false;
        for (const ShaderBinding& shaderBinding : pipelineRecord->bindings)
            declared = declared || (shaderBinding.set == set && shaderBinding.binding == b.binding &&
                                    ToDescriptorKind(shaderBinding.kind) == b.kind);
        if (!declared)
            continue;
        if (!accepted)
            record = nullRecord(b.binding, b.kind);
        uint32_t slot = 0;
        while (slot < n && records[slot].binding != b.binding)
            ++slot;
        records[slot] = record;
        n = slot == n ? n + 1 : n;
    }
    for (const ShaderBinding& shaderBinding : pipelineRecord->bindings)
    {
        if (shaderBinding.set != set || n >= 32)
            continue;
        bool written = false;
        for (uint32_t r = 0; r < n && !written; ++r)
            written = records[r].binding == shaderBinding.binding;
        if (!written)
            records[n++] = nullRecord(shaderBinding.binding, ToDescriptorKind(shaderBinding.kind));
    }

    h = (reinterpret_cast<uint64_t>(layout) ^ LayoutKeyStart) * LayoutKeyPrime;
    for (uint32_t r = 0; r < n; ++r)
    {
        const TransientBindingRecord& record = records[r];
        h = ((((h ^ record.object) * LayoutKeyPrime) ^ record.offset ^ (record.range * 2)) * LayoutKeyPrime ^
             ((static_cast<uint64_t>(record.kind) << 32) | record.binding)) *
            LayoutKeyPrime;
    }
    h = (h ^ n) * LayoutKeyPrime;
    return true;
}

void WriteSetRecords(DeviceImpl& impl, VkDescriptorSet descriptorSet, const TransientBindingRecord* records, uint32_t n)
{
    VkWriteDescriptorSet writes[32];
    VkDescriptorBufferInfo bufferInfos[32];
    VkDescriptorImageInfo imageInfos[32];
    uint32_t writeCount = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        const TransientBindingRecord& record = records[i];
        if (record.object == 0)
            continue; // the stand-in could not be made (device lost meanwhile)
        const uint32_t r = writeCount++;
        writes[r] = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        writes[r].dstSet = descriptorSet;
        writes[r].dstBinding = record.binding;
        writes[r].descriptorCount = 1;
        switch (static_cast<BindingKind>(record.kind))
        {
        case BindingKind::Texture:
            writes[r].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            imageInfos[r] = {VK_NULL_HANDLE, reinterpret_cast<VkImageView>(record.object),
                             static_cast<VkImageLayout>(record.imageLayout)};
            writes[r].pImageInfo = &imageInfos[r];
            break;
        case BindingKind::Sampler:
            writes[r].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
            imageInfos[r] = {reinterpret_cast<VkSampler>(record.object), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
            writes[r].pImageInfo = &imageInfos[r];
            break;
        default:
            writes[r].descriptorType = record.kind == static_cast<uint8_t>(BindingKind::StorageBuffer)
                                           ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
                                           : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            bufferInfos[r] = {reinterpret_cast<VkBuffer>(record.object), record.offset,
                              record.range != 0 ? record.range : VK_WHOLE_SIZE};
            writes[r].pBufferInfo = &bufferInfos[r];
            break;
        }
    }
    if (writeCount != 0)
        impl.fd.vkUpdateDescriptorSets(impl.device, writeCount, writes, 0, nullptr);
}

bool SameKept(const KeptSetEntry& entry, VkDescriptorSetLayout layout, const TransientBindingRecord* records, uint32_t n,
              const TransientSetWriter& writer)
{
    if (entry.layout != layout || entry.recordCount != n || entry.handleCount != writer.count)
        return false;
    for (uint32_t r = 0; r < n; ++r)
        if (!SameRecord(entry.records[r], records[r]) || entry.records[r].imageLayout != records[r].imageLayout)
            return false;
    for (uint32_t i = 0; i < writer.count; ++i)
        if (entry.handles[i] != writer.bindings[i].resource)
            return false;
    return true;
}

VkDescriptorSet AllocateKeptSet(DeviceImpl& impl, VkDescriptorSetLayout layout, VkDescriptorPool& from)
{
    KeptSets& kept = impl.keptSets;
    for (VkDescriptorPool pool : kept.pools)
        if (VkDescriptorSet set = AllocateFrom(impl, pool, layout); set != VK_NULL_HANDLE)
        {
            from = pool;
            return set;
        }
    const VkDescriptorPool pool = CreateGrowablePool(impl, VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT);
    if (pool == VK_NULL_HANDLE)
        return VK_NULL_HANDLE;
    kept.pools.push_back(pool);
    from = pool;
    return AllocateFrom(impl, pool, layout);
}
} // namespace

VkDescriptorSet TransientSetWriter::Commit()
{
    SetRecords built;
    if (!BuildSetRecords(*this, built))
        return VK_NULL_HANDLE;
    DeviceImpl& impl = *device;
    TransientPools& pools = impl.transientPools[impl.frameIndex];
    if (VkDescriptorSet cached = FindCachedTransientSet(pools, built.h, built.layout, built.records, built.n);
        cached != VK_NULL_HANDLE)
        return cached;
    const VkDescriptorSet descriptorSet = AllocateTransientSet(impl, built.layout);
    if (descriptorSet == VK_NULL_HANDLE)
        return VK_NULL_HANDLE;
    WriteSetRecords(impl, descriptorSet, built.records, built.n);
    CacheTransientSet(pools, built.h, built.layout, descriptorSet, built.records, built.n);
    return descriptorSet;
}

VkDescriptorSet TransientSetWriter::CommitKept()
{
    SetRecords built;
    if (!BuildSetRecords(*this, built))
        return VK_NULL_HANDLE;
    const VkDescriptorSetLayout layout = built.layout;
    const TransientBindingRecord* records = built.records;
    const uint32_t n = built.n;
    constexpr uint32_t kMaxKept = sizeof(KeptSetEntry::handles) / sizeof(KeptSetEntry::handles[0]);
    if (n > kMaxKept || count > kMaxKept)
        return Commit(); // larger sets stay per frame
    DeviceImpl& impl = *device;
    uint64_t key = built.h;
    for (uint32_t i = 0; i < count; ++i)
        key = (key ^ bindings[i].resource) * LayoutKeyPrime;
    KeptSets& kept = impl.keptSets;
    for (KeptSetEntry& entry : kept.entries)
        if (entry.key == key && SameKept(entry, layout, records, n, *this))
        {
            entry.lastFrame = impl.frameCounter;
            return entry.set;
        }
    KeptSetEntry entry;
    entry.set = AllocateKeptSet(impl, layout, entry.pool);
    if (entry.set == VK_NULL_HANDLE)
        return VK_NULL_HANDLE;
    WriteSetRecords(impl, entry.set, records, n);
    entry.key = key;
    entry.layout = layout;
    entry.lastFrame = impl.frameCounter;
    entry.recordCount = n;
    entry.handleCount = count;
    std::copy(records, records + n, entry.records);
    for (uint32_t i = 0; i < count; ++i)
        entry.handles[i] = bindings[i].resource;
    kept.entries.push_back(entry);
    return entry.set;
}

void SweepKeptSets(DeviceImpl& impl)
{
    // Two frames are in flight at most: a set last bound this many frames ago is no longer read.
    constexpr uint64_t kIdleFrames = 8;
    KeptSets& kept = impl.keptSets;
    std::erase_if(kept.entries, [&](const KeptSetEntry& entry) {
        if (entry.lastFrame + kIdleFrames >= impl.frameCounter)
            return false;
        if (impl.device != VK_NULL_HANDLE && !impl.lost)
            impl.fd.vkFreeDescriptorSets(impl.device, entry.pool, 1, &entry.set);
        return true;
    });
}

void DestroyKeptSets(DeviceImpl& impl)
{
    KeptSets& kept = impl.keptSets;
    if (impl.device != VK_NULL_HANDLE)
        for (VkDescriptorPool pool : kept.pools)
            impl.fd.vkDestroyDescriptorPool(impl.device, pool, nullptr);
    kept.pools.clear();
    kept.entries.clear();
}
} // namespace Quillfern::RHI
